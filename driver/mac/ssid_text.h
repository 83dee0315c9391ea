// SSIDs as the station MAC compares them: the fields keep an SSID element
// (id, length, up to 32 bytes) with a zero behind its bytes, and two SSIDs
// are equal when their bytes up to that zero are.
#pragma once

#include "platform/ndis/ndis_types.h"

inline constexpr ULONG kSsidTextMax = 32;

// Puts the zero behind the SSID of an SSID element kept in a field of
// `size` bytes (at least 3).
inline void Mgt_TerminateSsid(UCHAR* element, ULONG size) {
    ULONG length = element[1] < kSsidTextMax ? element[1] : kSsidTextMax;
    if (length > size - 3) length = size - 3;
    element[2 + length] = 0;
}

// Compares two SSIDs as zero-terminated texts; a field that ends without a
// zero ends its SSID there.
inline bool Mgt_SsidTextEqual(const UCHAR* a, ULONG aBytes, const UCHAR* b, ULONG bBytes) {
    for (ULONG i = 0;; ++i) {
        const UCHAR ca = i < aBytes ? a[i] : 0;
        const UCHAR cb = i < bBytes ? b[i] : 0;
        if (ca != cb) return false;
        if (ca == 0) return true;
    }
}
