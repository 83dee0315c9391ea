// The one table of OIDs whose families this driver does not carry yet:
// the private status and diagnostic OIDs, the wireless
// configuration block, two access-point OIDs, and the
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
    // Private status and diagnostic OIDs.
    {0xFF000000, 0xFF000018, kBoth},
    {OID_MRD_BSSID_LIST, OID_MRD_BSSID_LIST, kSet},  // the query is a BSS list answer
    {0xFF00001A, 0xFF000033, kBoth},
    {0xFF100000, 0xFF100205, kBoth},
    {0xFF200000, 0xFF200003, kBoth},
    {0xFF230001, 0xFF230005, kBoth},
    {0xFFEDC100, 0xFFEDC108, kBoth},
    {OID_MRD_SIMPLE_CONFIG_CAP, OID_MRD_SIMPLE_CONFIG_CAP, kBoth},
    {OID_MRD_RADIO_ENABLE, OID_MRD_RADIO_ENABLE, kBoth},
    {0xFFA0C901, 0xFFA0C904, kBoth},
    // Wireless configuration block.
    {OID_MRD_WLAN_CONFIG, OID_MRD_WLAN_CONFIG, kBoth},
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
    {0xFF0201A7, 0xFF0201A7, kSet},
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
