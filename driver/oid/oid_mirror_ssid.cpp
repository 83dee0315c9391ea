// The SSID set of the OID_MRD_802_11_* family (0xFF210001): the desired
// SSID as the standard SSID set takes it, except that it consults no
// disconnect hold-off, searches the scan list whatever owns the radio,
// posts only RQ_CONNECT, keeps a 32-byte SSID as it is, and always renews
// the join budget.
#include <cstring>

#include "driver/mac/mgmt_requests.h"
#include "driver/oid/desired_ssid.h"
#include "driver/oid/oid_buffer.h"
#include "driver/oid/oid_mirror.h"

namespace {

constexpr ULONG kSsidRecordBytes = 36;
constexpr UCHAR kJoinBudget = 4;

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
        Oid_TakeDesiredSsid(a, record + 4, n, {false, true, false});
    }
    Oid_SetDone(r, kSsidRecordBytes);
    KeReleaseSpinLock(&a->AdapterLock, irql);
    a->DtJoinBudget = kJoinBudget;
    return NDIS_STATUS_SUCCESS;
}
