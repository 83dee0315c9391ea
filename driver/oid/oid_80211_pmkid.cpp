// The PMKID cache OID (merge on set, the whole cache on query), the
// capability answer with its authentication and encryption pairs, and the
// privacy filter.
#include <cstring>

#include "driver/oid/oid_80211_keys.h"
#include "driver/oid/oid_80211_values.h"
#include "driver/oid/oid_buffer.h"

namespace {

// Serves the OIDs for the PMKID cache, the capability record and the privacy filter. Two
// dispatchers at the end pick a handler by OID and return whether the OID belongs here. Sets merge
// into the adapter's PmkidCache and PmkidCount, which the PMKID query copies out again, while the
// capability answer comes from constants alone. Records are read and written at fixed byte
// offsets, so the size constants must agree with those offsets.
constexpr ULONG kPmkidHeaderBytes = 8;
constexpr ULONG kPmkidEntryBytes = 22;  // BSSID 6, PMKID 16
constexpr ULONG kPmkidCacheEntries = 16;
constexpr ULONG kPmkidQueryBytes = 362;
constexpr ULONG kCapabilityBytes = 104;
constexpr ULONG kCapabilityVersion = 2;
constexpr ULONG kCapabilityPmkids = 3;

struct AuthEncryptionPair {
    ULONG AuthenticationMode;
    ULONG EncryptionStatus;
};

constexpr AuthEncryptionPair kAuthEncryptionPairTable[] = {
    {0, 1}, {0, 0}, {1, 0}, {3, 4}, {3, 6}, {4, 4}, {4, 6}, {6, 4}, {6, 6}, {7, 4}, {7, 6},
};
constexpr ULONG kPairCount = sizeof kAuthEncryptionPairTable / sizeof kAuthEncryptionPairTable[0];
// Ties the table to the record size: 16 header bytes plus 11 pairs of 8 bytes make 104. Adding a
// pair without raising kCapabilityBytes stops the build.
static_assert(16 + 8 * kPairCount == kCapabilityBytes);

NDIS_STATUS setPmkid(const OidRequestArgs& r) {
    AdapterContext* a = r.Adapter;
    NDIS_STATUS status = NDIS_STATUS_SUCCESS;
    if (Oid_SetTooShort(r, kPmkidHeaderBytes, &status)) return status;
    const UCHAR* p = Oid_Bytes(r);
    const ULONG count = Oid_ReadLe32(p + 4);
    // The subtraction can't wrap because shorter buffers were refused above. A 60-byte buffer has
    // room for (60 - 8) / 22 = 2 entries, whatever count claims.
    const ULONG room = (Oid_Length(r) - kPmkidHeaderBytes) / kPmkidEntryBytes;
    const ULONG entries = count < room ? count : room;  // only the entries inside the buffer
    // The count bounds both the search and the append below, so it must not exceed the array.
    if (a->PmkidCount > kPmkidCacheEntries) a->PmkidCount = kPmkidCacheEntries;
    for (ULONG i = 0; i < entries; ++i) {
        const UCHAR* e = p + kPmkidHeaderBytes + kPmkidEntryBytes * i;
        // The search runs again for each entry over the grown cache, so a BSSID repeated in one
        // request keeps a single slot and its last PMKID.
        ULONG slot = 0;
        while (slot < a->PmkidCount && std::memcmp(a->PmkidCache[slot], e, 6) != 0) ++slot;
        if (slot < a->PmkidCount) {
            std::memcpy(a->PmkidCache[slot] + 6, e + 6, kPmkidEntryBytes - 6);
        } else if (a->PmkidCount < kPmkidCacheEntries) {
            std::memcpy(a->PmkidCache[a->PmkidCount], e, kPmkidEntryBytes);
            ++a->PmkidCount;
        }  // cache full: dropped
    }
    // Dropped entries count as consumed too, and the set still succeeds.
    Oid_SetDone(r, kPmkidHeaderBytes + kPmkidEntryBytes * entries);
    return NDIS_STATUS_SUCCESS;
}

void queryPmkid(const OidRequestArgs& r, QueryAnswer& answer) {
    const AdapterContext* a = r.Adapter;
    // Room for a full cache is demanded even when few entries are held: 15 * 22 + 32 = 362. The
    // writes below need no further check.
    if (Oid_QueryTooShort(r, kPmkidQueryBytes, answer)) return;
    const ULONG count = a->PmkidCount < kPmkidCacheEntries ? a->PmkidCount : kPmkidCacheEntries;
    // The record's size as NDIS counts it: the header, the entries, and the
    // padding of the structure (10 bytes for an empty cache).
    const ULONG length = (count - 1) * kPmkidEntryBytes + 32;
    UCHAR* out = Oid_Bytes(r);
    std::memset(out, 0, length);
    Oid_WriteLe32(out + 0, length);
    Oid_WriteLe32(out + 4, count);
    for (ULONG i = 0; i < count; ++i)
        std::memcpy(out + kPmkidHeaderBytes + kPmkidEntryBytes * i, a->PmkidCache[i], kPmkidEntryBytes);
    Oid_QueryWritten(r, length, answer);
}

void queryCapability(const OidRequestArgs& r, QueryAnswer& answer) {
    if (Oid_QueryTooShort(r, kCapabilityBytes, answer)) return;
    UCHAR* out = Oid_Bytes(r);
    Oid_WriteLe32(out + 0, kCapabilityBytes);
    Oid_WriteLe32(out + 4, kCapabilityVersion);
    Oid_WriteLe32(out + 8, kCapabilityPmkids);
    Oid_WriteLe32(out + 12, kPairCount);
    for (ULONG i = 0; i < kPairCount; ++i) {
        Oid_WriteLe32(out + 16 + 8 * i, kAuthEncryptionPairTable[i].AuthenticationMode);
        Oid_WriteLe32(out + 20 + 8 * i, kAuthEncryptionPairTable[i].EncryptionStatus);
    }
    Oid_QueryWritten(r, kCapabilityBytes, answer);
}

NDIS_STATUS setPrivacyFilter(const OidRequestArgs& r) {
    NDIS_STATUS status = NDIS_STATUS_SUCCESS;
    // The value is an NDIS_802_11_PRIVACY_FILTER, a u32.
    if (Oid_SetTooShort(r, 4, &status)) return status;
    const UCHAR* p = Oid_Bytes(r);
    // Only the low 16 bits are kept, low byte first.
    r.Adapter->PrivacyFilter = static_cast<USHORT>(p[0] | p[1] << 8);
    Oid_SetDone(r, 4);
    return NDIS_STATUS_SUCCESS;
}

}  // namespace

// True means the OID was handled, even if *status holds an error; on false *status is left
// untouched.
bool Oid_Set80211Pmkid(const OidRequestArgs& r, NDIS_STATUS* status) {
    switch (r.Oid) {
    case OID_802_11_PMKID: *status = setPmkid(r); return true;
    case OID_802_11_PRIVACY_FILTER: *status = setPrivacyFilter(r); return true;
    default: return false;
    }
}

bool Oid_Query80211Pmkid(const OidRequestArgs& r, QueryAnswer& answer) {
    switch (r.Oid) {
    case OID_802_11_PMKID: queryPmkid(r, answer); return true;
    case OID_802_11_CAPABILITY: queryCapability(r, answer); return true;
    case OID_802_11_PRIVACY_FILTER: answer.Word = r.Adapter->PrivacyFilter; return true;
    default: return false;
    }
}
