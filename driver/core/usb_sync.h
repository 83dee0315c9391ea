// Synchronous USB requests and the adapter's pending-work count.
//
// Descriptor reads, configuration selection, vendor requests and pipe resets
// send one URB down the USB stack and wait for it, never longer than 2 s
// before cancelling (and then waiting for the cancellation, so the URB and
// the caller's buffers stay valid until the stack lets go of them).
// PendingIoCount counts outstanding asynchronous work (system threads, work
// items, synchronous requests in progress); its idle event is signalled
// exactly while the count is 0.
#pragma once

#include "driver/core/adapter_context.h"
#include "platform/usb/usb_irp.h"
#include "platform/usb/usb_urb.h"

// Pool tag of the driver's memory: the bytes 'V' '1' '0' '0' in memory order.
constexpr ULONG kDriverPoolTag = 'V' | ('1' << 8) | ('0' << 16) | (static_cast<ULONG>('0') << 24);

// Size of the URB the driver allocates for vendor requests and pipe resets.
constexpr ULONG kUsbControlUrbSize = 136;
static_assert(sizeof(URB_CONTROL_VENDOR_OR_CLASS_REQUEST) <= kUsbControlUrbSize);
static_assert(sizeof(URB_PIPE_REQUEST) == 40, "a pipe reset carries a header length of 40");

// Completion context of a synchronous request, on the caller's stack.
struct UsbSyncContext {
    KEVENT* Event;
    NTSTATUS* Status;
    AdapterContext* Adapter;
};

// Count + 1; the idle event is cleared when the count leaves 0. Any IRQL up
// to DISPATCH_LEVEL. Returns the new count.
ULONG Drv_IoIncrement(AdapterContext* adapter);
// Count - 1; the idle event is set when the count reaches 0. Any IRQL up to
// DISPATCH_LEVEL. Returns the new count.
ULONG Drv_IoDecrement(AdapterContext* adapter);

// Sends the URB to NextDeviceObject and waits for it (at most 2 s, then
// cancels, waits for the cancellation and returns STATUS_IO_TIMEOUT).
// PASSIVE_LEVEL.
NTSTATUS Usb_SubmitUrbSync(AdapterContext* adapter, URB* urb);
// Completion routine of a synchronous request: stores the IRP's status for
// the caller and wakes it; the IRP stays with the caller.
NTSTATUS Usb_SyncUrbComplete(DEVICE_OBJECT* deviceObject, IRP* irp, void* context);

// Clears a stall of the pipe. Returns 0 when the reset succeeded (also with
// an informational status), else its failure status. PASSIVE_LEVEL.
NTSTATUS Usb_ResetPipe(AdapterContext* adapter, USBD_PIPE_INFORMATION* pipe);
