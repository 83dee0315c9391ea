// Transmit completion and the queue pump: retiring the descriptor of a
// completed bulk-out transfer, giving back what its frame held by kind,
// moving waiting NDIS packets into free descriptors, and marking every
// pending descriptor for sending again after a device queue reset.
#include "driver/mac/tx_completion.h"

#include <cstring>

#include "driver/core/bulk_out.h"
#include "driver/core/pending_parts.h"
#include "driver/core/record_list.h"
#include "driver/core/register_access.h"
#include "driver/core/rx_descriptor.h"
#include "driver/core/rx_pools.h"
#include "driver/mac/mgmt_requests.h"
#include "driver/mac/rx_filter.h"
#include "driver/mac/tx_framing.h"
#include "driver/mac/tx_send.h"
#include "driver/mac/wmm_arbitration.h"
#include "driver/phy/radio_switch.h"

namespace {

// Dropping AdapterLock inside a callee needs the caller's saved IRQL.
void releaseLock(AdapterContext* a, KIRQL* savedIrql) { KeReleaseSpinLock(&a->AdapterLock, *savedIrql); }
void retakeLock(AdapterContext* a, KIRQL* savedIrql) { KeAcquireSpinLock(&a->AdapterLock, savedIrql); }

bool allPendingEmpty(const AdapterContext* a) {
    for (ULONG q = 0; q < kTxQueueCount; ++q)
        if (a->TxPendingList[q].Head) return false;
    return true;
}

// A completed transfer counts for the peer's transmit counter and, until a
// failure report takes it back, as a frame delivered to it for the rate
// adaptation.
void countCompletion(PeerEntry& peer) {
    ++peer.TxCounter;
    if (peer.DeliveredCount < 0xFFFF) ++peer.DeliveredCount;
}

void countPeer(AdapterContext* a, const TxDescriptor* d) {
    PeerTableRecord& table = a->PeerTable;
    if (a->OperatingMode == 4) {
        if (ApStation* s = d->Station) {
            if (s->FramesInFlight > 0) --s->FramesInFlight;
            if (s->Aid < kPeerTableEntries) countCompletion(table.Entries[s->Aid]);
        }
        return;
    }
    const UCHAR* address1 = d->WlanHeader + 4;
    for (ULONG i = 0; i < table.Count && i < kPeerTableEntries; ++i)
        if (std::memcmp(table.Entries[i].Mac, address1, 6) == 0) {
            countCompletion(table.Entries[i]);
            return;
        }
}

void freeDriverPacket(TxDescriptor* d) {
    NDIS_PACKET* p = d->Packet;
    MDL* buffer = d->Mdl;
    if (!buffer && p) buffer = p->Private.Head;
    if (buffer) IoFreeMdl(buffer);
    if (p) NdisFreePacket(p);
    d->Packet = nullptr;
    d->Mdl = nullptr;
}

}  // namespace

// What a finished (or retired) frame holds goes back by kind; an NDIS
// packet not yet completed is completed with `ndisStatus`.
void Tx_RetireFrame(AdapterContext* a, TxDescriptor* d, KIRQL* savedIrql, NDIS_STATUS ndisStatus) {
    switch (d->Kind) {
        case TX_KIND_NDIS: {
            if (!d->LastFragment || d->NdisCompleted || !d->Packet) break;
            NDIS_PACKET* p = d->Packet;
            d->NdisCompleted = 1;
            if (!savedIrql) {  // the lock stays held: re-entrant sends are deferred
                Tx_CompleteNdisPacket(a, p, ndisStatus);
                break;
            }
            if (ndisStatus != NDIS_STATUS_SUCCESS) __atomic_fetch_add(&a->TxUnsentPackets, 1u, __ATOMIC_RELAXED);
            releaseLock(a, savedIrql);
            NdisMSendComplete(a->MiniportAdapterHandle, p, ndisStatus);
            retakeLock(a, savedIrql);
            break;
        }
        case TX_KIND_INTERNAL:
            freeDriverPacket(d);
            break;
        case TX_KIND_MGMT_BUFFER: {
            freeDriverPacket(d);
            if (auto* b = static_cast<ApMgmtBuffer*>(d->Owner)) {
                List_AppendTail(a->Ap.MgmtBufferFree, b);
                d->Owner = nullptr;
            }
            break;
        }
        case TX_KIND_RX_LOOPBACK: {
            NDIS_PACKET* p = d->Packet;
            d->Packet = nullptr;
            if (!p) break;
            if (!savedIrql) {  // the lock stays held: what MiniportReturnPacket does, in place
                if (auto* record = static_cast<RxPacketRecord*>(p->MiniportReservedPointers[0])) {
                    // The first descriptor's buffer is the packet's; it goes with the packet.
                    if (RxDescriptor* first = record->DescriptorHead; first && first->IndicatedMdl) {
                        IoFreeMdl(first->IndicatedMdl);
                        first->IndicatedMdl = nullptr;
                    }
                    Rx_ReturnRecordNoLock(a, record);
                }
                p->MiniportReservedPointers[0] = nullptr;
                NdisFreePacket(p);
                break;
            }
            releaseLock(a, savedIrql);
            MiniportReturnPacket(a, p);
            retakeLock(a, savedIrql);
            break;
        }
        default:  // TX_KIND_GROUP_RELAY: the packet stays with the receive path
            break;
    }
}

void Tx_CompleteDescriptor(AdapterContext* a, TxDescriptor* d, KIRQL* savedIrql) {
    Tx_RetireFrame(a, d, savedIrql, NDIS_STATUS_SUCCESS);
}

BOOLEAN Tx_TransmitComplete(AdapterContext* a, KIRQL* savedIrql) {
    if (allPendingEmpty(a)) return FALSE;
    const ULONG q = a->Edca.ChosenQueue;
    if (q >= kTxQueueCount) return FALSE;  // no transfer came from a queue
    TxDescriptorList& pending = a->TxPendingList[q];
    if (!pending.Head) return FALSE;

    bool done = Tx_TransferMark(pending.Head) == kTxMarkDone;
    for (TxDescriptor* d = pending.Head->Next; !done && d; d = d->Next) done = Tx_TransferMark(d) == kTxMarkDone;
    if (done) {
        TxDescriptor* d = Tx_TakeHead(pending);
        countPeer(a, d);
        // The descriptor may be taken again as soon as the lock is dropped:
        // keep what the completion needs.
        const TxDescriptor frame = *d;
        Tx_FreeDescriptor(a, d, q);
        if (frame.LastFragment) {
            if (a->WmmAssociation == 1) {
                for (ULONG ac = 0; ac < 4; ++ac)
                    if (a->Edca.AcQueue[ac] == q) {
                        ++a->WmmTrafficCounters[8 + ac];
                        break;
                    }
            }
            if (frame.CopyBuffer) Tx_ReturnCopyBuffer(a, frame.CopyBuffer);
            if (frame.Kind == TX_KIND_NDIS) {
                releaseLock(a, savedIrql);
                __atomic_fetch_add(&a->TxNdisTransmitted, 1ull, __ATOMIC_RELAXED);
                a->LastNdisCompletionTime = KeQueryInterruptTime();
                if (!frame.NdisCompleted && frame.Packet)
                    NdisMSendComplete(a->MiniportAdapterHandle, frame.Packet, NDIS_STATUS_SUCCESS);
                retakeLock(a, savedIrql);
                ++a->TxCompletionsSinceReset;
                a->TxActivity = 1;
            } else {
                a->SendSlotBusy = 0;
                if (frame.FrameControl == 0xF0 && frame.Packet) {
                    UINT total = 0;
                    NdisQueryPacket(frame.Packet, nullptr, nullptr, nullptr, &total);
                    a->TestTxByteCount += total;
                    // The next flood frame, unless the flood was stopped.
                    if (a->TestFloodRunning) Mgt_SendNotification(a, RQ_TEST_TX);
                }
                TxDescriptor copy = frame;
                Tx_CompleteDescriptor(a, &copy, savedIrql);
            }
        }
    }
    // The next transfer cannot start once the interrupt pipe is down: as
    // for a failed start, what is queued is retired rather than kept with
    // nothing left to carry it.
    if (Usb_SubmitTransmit(a, a->TxBulkOutUrb, a->TxBulkOutIrp, a->TxBulkOutContextBlock) ==
        STATUS_DEVICE_NOT_CONNECTED)
        Tx_FlushQueues(a);
    Tx_ServiceQueues(a, savedIrql);
    return TRUE;
}

void Tx_ServiceQueues(AdapterContext* a, KIRQL*) {
    UCHAR order[4] = {0, 0, 0, 0};
    ULONG count = 1;
    if (a->WmmAssociation == 1) {
        order[0] = a->Edca.AcQueue[kAcVo];
        order[1] = a->Edca.AcQueue[kAcVi];
        order[2] = a->Edca.AcQueue[kAcBe];
        order[3] = a->Edca.AcQueue[kAcBk];
        count = 4;
    }
    for (ULONG i = 0; i < count; ++i) {
        const UCHAR q = order[i];
        if (q >= kTxQueueCount) continue;
        NdisPacketList& wait = a->TxWaitList[q];
        while (wait.Head && a->TxFreeList[q].Head) {
            NDIS_PACKET* p = Drv_TakeHeadPacket(wait);
            const NDIS_STATUS st = Tx_TransmitFrame(a, p, 0x08, a->EncryptionMode, TX_KIND_NDIS, nullptr, q);
            if (st == NDIS_STATUS_RESOURCES) {
                // Back at the head: behind the others it would overtake
                // them, and the protocol's order would not hold.
                NDIS_SET_PACKET_STATUS(p, NDIS_STATUS_PENDING);
                Drv_SetPacketLink(p, wait.Head);
                wait.Head = p;
                if (!wait.Tail) wait.Tail = p;
                ++wait.Count;
                break;
            }
        }
    }
}

BOOLEAN Tx_RestartQueues(AdapterContext* a, KIRQL*) {
    Rf_RadioOn(a);
    ULONG unused = 0;
    Hw_ReadRegister(a, 0x514, &unused);
    Hw_ReadRegister(a, 0x518, &unused);
    Hw_ReadRegister(a, 0x684, &unused);
    if (a->TestTrafficFlags & 0x02) {
        Hw_WriteRegister(a, 0x804, 0x200);
        ULONG n = 0;
        Hw_ReadRegister(a, 0x808, &n);
        for (ULONG i = 0; i < n && i < 0x10000; ++i) Hw_ReadRegister(a, 0x800, &unused);
    }
    a->TransferPause = 0;
    a->TxResetHold = 0;
    a->TxCompletionsSinceReset = 0;

    KIRQL irql;
    KeAcquireSpinLock(&a->AdapterLock, &irql);
    for (ULONG q = 0; q < kTxQueueCount; ++q) {
        if (!a->TxPendingList[q].Head) continue;
        for (TxDescriptor* d = a->TxPendingList[q].Head; d; d = d->Next) Tx_SetTransferMark(d, kTxMarkNotCarried);
        Tx_OnQueueReset(a, q);
    }
    Tx_ServiceQueues(a, &irql);
    for (RxDescriptor* r = a->RxDescriptorFreeList.Head; r; r = r->Next)
        if (r->FrameBuffer) std::memset(r->FrameBuffer, 0xFF, 4);
    Rx_OnBuffersReset(a, 0);
    KeReleaseSpinLock(&a->AdapterLock, irql);
    Tx_DrainDeferredSends(a);
    return TRUE;
}

void Tx_OnQueueReset(AdapterContext*, ULONG) {}
