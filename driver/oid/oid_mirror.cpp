// The private mirror families: the 0xEE01xxxx twins of the 802.11 sets,
// the OID_VX_802_11_* family (the utility's keys and PMKIDs), the
// OID_MRD_802_11_* family with its own numbering and answers, and the
// mirrors inside the engineering range. They run the standard set bodies
// without the guard. This file also answers the TKIP MIC-failure report.
#include <cstring>

#include "driver/mac/mgmt_requests.h"
#include "driver/oid/oid_80211.h"
#include "driver/oid/channel_frequency.h"
#include "driver/oid/oid_80211_values.h"
#include "driver/oid/oid_buffer.h"
#include "driver/oid/oid_dispatch.h"
#include "driver/oid/oid_mirror.h"
#include "driver/oid/oid_values.h"

namespace {

// Claims private OIDs and answers most of them through the standard bodies. A set is sorted by
// number range, translated to its standard OID by arithmetic or by table, and passed to
// Oid_RunSetBody; queries of the MRD family go through a table to Oid_RunQueryBody or get an
// answer built here. Both entry points return true once the OID is claimed, even if its status is
// a failure, and false when it is not theirs.
constexpr ULONG kMicFailureReportBytes = 14;

// The standard OIDs whose set bodies the 0xEE01xxxx twins run.
constexpr NDIS_OID kEeMirrored[] = {
    OID_802_11_BSSID, OID_802_11_SSID, OID_802_11_INFRASTRUCTURE_MODE, OID_802_11_ADD_WEP,
    OID_802_11_REMOVE_WEP, OID_802_11_DISASSOCIATE, OID_802_11_AUTHENTICATION_MODE, OID_802_11_PRIVACY_FILTER,
    OID_802_11_ENCRYPTION_STATUS, OID_802_11_RELOAD_DEFAULTS, OID_802_11_ADD_KEY, OID_802_11_REMOVE_KEY,
    OID_802_11_TEST, OID_802_11_MEDIA_STREAM_MODE, OID_802_11_PMKID, OID_802_11_NETWORK_TYPE_IN_USE,
    OID_802_11_TX_POWER_LEVEL, OID_802_11_RSSI_TRIGGER, OID_802_11_FRAGMENTATION_THRESHOLD,
    OID_802_11_RTS_THRESHOLD, OID_802_11_DESIRED_RATES, OID_802_11_CONFIGURATION, OID_802_11_POWER_MODE,
};

// One translation row. The first match wins, so a second row with the same Mirror in one table
// would never be reached.
struct MirrorEntry {
    NDIS_OID Mirror;
    NDIS_OID Standard;
};

// OID_VX_802_11_* sets that run a standard body.
constexpr MirrorEntry kVxMirrored[] = {
    {OID_VX_802_11_BSSID, OID_802_11_BSSID},
    {OID_VX_802_11_SSID, OID_802_11_SSID},
    {OID_VX_802_11_INFRASTRUCTURE_MODE, OID_802_11_INFRASTRUCTURE_MODE},
    {OID_VX_802_11_CONFIGURATION, OID_802_11_CONFIGURATION},
    {OID_VX_802_11_ADD_WEP, OID_802_11_ADD_WEP},
    {OID_VX_802_11_REMOVE_WEP, OID_802_11_REMOVE_WEP},
    {OID_VX_802_11_DISASSOCIATE, OID_802_11_DISASSOCIATE},
    {OID_VX_802_11_AUTHENTICATION_MODE, OID_802_11_AUTHENTICATION_MODE},
    {OID_VX_802_11_ENCRYPTION_STATUS, OID_802_11_ENCRYPTION_STATUS},
    {OID_VX_802_11_ADD_KEY, OID_802_11_ADD_KEY},
    {OID_VX_802_11_REMOVE_KEY, OID_802_11_REMOVE_KEY},
    {OID_VX_802_11_PMKID, OID_802_11_PMKID},
};

// OID_MRD_802_11_* sets that run a standard body (the SSID set has a body
// of its own, oid_mirror_ssid.cpp).
constexpr MirrorEntry kMrdSetMirrored[] = {
    {OID_MRD_802_11_BSSID, OID_802_11_BSSID},
    {OID_MRD_802_11_NETWORK_TYPE_IN_USE, OID_802_11_NETWORK_TYPE_IN_USE},
    {OID_MRD_802_11_INFRASTRUCTURE_MODE, OID_802_11_INFRASTRUCTURE_MODE},
    {OID_MRD_802_11_CONFIGURATION, OID_802_11_CONFIGURATION},
    {OID_MRD_802_11_ADD_WEP, OID_802_11_ADD_WEP},
    {OID_MRD_802_11_REMOVE_WEP, OID_802_11_REMOVE_WEP},
    {OID_MRD_802_11_DISASSOCIATE, OID_802_11_DISASSOCIATE},
    {OID_MRD_802_11_AUTHENTICATION_MODE, OID_802_11_AUTHENTICATION_MODE},
    {OID_MRD_802_11_PRIVACY_FILTER, OID_802_11_PRIVACY_FILTER},
    {OID_MRD_802_11_BSSID_LIST_SCAN, OID_802_11_BSSID_LIST_SCAN},
    {OID_MRD_802_11_WEP_STATUS, OID_802_11_ENCRYPTION_STATUS},
    {OID_MRD_802_11_RELOAD_DEFAULTS, OID_802_11_RELOAD_DEFAULTS},
};

// OID_MRD_802_11_* queries answered as a standard query.
constexpr MirrorEntry kMrdQueryMirrored[] = {
    {OID_MRD_802_11_BSSID, OID_802_11_BSSID},
    {OID_MRD_802_11_SSID, OID_802_11_SSID},
    {OID_MRD_802_11_NETWORK_TYPES_SUPPORTED, OID_802_11_NETWORK_TYPES_SUPPORTED},
    {OID_MRD_802_11_NETWORK_TYPE_IN_USE, OID_802_11_NETWORK_TYPE_IN_USE},
    {OID_MRD_802_11_RSSI, OID_802_11_RSSI},
    {OID_MRD_802_11_INFRASTRUCTURE_MODE, OID_802_11_INFRASTRUCTURE_MODE},
    {OID_MRD_802_11_CONFIGURATION, OID_802_11_CONFIGURATION},
    {OID_MRD_802_11_BSSID_LIST, OID_802_11_BSSID_LIST},
    {OID_MRD_802_11_AUTHENTICATION_MODE, OID_802_11_AUTHENTICATION_MODE},
    {OID_MRD_802_11_PRIVACY_FILTER, OID_802_11_PRIVACY_FILTER},
    {OID_MRD_802_11_WEP_STATUS, OID_802_11_ENCRYPTION_STATUS},
};

// The mirrors inside the engineering range.
constexpr MirrorEntry kEngMirrored[] = {
    {0xFF0201B2, OID_802_11_SSID},
    {0xFF0201B3, OID_802_11_INFRASTRUCTURE_MODE},
    {0xFF0201B4, OID_802_11_ADD_WEP},
    {0xFF0201B5, OID_802_11_ENCRYPTION_STATUS},
    {0xFF0201B6, OID_802_11_REMOVE_WEP},
    {0xFF0201B7, OID_802_11_DISASSOCIATE},
    {0xFF0201B8, OID_802_11_AUTHENTICATION_MODE},
};

// Gives 0 when the table has no row, which callers take as not mirrored; no row may therefore use
// 0 as its Standard. For example, 0xFF0201B4 gives OID_802_11_ADD_WEP, while 0xFF0201B1 gives 0.
template <size_t N>
NDIS_OID standardOf(const MirrorEntry (&table)[N], NDIS_OID oid) {
    for (const MirrorEntry& e : table)
        if (e.Mirror == oid) return e.Standard;
    return 0;
}

// Caps the element's own Length at kRateElementRates, so an oversized Length cannot stretch the
// copy made later from Rates.
ULONG rateCount(const RateElement& e) { return e.Length < kRateElementRates ? e.Length : kRateElementRates; }

// OID_MRD_802_11_SUPPORTED_RATES: the standard answer without the
// certification switch; with DtSystem the extended-rate set alone.
void querySupportedRates(const OidRequestArgs& r, QueryAnswer& answer) {
    const AdapterContext* a = r.Adapter;
    // No length test is needed on this path: Oid_ProcessQuery compares MainLength with the buffer
    // before it copies.
    if (a->DtSystem) {
        answer.Main = a->DefaultExtendedRates.Rates;
        answer.MainLength = rateCount(a->DefaultExtendedRates);
        return;
    }
    // The total of the adapter's two rate elements gates the query and is the size reported for a
    // short buffer. The bytes returned come from the default sets, whose lengths Oid_ProcessQuery
    // tests again before copying.
    const ULONG needed = rateCount(a->SupportedRatesElement) + rateCount(a->ExtendedRatesElement);
    if (Oid_QueryTooShort(r, needed, answer)) return;
    answer.Main = a->DefaultSupportedRates.Rates;
    // On 5 GHz the first part is empty, so the extended rates start at offset 0 of the buffer.
    answer.MainLength = a->IBSSNetworkType == kNetworkType5Ghz ? 0 : rateCount(a->DefaultSupportedRates);
    answer.Extra = a->DefaultExtendedRates.Rates;
    answer.ExtraLength = rateCount(a->DefaultExtendedRates);
}

// The 14-byte MIC-failure report {group flag, pairwise flag, group
// transmitter, pairwise transmitter}. It is emptied only once it has been
// copied out whole, so a short buffer loses no report; the receive path
// fills it under AdapterLock.
void queryMicFailureReport(const OidRequestArgs& r, QueryAnswer& answer) {
    AdapterContext* a = r.Adapter;
    if (Oid_QueryTooShort(r, kMicFailureReportBytes, answer)) return;
    UCHAR* out = Oid_Bytes(r);
    KIRQL irql;
    // Copying and clearing share one hold of the lock. If it were released in between, a failure
    // recorded at that moment would be wiped without having been reported. The spin lock raises
    // the IRQL to DISPATCH_LEVEL, so the caller's buffer must be resident memory.
    KeAcquireSpinLock(&a->AdapterLock, &irql);
    out[0] = a->GroupMicFailureSeen;
    // The leading flag byte and this array together make up the report, 1 + 13 = 14 bytes;
    // changing the array's size means changing kMicFailureReportBytes too.
    std::memcpy(out + 1, a->MicFailureRecordRest, sizeof a->MicFailureRecordRest);
    a->GroupMicFailureSeen = 0;
    std::memset(a->MicFailureRecordRest, 0, sizeof a->MicFailureRecordRest);
    KeReleaseSpinLock(&a->AdapterLock, irql);
    Oid_QueryWritten(r, kMicFailureReportBytes, answer);
}

// Success means only that the scan was requested; the scan itself runs later, and its outcome does
// not reach this status.
NDIS_STATUS postListScan(const OidRequestArgs& r) {
    Mgt_SendNotification(r.Adapter, RQ_LIST_SCAN);
    return NDIS_STATUS_SUCCESS;
}

// Returns false with *status untouched when there is no standard OID. Otherwise the set counts as
// claimed and *status carries the body's result, including errors. The arguments keep the private
// OID; the standard one travels separately.
bool runBody(const OidRequestArgs& r, NDIS_OID standard, NDIS_STATUS* status) {
    if (!standard) return false;
    *status = Oid_RunSetBody(r, standard);
    return true;
}

}  // namespace

// Adding or dropping a row in kEeMirrored stops the build until this count is changed as well.
static_assert(sizeof kEeMirrored / sizeof kEeMirrored[0] == 23);

bool Oid_SetMirror(const OidRequestArgs& r, NDIS_STATUS* status) {
    const NDIS_OID oid = r.Oid;
    if (oid >= kOidMirrorEeFirst && oid <= kOidMirrorEeLast) {
        // Swaps the top byte and keeps the low 24 bits: 0xEE010102 becomes 0x0D010102, the SSID
        // set. The list check then filters the result, so 0xEE01011A, the twin of the list scan,
        // is left unclaimed.
        const NDIS_OID standard = 0x0D000000 | (oid & 0x00FFFFFF);
        for (NDIS_OID s : kEeMirrored)
            if (s == standard) return runBody(r, standard, status);
        return false;
    }
    if (oid >= kOidVxFirst && oid <= kOidVxLast) {
        switch (oid) {
            case OID_VX_802_11_BSSID_LIST_SCAN: *status = postListScan(r); return true;
            // These two succeed without looking at the buffer, so even an empty set is accepted.
            case OID_VX_802_11_ASSOCIATION_INFORMATION:
            case OID_VX_802_11_TEST: *status = NDIS_STATUS_SUCCESS; return true;
            default: return runBody(r, standardOf(kVxMirrored, oid), status);
        }
    }
    // Handled ahead of the table lookup because kMrdSetMirrored has no SSID row; a lookup would
    // give 0 and leave the set unclaimed.
    if (oid == OID_MRD_802_11_SSID) {
        *status = Oid_SetMrdSsid(r);
        return true;
    }
    // The range also covers OIDs that can only be queried, such as OID_MRD_802_11_RSSI. They have
    // no row in the set table, so the result is false.
    if (oid >= OID_MRD_802_11_BSSID && oid <= OID_MRD_802_11_RELOAD_DEFAULTS)
        return runBody(r, standardOf(kMrdSetMirrored, oid), status);
    if (oid >= kOidEngMirrorFirst && oid <= kOidEngMirrorLast) {
        if (oid == kOidEngMirrorFirst) {
            *status = postListScan(r);
            return true;
        }
        // Passed on with its private OID unchanged, so Oid_Set80211Network itself must recognise
        // the value and decides whether it is claimed.
        if (oid == kOidChannelScanRequest) return Oid_Set80211Network(r, status);
        return runBody(r, standardOf(kEngMirrored, oid), status);
    }
    return false;
}

bool Oid_QueryMirror(const OidRequestArgs& r, QueryAnswer& answer) {
    const NDIS_OID oid = r.Oid;
    if (oid == OID_VX_MIC_FAILURE_REPORT) {
        queryMicFailureReport(r, answer);
        return true;
    }
    // Must precede the range test below, which turns away whatever lies outside the MRD family.
    if (oid == kOidChannelScanRequest) return Oid_Query80211Network(r, answer);
    if (oid < OID_MRD_802_11_BSSID || oid > OID_MRD_802_11_RELOAD_DEFAULTS) return false;
    switch (oid) {
        case OID_MRD_802_11_SUPPORTED_RATES: querySupportedRates(r, answer); return true;
        // Leaves the answer as the frame created it, relying on QueryAnswer's initial values for
        // the four-byte zero word.
        case OID_MRD_802_11_ADD_WEP: return true;  // four zero bytes
        case OID_MRD_802_11_REMOVE_WEP:
        case OID_MRD_802_11_DISASSOCIATE:
        case OID_MRD_802_11_BSSID_LIST_SCAN:
        // Clearing MainLength drops that default word, so these queries succeed with zero bytes
        // written.
        case OID_MRD_802_11_RELOAD_DEFAULTS: answer.MainLength = 0; return true;
        default: {
            const NDIS_OID standard = standardOf(kMrdQueryMirrored, oid);
            // A missing row stops here before any standard body is asked, and the query stays
            // unclaimed for the families that follow in the dispatcher.
            return standard && Oid_RunQueryBody(r, standard, answer);
        }
    }
}
