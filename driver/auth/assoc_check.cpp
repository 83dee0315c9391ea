// The association element check.
#include "driver/auth/assoc_check.h"

#include <cstring>

#include "driver/auth/dot1x_context.h"
#include "driver/auth/os_trace.h"
#include "driver/auth/sib.h"
#include "driver/auth/wlan_key.h"

namespace {

// Decides whether a station's WPA or RSN element fits what the access point offers, and records
// the station's choice when it does. assocReassocReqApWpaProcess settles which element is present
// and permitted, then wpaSuiteMatch passes it to matchWpa or matchRsn, which parse both sides into
// a result on the caller's stack. The station entry receives suites and element only after a
// success code, so a refusal leaves those fields as they were.
template <typename List>
bool contains(const List& list, ULONG suite) {
    for (ULONG i = 0; i < list.Count; ++i)
        if (list.Suites[i] == suite) return true;
    return false;
}

// An element that fails validation answers 1 and a parse failure on either side 12, while the
// suite mismatches share 13. Both parses write the same caps, so capabilities play no part in the
// decision.
USHORT matchWpa(const UCHAR* station, const UCHAR* own, WpaSuiteMatchResult* r) {
    if (!wpaIeValid(station)) return kStatusUnspecified;
    WpaSuiteList ownPairwise, ownAkm;
    ULONG ownGroup;
    USHORT caps;
    if (wpaIeParse(station, &r->WpaPairwise, &r->WpaGroup, &r->WpaAkm, &caps) != 0 ||
        wpaIeParse(own, &ownPairwise, &ownGroup, &ownAkm, &caps) != 0)
        return kStatusDeniedOther;
    // The count is tested first, so Suites[0] is read only when the station named exactly one
    // suite.
    if (r->WpaPairwise.Count != 1 || !contains(ownPairwise, r->WpaPairwise.Suites[0])) return kStatusAuthAlgorithm;
    if (r->WpaGroup != ownGroup) return kStatusAuthAlgorithm;
    if (r->WpaAkm.Count != 1 || !contains(ownAkm, r->WpaAkm.Suites[0])) return kStatusAuthAlgorithm;
    return kStatusSuccess;
}

USHORT matchRsn(const UCHAR* station, const UCHAR* own, WpaSuiteMatchResult* r) {
    if (!rsnIeValid(station)) return kStatusDeniedOther;
    RsnSuiteList ownPairwise, ownAkm;
    RsnPmkidList ownPmkids;
    ULONG ownGroup;
    USHORT caps;
    if (rsnIeParse(station, &r->RsnGroup, &r->RsnPairwise, &r->RsnAkm, &r->RsnPmkids, &caps) != 0 ||
        rsnIeParse(own, &ownGroup, &ownPairwise, &ownAkm, &ownPmkids, &caps) != 0)
        return kStatusDeniedOther;
    // The order of the tests picks the code: a wrong group together with a wrong pairwise suite
    // gives 41, not 42.
    if (r->RsnGroup != ownGroup) return kStatusInvalidGroupCipher;
    if (r->RsnPairwise.Count != 1) return kStatusDeniedOther;
    if (!contains(ownPairwise, r->RsnPairwise.Suites[0])) return kStatusInvalidPairwiseCipher;
    if (r->RsnAkm.Count != 1) return kStatusDeniedOther;
    if (!contains(ownAkm, r->RsnAkm.Suites[0])) return kStatusInvalidAkmp;
    if (r->RsnPmkids.Count > 1) return kStatusDeniedOther;
    return kStatusSuccess;
}

}  // namespace

USHORT wpaSuiteMatch(const UCHAR* stationWpa, const UCHAR* stationRsn, const UCHAR* ownWpa, const UCHAR* ownRsn,
                     BOOLEAN wpaEnabled, BOOLEAN wpa2Enabled, WpaSuiteMatchResult* result) {
    std::memset(result, 0, sizeof *result);
    // WPA is tried first if both elements could apply. When neither applies the answer is success
    // with a zeroed result, so the caller must rule that case out beforehand.
    if (wpaEnabled && stationWpa) return matchWpa(stationWpa, ownWpa, result);
    if (wpa2Enabled && stationRsn) return matchRsn(stationRsn, ownRsn, result);
    return kStatusSuccess;
}

USHORT assocReassocReqApWpaProcess(Dot1xContext* context, UCHAR, const AssocSecurityElements* elements,
                                   sibEntry* station) {
    const bool wpa = context->Security.WpaEnabled != 0;
    const bool wpa2 = context->Security.Wpa2Enabled != 0;
    const UCHAR* rsnIe = elements->Rsn;
    const UCHAR* wpaIe = elements->Wpa;
    if (!wpa && !wpa2) return (rsnIe || wpaIe) ? kStatusDeniedOther : kStatusSuccess;
    if (!rsnIe && !wpaIe) {
        dot1xDebugPrint("assocReassocReqApWpaProcess: no WPA(2) IE\n");
        return kStatusDeniedOther;
    }
    // The key goes before the remaining checks, so a station refused further down has lost it as
    // well.
    wlanKeyClear(station->Key);
    if (rsnIe && wpaIe) {
        dot1xDebugPrint("Cannot request both WPA and WPA2\n");
        return kStatusDeniedOther;
    }
    if (wpaIe && !wpa) {
        dot1xDebugPrint("assocReassocReqApWpaProcess: wpa mismatch\n");
        return kStatusDeniedOther;
    }
    if (rsnIe && !wpa2) {
        dot1xDebugPrint("assocReassocReqApWpaProcess: wpa2 mismatch\n");
        return kStatusDeniedOther;
    }
    WpaSuiteMatchResult match;
    const USHORT status = wpaSuiteMatch(wpaIe, rsnIe, context->OwnSecurity->WpaElement,
                                        context->OwnSecurity->RsnElement, wpa, wpa2, &match);
    if (status != kStatusSuccess) return status;
    if (wpa && wpaIe) {
        station->WpaPairwiseSuite = match.WpaPairwise.Suites[0];
        station->WpaGroupSuite = match.WpaGroup;
        station->WpaAkmSuite = match.WpaAkm.Suites[0];
        // Zeroing the whole field first keeps the tail of an earlier, longer element from
        // surviving behind a shorter one.
        std::memset(station->WpaElement, 0, kSibElementBytes);
        std::memcpy(station->WpaElement, wpaIe, wpaIe[1] + 2u);
    } else if (wpa2 && rsnIe) {
        station->RsnPairwiseSuite = match.RsnPairwise.Suites[0];
        station->RsnGroupSuite = match.RsnGroup;
        station->RsnAkmSuite = match.RsnAkm.Suites[0];
        std::memset(station->RsnElement, 0, kSibElementBytes);
        std::memcpy(station->RsnElement, rsnIe, rsnIe[1] + 2u);
    }
    return kStatusSuccess;
}
