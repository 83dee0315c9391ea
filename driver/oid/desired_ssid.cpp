// Taking a new desired SSID: what the standard SSID set and the private
// SSID set of the OID_MRD family share (see desired_ssid.h).
#include "driver/oid/desired_ssid.h"

#include <cstring>

#include "driver/mac/mgmt_requests.h"

namespace {

constexpr ULONG kAuthWpa = 3;
constexpr ULONG kAuthWpaPsk = 4;

// True when one of the first `count` entries carries exactly this SSID.
bool listHolds(const BssEntry* list, ULONG count, ULONG slots, const UCHAR* ssid, ULONG n) {
    if (count > slots) count = slots;
    for (ULONG i = 0; i < count; ++i) {
        const UCHAR* e = list[i].Ssid;
        if (e[1] == n && std::memcmp(e + 2, ssid, n) == 0) return true;
    }
    return false;
}

// A scan must come before the join: the scan list lacks the SSID, or the
// list the join chooses from does (both are empty after a disassociation
// and before the first full scan). The list scan is served ahead of the
// connect, so the join that follows finds the network at once instead of
// failing and waiting for the periodic reconnect.
bool needsSearch(const AdapterContext* a, const UCHAR* ssid, ULONG n) {
    return !listHolds(a->ScanList, a->ScanListCount, kBssListCountMax, ssid, n) ||
           !listHolds(a->ReportedList, a->ReportedListCount, kBssListSlots, ssid, n);
}

void setElement(UCHAR (&element)[35], const UCHAR* ssid, ULONG n) {
    std::memset(element, 0, sizeof element);
    element[0] = 0;
    element[1] = static_cast<UCHAR>(n);
    std::memcpy(element + 2, ssid, n);
}

void keepForProfile(AdapterContext* a, const UCHAR* ssid, ULONG n) {
    const UCHAR first = ssid[0];
    const bool lower = first >= 'a' && first <= 'z';
    const bool digit = first >= '0' && first <= '9';
    const bool upper = first >= 'A' && first <= 'Z';
    if (lower || digit || (upper && a->DtSystem)) {
        std::memset(a->ProfileSsid, 0, sizeof a->ProfileSsid);
        std::memcpy(a->ProfileSsid, ssid, n);
        a->ProfileSsidValid = 1;
    } else {
        a->ProfileSsidValid = 0;
    }
}

}  // namespace

void Oid_TakeDesiredSsid(AdapterContext* a, const UCHAR* ssid, ULONG n, const DesiredSsidRules& rules) {
    if (a->MgmtRequestFlags & RQ_CONNECT) ++a->SsidChangesWhileConnecting;
    const bool differs = a->DesiredSsid[1] != n || std::memcmp(a->DesiredSsid + 2, ssid, n) != 0;
    if (differs || a->AuthMode == kAuthWpa || a->AuthMode == kAuthWpaPsk) {
        std::memset(a->PmkidAssocState, 0, sizeof a->PmkidAssocState);
        a->PmkidCount = 0;
        std::memset(a->PmkidCache, 0, sizeof a->PmkidCache);
        Mgt_ClearNotification(a, RQ_CONNECT);
        if (a->MediaConnected) {
            Kx_NoteLink(KxNoteLinkLoss, KxLossRequest, 0);
            Mgt_SendNotification(a, RQ_DISCONNECT);
            a->MediaConnected = 0;
        }
    }
    setElement(a->DesiredSsid, ssid, n);
    setElement(a->RequestedSsid, ssid, n);
    a->UserDisassociated = 0;
    if (rules.ClearsWlanConfigSsid) a->SsidFromWlanConfig = 0;
    keepForProfile(a, ssid, n);
    if (!a->DtSystem && (rules.SearchesWhateverOwnsTheRadio || a->RadioOwnerMode == 0) && needsSearch(a, ssid, n)) {
        a->SsidSearchPending = 1;
        Mgt_SendNotification(a, RQ_LIST_SCAN);
    }
    if (!a->MediaConnected && (a->DtSystem || a->WHQLOn)) a->ConnectedSsid = SsidRecord{};
    if (rules.DisassociatesApStations) Mgt_SendNotification(a, RQ_AP_DISASSOC_ALL);
    Mgt_SendNotification(a, RQ_CONNECT);
    a->AnySsid = 0;
}
