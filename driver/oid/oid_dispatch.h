// The families the query and set frames dispatch to (internal to the OID
// request interface). Each query family returns false when the OID is not
// one of its own, leaving the answer untouched; each set family returns
// false when the OID is not its own, leaving the status unset.
#pragma once

#include "driver/oid/oid_family.h"

// General, 802.3 and power-management OIDs; the statistics OIDs form the
// second query dispatch, tried after every other family.
bool Oid_QueryGeneral(const OidRequestArgs& r, QueryAnswer& answer);
bool Oid_QueryGeneralStatistics(const OidRequestArgs& r, QueryAnswer& answer);
bool Oid_SetGeneral(const OidRequestArgs& r, NDIS_STATUS* status);

// The private mirror families.
bool Oid_QueryMirror(const OidRequestArgs& r, QueryAnswer& answer);
bool Oid_SetMirror(const OidRequestArgs& r, NDIS_STATUS* status);

// The request tunnel (query OID_MRD_NT4_NDIS_REQUEST); writes the buffer
// and the counters itself.
void Oid_QueryTunnel(const OidRequestArgs& r, QueryAnswer& answer);

// OIDs whose families are not in this driver yet: they answer
// NDIS_STATUS_NOT_SUPPORTED with nothing read or written.
bool Oid_NotBuiltQuery(NDIS_OID oid);
bool Oid_NotBuiltSet(NDIS_OID oid);

// Runs the set body of the standard 802.11 OID `standardOid` with the
// buffer of `r`, without the guard (the mirrors' road; the frame applies
// the guard before it calls this for the standard OIDs).
NDIS_STATUS Oid_RunSetBody(const OidRequestArgs& r, NDIS_OID standardOid);
// Answers `r` as the query of the standard 802.11 OID `standardOid`; false
// when no built family answers it.
bool Oid_RunQueryBody(const OidRequestArgs& r, NDIS_OID standardOid, QueryAnswer& answer);

// The standard 802.11 OID values the frame hands to the 802.11 families.
inline bool Oid_Is80211(NDIS_OID oid) {
    return (oid >= 0x0D010101 && oid <= 0x0D010123) || (oid >= 0x0D010203 && oid <= 0x0D010217) ||
           oid == 0x0D020212;
}
