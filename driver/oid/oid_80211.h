// The 802.11 network OIDs: the desired SSID and BSSID, the operating mode,
// network types and channel configuration, signal, rates, power mode,
// thresholds, statistics, disassociation, the scan start and the BSS list.
#pragma once

#include "driver/oid/oid_family.h"

// Answers one 802.11 network query; false when the OID is not one of them
// (the answer is then untouched).
bool Oid_Query80211Network(const OidRequestArgs& r, QueryAnswer& answer);

// Carries out one 802.11 network set and stores its status; false when the
// OID is not one of them. The caller applies the guard of the standard sets;
// the mirror OIDs call this directly.
bool Oid_Set80211Network(const OidRequestArgs& r, NDIS_STATUS* status);
