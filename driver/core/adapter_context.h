// The per-adapter record: every piece of driver state of one adapter lives
// here, from MiniportInitialize to MiniportHalt. Each part of the driver owns
// its group of fields; later groups are added as those parts are built.
#pragma once

#include <cstdint>

#include "platform/ndis/ndis_types.h"

struct DEVICE_OBJECT;

struct AdapterContext {
    // ---- NDIS handles ------------------------------------------------------
    NDIS_HANDLE MiniportAdapterHandle;
    NDIS_HANDLE WrapperConfigurationContext;

    // ---- locks -------------------------------------------------------------
    KSPIN_LOCK AdapterLock;

    // ---- USB transport -----------------------------------------------------
    DEVICE_OBJECT* PhysicalDeviceObject;
    DEVICE_OBJECT* NextDeviceObject;
    // Outstanding asynchronous work (system threads, work items, synchronous
    // requests); the idle event is signalled exactly while the count is 0.
    volatile ULONG PendingIoCount;
    KSPIN_LOCK PendingIoLock;
    KEVENT PendingIoIdleEvent;
};
