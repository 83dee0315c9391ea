// The PMKID candidate list built from the scan list.
#include "driver/mac/pmkid_candidates.h"

#include <cstring>

#include "driver/crypto/byte_order.h"

namespace {

// Packs the access points that share the requested SSID, except the current one, into a fixed
// 204-byte buffer and indicates it to NDIS. Mgt_IndicatePmkidCandidates filters the scan list and
// fills the buffer; Mgt_IndicatePmkidCandidateList sends a finished one. The entry count is stored
// last, once the scan has settled it.
constexpr ULONG kAuthModeWpa2 = 6;
constexpr ULONG kStatusTypePmkidCandidateList = 2;
constexpr ULONG kCandidateListVersion = 1;
constexpr ULONG kPreauthEnabled = 1;
constexpr ULONG kCandidateBytes = 12;
constexpr ULONG kFirstCandidate = 12;
constexpr ULONG kSsidMax = 32;

// Both SSIDs in element form (id, length, bytes): equal in length and bytes.
bool sameSsid(const UCHAR* entry, const UCHAR* requested) {
    const ULONG length = requested[1];
    // Bounds the compare to 32 bytes and keeps a mere prefix from matching.
    if (length > kSsidMax || entry[1] != length) return false;
    return std::memcmp(entry + 2, requested + 2, length) == 0;
}

}  // namespace

void Mgt_IndicatePmkidCandidateList(AdapterContext* adapter, const UCHAR (&list)[kPmkidCandidateListBytes]) {
    NdisMIndicateStatus(adapter->MiniportAdapterHandle, kStatusMediaSpecificIndication, const_cast<UCHAR*>(list),
                        kPmkidCandidateListBytes);
    NdisMIndicateStatusComplete(adapter->MiniportAdapterHandle);
}

void Mgt_IndicatePmkidCandidates(AdapterContext* adapter) {
    const AdapterContext* a = adapter;
    if (a->AuthMode != kAuthModeWpa2 || !a->MediaConnected) return;
    // All 204 bytes are sent whatever the count, so unused entries and the two bytes after each
    // BSSID must be zero.
    UCHAR list[kPmkidCandidateListBytes] = {};
    vx::crypto_bytes::storeLe32(list + 0, kStatusTypePmkidCandidateList);
    vx::crypto_bytes::storeLe32(list + 4, kCandidateListVersion);
    ULONG n = 0;
    const ULONG count = a->ScanListCount < kBssListSlots ? a->ScanListCount : kBssListSlots;
    for (ULONG i = 0; i < count && n < kPmkidCandidatesMax; ++i) {
        const BssEntry& e = a->ScanList[i];
        if (!sameSsid(e.Ssid, a->RequestedSsid)) continue;
        if (std::memcmp(e.Bssid, a->CurrentBssid, 6) == 0) continue;
        // Entry n starts at 12 + 12 * n; the sixteenth starts at 192 and ends exactly at 204.
        UCHAR* c = list + kFirstCandidate + kCandidateBytes * n;
        std::memcpy(c, e.Bssid, 6);
        const bool rsn = e.RsnElement[1] != 0;  // element 48 kept whole: a length means present
        vx::crypto_bytes::storeLe32(c + 8, rsn ? kPreauthEnabled : 0);
        ++n;
    }
    vx::crypto_bytes::storeLe32(list + 8, n);
    Mgt_IndicatePmkidCandidateList(adapter, list);
}
