// The access point's MAC address filter, tested at every authentication
// request, and the station-list answer the configuration OIDs copy out.
#pragma once

#include "driver/ap/ap_state.h"

constexpr ULONG kApStationListBytes = 192;  // 16 entries of 12 bytes
constexpr ULONG kApStationListEntries = 16;

// TRUE when the station may authenticate under the filter mode and table
// (AdapterLock held).
BOOLEAN Ap_CheckAcl(AdapterContext* adapter, const UCHAR* mac);
// Writes one 12-byte entry per listed station, at most 16, from offset 0:
// {1, MAC, AID, association time in ms of up-time (LE)}; the bytes after the
// last entry are left as they are. FALSE, nothing written, when the buffer
// holds fewer than 192 bytes (AdapterLock held).
BOOLEAN Ap_GetStationList(AdapterContext* adapter, UCHAR* buffer, ULONG length);
