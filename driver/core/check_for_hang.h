// MiniportCheckForHang: never reports a hang; NDIS calls it every 2 s and the
// driver uses it as its two-second clock of link supervision (reconnect
// attempts, weak-signal and beacon-loss roaming, ad-hoc link loss, the
// low-traffic flag of power save, a stuck bulk-out transfer, and the sends
// that cannot go out while the interrupt pipe is down).
#pragma once

#include "driver/core/adapter_context.h"

// Limits of the supervision, in check-for-hang periods (2 s) unless said.
constexpr ULONG kReconnectFirstCheck = 15;            // the step runs from the 16th call
constexpr ULONG kReconnectFirstCheckAutoSecurity = 5;
constexpr USHORT kReconnectPostsBeforeListScan = 5;
constexpr ULONG kWeakSignalRoamPeriod = 10;
constexpr ULONG kHeavyTrafficBytes = 8000;
constexpr UCHAR kBeaconLossLimit = 3;
constexpr UCHAR kBeaconLossLimitFastRoaming = 30;
constexpr UCHAR kBeaconLossLimitDtSystem = 1;
constexpr ULONG kIbssLossLimitDtSystem = 50;
constexpr ULONGLONG kStuckTransferAge = 20000000;    // interrupt time, 2 s

// FALSE always (also when StartFailed is set, doing nothing then).
// DISPATCH_LEVEL; holds AdapterLock except around NdisMSendComplete.
BOOLEAN MiniportCheckForHang(NDIS_HANDLE context);
