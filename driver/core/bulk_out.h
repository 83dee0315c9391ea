// The bulk-out pipe: one 802.11 fragment per USB transfer, exactly one
// transfer in flight; the transfer layout built from the head descriptor of
// the queue the arbitration chose, its completion, stopping the pipe, and
// the flush of every transmit queue.
#pragma once

#include "driver/core/adapter_context.h"
#include "driver/core/command_pipe.h"
#include "platform/usb/usb_urb.h"

constexpr ULONG kBulkOutUrbBytes = 128;
constexpr ULONG kBulkOutContextBytes = 16;
constexpr ULONG kBulkOutTransferBytes = 2402;
constexpr ULONG kBulkOutHeaderBytes = 11;

NTSTATUS Usb_StartTransmit(AdapterContext* adapter);
NTSTATUS Usb_SubmitTransmit(AdapterContext* adapter, URB* urb, IRP* irp, void* contextBlock);
ULONG Usb_BuildTransmitTransfer(AdapterContext* adapter);
NTSTATUS Usb_TransmitComplete(DEVICE_OBJECT* deviceObject, IRP* irp, void* contextBlock);
void Usb_FreeTransmit(AdapterContext* adapter);
NTSTATUS Usb_StopTransmit(AdapterContext* adapter);
BOOLEAN Tx_FlushQueues(AdapterContext* adapter);
