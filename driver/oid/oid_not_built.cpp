// The one table of OIDs whose families this driver does not carry: two
// access-point OIDs outside the supported list. Each answers
// NDIS_STATUS_NOT_SUPPORTED.
#include "driver/oid/oid_dispatch.h"
#include "driver/oid/oid_80211_values.h"
#include "driver/oid/oid_values.h"

namespace {

enum Kinds : UCHAR { kQuery = 1, kSet = 2, kBoth = 3 };

struct NotBuiltRange {
    NDIS_OID First;
    NDIS_OID Last;
    UCHAR Kinds;
};

constexpr NotBuiltRange kNotBuilt[] = {
    // Access-point configuration: the two OIDs between its station list
    // and its region.
    {0xFFA30004, 0xFFA30005, kBoth},
};

bool listed(NDIS_OID oid, UCHAR kind) {
    for (const NotBuiltRange& e : kNotBuilt)
        if ((e.Kinds & kind) && oid >= e.First && oid <= e.Last) return true;
    return false;
}

}  // namespace

bool Oid_NotBuiltQuery(NDIS_OID oid) { return listed(oid, kQuery); }
bool Oid_NotBuiltSet(NDIS_OID oid) { return listed(oid, kSet); }
