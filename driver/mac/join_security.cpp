// The security check of a join: whether the first scan-list network of an
// SSID announces what the station's authentication mode and encryption
// status need (a WPA or RSN element, the 802.1X or PSK key management, or
// just its presence for WEP). Every read of an announced element stays
// inside the element and inside the bytes its field holds.
#include <cstring>

#include "driver/mac/join_infrastructure.h"

namespace {

constexpr UCHAR kAkm8021X = 1;
constexpr UCHAR kAkmPsk = 2;
constexpr UCHAR kStatusWepEnabled = 0;
constexpr UCHAR kStatusTkip = 4;
// WPA element: pairwise count at bytes 12-13, its suites from 14.
constexpr ULONG kWpaPairwiseCount = 12;
constexpr ULONG kWpaPairwiseSuites = 14;
constexpr ULONG kSuiteBytes = 4;
constexpr ULONG kSuiteTypeByte = 3;

ULONG listCount(const AdapterContext* a) {
    return a->ScanListCount < kBssListCountMax ? a->ScanListCount : kBssListCountMax;
}

// The SSID of an element (length byte, then the bytes) equals the entry's.
bool sameSsid(const BssEntry& e, const UCHAR* lengthByte) {
    const UCHAR length = lengthByte[0];
    return length <= kMaxSsidBytes && e.Ssid[1] == length && std::memcmp(e.Ssid + 2, lengthByte + 1, length) == 0;
}

const BssEntry* firstWithSsid(const AdapterContext* a, const UCHAR* lengthByte) {
    for (ULONG i = 0; i < listCount(a); ++i)
        if (sameSsid(a->ScanList[i], lengthByte)) return &a->ScanList[i];
    return nullptr;
}

USHORT le16(const UCHAR* p) { return static_cast<USHORT>(p[0] | (p[1] << 8)); }

// Whether the WPA element at its offset in the entry's vendor area lists
// the key management `type`. A count whose suites would run past the
// element (or past the area's used bytes) lists nothing.
bool wpaListsAkm(const BssEntry& e, UCHAR type) {
    const ULONG used = e.WpaElementAreaLength < sizeof e.WpaElementArea ? e.WpaElementAreaLength
                                                                         : sizeof e.WpaElementArea;
    const ULONG at = e.WpaElementOffset;
    if (at + 2 > used) return false;
    const UCHAR* element = e.WpaElementArea + at;
    ULONG end = 2u + element[1];  // bytes of the element
    if (at + end > used) end = used - at;
    if (kWpaPairwiseSuites > end) return false;
    const ULONG pairwise = le16(element + kWpaPairwiseCount);
    const ULONG akmCountAt = kWpaPairwiseSuites + kSuiteBytes * pairwise;
    if (akmCountAt + 2 > end) return false;
    const ULONG akm = le16(element + akmCountAt);
    const ULONG suites = akmCountAt + 2;
    if (suites + kSuiteBytes * akm > end) return false;
    for (ULONG k = 0; k < akm; ++k)
        if (element[suites + kSuiteBytes * k + kSuiteTypeByte] == type) return true;
    return false;
}

}  // namespace

BOOLEAN Mgt_CheckBssSecurity(AdapterContext* adapter, const UCHAR* ssidElement) {
    AdapterContext* a = adapter;
    const ULONG mode = a->AuthMode;
    if (!a->ProfileAutoSecurity) {
        if (const BssEntry* e = firstWithSsid(a, ssidElement)) {
            if ((mode == 3 || mode == 4) && !(e->SecurityElementPresent && e->WpaElementAreaLength != 0)) return FALSE;
            if ((mode == 6 || mode == 7) && !(e->SecurityElementPresent && e->RsnElement[1] != 0)) return FALSE;
        }
    }

    UCHAR akm = 0;
    if (mode == 3 && a->EncryptionStatus >= kStatusTkip) {
        akm = kAkm8021X;
    } else if (mode == 4 || mode == 7) {
        akm = kAkmPsk;
    } else if (a->EncryptionStatus == kStatusWepEnabled) {
        // Any network of the desired SSID will do.
        const UCHAR* desired = a->DesiredSsid + 1;
        if (desired[0] == 0) return listCount(a) != 0 ? TRUE : FALSE;
        return firstWithSsid(a, desired) ? TRUE : FALSE;
    } else {
        return TRUE;
    }

    const BssEntry* e = firstWithSsid(a, ssidElement);
    if (!e || !e->SecurityElementPresent) return FALSE;
    if (e->WpaElementOffset == 0 && e->RsnElement[1] != 0) return TRUE;
    return wpaListsAkm(*e, akm) ? TRUE : FALSE;
}
