// The configuration worker thread: serves ConfigRequestFlags, the request
// word for register changes that their posters may not make where they run
// (slot timing, the beacon interval register, the back-off registers, the
// access point's power-save flush and disassociation when the adapter
// leaves access-point mode), every posted bit in one wake-up.
#pragma once

#include "driver/core/adapter_context.h"

// Configuration worker request bits (ConfigRequestFlags).
constexpr ULONG RQ_CFG_LONG_SLOT = 0x1;
constexpr ULONG RQ_CFG_SHORT_SLOT = 0x2;
constexpr ULONG RQ_CFG_BEACON = 0x4;
constexpr ULONG RQ_CFG_BACKOFF = 0x8;
constexpr ULONG RQ_CFG_AP_FLUSH = 0x10;
constexpr ULONG RQ_CFG_AP_DISASSOC = 0x20;
constexpr ULONG RQ_CFG_EXIT = 0x80000000u;

// Thread routine (context: the AdapterContext), started by
// MiniportInitialize with one pending work unit counted; it ends, clearing
// ConfigWorkerThreadHandle and giving the unit back, when it serves
// RQ_CFG_EXIT.
void ConfigWorkerThread(void* context);
