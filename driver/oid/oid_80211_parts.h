// The bodies of the 802.11 network OIDs, one group per file, as the two
// dispatchers of the family call them.
#pragma once

#include "driver/oid/oid_family.h"

// Desired SSID and BSSID (oid_80211_ssid.cpp).
NDIS_STATUS Oid_SetBssid(const OidRequestArgs& r);
NDIS_STATUS Oid_SetSsid(const OidRequestArgs& r);
void Oid_QuerySsid(const OidRequestArgs& r, QueryAnswer& answer);
void Oid_QueryBssid(const OidRequestArgs& r, QueryAnswer& answer);

// Mode, network type and channel configuration (oid_80211_config.cpp).
NDIS_STATUS Oid_SetInfrastructureMode(const OidRequestArgs& r);
void Oid_QueryInfrastructureMode(const OidRequestArgs& r, QueryAnswer& answer);
void Oid_QueryNetworkTypesSupported(const OidRequestArgs& r, QueryAnswer& answer);
NDIS_STATUS Oid_SetNetworkTypeInUse(const OidRequestArgs& r);
NDIS_STATUS Oid_SetConfiguration(const OidRequestArgs& r);
void Oid_QueryConfiguration(const OidRequestArgs& r, QueryAnswer& answer);

// Rates (oid_80211_rates.cpp).
void Oid_QuerySupportedRates(const OidRequestArgs& r, QueryAnswer& answer);
NDIS_STATUS Oid_SetDesiredRates(const OidRequestArgs& r);
void Oid_QueryDesiredRates(const OidRequestArgs& r, QueryAnswer& answer);

// Power mode, disassociation and the scan start (oid_80211_link.cpp).
NDIS_STATUS Oid_SetPowerMode(const OidRequestArgs& r);
void Oid_QueryPowerMode(const OidRequestArgs& r, QueryAnswer& answer);
NDIS_STATUS Oid_SetDisassociate(const OidRequestArgs& r);
NDIS_STATUS Oid_SetBssidListScan(const OidRequestArgs& r);
void Oid_QueryRssi(const OidRequestArgs& r, QueryAnswer& answer);

// The 802.11 statistics record (oid_80211_statistics.cpp).
void Oid_QueryStatistics(const OidRequestArgs& r, QueryAnswer& answer);
