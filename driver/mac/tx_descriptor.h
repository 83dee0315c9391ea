// The transmit records: one TxDescriptor per 802.11 fragment, the copy
// buffers that hold whole frame bodies, the descriptor kinds, and the
// operations that carve them out of the two transmit memory blocks and keep
// their free and pending lists.
#pragma once

#include "driver/core/adapter_context.h"
#include "platform/ndis/ndis.h"

// Transmit descriptor kinds (what completion gives back).
constexpr UCHAR TX_KIND_NDIS = 1;          // NDIS packet: completed to NDIS
constexpr UCHAR TX_KIND_INTERNAL = 2;      // driver-built packet: buffer and packet freed
constexpr UCHAR TX_KIND_MGMT_BUFFER = 4;   // as 2, then the owner management buffer returned
constexpr UCHAR TX_KIND_GROUP_RELAY = 8;   // relayed group frame: stays with the receive path
constexpr UCHAR TX_KIND_RX_LOOPBACK = 16;  // relayed unicast frame: returned to the receive path

// Transfer marks of a descriptor's status record.
constexpr ULONG kTxMarkNotCarried = 0xFFFFFFFF;
constexpr ULONG kTxMarkDone = 0x1234;

// Byte sizes of the areas each descriptor owns.
constexpr ULONG kTxStatusRecordBytes = 8;    // transfer mark, piece count
constexpr ULONG kTxPieceRecordBytes = 16;    // 8 reserved, 32-bit length, 32-bit offset
constexpr ULONG kTxDeviceHeaderArea = 40;
constexpr ULONG kTxWlanHeaderArea = 34;
constexpr ULONG kTxMicArea = 8;
constexpr ULONG kTxCopyDataBytes = 2328;

struct ApStation;
struct TxCopyBuffer;

// One transmit fragment on its way to the bulk-out pipe.
struct TxDescriptor {
    TxDescriptor* Next;       // toward the tail
    TxDescriptor* Previous;   // toward the head
    NDIS_PACKET* Packet;      // the packet (TX_KIND_RX_LOOPBACK: the received packet)
    UCHAR* Status;            // its status record: LE32 transfer mark, LE32 piece count
    UCHAR* Pieces;            // NumTbdPerTcb records {8 reserved, LE32 length, LE32 offset}
    TxCopyBuffer* CopyBuffer; // the frame body, shared by all fragments of one frame
    MDL* Mdl;                 // first buffer of a driver-built packet (kinds 2 and 4)
    UCHAR FrameControl;       // first frame-control byte sent
    UCHAR* DeviceHeader;      // 40-byte area: DeviceTxHeader
    UCHAR* WlanHeader;        // 34-byte area: 802.11 header with IV
    UCHAR LastFragment;       // 1 on the last (or only) fragment
    UCHAR Kind;               // TX_KIND_, on the last fragment
    ULONG Index;              // 0 .. NumTcb-1 within its queue
    UCHAR* Mic;               // 8-byte area: Michael MIC
    void* Owner;              // TX_KIND_MGMT_BUFFER: the ApMgmtBuffer to give back
    ApStation* Station;       // destination station in access-point mode
    UCHAR NdisCompleted;      // the packet has been completed to NDIS
    UCHAR RestartPosted;      // the bulk-out builder has asked for a transfer restart for it
};

// The copy of a whole frame's packet; the 802.11 body starts at DataOffset.
struct TxCopyBuffer {
    TxCopyBuffer* Next;
    TxCopyBuffer* Previous;
    UCHAR* Data;       // 2328 bytes
    ULONG DataOffset;  // leading bytes of the copied packet not in the body (6 or 14)
};

// Status-record access.
inline ULONG Tx_TransferMark(const TxDescriptor* d) {
    return static_cast<ULONG>(d->Status[0] | d->Status[1] << 8 | d->Status[2] << 16 |
                              static_cast<ULONG>(d->Status[3]) << 24);
}
inline void Tx_SetTransferMark(TxDescriptor* d, ULONG mark) {
    for (int i = 0; i < 4; ++i) d->Status[i] = static_cast<UCHAR>(mark >> (8 * i));
}
inline ULONG Tx_PieceCount(const TxDescriptor* d) {
    return static_cast<ULONG>(d->Status[4] | d->Status[5] << 8 | d->Status[6] << 16 |
                              static_cast<ULONG>(d->Status[7]) << 24);
}
// Piece i's length and offset.
ULONG Tx_PieceLength(const TxDescriptor* d, ULONG i);
ULONG Tx_PieceOffset(const TxDescriptor* d, ULONG i);

// Builds every transmit list from scratch: descriptors of queues 0..3 on
// their free lists (mark 0xFFFFFFFF, piece count 0), copy buffers on theirs,
// pending and wait lists empty. `firstTime` is TRUE from MiniportInitialize.
// Caller holds AdapterLock (except during MiniportInitialize).
void Tx_InitQueues(AdapterContext* adapter, BOOLEAN firstTime);
// Appends the descriptor to the free list of `queue` (0..3); in every case
// resets its transfer mark. TRUE. Caller holds AdapterLock.
BOOLEAN Tx_FreeDescriptor(AdapterContext* adapter, TxDescriptor* descriptor, ULONG queue);
// Takes the head of the copy-buffer free list; FALSE (output untouched)
// when it is empty. Caller holds AdapterLock.
BOOLEAN Tx_AllocCopyBuffer(AdapterContext* adapter, TxCopyBuffer** copyBuffer);
// Appends a copy buffer to the tail of the copy-buffer free list.
void Tx_ReturnCopyBuffer(AdapterContext* adapter, TxCopyBuffer* copyBuffer);
// Unlinks the head of a descriptor list (null when empty).
TxDescriptor* Tx_TakeHead(TxDescriptorList& list);
// Appends a descriptor at the tail of a descriptor list.
void Tx_AppendTail(TxDescriptorList& list, TxDescriptor* descriptor);
