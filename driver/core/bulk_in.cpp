// The bulk-in read loop and the splitting of a transfer into frames.
#include "driver/core/bulk_in.h"

#include "driver/core/rx_records.h"

#include <cstring>

#include "driver/core/command_pipe.h"
#include "driver/core/rx_pools.h"
#include "driver/core/usb_sync.h"
#include "driver/mac/mgmt_requests.h"
#include "driver/mac/rx_process.h"
#include "platform/usb/usb_urb.h"

namespace {

// Keeps one bulk-in read in flight and turns each finished transfer into separate received frames.
// Usb_StartReceive allocates the IRP, URB and context block, which are then reused from read to
// read. Usb_ReceiveComplete splits the data, submits the next read into the new head of the free
// list, and then hands the frames on. AdapterLock guards the loop's pointers and the list. A
// non-null BulkInIrp means the loop runs, and ReceiveStoppedEvent tells a stopper that it has
// ended.
AdapterContext* adapterOf(void* contextBlock) {
    AdapterContext* adapter = nullptr;
    std::memcpy(&adapter, contextBlock, sizeof adapter);
    return adapter;
}

// Lets go of the IRP, URB and context block; the caller signals
// ReceiveStoppedEvent (the completion does so only after it has released
// AdapterLock, since the stopper may free the adapter once it sees it).
void releaseLoop(AdapterContext* a) {
    // Each pointer is tested because a failed start can leave some of them unallocated. They are
    // nulled afterwards so that a second call does nothing and Usb_StartReceive sees the loop as
    // stopped.
    if (a->BulkInIrp) IoFreeIrp(a->BulkInIrp);
    if (a->BulkInUrb) NdisFreeMemory(a->BulkInUrb, kBulkInUrbBytes, 0);
    if (a->BulkInContextBlock) NdisFreeMemory(a->BulkInContextBlock, kBulkInContextBytes, 0);
    a->BulkInIrp = nullptr;
    a->BulkInUrb = nullptr;
    a->BulkInContextBlock = nullptr;
}

// Any result but STATUS_PENDING means the loop is already released, so the caller must not touch
// urb, irp or contextBlock again and still has to signal ReceiveStoppedEvent.
NTSTATUS submitRead(AdapterContext* a, URB* urb, IRP* irp, void* contextBlock) {
    RxDescriptor* head = a->RxDescriptorFreeList.Head;
    if (!a->InterruptPipeRunning || !head) {
        releaseLoop(a);
        return STATUS_DEVICE_NOT_CONNECTED;
    }
    // A continued transfer is read in behind the part already in this buffer. The subtraction
    // cannot wrap, because the splitter reports an offset beyond the frame area as Overflow and
    // carries nothing.
    const ULONG carried = head->CarriedBytes;
    ULONG length = kRxFrameAreaBytes - carried;
    if (length > kBulkInMaxRead) length = kBulkInMaxRead;
    UsbBuildInterruptOrBulkTransferRequest(
        urb, sizeof(URB_BULK_OR_INTERRUPT_TRANSFER),
        UsbdInterfacePipe(a->InterfaceInformation, kBulkInPipe)->PipeHandle,
        Rx_FrameArea(head) + carried, nullptr, length, USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK,
        nullptr);
    // The block holds the adapter pointer itself as bytes; adapterOf copies it back out in the
    // completion.
    std::memcpy(contextBlock, &a, sizeof a);
    IO_STACK_LOCATION* next = IoGetNextIrpStackLocation(irp);
    next->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
    next->Parameters.DeviceIoControl.IoControlCode = IOCTL_INTERNAL_USB_SUBMIT_URB;
    next->Parameters.Others.Argument1 = urb;
    // The three TRUE values ask for the routine on success, error and cancel alike.
    // Usb_StopReceive depends on the cancel case, since the completion is what ends the loop.
    IoSetCompletionRoutine(irp, Usb_ReceiveComplete, contextBlock, TRUE, TRUE, TRUE);
    if (NT_SUCCESS(IoCallDriver(a->NextDeviceObject, irp))) return STATUS_PENDING;
    releaseLoop(a);
    return STATUS_DEVICE_NOT_CONNECTED;
}

USHORT readLe16(const UCHAR* p) { return static_cast<USHORT>(p[0] | (p[1] << 8)); }

// Takes the head of the free list off it.
RxDescriptor* takeFreeHead(AdapterContext* a) {
    // Head is used unchecked, so the list must not be empty; the completion calls this only while
    // Count is above 1.
    RxDescriptorList& free = a->RxDescriptorFreeList;
    RxDescriptor* d = free.Head;
    free.Head = d->Next;
    if (free.Head)
        free.Head->Previous = nullptr;
    else
        free.Tail = nullptr;
    --free.Count;
    d->Next = nullptr;
    d->Previous = nullptr;
    return d;
}

}  // namespace

RxTransferSplit Usb_SplitReceiveTransfer(const UCHAR* frameArea, ULONG n, ULONG m) {
    RxTransferSplit s{};
    s.Kind = RxTransferKind::Frames;
    // A last packet filled to within 3 bytes means more data follows. With m = 512, n = 1021
    // leaves 509, above 508, so the next read continues at (1 + 1) * 512 = 1024; n = 1020 leaves
    // 508 and is complete. Testing m >= 4 first avoids a division by zero and a wrapped m - 4.
    if (m >= 4 && n % m > m - 4) {
        s.Kind = RxTransferKind::Incomplete;
        s.CarriedBytes = (n / m + 1) * m;
        // The continuation must not start past the frame area (a packet
        // size that does not divide it can put it there): the next read
        // would reach beyond the buffer, so the transfer is dropped.
        if (s.CarriedBytes > kRxFrameAreaBytes) {
            s.Kind = RxTransferKind::Overflow;
            s.CarriedBytes = 0;
        }
        return s;
    }
    // The tail ends on an even offset, so an odd last byte is ignored when looking for the mark.
    const ULONG end = 2 * (n / 2);
    if (end >= kRxPackedTailBytes && readLe16(frameArea + end - 2) == kRxPackedTailMark) {
        s.Packed = TRUE;
        const UCHAR* tail = frameArea + end - kRxPackedTailBytes;
        ULONG o = 0;
        for (ULONG j = 0; j < kRxPackedFramesMax; ++j) {
            const ULONG length = readLe16(tail + 2 * j);
            // A zero length ends the list early, so a tail can describe fewer than three frames.
            if (length == 0) break;
            // A frame must lie inside the bytes received (and so inside the
            // frame area); a tail that says otherwise is not trusted at all.
            if (o + length > n || o + length > kRxFrameAreaBytes) {
                s.Kind = RxTransferKind::BadTail;
                // Frames accepted before the bad length are dropped too. With 158 bytes and
                // lengths 100 and 400, the first fits, but 100 + 400 exceeds 158.
                s.Count = 0;
                return s;
            }
            s.Offset[j] = o;
            s.Length[j] = length;
            ++s.Count;
            // The next frame starts at a multiple of 4: lengths 101, 50 and 60 give offsets 0, 104
            // and 156.
            o = (o + length + 3) & ~3u;
        }
        return s;
    }
    if (n != 0) {
        s.Count = 1;
        s.Length[0] = n;
    }
    return s;
}

NTSTATUS Usb_StartReceive(AdapterContext* adapter) {
    AdapterContext* a = adapter;
    if (a->BulkInIrp) return STATUS_SUCCESS;
    // Cleared before anything can fail, because each failure path below sets the event again and a
    // stopper would otherwise wait on a stale state.
    KeClearEvent(&a->ReceiveStoppedEvent);
    a->BulkInIrp = IoAllocateIrp(static_cast<CCHAR>(a->NextDeviceObject->StackSize + 1), FALSE);
    void* urb = nullptr;
    if (NdisAllocateMemoryWithTag(&urb, kBulkInUrbBytes, kDriverPoolTag) == NDIS_STATUS_SUCCESS)
        a->BulkInUrb = static_cast<URB*>(urb);
    void* block = nullptr;
    if (NdisAllocateMemoryWithTag(&block, kBulkInContextBytes, kDriverPoolTag) == NDIS_STATUS_SUCCESS)
        a->BulkInContextBlock = block;
    if (!a->BulkInIrp || !a->BulkInUrb || !a->BulkInContextBlock) {
        Usb_FreeReceive(a);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    std::memset(a->BulkInUrb, 0, kBulkInUrbBytes);
    std::memset(a->BulkInContextBlock, 0, kBulkInContextBytes);
    const NTSTATUS status = Usb_SubmitReceive(a, a->BulkInUrb, a->BulkInIrp, a->BulkInContextBlock);
    return status == STATUS_PENDING ? STATUS_SUCCESS : status;
}

// Signals the event at once when the submit fails; the completion calls submitRead directly
// instead, to delay the signal until the lock is released.
NTSTATUS Usb_SubmitReceive(AdapterContext* adapter, URB* urb, IRP* irp, void* contextBlock) {
    const NTSTATUS status = submitRead(adapter, urb, irp, contextBlock);
    if (status != STATUS_PENDING) KeSetEvent(&adapter->ReceiveStoppedEvent, IO_NO_INCREMENT, FALSE);
    return status;
}

// Each return keeps the IRP from being completed further by the I/O manager, since the driver has
// either freed it or submitted it again.
NTSTATUS Usb_ReceiveComplete(DEVICE_OBJECT*, IRP* irp, void* contextBlock) {
    if (irp->IoStatus.Status == STATUS_PENDING) return STATUS_MORE_PROCESSING_REQUIRED;
    AdapterContext* a = adapterOf(contextBlock);
    KIRQL irql;
    KeAcquireSpinLock(&a->AdapterLock, &irql);

    if (!NT_SUCCESS(irp->IoStatus.Status)) {
        releaseLoop(a);
        // A cancelled read also lands here, so stopping the loop while interrupts are enabled
        // posts a restart request.
        if (a->InterruptsEnabled) Mgt_SendNotification(a, RQ_RESTART_TRANSFERS);
        KeReleaseSpinLock(&a->AdapterLock, irql);
        KeSetEvent(&a->ReceiveStoppedEvent, IO_NO_INCREMENT, FALSE);
        return STATUS_MORE_PROCESSING_REQUIRED;
    }

    RxDescriptor* h = a->RxDescriptorFreeList.Head;
    if (!h) {  // nothing to read into: the loop ends
        releaseLoop(a);
        KeReleaseSpinLock(&a->AdapterLock, irql);
        KeSetEvent(&a->ReceiveStoppedEvent, IO_NO_INCREMENT, FALSE);
        return STATUS_MORE_PROCESSING_REQUIRED;
    }
    URB* urb = a->BulkInUrb;
    const ULONG received = urb->UrbBulkOrInterruptTransfer.TransferBufferLength;
    // The carried offset counts any gap before it: 1021 bytes continued at 1024 with 300 more give
    // n = 1324. It must be added before the field is cleared below.
    ULONG n = received + h->CarriedBytes;
    if (n > kRxFrameAreaBytes) n = kRxFrameAreaBytes;
    h->CarriedBytes = 0;
    const ULONG m = UsbdInterfacePipe(a->InterfaceInformation, kBulkInPipe)->MaximumPacketSize;
    const UCHAR* area = Rx_FrameArea(h);
    const RxTransferSplit split = Usb_SplitReceiveTransfer(area, n, m);

    RxDescriptor* taken[kRxPackedFramesMax] = {};
    ULONG takenCount = 0;
    switch (split.Kind) {
        case RxTransferKind::Incomplete:
            ++a->RxPartialCount;
            // The descriptor stays at the head of the list, so the next read lands in the same
            // buffer.
            h->CarriedBytes = split.CarriedBytes;
            break;
        case RxTransferKind::Overflow:
            ++a->RxBadTransfers;
            break;
        case RxTransferKind::BadTail:
            ++a->RxAggregateCount;
            ++a->RxBadTransfers;
            break;
        case RxTransferKind::Frames:
            if (split.Packed) ++a->RxAggregateCount;
            // Frames left over when one descriptor remains are dropped; with two free, a transfer
            // of three frames delivers the first.
            for (ULONG j = 0; j < split.Count; ++j) {
                // The last free descriptor always stays for the next read.
                if (a->RxDescriptorFreeList.Count <= 1) break;
                RxDescriptor* d = takeFreeHead(a);
                Rx_WriteLe32(d->FrameBuffer + kRxMarkerOffset, kRxMarkerFrame);
                Rx_WriteLe32(d->FrameBuffer + kRxLengthOffset, split.Length[j]);
                // The first descriptor taken is h itself, whose buffer already holds frame 0 at
                // offset 0; later frames are copied out of it into their own buffers.
                if (j > 0) std::memcpy(Rx_FrameArea(d), area + split.Offset[j], split.Length[j]);
                taken[takenCount++] = d;
            }
            break;
    }

    // The next read is submitted before the frames are processed, into the descriptor now at the
    // head. A failure is remembered and signalled after the unlock.
    const bool ended = submitRead(a, urb, irp, contextBlock) != STATUS_PENDING;
    if (h->CarriedBytes == 0)
        for (ULONG j = 0; j < takenCount; ++j) Rx_ProcessFrame(a, &taken[j], 1, &irql);
    KeReleaseSpinLock(&a->AdapterLock, irql);
    if (ended) KeSetEvent(&a->ReceiveStoppedEvent, IO_NO_INCREMENT, FALSE);
    return STATUS_MORE_PROCESSING_REQUIRED;
}

void Usb_FreeReceive(AdapterContext* adapter) {
    releaseLoop(adapter);
    KeSetEvent(&adapter->ReceiveStoppedEvent, IO_NO_INCREMENT, FALSE);
}

NTSTATUS Usb_StopReceive(AdapterContext* adapter) {
    KIRQL irql;
    KeAcquireSpinLock(&adapter->AdapterLock, &irql);
    if (adapter->BulkInIrp) IoCancelIrp(adapter->BulkInIrp);
    KeReleaseSpinLock(&adapter->AdapterLock, irql);
    // The wait comes after the unlock because the completion needs AdapterLock to end the loop.
    KeWaitForSingleObject(&adapter->ReceiveStoppedEvent, Executive, KernelMode, FALSE, nullptr);
    return STATUS_SUCCESS;
}
