// The work item that carries out MiniportReset at PASSIVE_LEVEL: power save
// off, interrupts off, a device queue reset and a transmit flush when the
// register gate is open, a quiet OID path, the reset completed to NDIS,
// interrupts on again.
#pragma once

#include "driver/core/adapter_context.h"

// NDIS work item (context: the AdapterContext), scheduled by MiniportReset
// with ResetPending set and one pending work unit counted, which it gives
// back.
void Drv_ResetWorkItem(NDIS_WORK_ITEM* workItem, void* context);
// NdisMResetComplete(NDIS_STATUS_SUCCESS, no addressing reset).
void Drv_CompleteReset(void* systemSpecific1, AdapterContext* adapter, void* systemSpecific2,
                       void* systemSpecific3);
