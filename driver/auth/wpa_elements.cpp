// WPA and RSN elements: builders, parsers and the own-element set-ups.
#include "driver/auth/wpa_elements.h"

#include <algorithm>
#include <cstring>

#include "driver/auth/dot1x_context.h"
#include "driver/auth/os_trace.h"
#include "driver/auth/ap_security.h"

// Writes and reads the WPA and RSN information elements, and builds the authenticator's own from
// its cipher and authentication settings. Suites travel through the code as 32-bit words whose
// lowest byte is sent first, so builders and parsers share one form. The parsers run the matching
// validity check before they read any list. The two set-up functions turn the cipher into suite
// lists, build the element in the context's own security area and hand it to the adapter.
const UCHAR kWpaKnownOuis[kWpaOuiCount][3] = {
    {0x00, 0x50, 0xF2}, {0x02, 0x56, 0x58}, {0x00, 0x40, 0x96}, {0x00, 0x0F, 0xAC}, {0x00, 0x24, 0xE2}};

namespace {

constexpr ULONG kWpaOwnAreaBytes = kOwnWpaElementBytes;
constexpr ULONG kRsnOwnAreaBytes = kOwnRsnElementBytes;

USHORT load16(const UCHAR* p) { return static_cast<USHORT>(p[0] | (p[1] << 8)); }
// Reading byte by byte works at any alignment, which matters because fields inside an element are
// not aligned.
ULONG load32(const UCHAR* p) { return ULONG(p[0]) | (ULONG(p[1]) << 8) | (ULONG(p[2]) << 16) | (ULONG(p[3]) << 24); }
UCHAR* put16(UCHAR* p, USHORT v) {
    v = ieToWire16(v);
    p[0] = static_cast<UCHAR>(v);
    p[1] = static_cast<UCHAR>(v >> 8);
    return p + 2;
}
// The word 0x02F25000 goes out as 00 50 F2 02, and load32 reads it back unchanged.
UCHAR* put32(UCHAR* p, ULONG v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<UCHAR>(v >> (8 * i));
    return p + 4;
}

// Writes a 16-bit count and then the suites. The count is not checked here, so callers keep it
// within the list's array.
template <typename List>
UCHAR* putList(UCHAR* p, const List* list, ULONG count) {
    p = put16(p, static_cast<USHORT>(count));
    for (ULONG i = 0; i < count; ++i) p = put32(p, list->Suites[i]);
    return p;
}

}  // namespace

// The minimum of 22 is OUI and type 4, version 2, group suite 4, then a count and one suite, 6
// bytes, for each of the two lists. The caller must make sure the whole element can be read.
BOOLEAN wpaIeValid(const UCHAR* e) {
    return e[0] == kWpaElementId && e[1] >= 22 && e[2] == 0x00 && e[3] == 0x50 && e[4] == 0xF2 && e[5] == 1 &&
                   load16(e + 6) == 1
               ? TRUE
               : FALSE;
}

// The minimum of 18 is version 2, group suite 4 and 6 for each of the two lists; capabilities may
// be absent. Byte 7 is the group suite's type, and the OUI before it is not compared.
BOOLEAN rsnIeValid(const UCHAR* e) {
    if (e[0] != kRsnElementId || e[1] < 18 || load16(e + 2) != 1) return FALSE;
    const UCHAR groupType = e[7];
    return groupType >= 1 && groupType <= 5 && load16(e + 8) > 0 ? TRUE : FALSE;
}

UCHAR* wpaIeBuild(const WpaSuiteList* pairwise, ULONG group, const WpaSuiteList* akm, USHORT capabilities,
                  UCHAR* output) {
    UCHAR* p = output;
    *p++ = kWpaElementId;
    UCHAR* length = p++;
    *p++ = 0x00;
    *p++ = 0x50;
    *p++ = 0xF2;
    *p++ = 1;
    p = put16(p, 1);
    p = put32(p, group);
    // Fields are found by position, so the element ends at the first part left out: without a
    // usable pairwise list there is no key-management list, and without that no capabilities.
    // Capabilities of 0 are omitted too.
    if (pairwise && pairwise->Count >= 1 && pairwise->Count <= kWpaMaxSuites) {
        p = putList(p, pairwise, pairwise->Count);
        if (akm && akm->Count >= 1 && akm->Count <= kWpaMaxSuites) {
            p = putList(p, akm, akm->Count);
            if (capabilities != 0) p = put16(p, capabilities);
        }
    }
    *length = static_cast<UCHAR>(p - length - 1);
    // With one suite in each list and no capabilities the length byte is 22, and the returned
    // pointer lies 24 bytes past the start.
    return p;
}

// Both lists must be non-null and are cut to kRsnMaxSuites. Unlike the WPA builder, this one
// writes the capabilities even when they are 0.
UCHAR* rsnIeBuild(const RsnSuiteList* pairwise, ULONG group, const RsnSuiteList* akm, USHORT capabilities,
                  const RsnPmkidList* pmkids, UCHAR* output) {
    UCHAR* p = output;
    *p++ = kRsnElementId;
    UCHAR* length = p++;
    p = put16(p, 1);
    p = put32(p, group);
    p = putList(p, pairwise, std::min<ULONG>(pairwise->Count, kRsnMaxSuites));
    p = putList(p, akm, std::min<ULONG>(akm->Count, kRsnMaxSuites));
    p = put16(p, capabilities);
    // A null list leaves the PMKID count out, an empty one writes a count of 0, and a longer one
    // sends just its first entry.
    if (pmkids) {
        if (pmkids->Count > 1) dot1xDebugPrint("PMKID list more than one entry\n");
        p = put16(p, pmkids->Count ? 1 : 0);
        if (pmkids->Count) {
            std::memcpy(p, pmkids->Pmkid[0], kPmkidBytes);
            p += kPmkidBytes;
        }
    }
    *length = static_cast<UCHAR>(p - length - 1);
    return p;
}

int wpaIeParse(const UCHAR* e, WpaSuiteList* pairwise, ULONG* group, WpaSuiteList* akm, USHORT* capabilities) {
    std::memset(pairwise, 0, sizeof *pairwise);
    std::memset(akm, 0, sizeof *akm);
    *group = 0;
    *capabilities = 0;
    // Zeroing again keeps a half-read element from leaving some of its suites with the caller.
    auto refuse = [&] {
        std::memset(pairwise, 0, sizeof *pairwise);
        std::memset(akm, 0, sizeof *akm);
        *group = 0;
        *capabilities = 0;
        return -1;
    };
    if (!wpaIeValid(e)) return -1;
    const ULONG length = e[1];
    if (length >= 10) *group = load32(e + 8);
    if (length < 12) return 0;
    const ULONG n = load16(e + 12);
    // The first test keeps the count within the array, the second within the element. The length
    // byte leaves out the two header bytes, so suites ending at offset 14 + 4n need a length of 12
    // + 4n: 20 for two suites.
    if (n > kWpaMaxSuites || length < 12 + 4 * n) return refuse();
    pairwise->Count = static_cast<USHORT>(n);
    for (ULONG i = 0; i < n; ++i) pairwise->Suites[i] = load32(e + 14 + 4 * i);
    // An element that stops after a complete list is accepted, and the fields that did not fit
    // stay 0.
    if (length < 14 + 4 * n) return 0;
    const ULONG m = load16(e + 14 + 4 * n);
    if (m > kWpaMaxSuites || length < 14 + 4 * n + 4 * m) return refuse();
    akm->Count = static_cast<USHORT>(m);
    for (ULONG i = 0; i < m; ++i) akm->Suites[i] = load32(e + 16 + 4 * n + 4 * i);
    if (length >= 16 + 4 * n + 4 * m) *capabilities = load16(e + 16 + 4 * n + 4 * m);
    return 0;
}

int rsnIeParse(const UCHAR* e, ULONG* group, RsnSuiteList* pairwise, RsnSuiteList* akm, RsnPmkidList* pmkids,
               USHORT* capabilities) {
    auto clear = [&] {
        *group = 0;
        std::memset(pairwise, 0, sizeof *pairwise);
        std::memset(akm, 0, sizeof *akm);
        std::memset(pmkids, 0, sizeof *pmkids);
        *capabilities = 0;
        return -1;
    };
    // Runs before the check so that a refused element also leaves the outputs zeroed; its -1 is
    // ignored here.
    clear();
    if (!rsnIeValid(e)) return -1;
    const ULONG length = e[1];
    *group = load32(e + 4);
    const ULONG n = load16(e + 8);
    if (n > kRsnMaxSuites || length < 8 + 4 * n) return clear();
    pairwise->Count = static_cast<USHORT>(n);
    for (ULONG i = 0; i < n; ++i) pairwise->Suites[i] = load32(e + 10 + 4 * i);
    if (length < 10 + 4 * n) return 0;
    const ULONG m = load16(e + 10 + 4 * n);
    if (m > kRsnMaxSuites || length < 10 + 4 * n + 4 * m) return clear();
    akm->Count = static_cast<USHORT>(m);
    for (ULONG i = 0; i < m; ++i) akm->Suites[i] = load32(e + 12 + 4 * n + 4 * i);
    // Serves as the offset of the capabilities and as the length needed to hold them, since the
    // field's 2 bytes equal the 2 header bytes the length leaves out. One suite in each list gives
    // 20.
    const ULONG capsAt = 12 + 4 * n + 4 * m;
    if (length >= capsAt) *capabilities = load16(e + capsAt);
    if (length >= capsAt + 2) {
        const ULONG k = load16(e + capsAt + 2);
        // A count above 1 refuses the whole element instead of keeping the first PMKID.
        if (k > 1 || length < capsAt + 2 + kPmkidBytes * k) return clear();
        pmkids->Count = static_cast<USHORT>(k);
        for (ULONG i = 0; i < k; ++i) std::memcpy(pmkids->Pmkid[i], e + capsAt + 4 + kPmkidBytes * i, kPmkidBytes);
    }
    return 0;
}

namespace {

// Group and pairwise suites of one cipher setting; false for a cipher
// that builds no element.
template <typename List>
bool ciphersFor(ULONG cipher, ULONG tkip, ULONG ccmp, ULONG* group, List* pairwise) {
    switch (cipher) {
        case 3:
            *group = ccmp;
            pairwise->Count = 1;
            pairwise->Suites[0] = ccmp;
            return true;
        case 5:
            *group = tkip;
            pairwise->Count = 1;
            pairwise->Suites[0] = tkip;
            return true;
        // Broadcast frames must reach stations that know just TKIP, so the group suite is TKIP
        // while both pairwise suites are offered.
        case 6:
            *group = tkip;
            pairwise->Count = 2;
            pairwise->Suites[0] = tkip;
            pairwise->Suites[1] = ccmp;
            return true;
        default:
            return false;
    }
}

const char* cipherName(ULONG cipher, bool rsn) {
    if (cipher == 3) return rsn ? "AES-CCMP" : "AES";
    return cipher == 5 ? "TKIP" : "AutoCipher";
}

}  // namespace

void wpaIeSetup(Dot1xContext* context) {
    UCHAR* area = context->OwnSecurity->WpaElement;
    std::memset(area, 0, kWpaOwnAreaBytes);
    const ULONG cipher = context->Security.Cipher;
    ULONG group = 0;
    WpaSuiteList pairwise{}, akm{};
    if (ciphersFor(cipher, kWpaSuiteTkip, kWpaSuiteCcmp, &group, &pairwise)) {
        // Type 9 means a pre-shared key here and in rsnIeSetup; 5 does so just here, and 7 just
        // there.
        const bool psk = context->Config.AuthType == 5 || context->Config.AuthType == 9;
        akm.Count = 1;
        akm.Suites[0] = psk ? kWpaAkmPsk : kWpaAkm8021X;
        wpaIeBuild(&pairwise, group, &akm, 0, area);
        dot1xDebugPrint("WPA %s %s\n", psk ? "PSK" : "EAP", cipherName(cipher, false));
    }
    // When the cipher builds no element the area is still zeroed, so its length byte is 0 and the
    // adapter receives two zero bytes.
    if (context->Adapter) Ap_SetSecurityElement(context->Adapter, area, area[1] + 2u);
}

void rsnIeSetup(Dot1xContext* context) {
    UCHAR* area = context->OwnSecurity->RsnElement;
    std::memset(area, 0, kRsnOwnAreaBytes);
    const ULONG cipher = context->Security.Cipher;
    ULONG group = 0;
    RsnSuiteList pairwise{}, akm{};
    if (ciphersFor(cipher, kRsnSuiteTkip, kRsnSuiteCcmp, &group, &pairwise)) {
        const bool psk = context->Config.AuthType == 7 || context->Config.AuthType == 9;
        akm.Count = 1;
        akm.Suites[0] = psk ? kRsnAkmPsk : kRsnAkm8021X;
        rsnIeBuild(&pairwise, group, &akm, 0, nullptr, area);
        dot1xDebugPrint("WPA2 %s %s\n", psk ? "PSK" : "EAP", cipherName(cipher, true));
    }
    // Cipher 6 lists two pairwise suites, giving a length byte of 24 and 26 bytes handed over.
    if (context->Adapter) Ap_SetSecurityElement(context->Adapter, area, area[1] + 2u);
}
