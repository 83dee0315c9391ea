// Transmit completion and the queue pump: a completed bulk-out transfer
// retires its descriptor and gives back what the frame held by kind; the
// pump moves waiting NDIS packets into free descriptors; a device queue
// reset marks every pending descriptor to be sent again.
#pragma once

#include "driver/core/adapter_context.h"
#include "driver/mac/tx_descriptor.h"

// After a successful transfer, AdapterLock held (saved IRQL in *savedIrql,
// updated when the lock is released and retaken). FALSE when there was
// nothing to retire.
BOOLEAN Tx_TransmitComplete(AdapterContext* adapter, KIRQL* savedIrql);
// Gives back what a finished frame holds, by kind. AdapterLock held (saved
// IRQL in *savedIrql; null: the lock is never dropped).
void Tx_CompleteDescriptor(AdapterContext* adapter, TxDescriptor* descriptor, KIRQL* savedIrql);
// As Tx_CompleteDescriptor, completing a not yet completed NDIS packet
// with `ndisStatus` (the flush retires unsent frames with a failure). With
// a null `savedIrql` AdapterLock is never dropped (NDIS completions then go
// through Tx_CompleteNdisPacket).
void Tx_RetireFrame(AdapterContext* adapter, TxDescriptor* descriptor, KIRQL* savedIrql, NDIS_STATUS ndisStatus);
// The pump; AdapterLock held.
void Tx_ServiceQueues(AdapterContext* adapter, KIRQL* savedIrql = nullptr);
// Device queue reset (interrupt status 0x08), passive level, lock not held. TRUE.
BOOLEAN Tx_RestartQueues(AdapterContext* adapter, KIRQL* savedIrql);
// Hook after the marks of a queue are reset (the receive list's hook is
// Rx_OnBuffersReset).
void Tx_OnQueueReset(AdapterContext* adapter, ULONG queue);
