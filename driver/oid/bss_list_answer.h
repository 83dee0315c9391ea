// The answers that report the scanned networks: OID_802_11_BSSID_LIST (and
// its private twin 0xFF21000B), OID_MRD_BSSID_LIST with its fixed 92-byte
// records, and the per-channel scan request and result of 0xFF0201B9. Each
// writes the caller's buffer itself.
#pragma once

#include "driver/oid/oid_family.h"

constexpr NDIS_OID OID_VX_802_11_BSSID_LIST = 0xFF21000B;
constexpr NDIS_OID OID_MRD_BSSID_LIST = 0xFF000019;
constexpr NDIS_OID OID_VX_CHANNEL_SCAN = 0xFF0201B9;

void Oid_QueryBssidList(const OidRequestArgs& r, QueryAnswer& answer);
void Oid_QueryMrdBssidList(const OidRequestArgs& r, QueryAnswer& answer);
NDIS_STATUS Oid_SetChannelScanRequest(const OidRequestArgs& r);
void Oid_QueryChannelScanResult(const OidRequestArgs& r, QueryAnswer& answer);

// Length of the NDIS_WLAN_BSSID_EX entry of `entry`, and the entry written
// at `out` (which holds at least that many bytes).
ULONG Oid_BssidExLength(const BssEntry& entry);
void Oid_WriteBssidEx(UCHAR* out, const BssEntry& entry);
