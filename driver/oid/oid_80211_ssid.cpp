// The desired SSID and BSSID: OID_802_11_SSID and OID_802_11_BSSID, set and
// query. The SSID set changes the desired network under AdapterLock and
// hands the connection to the management thread.
#include <cstring>

#include "driver/mac/mgmt_requests.h"
#include "driver/oid/desired_ssid.h"
#include "driver/oid/oid_80211_parts.h"
#include "driver/oid/oid_buffer.h"

namespace {

// A 4-byte length followed by room for a 32-byte SSID.
constexpr ULONG kSsidRecordBytes = 36;
constexpr ULONG kBssidBytes = 6;

bool isZero(const UCHAR* p, ULONG n) {
    for (ULONG i = 0; i < n; ++i)
        if (p[i]) return false;
    return true;
}

// The SSID whose countermeasure hold-off is running, when it is this one.
bool holdOffCovers(const AdapterContext* a, const UCHAR* ssid, ULONG n) {
    // The lengths are compared first, so a blocked SSID that is merely a prefix of this one does
    // not match.
    return a->CountermeasureHoldoff != 0 && a->BlockedSsid.Length == n &&
           std::memcmp(a->BlockedSsid.Bytes, ssid, n) == 0;
}

}  // namespace

// Only stores the address. It takes effect at the next SSID set, which moves it to JoinBssid, so
// the BSSID has to be set first.
NDIS_STATUS Oid_SetBssid(const OidRequestArgs& r) {
    if (Oid_Length(r) != kBssidBytes) {
        if (r.BytesNeeded) *r.BytesNeeded = kBssidBytes;
        return NDIS_STATUS_INVALID_LENGTH;
    }
    std::memcpy(r.Adapter->DesiredBssid, Oid_Bytes(r), kBssidBytes);
    Oid_SetDone(r, kBssidBytes);
    return NDIS_STATUS_SUCCESS;
}

NDIS_STATUS Oid_SetSsid(const OidRequestArgs& r) {
    NDIS_STATUS status = NDIS_STATUS_SUCCESS;
    // The whole 36-byte record is required even for a short or empty SSID.
    if (Oid_SetTooShort(r, kSsidRecordBytes, &status)) return status;
    AdapterContext* a = r.Adapter;
    const UCHAR* record = Oid_Bytes(r);

    KIRQL irql;
    KeAcquireSpinLock(&a->AdapterLock, &irql);
    const ULONG n = record[0];  // low byte of SsidLength
    // A desired BSSID serves one SSID set: it is moved to JoinBssid and zeroed here, so a later
    // SSID set with no new BSSID clears DesiredBssidSet again.
    if (!isZero(a->DesiredBssid, kBssidBytes)) {
        a->DesiredBssidSet = 1;
        std::memcpy(a->JoinBssid, a->DesiredBssid, kBssidBytes);
        std::memset(a->DesiredBssid, 0, kBssidBytes);
    } else {
        a->DesiredBssidSet = 0;
    }
    // This bound keeps every read from record + 4 within the 36 bytes checked above. The early
    // return has to release the lock itself.
    if (n > kMaxSsidBytes) {
        KeReleaseSpinLock(&a->AdapterLock, irql);
        return NDIS_STATUS_INVALID_DATA;
    }
    const UCHAR* ssid = record + 4;
    // While the hold-off covers this SSID, the request is not taken over, yet the set still
    // reports success.
    if (!holdOffCovers(a, ssid, n)) {
        // An empty SSID asks for any network: the stored name is wiped and AnySsid is raised.
        if (n == 0) {
            a->UserDisassociated = 0;
            std::memset(a->DesiredSsid, 0, sizeof a->DesiredSsid);
            a->AnySsid = 1;
        } else {
            Oid_TakeDesiredSsid(a, ssid, n, {true, false, true});
        }
    }
    Oid_SetDone(r, kSsidRecordBytes);
    // A 32-byte SSID starting with an unprintable byte counts as no SSID.
    if (a->DesiredSsid[1] == kMaxSsidBytes && (a->DesiredSsid[2] < 0x21 || a->DesiredSsid[2] > 0x7E))
        a->DesiredSsid[1] = 0;
    KeReleaseSpinLock(&a->AdapterLock, irql);
    if (a->DtSystem) a->DtJoinBudget = 4;
    return NDIS_STATUS_SUCCESS;
}

void Oid_QuerySsid(const OidRequestArgs& r, QueryAnswer& answer) {
    const AdapterContext* a = r.Adapter;
    // Without a connection the length is 0 and the answer is just four zero bytes. With a 4-byte
    // SSID it is 4 + 4 = 8 bytes, and a buffer shorter than that is refused. The cap at 32 bounds
    // the copy.
    const ULONG n = a->MediaConnected ? (a->DesiredSsid[1] < kMaxSsidBytes ? a->DesiredSsid[1] : kMaxSsidBytes) : 0;
    if (Oid_QueryTooShort(r, 4 + n, answer)) return;
    UCHAR* out = Oid_Bytes(r);
    Oid_WriteLe32(out, n);
    std::memcpy(out + 4, a->DesiredSsid + 2, n);
    Oid_QueryWritten(r, 4 + n, answer);
}

void Oid_QueryBssid(const OidRequestArgs& r, QueryAnswer& answer) {
    const AdapterContext* a = r.Adapter;
    // Mode 1 has a BSSID to report only while connected; modes 3 and 0 answer regardless of the
    // connection.
    const bool known = (a->MediaConnected && a->OperatingMode == 1) || a->OperatingMode == 3 || a->OperatingMode == 0;
    if (!known) {
        answer.Status = NDIS_STATUS_ADAPTER_NOT_READY;
        return;
    }
    // Points at the adapter's own array; nothing is copied here.
    answer.Main = a->CurrentBssid;
    answer.MainLength = kBssidBytes;
}
