// Bodies of the private mirror families that are their own, not a
// standard OID's.
#pragma once

#include "driver/oid/oid_family.h"

// OID_MRD_802_11_SSID set (0xFF210001).
NDIS_STATUS Oid_SetMrdSsid(const OidRequestArgs& r);
