// The PMKID candidate list indicated to the supplicant: the access points
// of the joined network other than the current one, for pre-authentication.
#pragma once

#include "driver/core/adapter_context.h"

// Indicated buffer: a status-indication header and the candidate list,
// always this long.
constexpr ULONG kPmkidCandidateListBytes = 204;
constexpr ULONG kPmkidCandidatesMax = 16;
constexpr NDIS_STATUS kStatusMediaSpecificIndication = 0x40010012;

// While connected under WPA2 with 802.1X (AuthMode 6): indicates the scan
// list's access points whose SSID equals the requested one and whose BSSID
// is not the current one, up to 16 in list order (flag 1 for an RSN
// element). Otherwise nothing.
void Mgt_IndicatePmkidCandidates(AdapterContext* adapter);

// Indicates `list` (a complete 204-byte candidate list) with its
// status-complete.
void Mgt_IndicatePmkidCandidateList(AdapterContext* adapter, const UCHAR (&list)[kPmkidCandidateListBytes]);
