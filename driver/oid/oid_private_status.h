// The private status and diagnostic OIDs (OID_MRD_ and OID_KS_ families),
// the radio switch and the simple-configuration window by OID, the
// wireless configuration block, and the statistics reset (internal to the
// OID request interface).
#pragma once

#include "driver/oid/oid_family.h"

// Queries and sets of the private status and diagnostic families; false
// when the OID is not theirs.
bool Oid_QueryPrivateStatus(const OidRequestArgs& r, QueryAnswer& answer);
bool Oid_SetPrivateStatus(const OidRequestArgs& r, NDIS_STATUS* status);

// The four diagnostic records, written straight into the caller's buffer.
void Oid_QueryDeviceInfo(const OidRequestArgs& r, QueryAnswer& answer);
void Oid_QueryDiagEverything(const OidRequestArgs& r, QueryAnswer& answer);
void Oid_QueryDiagStat1(const OidRequestArgs& r, QueryAnswer& answer);
void Oid_QueryDiagStatistics(const OidRequestArgs& r, QueryAnswer& answer);

// The two letters of a region code as first letter x 256 + second letter
// (the last matching entry of RegionCountryTable), 0 when none matches.
ULONG Oid_RegionCountryLetters(ULONG regionCode);

// OID_MRD_WLAN_CONFIG: the whole station profile in one set; the query
// answers the highest block version that fits the buffer.
NDIS_STATUS Oid_SetWlanConfig(const OidRequestArgs& r);
void Oid_QueryWlanConfig(const OidRequestArgs& r, QueryAnswer& answer);

// A transmit power code of the configuration block (and of OID 0xFF00002F):
// stores both transmit power offsets of the used dB value and applies the
// current channel's power again.
void Oid_ApplyTxPowerCode(AdapterContext* adapter, ULONG code);
