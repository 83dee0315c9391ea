// The bulk-out pipe: starting it on demand, building each device transfer
// from the head descriptor of the queue the arbitration chose (with the
// hold-back of the pairwise handshake's last message), the transfer's
// completion, stopping the pipe, and flushing every transmit queue.
#include "driver/core/bulk_out.h"

#include <cstring>

#include "driver/core/command_pipe.h"
#include "driver/core/pending_parts.h"
#include "driver/core/usb_sync.h"
#include "driver/mac/mgmt_requests.h"
#include "driver/mac/tx_completion.h"
#include "driver/mac/tx_descriptor.h"
#include "driver/mac/tx_send.h"
#include "driver/mac/wmm_arbitration.h"

namespace {

constexpr ULONG kBulkOutMaxLength = 4096;
// Transfers-started counters of the traffic counters, per queue.
constexpr ULONG kTransfersStartedCounter = 16;

AdapterContext* adapterOf(void* contextBlock) {
    AdapterContext* adapter = nullptr;
    std::memcpy(&adapter, contextBlock, sizeof adapter);
    return adapter;
}

bool anyPending(const AdapterContext* a) {
    for (ULONG q = 0; q < kTxQueueCount; ++q)
        if (a->TxPendingList[q].Head) return true;
    return false;
}

// The start of a pairwise EAPOL-Key frame with a 95-byte body.
bool isPairwiseKeyMessage(const UCHAR* body, ULONG length) {
    return length >= 15 && body[6] == 0x88 && body[7] == 0x8E && body[9] == 3 && body[10] == 0x00 &&
           body[11] == 0x5F && (body[14] & 0x08);
}

}  // namespace

ULONG Usb_BuildTransmitTransfer(AdapterContext* a) {
    if (!anyPending(a)) return 0;
    Wmm_SelectQueue(a);
    const ULONG q = a->Edca.ChosenQueue;
    if (q >= kTxQueueCount) return 0;  // no queue may send now
    TxDescriptor* d = a->TxPendingList[q].Head;
    ++a->WmmTrafficCounters[kTransfersStartedCounter + q];
    if (!d) return 0;

    UCHAR* t = a->TxTransferBuffer;
    const UCHAR* h = d->DeviceHeader;
    t[0] = h[0];
    t[1] = h[1];
    t[2] = h[2];
    t[3] = h[11];
    t[4] = h[18];
    t[5] = 0;
    t[6] = h[20];
    t[7] = h[21];
    t[8] = h[22];
    t[9] = h[23];
    t[10] = h[24];
    ULONG n = kBulkOutHeaderBytes;

    const ULONG pieces = Tx_PieceCount(d);
    const UCHAR* body = nullptr;
    ULONG bodyLength = 0;
    ULONG bodyOffset = 0;
    for (ULONG i = 1; i < pieces && i < 4; ++i) {
        const ULONG length = Tx_PieceLength(d, i);
        const UCHAR* from = nullptr;
        if (i == 1) {
            from = d->WlanHeader;
            if (length > kTxWlanHeaderArea) return 0;
        } else if (i == 2) {
            if (!d->CopyBuffer) return 0;
            const ULONG at = d->CopyBuffer->DataOffset + Tx_PieceOffset(d, i);
            if (at > kTxCopyDataBytes || length > kTxCopyDataBytes - at) return 0;
            from = d->CopyBuffer->Data + at;
            body = from;
            bodyLength = length;
            bodyOffset = Tx_PieceOffset(d, i);
        } else {
            from = d->Mic;
            if (length > kTxMicArea) return 0;
        }
        if (n + length > kBulkOutTransferBytes) return 0;
        std::memcpy(t + n, from, length);
        n += length;
    }

    // The last message of the pairwise handshake waits once for the
    // management thread's transfer restart, so that the peer has installed
    // its key before the first frame under it arrives.
    if (!a->WHQLOn && d->LastFragment && d->Kind == TX_KIND_NDIS && !d->RestartPosted && body && bodyOffset == 0 &&
        isPairwiseKeyMessage(body, bodyLength)) {
        Mgt_SendNotification(a, RQ_RESTART_TRANSFERS);
        d->RestartPosted = 1;
        return 0;
    }
    return n;
}

void Usb_FreeTransmit(AdapterContext* a) {
    if (a->TxTransferBuffer) NdisFreeMemory(a->TxTransferBuffer, kBulkOutTransferBytes, 0);
    if (a->TxBulkOutIrp) IoFreeIrp(a->TxBulkOutIrp);
    if (a->TxBulkOutUrb) NdisFreeMemory(a->TxBulkOutUrb, kBulkOutUrbBytes, 0);
    if (a->TxBulkOutContextBlock) NdisFreeMemory(a->TxBulkOutContextBlock, kBulkOutContextBytes, 0);
    a->TxTransferBuffer = nullptr;
    a->TxBulkOutIrp = nullptr;
    a->TxBulkOutUrb = nullptr;
    a->TxBulkOutContextBlock = nullptr;
    KeSetEvent(&a->TransmitStoppedEvent, IO_NO_INCREMENT, FALSE);
}

NTSTATUS Usb_StartTransmit(AdapterContext* a) {
    if (!a->InterruptPipeRunning) return STATUS_INSUFFICIENT_RESOURCES;
    if (a->TxBulkOutIrp) return STATUS_SUCCESS;
    KeClearEvent(&a->TransmitStoppedEvent);
    void* memory = nullptr;
    if (NdisAllocateMemoryWithTag(&memory, kBulkOutTransferBytes, kDriverPoolTag) == NDIS_STATUS_SUCCESS)
        a->TxTransferBuffer = static_cast<UCHAR*>(memory);
    a->TxBulkOutIrp = IoAllocateIrp(static_cast<CCHAR>(a->NextDeviceObject->StackSize + 1), FALSE);
    memory = nullptr;
    if (NdisAllocateMemoryWithTag(&memory, kBulkOutUrbBytes, kDriverPoolTag) == NDIS_STATUS_SUCCESS)
        a->TxBulkOutUrb = static_cast<URB*>(memory);
    memory = nullptr;
    if (NdisAllocateMemoryWithTag(&memory, kBulkOutContextBytes, kDriverPoolTag) == NDIS_STATUS_SUCCESS)
        a->TxBulkOutContextBlock = memory;
    if (!a->TxTransferBuffer || !a->TxBulkOutIrp || !a->TxBulkOutUrb || !a->TxBulkOutContextBlock) {
        Usb_FreeTransmit(a);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    std::memset(a->TxBulkOutUrb, 0, kBulkOutUrbBytes);
    std::memset(a->TxBulkOutContextBlock, 0, kBulkOutContextBytes);
    const NTSTATUS status = Usb_SubmitTransmit(a, a->TxBulkOutUrb, a->TxBulkOutIrp, a->TxBulkOutContextBlock);
    return status == STATUS_PENDING ? STATUS_SUCCESS : status;
}

NTSTATUS Usb_SubmitTransmit(AdapterContext* a, URB* urb, IRP* irp, void* contextBlock) {
    if (!a->InterruptPipeRunning) {
        Usb_FreeTransmit(a);
        return STATUS_DEVICE_NOT_CONNECTED;
    }
    if (!a->TxBulkOutIrp || !irp) return STATUS_PENDING;
    const ULONG n = Usb_BuildTransmitTransfer(a);
    if (n == 0) {
        Usb_FreeTransmit(a);
        return STATUS_PENDING;
    }
    UsbBuildInterruptOrBulkTransferRequest(
        urb, sizeof(URB_BULK_OR_INTERRUPT_TRANSFER),
        UsbdInterfacePipe(a->InterfaceInformation, kBulkOutPipe)->PipeHandle, a->TxTransferBuffer, nullptr,
        n < kBulkOutMaxLength ? n : kBulkOutMaxLength, 0, nullptr);
    std::memcpy(contextBlock, &a, sizeof a);
    IO_STACK_LOCATION* next = IoGetNextIrpStackLocation(irp);
    next->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
    next->Parameters.DeviceIoControl.IoControlCode = IOCTL_INTERNAL_USB_SUBMIT_URB;
    next->Parameters.Others.Argument1 = urb;
    IoSetCompletionRoutine(irp, Usb_TransmitComplete, contextBlock, TRUE, TRUE, TRUE);
    a->TxTransferStartTime = KeQueryInterruptTime();
    if (NT_SUCCESS(IoCallDriver(a->NextDeviceObject, irp))) return STATUS_PENDING;
    a->TxTransferStartTime = 0;
    Usb_FreeTransmit(a);
    return STATUS_DEVICE_NOT_CONNECTED;
}

NTSTATUS Usb_TransmitComplete(DEVICE_OBJECT*, IRP* irp, void* contextBlock) {
    if (irp->IoStatus.Status == STATUS_PENDING) return STATUS_MORE_PROCESSING_REQUIRED;
    AdapterContext* a = adapterOf(contextBlock);
    KIRQL irql;
    KeAcquireSpinLock(&a->AdapterLock, &irql);
    a->TxTransferStartTime = 0;
    if (!NT_SUCCESS(irp->IoStatus.Status)) {
        Usb_FreeTransmit(a);
        Tx_FlushQueues(a);
    } else {
        const ULONG q = a->Edca.ChosenQueue;
        if (q < kTxQueueCount && a->TxPendingList[q].Head) Tx_SetTransferMark(a->TxPendingList[q].Head, kTxMarkDone);
        // Nothing to retire (the chosen queue's fragment is gone): the pipe
        // goes on with what else is pending, or goes idle, instead of
        // holding its request for ever.
        if (!Tx_TransmitComplete(a, &irql) &&
            Usb_SubmitTransmit(a, a->TxBulkOutUrb, a->TxBulkOutIrp, a->TxBulkOutContextBlock) ==
                STATUS_DEVICE_NOT_CONNECTED)
            Tx_FlushQueues(a);
    }
    KeReleaseSpinLock(&a->AdapterLock, irql);
    Tx_DrainDeferredSends(a);
    return STATUS_MORE_PROCESSING_REQUIRED;
}

NTSTATUS Usb_StopTransmit(AdapterContext* a) {
    KIRQL irql;
    KeAcquireSpinLock(&a->AdapterLock, &irql);
    if (a->TxBulkOutIrp) IoCancelIrp(a->TxBulkOutIrp);
    KeReleaseSpinLock(&a->AdapterLock, irql);
    KeWaitForSingleObject(&a->TransmitStoppedEvent, Executive, KernelMode, FALSE, nullptr);
    // A cancelled transfer has flushed the queues in its completion; frames
    // left while the pipe was idle (nothing in flight) are retired the same
    // way, so that a stopped pipe holds no packet.
    KeAcquireSpinLock(&a->AdapterLock, &irql);
    Tx_FlushQueues(a);
    KeReleaseSpinLock(&a->AdapterLock, irql);
    Tx_DrainDeferredSends(a);
    return STATUS_SUCCESS;
}

BOOLEAN Tx_FlushQueues(AdapterContext* a) {
    // Waiting packets were never sent. The lock stays held (the caller's
    // saved IRQL is not known here): sends the protocol makes from its
    // completion handler are deferred until the caller releases the lock.
    for (ULONG q = 0; q < kTxQueueCount; ++q)
        while (NDIS_PACKET* p = Drv_TakeHeadPacket(a->TxWaitList[q])) Tx_CompleteNdisPacket(a, p, NDIS_STATUS_FAILURE);
    Tx_FailDeferredSends(a);
    if (a->TxBulkOutIrp) return FALSE;

    // Every pending fragment is retired and goes back to its free list.
    for (ULONG q = 0; q < kTxQueueCount; ++q) {
        while (TxDescriptor* d = Tx_TakeHead(a->TxPendingList[q])) {
            TxDescriptor frame = *d;
            if (frame.LastFragment && frame.CopyBuffer) Tx_ReturnCopyBuffer(a, frame.CopyBuffer);
            Tx_FreeDescriptor(a, d, q);
            if (frame.LastFragment) Tx_RetireFrame(a, &frame, nullptr, NDIS_STATUS_FAILURE);
        }
    }
    // Rebuild from scratch unless something was queued meanwhile (a
    // retired frame's completion handler cannot queue: its sends are
    // deferred; the check keeps the lists whole regardless).
    bool idle = !a->TxBulkOutIrp && !a->TxDeferredSends.Head;
    for (ULONG q = 0; q < kTxQueueCount; ++q) idle = idle && !a->TxPendingList[q].Head && !a->TxWaitList[q].Head;
    if (idle) {
        if (a->TxDescriptorMemory.Pointer) std::memset(a->TxDescriptorMemory.Pointer, 0, a->TxDescriptorMemory.Size);
        Tx_InitQueues(a, FALSE);
    }
    return TRUE;
}
