// The check of a (re)associating station's WPA or RSN element against the
// access point's own elements: an IEEE 802.11 status code, and on success
// the station's chosen suites and a copy of its element in its station
// information base entry.
#pragma once

#include "driver/auth/wpa_elements.h"
#include "platform/ndis/ndis_types.h"

struct Dot1xContext;
struct sibEntry;

// IEEE 802.11 status codes the check answers.
constexpr USHORT kStatusSuccess = 0;
constexpr USHORT kStatusUnspecified = 1;
constexpr USHORT kStatusDeniedOther = 12;
constexpr USHORT kStatusAuthAlgorithm = 13;
constexpr USHORT kStatusInvalidGroupCipher = 41;
constexpr USHORT kStatusInvalidPairwiseCipher = 42;
constexpr USHORT kStatusInvalidAkmp = 43;

// The request's security element in the slot its id selects (48 the RSN
// slot, any other the WPA slot); each a whole element (its buffer holds
// element[1] + 2 bytes) or null.
struct AssocSecurityElements {
    const UCHAR* Rsn;
    const UCHAR* Wpa;
};

// The station's parsed elements.
struct WpaSuiteMatchResult {
    WpaSuiteList WpaPairwise;
    ULONG WpaGroup;
    WpaSuiteList WpaAkm;
    RsnSuiteList RsnPairwise;
    ULONG RsnGroup;
    RsnSuiteList RsnAkm;
    RsnPmkidList RsnPmkids;
};

USHORT assocReassocReqApWpaProcess(Dot1xContext* context, UCHAR flag, const AssocSecurityElements* elements,
                                   sibEntry* station);
USHORT wpaSuiteMatch(const UCHAR* stationWpa, const UCHAR* stationRsn, const UCHAR* ownWpa, const UCHAR* ownRsn,
                     BOOLEAN wpaEnabled, BOOLEAN wpa2Enabled, WpaSuiteMatchResult* result);
