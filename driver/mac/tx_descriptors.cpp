// Transmit descriptors, copy buffers and their lists: carving them out of
// the two transmit memory blocks and the list moves every transmit path uses.
#include "driver/mac/tx_descriptor.h"

#include "driver/core/record_list.h"

namespace {

ULONG le32(const UCHAR* p) {
    // The top byte is widened before its shift, because as a plain int it would be shifted into
    // the sign bit.
    return static_cast<ULONG>(p[0] | p[1] << 8 | p[2] << 16 | static_cast<ULONG>(p[3]) << 24);
}
void putLe32(UCHAR* p, ULONG v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<UCHAR>(v >> (8 * i));
}

}  // namespace

// The length sits 8 bytes into each 16-byte record, so for i = 2 the read starts at 2 * 16 + 8 =
// 40. The index is used as given and must stay below NumTbdPerTcb.
ULONG Tx_PieceLength(const TxDescriptor* d, ULONG i) { return le32(d->Pieces + i * kTxPieceRecordBytes + 8); }
ULONG Tx_PieceOffset(const TxDescriptor* d, ULONG i) { return le32(d->Pieces + i * kTxPieceRecordBytes + 12); }

TxDescriptor* Tx_TakeHead(TxDescriptorList& list) { return List_TakeHead(list); }

void Tx_AppendTail(TxDescriptorList& list, TxDescriptor* d) { List_AppendTail(list, d); }

void Tx_InitQueues(AdapterContext* a, BOOLEAN firstTime) {
    // Sends are enabled from MiniportInitialize on.
    if (firstTime) a->SendEnabled = 1;
    // Heads are cleared before the carving, so if either memory block is absent the lists simply
    // stay empty.
    for (ULONG q = 0; q < kTxQueueCount; ++q) {
        a->TxFreeList[q] = {};
        a->TxPendingList[q] = {};
    }
    a->TxCopyBufferFree = {};

    const ULONG perQueue = a->TxDescriptorsPerQueue;
    const ULONG total = kTxQueueCount * perQueue;
    const ULONG pieceBytes = a->NumTbdPerTcb * kTxPieceRecordBytes;
    if (a->TxDescriptorMemory.Pointer && a->TxAreaMemory.Pointer) {
        auto* descriptors = reinterpret_cast<TxDescriptor*>(a->TxDescriptorMemory.Pointer);
        UCHAR* area = a->TxAreaMemory.Pointer;
        // Six arrays lie back to back in the area block, each sized for all queues together. With
        // 8 descriptors in total the status records take 64 bytes, so the pieces start at offset
        // 64.
        UCHAR* status = area;
        UCHAR* pieces = status + total * kTxStatusRecordBytes;
        UCHAR* deviceHeaders = pieces + total * pieceBytes;
        UCHAR* wlanHeaders = deviceHeaders + total * kTxDeviceHeaderArea;
        UCHAR* mics = wlanHeaders + total * kTxWlanHeaderArea;
        UCHAR* copyData = mics + total * kTxMicArea;

        // n runs on across the queues while i restarts: with 8 per queue, entry 3 of queue 1 has n
        // = 11 but Index 3.
        ULONG n = 0;
        for (ULONG q = 0; q < kTxQueueCount; ++q) {
            for (ULONG i = 0; i < perQueue; ++i, ++n) {
                TxDescriptor* d = &descriptors[n];
                *d = {};
                d->Index = i;
                d->Status = status + n * kTxStatusRecordBytes;
                d->Pieces = pieces + n * pieceBytes;
                d->DeviceHeader = deviceHeaders + n * kTxDeviceHeaderArea;
                d->WlanHeader = wlanHeaders + n * kTxWlanHeaderArea;
                d->Mic = mics + n * kTxMicArea;
                putLe32(d->Status, kTxMarkNotCarried);
                putLe32(d->Status + 4, 0);
                Tx_AppendTail(a->TxFreeList[q], d);
            }
        }
        // Copy-buffer records follow the last descriptor in the same block, which must therefore
        // hold both arrays.
        auto* copies = reinterpret_cast<TxCopyBuffer*>(descriptors + total);
        for (ULONG c = 0; c < a->NumCoalesce; ++c) {
            TxCopyBuffer* b = &copies[c];
            *b = {};
            b->Data = copyData + c * kTxCopyDataBytes;
            Tx_ReturnCopyBuffer(a, b);
        }
    }
    for (ULONG q = 0; q < kTxQueueCount; ++q) a->TxWaitList[q] = {};
}

// The descriptor must already be off its pending list, since the append relinks it. Only the mark
// is reset; Packet, CopyBuffer and the rest keep their old values, so a caller that still needs
// them copies them first.
BOOLEAN Tx_FreeDescriptor(AdapterContext* a, TxDescriptor* d, ULONG queue) {
    if (queue < kTxQueueCount) Tx_AppendTail(a->TxFreeList[queue], d);
    Tx_SetTransferMark(d, kTxMarkNotCarried);
    return TRUE;
}

BOOLEAN Tx_AllocCopyBuffer(AdapterContext* a, TxCopyBuffer** copyBuffer) {
    TxCopyBuffer* b = List_TakeHead(a->TxCopyBufferFree);
    if (!b) return FALSE;
    *copyBuffer = b;
    return TRUE;
}

void Tx_ReturnCopyBuffer(AdapterContext* a, TxCopyBuffer* b) {
    List_AppendTail(a->TxCopyBufferFree, b);
}
