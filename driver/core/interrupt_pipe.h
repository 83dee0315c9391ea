// The interrupt-in pipe (pipe 2): the read loop that keeps one 64-byte read
// pending on the device, and the dispatch of the reports it brings:
//   - kind 0x90 starting with device word 0x9510 (the low half of register
//     0x510): an interrupt notice, handed to the interrupt work item;
//   - any other kind 0x90: the answer to the outstanding register read,
//     taken only when its addresses are those of that read;
//   - kind 0xA0: a per-peer report of failed transmissions.
// The loop runs from the device start until halt, surprise removal or the
// first failed read; while it is down every device command is skipped.
#pragma once

#include "driver/core/adapter_context.h"
#include "platform/usb/usb_irp.h"

constexpr UCHAR kReportTypeDevice = 1;
constexpr UCHAR INT_REPORT_REGISTERS = 0x90;
constexpr UCHAR INT_REPORT_PEER = 0xA0;
// First address of an interrupt notice: MAC register 0x510 with the base.
constexpr USHORT kInterruptNoticeAddress = 0x9510;
constexpr ULONG kInterruptUrbBytes = 128;
constexpr ULONG kInterruptContextBytes = 8;

// Starts the read loop (nothing when it runs already). Called with
// AdapterLock held. 0, STATUS_INSUFFICIENT_RESOURCES, or the failure of the
// first submission.
NTSTATUS Usb_StartInterruptPipe(AdapterContext* adapter);
// Submits the loop's read again. STATUS_PENDING, or STATUS_DEVICE_NOT_CONNECTED
// after tearing the loop down (pipe stopped, or the submission failed).
// Called with AdapterLock held.
NTSTATUS Usb_SubmitInterruptRead(AdapterContext* adapter, URB* urb, IRP* irp, void* contextBlock);
// Completion of the loop's read, at DISPATCH_LEVEL: dispatches the report and
// resubmits, or ends the loop on a failure (also the cancel of a stop).
NTSTATUS Usb_InterruptComplete(DEVICE_OBJECT* deviceObject, IRP* irp, void* contextBlock);
// Frees the loop's IRP, URB and context block; releases a read waiting for
// its answer and signals InterruptPipeStopped. Called with AdapterLock held.
void Usb_FreeInterruptPipe(AdapterContext* adapter);
// Takes the device as gone, as a failed read of the loop does: sets
// DeviceRemoved, clears InterruptPipeRunning (every later command is
// skipped) and cancels the loop's read. Does not wait. PASSIVE_LEVEL or
// DISPATCH_LEVEL, AdapterLock not held.
void Usb_MarkDeviceGone(AdapterContext* adapter);
// Stops the loop and waits (without limit) until it has let go of its IRP.
// PASSIVE_LEVEL. Returns 0.
NTSTATUS Usb_StopInterruptPipe(AdapterContext* adapter);
