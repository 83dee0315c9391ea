// The driver's process-wide state: the adapter table with its one slot and
// what DriverEntry registered. It lives in the record the platform keeps
// for the loaded driver (one per machine), never in static data.
#pragma once

#include "platform/kernel/machine.h"
#include "platform/ndis/ndis.h"

struct AdapterContext;

struct AdapterTableSlot {
    UCHAR InUse;
    AdapterContext* Context;
    NDIS_HANDLE MiniportHandle;
};

constexpr ULONG kAdapterTableSlots = 1;

struct DriverGlobals {
    AdapterTableSlot AdapterTable[kAdapterTableSlots];
    NDIS_HANDLE WrapperHandle;
    NDIS_MINIPORT_CHARACTERISTICS Characteristics;  // as registered
};

inline DriverGlobals& Drv_Globals() { return vx::Kx_Machine().state<DriverGlobals>(); }
