// The interrupt-in read loop and the dispatch of interrupt reports: notices
// to the interrupt work item, register answers to the waiting read, peer
// reports to the transmit statistics.
#include "driver/core/interrupt_pipe.h"

#include <cstring>

#include "driver/core/command_pipe.h"
#include "driver/core/interrupt_work.h"
#include "driver/core/peer_report.h"
#include "driver/core/usb_sync.h"
#include "platform/usb/usb_urb.h"

namespace {

USHORT GetWord(const UCHAR* buffer, ULONG offset) {
    return static_cast<USHORT>(buffer[offset] | (buffer[offset + 1] << 8));
}

AdapterContext* AdapterOf(void* contextBlock) {
    AdapterContext* adapter = nullptr;
    std::memcpy(&adapter, contextBlock, sizeof adapter);
    return adapter;
}

// A register answer belongs to the outstanding read when the addresses it
// carries are, in order, the addresses that read asked for. An answer with
// fewer pairs (down to none) is the device's short answer to that read.
bool AnswersOutstandingRead(const AdapterContext* adapter, const UCHAR* report, ULONG length) {
    if (!adapter->ReadRequestOutstanding || adapter->ReadAnswerReady) return false;
    ULONG pairs = (length - 2) / 4;
    for (ULONG j = 0; j < pairs && j < adapter->ReadRequestCount; ++j)
        if (GetWord(report, 2 + 4 * j) != adapter->ReadRequestAddresses[j]) return false;
    return true;
}

// Called with AdapterLock held.
void DispatchReport(AdapterContext* adapter, const UCHAR* report, ULONG length) {
    if (length < 2 || report[0] != kReportTypeDevice) return;
    if (report[1] == INT_REPORT_REGISTERS) {
        if (length >= 6 && GetWord(report, 2) == kInterruptNoticeAddress) {
            // One notice at a time; a notice that arrives while one waits for
            // the work item is dropped.
            if (adapter->InterruptNoticePending) return;
            Drv_IoIncrement(adapter);
            adapter->InterruptNoticePending = 1;
            std::memcpy(adapter->InterruptNotice, report, kInterruptReportBytes);
            NdisScheduleWorkItem(&adapter->InterruptWorkItem);
            return;
        }
        // An answer nobody waits for (late, or to another read) is dropped.
        if (!AnswersOutstandingRead(adapter, report, length)) return;
        std::memcpy(adapter->ReadAnswer, report, kInterruptReportBytes);
        adapter->ReadAnswerLength = static_cast<USHORT>(length);
        adapter->ReadAnswerReady = 1;
        adapter->ReadRequestOutstanding = 0;
        KeSetEvent(&adapter->ReadAnswerEvent, IO_NO_INCREMENT, FALSE);
        return;
    }
    if (report[1] == INT_REPORT_PEER && length >= 12)
        Usb_HandlePeerReport(adapter, report + 4, GetWord(report, 10));
}

// Lets go of the loop's IRP, URB and context block and releases a read
// waiting for its answer; InterruptPipeStopped is the caller's to signal.
// Called with AdapterLock held.
void ReleaseLoop(AdapterContext* adapter) {
    if (adapter->InterruptIrp) IoFreeIrp(adapter->InterruptIrp);
    if (adapter->InterruptUrb) NdisFreeMemory(adapter->InterruptUrb, kInterruptUrbBytes, 0);
    if (adapter->InterruptContextBlock)
        NdisFreeMemory(adapter->InterruptContextBlock, kInterruptContextBytes, 0);
    adapter->InterruptIrp = nullptr;
    adapter->InterruptUrb = nullptr;
    adapter->InterruptContextBlock = nullptr;
    KeSetEvent(&adapter->ReadAnswerEvent, IO_NO_INCREMENT, FALSE);
}

// The read loop's submission; on failure the loop is released, and the
// caller signals InterruptPipeStopped.
NTSTATUS SubmitRead(AdapterContext* adapter, URB* urb, IRP* irp, void* contextBlock) {
    if (!adapter->InterruptPipeRunning) {
        ReleaseLoop(adapter);
        return STATUS_DEVICE_NOT_CONNECTED;
    }
    UsbBuildInterruptOrBulkTransferRequest(
        urb, sizeof(URB_BULK_OR_INTERRUPT_TRANSFER),
        UsbdInterfacePipe(adapter->InterfaceInformation, kInterruptInPipe)->PipeHandle,
        adapter->InterruptReportBuffer, nullptr, kInterruptReportBytes,
        USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK, nullptr);
    std::memcpy(contextBlock, &adapter, sizeof adapter);
    IO_STACK_LOCATION* next = IoGetNextIrpStackLocation(irp);
    next->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
    next->Parameters.DeviceIoControl.IoControlCode = IOCTL_INTERNAL_USB_SUBMIT_URB;
    next->Parameters.Others.Argument1 = urb;
    IoSetCompletionRoutine(irp, Usb_InterruptComplete, contextBlock, TRUE, TRUE, TRUE);
    NTSTATUS status = IoCallDriver(adapter->NextDeviceObject, irp);
    if (NT_SUCCESS(status)) return STATUS_PENDING;
    // The loop has ended: commands stop being sent.
    adapter->InterruptPipeRunning = 0;
    ReleaseLoop(adapter);
    return STATUS_DEVICE_NOT_CONNECTED;
}

}  // namespace

NTSTATUS Usb_StartInterruptPipe(AdapterContext* adapter) {
    if (adapter->InterruptIrp) return STATUS_SUCCESS;
    KeClearEvent(&adapter->InterruptPipeStopped);
    adapter->InterruptIrp =
        IoAllocateIrp(static_cast<CCHAR>(adapter->NextDeviceObject->StackSize + 1), FALSE);
    void* urb = nullptr;
    if (NdisAllocateMemoryWithTag(&urb, kInterruptUrbBytes, kDriverPoolTag) == NDIS_STATUS_SUCCESS)
        adapter->InterruptUrb = static_cast<URB*>(urb);
    void* block = nullptr;
    if (NdisAllocateMemoryWithTag(&block, kInterruptContextBytes, kDriverPoolTag) ==
        NDIS_STATUS_SUCCESS)
        adapter->InterruptContextBlock = block;
    if (!adapter->InterruptIrp || !adapter->InterruptUrb || !adapter->InterruptContextBlock) {
        Usb_FreeInterruptPipe(adapter);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    std::memset(adapter->InterruptContextBlock, 0, kInterruptContextBytes);
    std::memcpy(adapter->InterruptContextBlock, &adapter, sizeof adapter);
    adapter->InterruptPipeRunning = 1;
    NTSTATUS status = Usb_SubmitInterruptRead(adapter, adapter->InterruptUrb, adapter->InterruptIrp,
                                              adapter->InterruptContextBlock);
    return status == STATUS_PENDING ? STATUS_SUCCESS : status;
}

NTSTATUS Usb_SubmitInterruptRead(AdapterContext* adapter, URB* urb, IRP* irp, void* contextBlock) {
    NTSTATUS status = SubmitRead(adapter, urb, irp, contextBlock);
    if (status != STATUS_PENDING) KeSetEvent(&adapter->InterruptPipeStopped, IO_NO_INCREMENT, FALSE);
    return status;
}

NTSTATUS Usb_InterruptComplete(DEVICE_OBJECT*, IRP* irp, void* contextBlock) {
    if (irp->IoStatus.Status == STATUS_PENDING) return STATUS_MORE_PROCESSING_REQUIRED;
    AdapterContext* adapter = AdapterOf(contextBlock);
    KIRQL irql;
    KeAcquireSpinLock(&adapter->AdapterLock, &irql);
    bool ended = true;
    if (!NT_SUCCESS(irp->IoStatus.Status)) {
        adapter->InterruptPipeRunning = 0;
        adapter->DeviceRemoved = 1;
        ReleaseLoop(adapter);
    } else {
        URB* urb = adapter->InterruptUrb;
        ULONG length = urb->UrbBulkOrInterruptTransfer.TransferBufferLength;
        if (length > kInterruptReportBytes) length = kInterruptReportBytes;
        DispatchReport(adapter, adapter->InterruptReportBuffer, length);
        ended = SubmitRead(adapter, urb, irp, contextBlock) != STATUS_PENDING;
    }
    KeReleaseSpinLock(&adapter->AdapterLock, irql);
    // Signalled last, with the lock released: the stopper may free the
    // adapter as soon as it sees the event.
    if (ended) KeSetEvent(&adapter->InterruptPipeStopped, IO_NO_INCREMENT, FALSE);
    return STATUS_MORE_PROCESSING_REQUIRED;
}

void Usb_FreeInterruptPipe(AdapterContext* adapter) {
    ReleaseLoop(adapter);
    KeSetEvent(&adapter->InterruptPipeStopped, IO_NO_INCREMENT, FALSE);
}

void Usb_MarkDeviceGone(AdapterContext* adapter) {
    KIRQL irql;
    KeAcquireSpinLock(&adapter->AdapterLock, &irql);
    adapter->DeviceRemoved = 1;
    adapter->InterruptPipeRunning = 0;
    if (adapter->InterruptIrp) IoCancelIrp(adapter->InterruptIrp);
    KeReleaseSpinLock(&adapter->AdapterLock, irql);
}

NTSTATUS Usb_StopInterruptPipe(AdapterContext* adapter) {
    KIRQL irql;
    KeAcquireSpinLock(&adapter->AdapterLock, &irql);
    adapter->InterruptPipeRunning = 0;
    if (adapter->InterruptIrp) IoCancelIrp(adapter->InterruptIrp);
    KeReleaseSpinLock(&adapter->AdapterLock, irql);
    KeWaitForSingleObject(&adapter->InterruptPipeStopped, Executive, KernelMode, FALSE, nullptr);
    return STATUS_SUCCESS;
}
