// The one table of OIDs whose families this driver does not carry yet:
// two access-point OIDs, and the
// engineering command family (Oid_EngineeringSet/Query) and the diagnostic
// and factory family of the extension commands. Each answers NDIS_STATUS_NOT_SUPPORTED until its
// family is added and its rows leave this table.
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
    // Engineering sets (Oid_EngineeringSet).
    {0xFF010181, 0xFF010181, kSet},
    {0xFF010183, 0xFF010183, kSet},
    {0xFF01018C, 0xFF01018C, kSet},
    {0xFF02018D, 0xFF02018D, kSet},
    {0xFF0201A0, 0xFF0201A0, kSet},
    {0xFF0201A2, 0xFF0201A2, kSet},
    {0xFF0201AC, 0xFF0201AC, kSet},
    // Engineering queries (Oid_EngineeringQuery).
    {0xFF010181, 0xFF010181, kQuery},
    {0xFF010183, 0xFF010183, kQuery},
    {0xFF02018D, 0xFF02018D, kQuery},
    {0xFF02019E, 0xFF02019F, kQuery},
    {0xFF0201A4, 0xFF0201A4, kQuery},
    {0xFF0201AF, 0xFF0201AF, kQuery},
    {0xFF0201B1, 0xFF0201B1, kQuery},
    {0xFF0201C0, 0xFF0201C2, kQuery},
    {0xFFFFFFFF, 0xFFFFFFFF, kQuery},
    // Extension commands: the diagnostic and factory family.
    {0xFF129902, 0xFF129902, kBoth},
};

bool listed(NDIS_OID oid, UCHAR kind) {
    for (const NotBuiltRange& e : kNotBuilt)
        if ((e.Kinds & kind) && oid >= e.First && oid <= e.Last) return true;
    return false;
}

}  // namespace

bool Oid_NotBuiltQuery(NDIS_OID oid) { return listed(oid, kQuery); }
bool Oid_NotBuiltSet(NDIS_OID oid) { return listed(oid, kSet); }
