// The bulk-in read loop (pipe 1): exactly one read outstanding, each
// transfer read into the buffer at the head of the receive free list, split
// into its frames (one, or up to three packed with a length tail; a frame
// may also continue over two transfers), and each frame handed to the
// receive path in a buffer of its own.
#pragma once

#include "driver/core/adapter_context.h"
#include "driver/core/rx_descriptor.h"

constexpr ULONG kBulkInUrbBytes = 128;
constexpr ULONG kBulkInContextBytes = 8;
constexpr ULONG kBulkInMaxRead = 4096;   // bytes asked for by one read at most
constexpr USHORT kRxPackedTailMark = 0x697E;
constexpr ULONG kRxPackedTailBytes = 8;
constexpr ULONG kRxPackedFramesMax = 3;

// Starts the loop unless it runs; 0, or the failure. Caller holds
// AdapterLock.
NTSTATUS Usb_StartReceive(AdapterContext* adapter);
// Submits the next read into the head buffer of the receive free list, at
// its carried-byte offset: STATUS_PENDING, or STATUS_DEVICE_NOT_CONNECTED
// (the loop is released). Caller holds AdapterLock.
NTSTATUS Usb_SubmitReceive(AdapterContext* adapter, URB* urb, IRP* irp, void* contextBlock);
// Completion of a read; STATUS_MORE_PROCESSING_REQUIRED always.
NTSTATUS Usb_ReceiveComplete(DEVICE_OBJECT* deviceObject, IRP* irp, void* contextBlock);
// Frees the loop's IRP, URB and context block and signals
// ReceiveStoppedEvent.
void Usb_FreeReceive(AdapterContext* adapter);
// Cancels the read and waits until the loop has ended; 0. Passive level.
NTSTATUS Usb_StopReceive(AdapterContext* adapter);

// The frames of one completed transfer of n bytes in a frame area (n
// counting the carried bytes): their offsets and lengths, or the reason the
// transfer yields none. Pure; used by the completion.
enum class RxTransferKind { Frames, Incomplete, BadTail, Overflow };
struct RxTransferSplit {
    RxTransferKind Kind;
    BOOLEAN Packed;                      // the transfer carried the length tail
    ULONG Count;                         // frames (0-3)
    ULONG Offset[kRxPackedFramesMax];
    ULONG Length[kRxPackedFramesMax];
    ULONG CarriedBytes;                  // Incomplete: where the next read continues
};
RxTransferSplit Usb_SplitReceiveTransfer(const UCHAR* frameArea, ULONG n, ULONG maxPacketSize);
