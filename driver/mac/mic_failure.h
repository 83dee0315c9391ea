// The authentication-event indication: Michael failures and key-update
// requests reported to the operating system as NDIS 802.11 authentication
// events, and the counting of Michael failures that leads to the TKIP
// countermeasures (the one-second timer counts the window and the delay
// down and starts the countermeasures).
#pragma once

#include "driver/core/adapter_context.h"

// Authentication-event flags of the record.
constexpr ULONG kAuthEventKeyUpdate = 2;
constexpr ULONG kAuthEventPairwiseMicFailure = 6;
constexpr ULONG kAuthEventGroupMicFailure = 14;
// Seconds a first failure is remembered, and from the second failure to
// the countermeasures.
constexpr ULONG kMicFailureWindowSeconds = 60;
constexpr USHORT kCountermeasureDelaySeconds = 2;
// Size of the indicated record: status type, request length, BSSID, two
// zero bytes, flags.
constexpr UINT kAuthEventRecordBytes = 20;

// Counts a pairwise (6) or group (14) Michael failure, then indicates
// NDIS_STATUS_MEDIA_SPECIFIC_INDICATION with the authentication-event record
// of the current BSSID and `flags`; flags 2 (key update) also stops further
// failure reports until the OID interface clears AuthEventFlags.
void Mgt_IndicateAuthEvent(AdapterContext* adapter, ULONG flags);
