// The receive pools and the three return paths (descriptor, record, NDIS
// packet), and the engineering queue restart.
#include "driver/core/rx_pools.h"

#include "driver/core/rx_records.h"

#include "driver/core/adapter_memory.h"
#include "driver/core/pending_parts.h"
#include "driver/core/record_list.h"
#include "driver/core/register_access.h"
#include "driver/mac/rx_filter.h"

namespace {

constexpr ULONG kProtocolReservedBytes = 16;
constexpr ULONG kQueueRestartRegister = 0x500;
constexpr ULONG kQueueRestartBit = 0x20;

void appendRecord(RxRecordList& list, RxPacketRecord* record) { List_AppendTail(list, record); }

// Unlinks the head descriptor of a record's list.
RxDescriptor* takeRecordHead(RxPacketRecord* record) {
    // Null is the answer for an empty record, and returnRecordLocked relies on it to stop.
    RxDescriptor* d = record->DescriptorHead;
    if (!d) return nullptr;
    record->DescriptorHead = d->Next;
    // Taking the last descriptor has already made the head null, so the tail is cleared with it.
    // Otherwise the record would keep pointing at a descriptor that has moved to the free list.
    if (record->DescriptorHead)
        record->DescriptorHead->Previous = nullptr;
    else
        record->DescriptorTail = nullptr;
    --record->DescriptorCount;
    return d;
}

// Returns the record's descriptors (as many as its count says on entry)
// and the record; the first descriptor's NDIS buffer is freed when asked.
void returnRecordLocked(AdapterContext* a, RxPacketRecord* record, bool freeFirstBuffer) {
    // The count is copied first because takeRecordHead lowers DescriptorCount on each call.
    // Testing i against the live field would end the loop after two of four descriptors.
    const ULONG count = record->DescriptorCount;
    for (ULONG i = 0; i < count; ++i) {
        RxDescriptor* d = takeRecordHead(record);
        if (!d) break;
        // The MDL pointer is cleared along with the free, so a descriptor coming back into use
        // never carries a stale one. Callers that pass false leave IndicatedMdl untouched.
        if (i == 0 && freeFirstBuffer && d->IndicatedMdl) {
            IoFreeMdl(d->IndicatedMdl);
            d->IndicatedMdl = nullptr;
        }
        // Each descriptor becomes the new tail of the free list, so the record's order is kept and
        // its last descriptor ends up with the last mark.
        Rx_ReturnDescriptor(a, d);
    }
    Rx_SetRecordLength(record, 0);
    appendRecord(a->RxRecordFreeList, record);
}

}  // namespace

void Rx_AllocatePools(AdapterContext* adapter) {
    AdapterContext* a = adapter;
    a->RxDescriptorFreeList = {};
    a->RxRecordFreeList = {};
    a->ReassemblyList = {};

    // The statuses are not looked at beyond keeping a failed pool null.
    const UINT count = a->NumTcb + a->NumRfd + 1;
    NDIS_STATUS status;
    NdisAllocatePacketPool(&status, &a->RxPacketPool, count, kProtocolReservedBytes);
    if (status != NDIS_STATUS_SUCCESS) a->RxPacketPool = nullptr;
    NdisAllocateBufferPool(&status, &a->RxBufferPool, count);
    if (status != NDIS_STATUS_SUCCESS) a->RxBufferPool = nullptr;

    // One memory block holds both arrays: NumRfd descriptors, then NumRfd records. With NumRfd at
    // 5, records[0] starts where descriptors[5] would.
    auto* descriptors = reinterpret_cast<RxDescriptor*>(a->RxRecordMemory.Pointer);
    auto* records = reinterpret_cast<RxPacketRecord*>(descriptors + a->NumRfd);
    for (ULONG i = 0; i < a->NumRfd; ++i) {
        RxDescriptor* d = &descriptors[i];
        *d = RxDescriptor{};
        d->FrameBuffer = a->RxBufferMemory.Pointer + static_cast<std::size_t>(i) * kRxFrameBufferStride;
        Rx_WriteLe32(d->FrameBuffer + kRxMarkerOffset, kRxMarkerFree);
        Rx_WriteLe32(d->FrameBuffer + kRxLengthOffset, 0);
        Rx_WriteLe32(d->FrameBuffer + kRxCapacityOffset, kRxFrameAreaBytes);
        // Exactly one buffer, the last in list order, starts with the mark set;
        // Rx_ReturnDescriptor then keeps the mark on the tail.
        Rx_WriteLe32(d->FrameBuffer + kRxLastMarkOffset, i + 1 == a->NumRfd ? 1 : 0);
        List_AppendTail(a->RxDescriptorFreeList, d);

        RxPacketRecord* r = &records[i];
        *r = RxPacketRecord{};
        appendRecord(a->RxRecordFreeList, r);
    }
}

ULONG Rx_ReturnDescriptor(AdapterContext* adapter, RxDescriptor* descriptor) {
    RxDescriptorList& free = adapter->RxDescriptorFreeList;
    Rx_WriteLe32(descriptor->FrameBuffer + kRxMarkerOffset, kRxMarkerFree);
    // The new mark is set before the old tail's is cleared, so a non-empty list is not left
    // without a marked end in between.
    Rx_WriteLe32(descriptor->FrameBuffer + kRxLastMarkOffset, 1);
    // This must run before the append: afterwards Tail would be this very descriptor and its fresh
    // mark would be wiped. An empty list has no old mark to clear.
    if (free.Tail) Rx_WriteLe32(free.Tail->FrameBuffer + kRxLastMarkOffset, 0);
    descriptor->CarriedBytes = 0;
    List_AppendTail(free, descriptor);
    return free.Count;
}

void Rx_ReturnRecord(AdapterContext* adapter, RxPacketRecord* record) {
    KIRQL irql;
    KeAcquireSpinLock(&adapter->AdapterLock, &irql);
    returnRecordLocked(adapter, record, false);
    KeReleaseSpinLock(&adapter->AdapterLock, irql);
}

ULONG Rx_ReturnRecordNoLock(AdapterContext* adapter, RxPacketRecord* record) {
    returnRecordLocked(adapter, record, false);
    return adapter->RxRecordFreeList.Count;
}

void MiniportReturnPacket(NDIS_HANDLE context, NDIS_PACKET* packet) {
    auto* a = static_cast<AdapterContext*>(context);
    KIRQL irql;
    KeAcquireSpinLock(&a->AdapterLock, &irql);
    // A packet without a record is accepted: nothing goes back to the free lists, but the packet
    // itself is still freed.
    auto* record = static_cast<RxPacketRecord*>(packet->MiniportReservedPointers[0]);
    if (record) returnRecordLocked(a, record, true);
    packet->MiniportReservedPointers[0] = nullptr;
    NdisFreePacket(packet);
    KeReleaseSpinLock(&a->AdapterLock, irql);
}

void Drv_ForceQueueRestart(AdapterContext* adapter) {
    AdapterContext* a = adapter;
    ULONG value = 0;
    // The register is read first so that its other bits survive the write: 0x03 becomes 0x23. Both
    // accesses come before the spin lock, which raises the IRQL above the passive level this
    // routine runs at.
    Hw_ReadRegister(a, kQueueRestartRegister, &value);
    Hw_WriteRegister(a, kQueueRestartRegister, value | kQueueRestartBit);

    KIRQL irql;
    KeAcquireSpinLock(&a->AdapterLock, &irql);
    a->TxCompletionsSinceReset = 0;
    for (ULONG q = 0; q < kTxQueueCount; ++q) {
        if (!a->TxPendingList[q].Head) continue;
        // Every pending transfer of the queue is marked before Tx_OnQueueReset sees the queue.
        // Queues with nothing pending are skipped and not reset.
        for (TxDescriptor* d = a->TxPendingList[q].Head; d; d = d->Next) Tx_SetTransferMark(d, kTxMarkNotCarried);
        Tx_OnQueueReset(a, q);
    }
    Tx_ServiceQueues(a);
    if (a->RxDescriptorFreeList.Head) {
        // Only buffers on the free list are rewritten; descriptors held by a record keep their
        // marker.
        for (RxDescriptor* d = a->RxDescriptorFreeList.Head; d; d = d->Next)
            Rx_WriteLe32(d->FrameBuffer + kRxMarkerOffset, kRxMarkerFree);
        Rx_OnBuffersReset(a, 0);
    }
    KeReleaseSpinLock(&a->AdapterLock, irql);
    // Sends made from inside the completions the pump gave run now.
    Tx_DrainDeferredSends(a);
}
