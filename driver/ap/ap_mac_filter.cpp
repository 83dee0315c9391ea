// The access point's MAC address filter and the station-list answer.
#include "driver/ap/ap_mac_filter.h"

#include <cstring>

#include "driver/core/adapter_context.h"

namespace {

// Decides from the filter mode and a table of addresses whether a station may authenticate, and
// copies the station list into a caller's buffer in fixed 12-byte entries.
constexpr UCHAR kFilterOff = 0;
constexpr UCHAR kFilterAllowListed = 1;
constexpr UCHAR kFilterDenyListed = 2;

bool listed(const ApState& ap, const UCHAR* mac) {
    for (ULONG i = 0; i < kApFilterEntries; ++i) {
        const UCHAR* entry = ap.FilterTable + kApFilterEntryBytes * i;
        // A zero first byte means an unused entry, so an address left behind it does not match.
        if (entry[0] != 0 && std::memcmp(entry + 1, mac, 6) == 0) return true;
    }
    return false;
}

}  // namespace

BOOLEAN Ap_CheckAcl(AdapterContext* adapter, const UCHAR* mac) {
    const ApState& ap = adapter->Ap;
    switch (ap.FilterMode) {
        case kFilterOff: return TRUE;
        case kFilterAllowListed: return listed(ap, mac) ? TRUE : FALSE;
        case kFilterDenyListed: return listed(ap, mac) ? FALSE : TRUE;
        // An unknown mode refuses everyone.
        default: return FALSE;
    }
}

BOOLEAN Ap_GetStationList(AdapterContext* adapter, UCHAR* buffer, ULONG length) {
    if (!buffer || length < kApStationListBytes) return FALSE;
    ULONG n = 0;
    // Stations past the entry limit are left out, and entries beyond the last station are not
    // written.
    for (const ApStation* s = adapter->Ap.StationList.Head; s && n < kApStationListEntries; s = s->Next, ++n) {
        UCHAR* entry = buffer + 12 * n;
        entry[0] = 1;
        std::memcpy(entry + 1, s->Mac, 6);
        entry[7] = s->Aid;
        // Least significant byte first: 0x01020304 is stored as 04 03 02 01.
        for (int b = 0; b < 4; ++b) entry[8 + b] = static_cast<UCHAR>(s->AssociationTime >> (8 * b));
    }
    return TRUE;
}
