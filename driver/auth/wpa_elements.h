// The WPA element (vendor element 221) and the RSN element (48): suite
// values, the parsed forms, the builders, the parsers with their limits and
// the set-up of the access point's own two elements from the active
// security settings. Multi-byte fields are little-endian on the air; they
// are read and written byte by byte at their offsets.
#pragma once

#include "platform/ndis/ndis_types.h"

struct Dot1xContext;

// A suite as its 4 element bytes read little-endian: OUI in the low 24
// bits, type in the top 8.
constexpr ULONG wpaSuite(UCHAR o0, UCHAR o1, UCHAR o2, UCHAR type) {
    return ULONG(o0) | (ULONG(o1) << 8) | (ULONG(o2) << 16) | (ULONG(type) << 24);
}
constexpr ULONG kWpaSuiteTkip = wpaSuite(0x00, 0x50, 0xF2, 2);
constexpr ULONG kWpaSuiteCcmp = wpaSuite(0x00, 0x50, 0xF2, 4);
constexpr ULONG kWpaAkm8021X = wpaSuite(0x00, 0x50, 0xF2, 1);
constexpr ULONG kWpaAkmPsk = wpaSuite(0x00, 0x50, 0xF2, 2);
constexpr ULONG kRsnSuiteTkip = wpaSuite(0x00, 0x0F, 0xAC, 2);
constexpr ULONG kRsnSuiteCcmp = wpaSuite(0x00, 0x0F, 0xAC, 4);
constexpr ULONG kRsnAkm8021X = wpaSuite(0x00, 0x0F, 0xAC, 1);
constexpr ULONG kRsnAkmPsk = wpaSuite(0x00, 0x0F, 0xAC, 2);
constexpr ULONG wpaSuiteOui(ULONG suite) { return suite & 0x00FFFFFF; }
constexpr UCHAR wpaSuiteType(ULONG suite) { return static_cast<UCHAR>(suite >> 24); }

// The OUIs the driver knows in suites and key-data elements: 00-50-F2, the
// maker's own (02-56-58, the prefix of the adapters' factory addresses),
// 00-40-96, 00-0F-AC and 00-24-E2.
constexpr ULONG kWpaOuiCount = 5;
extern const UCHAR kWpaKnownOuis[kWpaOuiCount][3];

constexpr UCHAR kWpaElementId = 221;
constexpr UCHAR kRsnElementId = 48;
constexpr ULONG kWpaMaxSuites = 8;
constexpr ULONG kRsnMaxSuites = 4;
constexpr ULONG kRsnMaxPmkids = 8;
constexpr ULONG kPmkidBytes = 16;

struct WpaSuiteList {
    USHORT Count;
    ULONG Suites[kWpaMaxSuites];
};
struct RsnSuiteList {
    USHORT Count;
    ULONG Suites[kRsnMaxSuites];
};
struct RsnPmkidList {
    USHORT Count;
    UCHAR Pmkid[kRsnMaxPmkids][kPmkidBytes];
};

// The identity on this little-endian host: element fields are stored byte
// by byte, low byte first.
constexpr USHORT ieToWire16(USHORT value) { return value; }

// Writes a WPA element at `output` (room for 82 bytes): the pairwise list
// only with a count of 1..8, the AKM list only after it with a count of
// 1..8, the capabilities only after that and when not 0. Returns the
// address after the element.
UCHAR* wpaIeBuild(const WpaSuiteList* pairwise, ULONG group, const WpaSuiteList* akm, USHORT capabilities,
                  UCHAR* output);
// Writes an RSN element (capabilities always; a PMKID list when given, of
// which at most the first PMKID is written). Lists longer than 4 are cut
// to 4. Returns the address after the element.
UCHAR* rsnIeBuild(const RsnSuiteList* pairwise, ULONG group, const RsnSuiteList* akm, USHORT capabilities,
                  const RsnPmkidList* pmkids, UCHAR* output);

// Parse an element whose buffer holds element[1] + 2 bytes: 0, or -1 with
// every output zeroed. Limits: WPA at most 8 pairwise and 8 AKM suites;
// RSN at most 4 of each and one PMKID; every count must fit the length.
int wpaIeParse(const UCHAR* element, WpaSuiteList* pairwise, ULONG* group, WpaSuiteList* akm, USHORT* capabilities);
int rsnIeParse(const UCHAR* element, ULONG* group, RsnSuiteList* pairwise, RsnSuiteList* akm, RsnPmkidList* pmkids,
               USHORT* capabilities);

// The header checks the parsers and the association check make first.
BOOLEAN wpaIeValid(const UCHAR* element);  // 221, length >= 22, 00-50-F2 type 1, version 1
BOOLEAN rsnIeValid(const UCHAR* element);  // 48, length >= 18, version 1, group type 1..5, pairwise count > 0

// Build the own WPA / RSN element in WlanOwnSecurity from the active
// cipher (3 AES, 5 TKIP, 6 both) and the configured authentication type,
// and hand it to the access point (an unbuilt area as its 2 zero bytes).
void wpaIeSetup(Dot1xContext* context);
void rsnIeSetup(Dot1xContext* context);
