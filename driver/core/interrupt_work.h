// Device interrupts: the enable and status register 0x510 (high half the
// enabled sources, low half the sources that fired), switching it on and
// off, and the interrupt work item that serves a notice at PASSIVE_LEVEL
// (its handlers need register access) and then re-arms the sources.
#pragma once

#include "driver/core/adapter_context.h"

constexpr ULONG kInterruptRegister = 0x510;
constexpr ULONG kInterruptClearRegister = 0x68C;

// Status bits served (only those also set in InterruptMask).
constexpr ULONG INT_STATUS_QUEUE_RESET = 0x08;
constexpr ULONG INT_STATUS_PS_DELIVERY = 0x40;
constexpr ULONG INT_STATUS_RADAR = 0x1000;

// The value of register 0x510 that enables the sources of InterruptMask.
inline ULONG Hw_InterruptEnableValue(const AdapterContext* adapter) {
    return (adapter->InterruptMask & ~7u) << 16;
}

// Nothing while StartFailed; else 0x68C = 0xFFFFFFFF, 0x510 = the enabled
// sources, the bulk-in reads started (under AdapterLock), InterruptsEnabled
// set. PASSIVE_LEVEL.
void Hw_EnableInterrupts(AdapterContext* adapter);
// Nothing while StartFailed; else InterruptsEnabled cleared and 0x510 = 0.
void Hw_DisableInterrupts(AdapterContext* adapter);

// NDIS work item for one interrupt notice (context: the AdapterContext),
// scheduled by the interrupt pipe with one pending work unit counted, which
// it gives back.
void Hw_InterruptWorkItem(NDIS_WORK_ITEM* workItem, void* context);
