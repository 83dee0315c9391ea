// Synchronous USB requests (submit and wait with a 2-s limit, pipe reset)
// and the pending-work count with its idle event.
#include "driver/core/usb_sync.h"

#include <cstring>

// Sends URBs down the USB stack as synchronous requests and counts the work in progress on the
// adapter. Usb_ResetPipe builds its URB and hands it to Usb_SubmitUrbSync, which raises the count,
// sends an IRP and waits on a stack event that Usb_SyncUrbComplete sets. Count and idle event
// change together under PendingIoLock, so a drop to 0 crossing a rise to 1 cannot leave the event
// set with work outstanding. An increment without its decrement keeps the adapter from becoming
// idle.
ULONG Drv_IoIncrement(AdapterContext* adapter) {
    KIRQL oldIrql;
    KeAcquireSpinLock(&adapter->PendingIoLock, &oldIrql);
    ULONG count = InterlockedIncrement(&adapter->PendingIoCount);
    if (count == 1) KeClearEvent(&adapter->PendingIoIdleEvent);
    KeReleaseSpinLock(&adapter->PendingIoLock, oldIrql);
    return count;
}

ULONG Drv_IoDecrement(AdapterContext* adapter) {
    KIRQL oldIrql;
    KeAcquireSpinLock(&adapter->PendingIoLock, &oldIrql);
    ULONG count = InterlockedDecrement(&adapter->PendingIoCount);
    if (count == 0) KeSetEvent(&adapter->PendingIoIdleEvent, IO_NO_INCREMENT, FALSE);
    KeReleaseSpinLock(&adapter->PendingIoLock, oldIrql);
    return count;
}

NTSTATUS Usb_SyncUrbComplete(DEVICE_OBJECT*, IRP* irp, void* context) {
    auto* sync = static_cast<UsbSyncContext*>(context);
    *sync->Status = irp->IoStatus.Status;
    // The caller's stack frame may be gone once the event is set.
    KeSetEvent(sync->Event, IO_NO_INCREMENT, FALSE);
    // Stops the I/O manager from completing the IRP any further, so Usb_SubmitUrbSync still owns
    // it and can free it.
    return STATUS_MORE_PROCESSING_REQUIRED;
}

NTSTATUS Usb_SubmitUrbSync(AdapterContext* adapter, URB* urb) {
    Drv_IoIncrement(adapter);

    KEVENT event{};
    KeInitializeEvent(&event, NotificationEvent, FALSE);
    NTSTATUS completionStatus = STATUS_SUCCESS;
    NTSTATUS result;

    IRP* irp = IoAllocateIrp(static_cast<CCHAR>(adapter->NextDeviceObject->StackSize + 1), FALSE);
    if (!irp) {
        result = STATUS_INSUFFICIENT_RESOURCES;
    } else {
        UsbSyncContext sync{&event, &completionStatus, adapter};
        IO_STACK_LOCATION* next = IoGetNextIrpStackLocation(irp);
        next->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
        next->Parameters.DeviceIoControl.IoControlCode = IOCTL_INTERNAL_USB_SUBMIT_URB;
        next->Parameters.Others.Argument1 = urb;
        // Called on success, error and cancel alike; without the last, the unlimited wait after
        // IoCancelIrp would never end.
        IoSetCompletionRoutine(irp, Usb_SyncUrbComplete, &sync, TRUE, TRUE, TRUE);

        result = IoCallDriver(adapter->NextDeviceObject, irp);
        // Any other status is already final, so neither the event nor completionStatus is
        // consulted.
        if (result == STATUS_PENDING) {
            LARGE_INTEGER limit;
            // In units of 100 ns: 20,000,000 * 100 ns = 2 s; a positive value would mean an
            // absolute time.
            limit.QuadPart = -20000000;  // 2 s, relative
            if (KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, &limit) ==
                STATUS_TIMEOUT) {
                // The request must be finished before its IRP, URB and
                // buffers are let go: wait for the cancellation.
                IoCancelIrp(irp);
                KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, nullptr);
                // Replaces whatever status the IRP ended with, even if it completed just before
                // the cancellation.
                result = STATUS_IO_TIMEOUT;
            } else {
                result = completionStatus;
            }
        }
        IoFreeIrp(irp);
    }

    Drv_IoDecrement(adapter);
    return result;
}

NTSTATUS Usb_ResetPipe(AdapterContext* adapter, USBD_PIPE_INFORMATION* pipe) {
    auto* urb = static_cast<URB*>(
        ExAllocatePoolWithTag(NonPagedPool, kUsbControlUrbSize, kDriverPoolTag));
    if (!urb) return STATUS_INSUFFICIENT_RESOURCES;
    std::memset(urb, 0, kUsbControlUrbSize);
    urb->UrbHeader.Length = sizeof(URB_PIPE_REQUEST);
    urb->UrbHeader.Function = URB_FUNCTION_SYNC_RESET_PIPE_AND_CLEAR_STALL;
    urb->UrbPipeRequest.PipeHandle = pipe->PipeHandle;
    NTSTATUS status = Usb_SubmitUrbSync(adapter, urb);
    ExFreePoolWithTag(urb, kDriverPoolTag);
    // Folds informational codes into 0: 0x00000104 gives STATUS_SUCCESS, while a warning such as
    // 0x80000005 is returned as it is.
    return NT_SUCCESS(status) ? STATUS_SUCCESS : status;
}
