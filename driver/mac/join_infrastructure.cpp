// Joining an infrastructure network: the choice of a reported-list entry
// (SSID, security, desired BSSID, ESS bit; the best signal, or the sorted
// candidates of EnableFastRoaming that skip access points which failed
// three times), the programming of the chosen network's channel, BSSID,
// rates, beacon timing, security elements, WMM, preamble and slot, and the
// authentication and association exchanges with it.
#include "driver/mac/capability_bits.h"
#include "driver/mac/join_infrastructure.h"

#include <algorithm>
#include <cstring>

#include "driver/core/register_access.h"
#include "driver/mac/auth_assoc.h"
#include "driver/mac/join_country.h"
#include "driver/mac/mac_mode_registers.h"
#include "driver/mac/mgmt_requests.h"
#include "driver/mac/ssid_text.h"
#include "driver/mac/wmm_arbitration.h"
#include "driver/phy/channel_setting.h"

namespace {

constexpr USHORT kListenInterval = 5;
constexpr ULONG kJoinBudgetMax = 4;
constexpr UCHAR kChannelNoOfdm = 14;
constexpr ULONG kRegisterB28 = 0xB28;
constexpr ULONG kJoinValueB28 = 0x08080808;
// The first pairwise suites that start the rotation at AES: bytes 10-13 of
// an RSN element, bytes 14-17 of a WPA element.
constexpr ULONG kRsnPairwise = 10;
constexpr ULONG kWpaPairwise = 14;
constexpr UCHAR kRsnCcmp[4] = {0x00, 0x0F, 0xAC, 0x04};
constexpr UCHAR kWpaCcmp[4] = {0x00, 0x50, 0xF2, 0x04};

bool isWepMode(UCHAR mode) { return mode == 2 || mode == 3 || mode == 5; }

// The 4 bytes at `at` of an element lie inside its length and equal `suite`.
template <ULONG N>
bool suiteAt(const UCHAR (&field)[N], ULONG fieldUsed, ULONG at, const UCHAR (&suite)[4]) {
    const ULONG end = std::min<ULONG>({2u + field[1], fieldUsed, N});
    return at + 4 <= end && std::memcmp(field + at, suite, 4) == 0;
}

// Whether reported-list entry `e` may be joined: its SSID (or any open
// network for an empty desired SSID), its security, the desired BSSID and
// the ESS bit.
bool entryMatches(AdapterContext* a, BssEntry& e) {
    Mgt_TerminateSsid(a->DesiredSsid, sizeof a->DesiredSsid);
    Mgt_TerminateSsid(e.Ssid, sizeof e.Ssid);
    const bool desiredEmpty = a->DesiredSsid[2] == 0;
    const bool sameSsid = Mgt_SsidTextEqual(e.Ssid + 2, sizeof e.Ssid - 2, a->DesiredSsid + 2, sizeof a->DesiredSsid - 2);
    const bool openToAny = desiredEmpty && (!(e.Capability & kCapPrivacy) || isWepMode(a->EncryptionMode)) &&
                           !e.SecurityElementPresent;
    if (!sameSsid && !openToAny) return false;
    if (!Mgt_CheckBssSecurity(a, a->DesiredSsid + 1)) return false;
    // The SSID set hands the desired BSSID to the join in JoinBssid.
    if (a->DesiredBssidSet && std::memcmp(e.Bssid, a->JoinBssid, 6) != 0) return false;
    return (e.Capability & kCapEss) != 0;
}

// The reported-list index to join, or kNoJoinCandidate: the best signal
// (the first of equals), or with EnableFastRoaming the first 16 matches
// sorted by signal, passing over access points that failed three times.
USHORT chooseEntry(AdapterContext* a) {
    const ULONG count = std::min<ULONG>(a->ReportedListCount, kBssListSlots);
    USHORT chosen = kNoJoinCandidate;
    UCHAR best = 0;
    for (ULONG i = 0; i < count; ++i) {
        BssEntry& e = a->ReportedList[i];
        if (!entryMatches(a, e)) continue;
        if (a->EnableFastRoaming) {
            auto& c = a->JoinCandidates;
            if (c.Count < AdapterContext::JoinCandidateList::kSlots) {
                c.Index[c.Count] = static_cast<UCHAR>(i);
                c.Signal[c.Count] = e.Signal;
                ++c.Count;
            }
        } else if (e.Signal > best) {
            chosen = static_cast<USHORT>(i);
            best = e.Signal;
        }
    }
    if (a->EnableFastRoaming) {
        Mgt_SortBySignal(a);
        chosen = Mgt_ChooseCandidate(a);
    }
    return chosen;
}

// The entry's security elements, and where a configuration-block
// profile starts its security rotation.
void takeSecurityElements(AdapterContext* a, const BssEntry& e) {
    if (!e.SecurityElementPresent) {
        a->SecurityElementInUse = 0;
        return;
    }
    const ULONG used = std::min<ULONG>({e.WpaElementAreaLength, sizeof e.WpaElementArea, sizeof a->WpaElementArea});
    std::memset(a->WpaElementArea, 0, sizeof a->WpaElementArea);
    std::memcpy(a->WpaElementArea, e.WpaElementArea, used);
    a->SecurityElementInUse = 1;
    a->WpaElementOffset = e.WpaElementOffset;
    a->WpaElementAreaLength = static_cast<USHORT>(used);
    const ULONG rsnBytes = std::min<ULONG>({2u + e.RsnElement[1], sizeof e.RsnElement, sizeof a->RsnElement});
    std::memset(a->RsnElement, 0, sizeof a->RsnElement);
    std::memcpy(a->RsnElement, e.RsnElement, rsnBytes);

    if (a->ProfileAutoSecurity != 1 || a->NetworkEapAuth || a->AutoWpaEnterprise) return;
    if (e.RsnElement[1] != 0)
        a->SecurityRotationIndex = suiteAt(e.RsnElement, sizeof e.RsnElement, kRsnPairwise, kRsnCcmp) ? 1 : 0;
    else
        a->SecurityRotationIndex = suiteAt(e.WpaElementArea, used, kWpaPairwise, kWpaCcmp) ? 3 : 2;
}

// The chosen network's settings: Country element, SSID, channel, BSSID,
// listen interval, rates, beacon interval, security elements, WMM, register
// 0xB28, preamble, spectrum management and slot time.
void programEntry(AdapterContext* a, USHORT index, bool ofdmBasic) {
    const BssEntry& e = a->ReportedList[index];
    if (a->CountryElementEnabled) Mgt_ApplyCountryElement(a, e.Country, sizeof e.Country);

    const ULONG ssidBytes = 2u + std::min<ULONG>(e.Ssid[1], kMaxSsidBytes);
    std::memcpy(a->DesiredSsid, e.Ssid, ssidBytes);
    a->DesiredSsid[ssidBytes] = 0;
    a->JoinedEntryIndex = static_cast<UCHAR>(index);

    a->BandMode = e.NetworkType;
    Rf_SetChannel(a, e.Channel, static_cast<UCHAR>(a->RfType), 1);
    a->HomeBand = a->RequestedBand = a->BandMode;
    a->HomeChannel = a->RequestedChannel = e.Channel;

    // A new join ends any association the station still counted on.
    a->BssAssociated = 0;
    Mgt_SetBssid(a, e.Bssid);
    a->ListenInterval = kListenInterval;
    if (ofdmBasic) a->GModeEnabled = 1;
    Mgt_SetSupportedRates(a, e.Rates);
    if (e.ExtRates[0] == kExtendedRatesId) Mgt_SetSupportedRates(a, e.ExtRates);
    UCHAR interval[2];
    std::memcpy(interval, &e.BeaconInterval, sizeof interval);  // as received: little-endian
    Mgt_SetBeaconInterval(a, interval);

    takeSecurityElements(a, e);

    if (e.WmmPresent && a->WMMQosSupport == 1) {
        a->WmmAssociation = 1;
        Wmm_ParseParamElement(a, e.WmmElement);
    } else {
        a->WmmAssociation = 0;
    }
    Wmm_ApplyEdca(a);

    Hw_ReadRegister(a, kRegisterB28, &a->SavedRegisterB28);
    Hw_WriteRegister(a, kRegisterB28, kJoinValueB28);

    const bool shortOptions = a->GModeCapable || a->ShortOptionsDemanded;
    if ((e.Capability & kCapShortPreamble) && shortOptions) {
        a->PreambleFlag = kPreambleShort;
        a->CapabilityInfo |= kCapShortPreamble;
    } else {
        a->PreambleFlag = 0;
        a->CapabilityInfo &= static_cast<USHORT>(~kCapShortPreamble);
    }
    a->SpectrumManagementBss = (e.Capability & kCapSpectrumMgmt) ? 1 : 0;
    if (e.Capability & kCapShortSlot) a->CapabilityInfo |= kCapShortSlot;
    if (!shortOptions) a->CapabilityInfo &= static_cast<USHORT>(~kCapShortSlot);
}

enum class Outcome { Joined, Continue };

// Success of an exchange pair with a WEP network. A configuration-block
// profile that has just found its combination asks for a fresh connect and
// the join goes on with its next attempt.
Outcome wepSuccess(AdapterContext* a) {
    if (a->EnableFastRoaming) Mgt_RecordJoinFailure(a, TRUE);
    if (!a->ProfileAutoSecurity) return Outcome::Joined;
    if (a->ProfileAttemptCount == 1) {
        Mgt_SendNotification(a, RQ_DISCONNECT);
        Mgt_SendNotification(a, RQ_CONNECT);
        return Outcome::Continue;
    }
    if (a->SecurityRotationAdvance == 1) {
        Mgt_SendNotification(a, RQ_DISCONNECT);
        Mgt_SendNotification(a, RQ_CONNECT);
        a->SecurityRotationAdvance = 0;
        return Outcome::Continue;
    }
    return Outcome::Joined;
}

bool associate(AdapterContext* a, BOOLEAN authenticated) {
    if (!authenticated) return false;
    a->ConnectIndicationSuppressed = 1;
    return Mgt_Associate(a) != FALSE;
}

// The exchanges failed (or a profile's fresh connect was asked for): the
// access point counts one failure. The result is FALSE also with
// EnableFastRoaming, so that the management thread retries and scans and
// does not enter a peer it is not associated with.
BOOLEAN failed(AdapterContext* a) {
    if (a->EnableFastRoaming) Mgt_RecordJoinFailure(a, FALSE);
    return FALSE;
}

// Authentication and association: shared key and/or open system for a WEP
// network by the authentication mode the join started with, open system
// for every other network.
BOOLEAN authenticateAndAssociate(AdapterContext* a, const BssEntry& e, ULONG authMode) {
    const bool privacy = (e.Capability & kCapPrivacy) != 0;
    if (privacy && authMode <= 2) {
        if (authMode == 1 || authMode == 2) {
            if (associate(a, Mgt_AuthenticateSharedKey(a)) && wepSuccess(a) == Outcome::Joined) return TRUE;
        }
        if (authMode == 0 || authMode == 2) {
            if (associate(a, Mgt_Authenticate(a)) && wepSuccess(a) == Outcome::Joined) return TRUE;
        }
        return failed(a);
    }
    if (e.SecurityElementPresent || privacy) {
        a->CapabilityInfo |= kCapPrivacy;
        a->PortOpen = 0;
        a->GroupKeySet = 0;
    } else {
        a->CapabilityInfo &= static_cast<USHORT>(~kCapPrivacy);
    }
    if (associate(a, Mgt_Authenticate(a))) {
        if (a->EnableFastRoaming) Mgt_RecordJoinFailure(a, TRUE);
        return TRUE;
    }
    return failed(a);
}

}  // namespace

BOOLEAN Mgt_JoinInfrastructure(AdapterContext* adapter) {
    AdapterContext* a = adapter;
    const ULONG authMode = a->AuthMode;  // the security rotation may change AuthMode during the join

    if (a->DtJoinBudget == 0 && a->DtSystem == 1) return FALSE;
    if (a->DtSystem) --a->DtJoinBudget;
    if (a->DtJoinBudget < 1 || a->DtJoinBudget > kJoinBudgetMax) a->DtJoinBudget = 0;

    Mgt_StopIbssBeacon(a);
    a->CapabilityInfo = static_cast<USHORT>((a->CapabilityInfo | kCapEss) & ~kCapIbss);
    if (a->EnableFastRoaming) a->JoinCandidates.Count = 0;
    if (a->StationModeEnabled == 0) return FALSE;
    if (a->AnySsid) {
        a->DesiredSsid[0] = 0;
        a->DesiredSsid[1] = 0;
    }
    if (a->ReportedListCount == 0) return FALSE;

    const USHORT chosen = chooseEntry(a);
    if (chosen == kNoJoinCandidate || chosen >= kBssListSlots) return FALSE;
    const BssEntry& e = a->ReportedList[chosen];
    const bool ofdmBasic = Mgt_HasOfdmBasicRate(e.Rates, e.ExtRates) != 0;
    if (ofdmBasic && e.Channel == kChannelNoOfdm) return FALSE;

    programEntry(a, chosen, ofdmBasic);
    return authenticateAndAssociate(a, e, authMode);
}
