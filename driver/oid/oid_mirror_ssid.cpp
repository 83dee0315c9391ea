// The SSID set of the OID_MRD_802_11_* family (0xFF210001): the desired
// SSID as the standard SSID set takes it, except that it consults no
// disconnect hold-off, searches the scan list whatever owns the radio,
// posts only RQ_CONNECT, keeps a 32-byte SSID as it is, and always renews
// the join budget.
#include <cstring>

#include "driver/mac/mgmt_requests.h"
#include "driver/oid/oid_buffer.h"
#include "driver/oid/oid_mirror.h"

namespace {

constexpr ULONG kSsidRecordBytes = 36;
constexpr ULONG kAuthWpa = 3;
constexpr ULONG kAuthWpaPsk = 4;
constexpr UCHAR kJoinBudget = 4;

bool scanListHolds(const AdapterContext* a, const UCHAR* ssid, ULONG n) {
    const ULONG count = a->ScanListCount < kBssListCountMax ? a->ScanListCount : kBssListCountMax;
    for (ULONG i = 0; i < count; ++i) {
        const UCHAR* e = a->ScanList[i].Ssid;
        if (e[1] == n && std::memcmp(e + 2, ssid, n) == 0) return true;
    }
    return false;
}

void setElement(UCHAR (&element)[35], const UCHAR* ssid, ULONG n) {
    std::memset(element, 0, sizeof element);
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

// A non-empty SSID, under AdapterLock.
void takeSsid(AdapterContext* a, const UCHAR* ssid, ULONG n) {
    if (a->MgmtRequestFlags & RQ_CONNECT) ++a->SsidChangesWhileConnecting;
    const bool differs = a->DesiredSsid[1] != n || std::memcmp(a->DesiredSsid + 2, ssid, n) != 0;
    if (differs || a->AuthMode == kAuthWpa || a->AuthMode == kAuthWpaPsk) {
        std::memset(a->PmkidAssocState, 0, sizeof a->PmkidAssocState);
        a->PmkidCount = 0;
        std::memset(a->PmkidCache, 0, sizeof a->PmkidCache);
        Mgt_ClearNotification(a, RQ_CONNECT);
        if (a->MediaConnected) {
            Mgt_SendNotification(a, RQ_DISCONNECT);
            a->MediaConnected = 0;
        }
    }
    setElement(a->DesiredSsid, ssid, n);
    setElement(a->RequestedSsid, ssid, n);
    a->UserDisassociated = 0;
    keepForProfile(a, ssid, n);
    if (!a->DtSystem && a->ScanListCount != 0 && !scanListHolds(a, ssid, n)) {
        a->SsidSearchPending = 1;
        Mgt_SendNotification(a, RQ_LIST_SCAN);
    }
    if (!a->MediaConnected && (a->DtSystem || a->WHQLOn)) a->ConnectedSsid = SsidRecord{};
    Mgt_SendNotification(a, RQ_CONNECT);
    a->AnySsid = 0;
}

}  // namespace

NDIS_STATUS Oid_SetMrdSsid(const OidRequestArgs& r) {
    NDIS_STATUS status = NDIS_STATUS_SUCCESS;
    if (Oid_SetTooShort(r, kSsidRecordBytes, &status)) return status;
    AdapterContext* a = r.Adapter;
    const UCHAR* record = Oid_Bytes(r);
    a->SsidFromWlanConfig = 0;
    KIRQL irql;
    KeAcquireSpinLock(&a->AdapterLock, &irql);
    const ULONG n = record[0];  // low byte of SsidLength
    bool bssidGiven = false;
    for (UCHAR b : a->DesiredBssid) bssidGiven = bssidGiven || b != 0;
    if (bssidGiven) {
        a->DesiredBssidSet = 1;
        std::memcpy(a->JoinBssid, a->DesiredBssid, 6);
        std::memset(a->DesiredBssid, 0, 6);
    } else {
        a->DesiredBssidSet = 0;
    }
    if (n > kMaxSsidBytes) {
        KeReleaseSpinLock(&a->AdapterLock, irql);
        return NDIS_STATUS_INVALID_DATA;
    }
    if (n == 0) {
        a->UserDisassociated = 0;
        std::memset(a->DesiredSsid, 0, sizeof a->DesiredSsid);
        a->AnySsid = 1;
    } else {
        takeSsid(a, record + 4, n);
    }
    Oid_SetDone(r, kSsidRecordBytes);
    KeReleaseSpinLock(&a->AdapterLock, irql);
    a->DtJoinBudget = kJoinBudget;
    return NDIS_STATUS_SUCCESS;
}
