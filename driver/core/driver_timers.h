// The driver's periodic one-second timer: the link-lost and TKIP
// countermeasure countdowns. Armed periodic 1000 ms by MiniportInitialize,
// cancelled by MiniportHalt.
#pragma once

#include "driver/core/adapter_context.h"

constexpr ULONG kCountermeasureHoldoffSeconds = 60;
constexpr USHORT kMicFailureReason = 14;

// NDIS timer callback (context: the AdapterContext), DISPATCH_LEVEL. Takes
// no lock: each countdown is written only here and, when it starts, by a
// single aligned store elsewhere; it only posts requests.
void Drv_OneSecondTimer(void* systemSpecific1, void* context, void* systemSpecific2, void* systemSpecific3);
