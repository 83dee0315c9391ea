// Tests of the 802.11 network OIDs: length checks of every set and query,
// the values they store and answer, the SSID set's desired-network rules,
// the channel configuration and the requests posted to the management
// thread.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "driver/mac/mac_mode_registers.h"
#include "driver/mac/tx_device_header.h"
#include "driver/oid/oid_80211_test_support.h"

namespace {

using namespace oid80211_test;

class Oid80211 : public ::testing::Test, public OidRig {
protected:
    std::vector<UCHAR> snapshot() {
        const UCHAR* p = reinterpret_cast<const UCHAR*>(a);
        return std::vector<UCHAR>(p, p + sizeof *a);
    }
    void setDesired(const char* text) { mlmeSsid(a->DesiredSsid, text); }
    static void mlmeSsid(UCHAR* element, const char* text) {
        const std::size_t n = std::strlen(text);
        element[0] = 0;
        element[1] = static_cast<UCHAR>(n);
        std::memcpy(element + 2, text, n);
        element[2 + n] = 0;
    }
};

// A set whose buffer is one byte short of its record (or one over a
// maximum) is refused with INVALID_LENGTH and the record size as bytes
// needed, and nothing of the adapter changes. Values that would be
// accepted (or refused as out of range) are in the buffer.
TEST_F(Oid80211, SetsWithAShortBufferChangeNothing) {
    struct Case {
        NDIS_OID oid;
        std::vector<UCHAR> bytes;
        ULONG needed;
    };
    const std::vector<Case> cases = {
        {OID_802_11_BSSID, {1, 2, 3, 4, 5}, 6},
        {OID_802_11_BSSID, {1, 2, 3, 4, 5, 6, 7}, 6},
        {OID_802_11_SSID, std::vector<UCHAR>(35, 3), 36},
        {OID_802_11_INFRASTRUCTURE_MODE, {0, 0, 0}, 4},
        {OID_802_11_INFRASTRUCTURE_MODE, {}, 4},
        {OID_802_11_NETWORK_TYPE_IN_USE, {3, 0, 0}, 4},
        {OID_802_11_TX_POWER_LEVEL, {1, 0, 0}, 4},
        {OID_802_11_RSSI_TRIGGER, {0xC8, 0xFF, 0xFF}, 4},
        {OID_802_11_FRAGMENTATION_THRESHOLD, {0, 1, 0}, 4},
        {OID_802_11_RTS_THRESHOLD, {0, 1, 0}, 4},
        {OID_802_11_POWER_MODE, {1, 0, 0}, 4},
        {OID_802_11_POWER_MODE, {3, 0, 0}, 4},  // out of range, but too short first
        {OID_802_11_POWER_MODE, {}, 4},
        {OID_802_11_CONFIGURATION, std::vector<UCHAR>(31, 0x20), 32},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << std::hex << c.oid << " length " << std::dec << c.bytes.size());
        a->DesiredBssid[0] = 0x02;  // an SSID set that went ahead would consume it
        const std::vector<UCHAR> before = snapshot();
        const Result res = set(c.oid, c.bytes);
        EXPECT_TRUE(res.Handled);
        EXPECT_EQ(res.Status, NDIS_STATUS_INVALID_LENGTH);
        EXPECT_EQ(res.Needed, c.needed);
        EXPECT_EQ(res.Done, 0u);
        EXPECT_TRUE(snapshot() == before);
    }
    const std::vector<UCHAR> before = snapshot();
    EXPECT_EQ(set(OID_802_11_DESIRED_RATES, std::vector<UCHAR>(17, 0x02)).Status, NDIS_STATUS_INVALID_LENGTH);
    EXPECT_TRUE(snapshot() == before);
}

// Every query answers a buffer one byte short of its answer with
// BUFFER_TOO_SHORT and the full size, writing nothing; the exact size is
// answered in full.
TEST_F(Oid80211, QueriesCheckTheBufferAgainstTheFullAnswer) {
    a->MediaConnected = 1;
    setDesired("abc");
    a->BandCapability = 4;
    a->AllowedRateCount = 3;
    a->SupportedRatesElement = {1, 4, {0x82, 0x84, 0x8B, 0x96}};
    a->ExtendedRatesElement = {50, 8, {0x0C, 0x12, 0x18, 0x24, 0x30, 0x48, 0x60, 0x6C}};
    a->DefaultSupportedRates = a->SupportedRatesElement;
    a->DefaultExtendedRates = a->ExtendedRatesElement;
    struct Case {
        NDIS_OID oid;
        ULONG needed;
    };
    const std::vector<Case> cases = {
        {OID_802_11_BSSID, 6},
        {OID_802_11_SSID, 7},
        {OID_802_11_INFRASTRUCTURE_MODE, 4},
        {OID_802_11_NETWORK_TYPES_SUPPORTED, 16},
        {OID_802_11_NETWORK_TYPE_IN_USE, 4},
        {OID_802_11_TX_POWER_LEVEL, 4},
        {OID_802_11_RSSI, 4},
        {OID_802_11_RSSI_TRIGGER, 4},
        {OID_802_11_FRAGMENTATION_THRESHOLD, 4},
        {OID_802_11_RTS_THRESHOLD, 4},
        {OID_802_11_SUPPORTED_RATES, 12},
        {OID_802_11_DESIRED_RATES, 3},
        {OID_802_11_CONFIGURATION, 32},
        {OID_802_11_POWER_MODE, 4},
        {OID_802_11_STATISTICS, 200},
        {OID_802_11_MEDIA_STREAM_MODE, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << std::hex << c.oid);
        std::vector<UCHAR> shortBuffer(c.needed - 1, 0xEE);
        const Result refused = query(c.oid, shortBuffer);
        EXPECT_TRUE(refused.Handled);
        EXPECT_EQ(refused.Status, NDIS_STATUS_BUFFER_TOO_SHORT);
        EXPECT_EQ(refused.Needed, c.needed);
        EXPECT_EQ(refused.Done, 0u);
        EXPECT_EQ(shortBuffer, std::vector<UCHAR>(c.needed - 1, 0xEE));
        std::vector<UCHAR> exact(c.needed, 0);
        const Result answered = query(c.oid, exact);
        EXPECT_EQ(answered.Status, NDIS_STATUS_SUCCESS);
        EXPECT_EQ(answered.Done, c.needed);
    }
    // The power mode, thresholds and transmit power level want exactly 4 bytes.
    for (NDIS_OID oid : {OID_802_11_POWER_MODE, OID_802_11_FRAGMENTATION_THRESHOLD, OID_802_11_RTS_THRESHOLD,
                         OID_802_11_TX_POWER_LEVEL}) {
        const Result r = query(oid, 8);
        EXPECT_EQ(r.Status, NDIS_STATUS_BUFFER_TOO_SHORT);
        EXPECT_EQ(r.Needed, 4u);
    }
}

TEST_F(Oid80211, StoredValuesAreAnsweredBack) {
    struct Case {
        NDIS_OID oid;
        ULONG value;
        ULONG answer;
    };
    const std::vector<Case> cases = {
        {OID_802_11_RSSI_TRIGGER, static_cast<ULONG>(-70), static_cast<ULONG>(-70)},
        {OID_802_11_FRAGMENTATION_THRESHOLD, 1024, 1024},
        {OID_802_11_RTS_THRESHOLD, 500, 500},
        {OID_802_11_POWER_MODE, 1, 1},
        {OID_802_11_POWER_MODE, 2, 2},
        {OID_802_11_POWER_MODE, 0, 0},
        {OID_802_11_TX_POWER_LEVEL, 50, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << std::hex << c.oid << " " << c.value);
        EXPECT_EQ(setWord(c.oid, c.value).Status, NDIS_STATUS_SUCCESS);
        EXPECT_EQ(queryWord(c.oid), c.answer);
    }
    EXPECT_EQ(a->FragmentThresholdInUse, 1024u);
    EXPECT_EQ(a->RtsThresholdInUse, 500u);
    EXPECT_EQ(setWord(OID_802_11_RSSI_TRIGGER, 1).Done, 4u);
}

TEST_F(Oid80211, InfrastructureModeSelectsTheOperatingMode) {
    struct Case {
        ULONG value;
        UCHAR whql;
        NDIS_STATUS status;
        UCHAR mode;
        ULONG answer;
    };
    const std::vector<Case> cases = {
        {0, 0, NDIS_STATUS_SUCCESS, 0, 0}, {1, 0, NDIS_STATUS_SUCCESS, 1, 1},
        {2, 0, NDIS_STATUS_SUCCESS, 1, 1}, {5, 0, NDIS_STATUS_SUCCESS, 3, 3},
        {4, 0, NDIS_STATUS_SUCCESS, 4, 0}, {4, 1, NDIS_STATUS_INVALID_DATA, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        a->OperatingMode = 1;
        a->WHQLOn = c.whql;
        EXPECT_EQ(setWord(OID_802_11_INFRASTRUCTURE_MODE, c.value).Status, c.status);
        EXPECT_EQ(a->OperatingMode, c.mode);
        EXPECT_EQ(queryWord(OID_802_11_INFRASTRUCTURE_MODE), c.answer);
    }
    // The soft access point reports ad hoc while the ad-hoc WPA switch is set.
    a->AdHocWpa = 1;
    EXPECT_EQ(queryWord(OID_802_11_INFRASTRUCTURE_MODE), 1u);
}

TEST_F(Oid80211, NetworkTypesFollowTheBandCapability) {
    struct Case {
        ULONG band;
        std::vector<ULONG> types;
        ULONG setValue;
        NDIS_STATUS setStatus;
        ULONG inUse;
    };
    const std::vector<Case> cases = {
        {2, {2}, 3, NDIS_STATUS_SUCCESS, 2},
        {3, {1, 3}, 2, NDIS_STATUS_SUCCESS, 3},
        {4, {1, 3, 2}, 2, NDIS_STATUS_SUCCESS, 2},
        {4, {1, 3, 2}, 5, NDIS_STATUS_INVALID_DATA, 3},
        {4, {1, 3, 2}, 4, NDIS_STATUS_SUCCESS, 3},  // automatic: kept as it was
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.band);
        a->BandCapability = c.band;
        a->IBSSNetworkType = 3;
        std::vector<UCHAR> data;
        const Result r = query(OID_802_11_NETWORK_TYPES_SUPPORTED, 64, &data);
        ASSERT_EQ(r.Status, NDIS_STATUS_SUCCESS);
        EXPECT_EQ(r.Done, 4 + 4 * c.types.size());
        ASSERT_EQ(Le32(data, 0), c.types.size());
        for (std::size_t i = 0; i < c.types.size(); ++i) EXPECT_EQ(Le32(data, 4 + 4 * i), c.types[i]);
        EXPECT_EQ(setWord(OID_802_11_NETWORK_TYPE_IN_USE, c.setValue).Status, c.setStatus);
        EXPECT_EQ(queryWord(OID_802_11_NETWORK_TYPE_IN_USE), c.inUse);
    }
    // Certification mode: 2.4 GHz only, and only on adapters that have it.
    a->WHQLOn = 1;
    a->BandCapability = 2;
    EXPECT_EQ(setWord(OID_802_11_NETWORK_TYPE_IN_USE, 2).Status, NDIS_STATUS_INVALID_DATA);
}

// ---- SSID and BSSID --------------------------------------------------------

TEST_F(Oid80211, SsidSetTakesTheSsidAndPostsTheConnection) {
    const UCHAR bssid[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
    EXPECT_EQ(set(OID_802_11_BSSID, std::vector<UCHAR>(bssid, bssid + 6)).Done, 6u);
    const Result r = set(OID_802_11_SSID, SsidRecord36("home", 4));
    EXPECT_EQ(r.Status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(r.Done, 36u);
    EXPECT_EQ(a->DesiredSsid[1], 4);
    EXPECT_EQ(std::memcmp(a->DesiredSsid + 2, "home", 5), 0);  // with its terminating zero
    EXPECT_EQ(std::memcmp(a->RequestedSsid + 2, "home", 4), 0);
    // The lists are empty: a search comes before the connect.
    EXPECT_EQ(a->MgmtRequestFlags, RQ_AP_DISASSOC_ALL | RQ_LIST_SCAN | RQ_CONNECT);
    EXPECT_EQ(a->AnySsid, 0);
    EXPECT_EQ(a->DesiredBssidSet, 1);
    EXPECT_EQ(std::memcmp(a->JoinBssid, bssid, 6), 0);
    EXPECT_EQ(a->ProfileSsidValid, 1);
    EXPECT_STREQ(reinterpret_cast<const char*>(a->ProfileSsid), "home");
    // The desired BSSID is used once.
    a->MgmtRequestFlags = 0;
    set(OID_802_11_SSID, SsidRecord36("home", 4));
    EXPECT_EQ(a->DesiredBssidSet, 0);
    // An SSID beginning with an uppercase letter is not kept for the profile.
    set(OID_802_11_SSID, SsidRecord36("Home", 4));
    EXPECT_EQ(a->ProfileSsidValid, 0);
}

TEST_F(Oid80211, SsidSetEdgeCases) {
    setDesired("old");
    // Longer than 32: refused, the desired SSID stays, the desired BSSID is consumed.
    a->DesiredBssid[5] = 9;
    EXPECT_EQ(set(OID_802_11_SSID, SsidRecord36("x", 33)).Status, NDIS_STATUS_INVALID_DATA);
    EXPECT_EQ(a->DesiredSsid[1], 3);
    EXPECT_EQ(a->DesiredBssidSet, 1);
    EXPECT_EQ(a->DesiredBssid[5], 0);
    // Length 0: any network, nothing posted.
    EXPECT_EQ(set(OID_802_11_SSID, SsidRecord36("", 0)).Status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(a->DesiredSsid[1], 0);
    EXPECT_EQ(a->AnySsid, 1);
    EXPECT_EQ(a->MgmtRequestFlags, 0u);
    // A 32-byte SSID starting with an unprintable byte counts as none.
    std::vector<UCHAR> rec(36, 'a');
    rec[0] = 32;
    rec[1] = rec[2] = rec[3] = 0;
    rec[4] = 0x01;
    set(OID_802_11_SSID, rec);
    EXPECT_EQ(a->DesiredSsid[1], 0);
    // During the countermeasure hold-off the blocked SSID changes nothing.
    setDesired("other");
    a->MgmtRequestFlags = 0;
    a->CountermeasureHoldoff = 30;
    a->BlockedSsid.Length = 3;
    std::memcpy(a->BlockedSsid.Bytes, "bad", 3);
    EXPECT_EQ(set(OID_802_11_SSID, SsidRecord36("bad", 3)).Status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(a->DesiredSsid[1], 5);
    EXPECT_EQ(a->MgmtRequestFlags, 0u);
}

// The same SSID again reconnects under WPA and WPA-PSK (the PMKIDs start
// over) and keeps the association under WPA2-PSK.
TEST_F(Oid80211, SameSsidReconnectsOnlyForWpa) {
    struct Case {
        ULONG auth;
        bool reconnect;
    };
    for (const Case c : {Case{4, true}, Case{3, true}, Case{7, false}, Case{0, false}}) {
        SCOPED_TRACE(c.auth);
        setDesired("net");
        a->AuthMode = c.auth;
        a->MediaConnected = 1;
        a->MgmtRequestFlags = 0;
        a->PmkidCount = 2;
        a->PmkidCache[1][0] = 0x77;
        set(OID_802_11_SSID, SsidRecord36("net", 3));
        EXPECT_EQ((a->MgmtRequestFlags & RQ_DISCONNECT) != 0, c.reconnect);
        EXPECT_EQ(a->MediaConnected == 0, c.reconnect);
        EXPECT_EQ(a->PmkidCount == 0 && a->PmkidCache[1][0] == 0, c.reconnect);
        EXPECT_TRUE(a->MgmtRequestFlags & RQ_CONNECT);
    }
}

// A search (a list scan, served before the connect) unless both the scan
// list and the reported list the join chooses from hold the SSID; both are
// empty after a disassociation.
TEST_F(Oid80211, SsidMissingFromTheScanListsStartsASearch) {
    struct Case {
        const char* what;
        const char* scanned;   // in the scan list, or nullptr
        const char* reported;  // in the reported list, or nullptr
        bool search;
    };
    const Case cases[] = {
        {"in both lists", "seen", "seen", false},
        {"another SSID", "other", "other", true},
        {"scanned, not yet reported", "seen", nullptr, true},
        {"both lists empty", nullptr, nullptr, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        a->ScanListCount = c.scanned ? 1 : 0;
        if (c.scanned) mlmeSsid(a->ScanList[0].Ssid, c.scanned);
        a->ReportedListCount = c.reported ? 1 : 0;
        if (c.reported) mlmeSsid(a->ReportedList[0].Ssid, c.reported);
        a->MgmtRequestFlags = 0;
        a->ScanRequestKind = 0;
        a->SsidSearchPending = 0;
        set(OID_802_11_SSID, SsidRecord36("seen", 4));
        EXPECT_EQ(a->SsidSearchPending, c.search ? 1 : 0);
        EXPECT_EQ((a->MgmtRequestFlags & RQ_LIST_SCAN) != 0, c.search);
        EXPECT_TRUE(a->MgmtRequestFlags & RQ_CONNECT);
    }
}

TEST_F(Oid80211, SsidAndBssidQueries) {
    setDesired("abc");
    std::vector<UCHAR> data;
    Result r = query(OID_802_11_SSID, 36, &data);
    EXPECT_EQ(r.Done, 4u);
    EXPECT_EQ(Le32(data, 0), 0u);
    a->MediaConnected = 1;
    r = query(OID_802_11_SSID, 36, &data);
    EXPECT_EQ(r.Done, 7u);
    EXPECT_EQ(Le32(data, 0), 3u);
    EXPECT_EQ(std::memcmp(data.data() + 4, "abc", 3), 0);

    // The BSSID is known when connected in infrastructure mode, and always
    // in ad-hoc and test-beacon mode.
    const UCHAR bssid[6] = {2, 4, 6, 8, 10, 12};
    std::memcpy(a->CurrentBssid, bssid, 6);
    a->MediaConnected = 0;
    EXPECT_EQ(query(OID_802_11_BSSID, 6).Status, NDIS_STATUS_ADAPTER_NOT_READY);
    a->OperatingMode = 0;
    r = query(OID_802_11_BSSID, 6, &data);
    EXPECT_EQ(r.Status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(std::memcmp(data.data(), bssid, 6), 0);
}

// ---- configuration, power, signal, rates ------------------------------------

std::vector<UCHAR> ConfigRecord(ULONG length, ULONG beacon, ULONG atim, ULONG khz) {
    std::vector<UCHAR> rec(32, 0);
    const ULONG v[4] = {length, beacon, atim, khz};
    for (int i = 0; i < 4; ++i)
        for (int b = 0; b < 4; ++b) rec[4 * i + b] = static_cast<UCHAR>(v[i] >> (8 * b));
    return rec;
}

TEST_F(Oid80211, ConfigurationChoosesTheChannelFromTheFrequency) {
    struct Case {
        ULONG khz;
        ULONG channel;
        ULONG band;
    };
    for (const Case c : {Case{2437000, 6, 3}, Case{2484000, 14, 3}, Case{2412000, 1, 3}, Case{5180000, 36, 2},
                         Case{4920000, 184, 2}, Case{5745000, 149, 2}}) {
        SCOPED_TRACE(c.khz);
        a->MgmtRequestFlags = 0;
        EXPECT_EQ(set(OID_802_11_CONFIGURATION, ConfigRecord(32, 200, 7, c.khz)).Status, NDIS_STATUS_SUCCESS);
        EXPECT_EQ(a->IBSSChannelNumber, c.channel);
        EXPECT_EQ(a->IBSSNetworkType, c.band);
        EXPECT_EQ(a->RequestedChannel, c.channel);
        // Before a join the timing is requested for the retune; the live
        // fields keep what the device is programmed with.
        EXPECT_EQ(a->RequestedBeaconInterval, 200);
        EXPECT_EQ(a->RequestedAtimWindow, 7);
        EXPECT_EQ(a->RequestedTimingPending, 1);
        EXPECT_EQ(a->BeaconInterval, 100);
        EXPECT_EQ(a->AtimWindow, 0);
        EXPECT_EQ(a->MgmtRequestFlags, RQ_RETUNE);
        std::vector<UCHAR> data;
        ASSERT_EQ(query(OID_802_11_CONFIGURATION, 32, &data).Done, 32u);
        EXPECT_EQ(Le32(data, 0), 32u);
        EXPECT_EQ(Le32(data, 4), 100u);
        EXPECT_EQ(Le32(data, 8), 0u);
        EXPECT_EQ(Le32(data, 12), c.khz);
    }
    // A joined network's channel is the one answered.
    a->RequestedChannel = 11;
    a->RequestedBand = 3;
    std::vector<UCHAR> joined;
    ASSERT_EQ(query(OID_802_11_CONFIGURATION, 32, &joined).Done, 32u);
    EXPECT_EQ(Le32(joined, 12), 2462000u);
    // Without a channel the frequency field is left as the caller gave it.
    a->RequestedChannel = 0;
    std::vector<UCHAR> buffer(32, 0x5A);
    query(OID_802_11_CONFIGURATION, buffer);
    EXPECT_EQ(Le32(buffer, 12), 0x5A5A5A5Au);
}

// In the certification modes, while the station waits to follow its
// network to a new channel, the set is refused and changes nothing; outside
// them, or with no channel switch awaited, it goes ahead.
TEST_F(Oid80211, ConfigurationRefusedWhileFollowingTheNetworkToANewChannel) {
    struct Case {
        UCHAR dtSystem, whql, csaWait, connected;
        NDIS_STATUS status;
    };
    const Case cases[] = {
        {1, 0, 1, 0, NDIS_STATUS_NOT_ACCEPTED}, {0, 1, 1, 0, NDIS_STATUS_NOT_ACCEPTED},
        {1, 1, 3, 1, NDIS_STATUS_NOT_ACCEPTED}, {0, 0, 1, 0, NDIS_STATUS_SUCCESS},
        {1, 0, 0, 0, NDIS_STATUS_SUCCESS},      {0, 1, 0, 1, NDIS_STATUS_SUCCESS},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "dt " << int(c.dtSystem) << " whql " << int(c.whql) << " csa "
                                          << int(c.csaWait) << " connected " << int(c.connected));
        a->DtSystem = c.dtSystem;
        a->WHQLOn = c.whql;
        a->CsaWaitCount = c.csaWait;
        a->MediaConnected = c.connected;
        a->MgmtRequestFlags = 0;
        a->RequestedChannel = 11;
        const std::vector<UCHAR> before = snapshot();
        EXPECT_EQ(set(OID_802_11_CONFIGURATION, ConfigRecord(32, 300, 9, 2437000)).Status, c.status);
        if (c.status == NDIS_STATUS_NOT_ACCEPTED) {
            EXPECT_TRUE(snapshot() == before);
        } else {
            EXPECT_EQ(a->RequestedChannel, 6);
            EXPECT_NE(a->MgmtRequestFlags, 0u);
        }
    }
}

TEST_F(Oid80211, ConfigurationOfAJoinedNetworkPostsTheChannelChange) {
    a->MediaConnected = 1;
    EXPECT_EQ(set(OID_802_11_CONFIGURATION, ConfigRecord(28, 100, 0, 2437000)).Status, NDIS_STATUS_INVALID_LENGTH);
    EXPECT_EQ(set(OID_802_11_CONFIGURATION, ConfigRecord(32, 100, 0, 2437000)).Status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(a->MgmtRequestFlags, RQ_SET_CHANNEL);
    a->MgmtRequestFlags = 0;
    a->OperatingMode = kModeSoftAp;
    set(OID_802_11_CONFIGURATION, ConfigRecord(32, 100, 0, 2462000));
    EXPECT_EQ(a->MgmtRequestFlags, RQ_AP_SET_CHANNEL);
    EXPECT_EQ(a->RequestedChannel, 11);
}

TEST_F(Oid80211, PowerModeSetsPowerSaveAndReassociates) {
    EXPECT_EQ(setWord(OID_802_11_POWER_MODE, 3).Status, NDIS_STATUS_INVALID_DATA);
    EXPECT_EQ(a->MgmtRequestFlags, 0u);
    EXPECT_EQ(setWord(OID_802_11_POWER_MODE, 1).Status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(a->PowerSaveActive, 1);
    EXPECT_EQ(a->AtimWindow, 5);
    EXPECT_EQ(a->MgmtRequestFlags, RQ_DISCONNECT | RQ_CONNECT);
    a->Radio = 1;  // keeps the radio-on step away from the absent device
    EXPECT_EQ(setWord(OID_802_11_POWER_MODE, 0).Status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(a->PowerSaveActive, 0);
    EXPECT_EQ(a->AtimWindow, 0);
    // In certification mode there is no reassociation.
    a->WHQLOn = 1;
    a->MgmtRequestFlags = 0;
    setWord(OID_802_11_POWER_MODE, 2);
    EXPECT_EQ(a->MgmtRequestFlags, 0u);
}

TEST_F(Oid80211, RssiAnswersTheSignalInDbm) {
    EXPECT_EQ(static_cast<LONG>(queryWord(OID_802_11_RSSI)), -200);
    a->MediaConnected = 1;
    struct Case {
        UCHAR average;
        UCHAR current;
        LONG dbm;
    };
    for (const Case c : {Case{60, 65, -40}, Case{95, 95, -10}, Case{40, 70, -30}, Case{0, 5, -100}}) {
        a->AvgSignal = c.average;
        a->RxSignal = c.current;
        EXPECT_EQ(static_cast<LONG>(queryWord(OID_802_11_RSSI)), c.dbm) << int(c.average) << " " << int(c.current);
    }
}

TEST_F(Oid80211, DesiredRatesKeepTheRecognisedRates) {
    const Result r = set(OID_802_11_DESIRED_RATES, {0x82, 0x04, 0x07, 0x6C});
    EXPECT_EQ(r.Status, NDIS_STATUS_SUCCESS);
    ASSERT_EQ(a->AllowedRateCount, 3u);
    EXPECT_EQ(a->AllowedRateList[0], 0);
    EXPECT_EQ(a->AllowedRateList[1], 1);
    EXPECT_EQ(a->AllowedRateList[2], 11);
    std::vector<UCHAR> data;
    EXPECT_EQ(query(OID_802_11_DESIRED_RATES, 16, &data).Done, 3u);
    EXPECT_EQ(data[0], 2);
    EXPECT_EQ(data[1], 4);
    EXPECT_EQ(data[2], 108);
}

// Where 802.11b networks are hidden, a single desired rate is the rate the
// transmit path uses for the access point's data frames, whatever the
// peer's rates; a longer list gives the choice back to the peer's rates.
TEST_F(Oid80211, OneDesiredRateFixesTheTransmitRate) {
    const UCHAR bssid[6] = {0x02, 0xBB, 0, 0, 0, 0x01};
    const UCHAR own[6] = {0x02, 0xAA, 0, 0, 0, 0x02};
    std::memcpy(a->CurrentBssid, bssid, 6);
    std::memcpy(a->PermanentAddress, own, 6);
    a->SupportedRatesElement = {1, 8, {0x82, 0x84, 0x8B, 0x96, 0x0C, 0x18, 0x60, 0x6C}};
    a->BandMode = 3;
    a->CurrentChannel = 6;
    a->MaxRateIndex = 11;
    a->TxRateIndex = 11;
    a->TxRateCap = 11;
    a->RtsThresholdInUse = 2347;
    a->FragmentThresholdInUse = 2346;
    a->PreambleMode = 1;
    a->NotRpt11bAPIfUse11gRate = 1;
    // The device header's rate code of a data frame to the access point.
    auto dataRateCode = [&] {
        std::vector<UCHAR> ethernet(14, 0);
        std::memcpy(ethernet.data(), bssid, 6);
        std::memcpy(ethernet.data() + 6, own, 6);
        UCHAR header[kTxDeviceHeaderArea] = {};
        TxDescriptor d{};
        d.DeviceHeader = header;
        KIRQL irql;
        KeAcquireSpinLock(&a->AdapterLock, &irql);
        Tx_BuildDeviceTxHeader(a, &d, ethernet.data(), 0x08, 0, 100, 0, 0, FALSE, 0);
        KeReleaseSpinLock(&a->AdapterLock, irql);
        return header[0];
    };
    struct Case {
        std::vector<UCHAR> rates;
        UCHAR code;       // OFDM code with the OFDM bit
        UCHAR dataRate;   // DataRateIndex afterwards
    };
    const Case cases[] = {
        {{0x0C}, 0x1B, 4},        // 6 Mb/s alone
        {{0x6C, 0x60}, 0x1C, 11}, // the peer's top rate of the two
        {{0x30}, 0x19, 8},        // 24 Mb/s alone, though the peer lacks it
        {{0x16, 0x0C}, 0x03, 3},  // 11 and 6 Mb/s: the faster of the two, 11 Mb/s
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "rates " << c.rates.size() << " first 0x" << std::hex << int(c.rates[0]));
        ASSERT_EQ(set(OID_802_11_DESIRED_RATES, c.rates).Status, NDIS_STATUS_SUCCESS);
        EXPECT_EQ(a->FixedTxRate != 0, c.rates.size() == 1);
        EXPECT_EQ(dataRateCode(), c.code);
        EXPECT_EQ(a->DataRateIndex, c.dataRate);
    }
    // With the flag clear again the automatic index is back where no peer
    // decides.
    EXPECT_EQ(a->TxRateIndex, 11);
}

TEST_F(Oid80211, SupportedRatesAnswerBothRateSets) {
    a->SupportedRatesElement = {1, 4, {0x82, 0x84, 0x8B, 0x96}};
    a->ExtendedRatesElement = {50, 2, {0x0C, 0x12}};
    a->DefaultSupportedRates = a->SupportedRatesElement;
    a->DefaultExtendedRates = a->ExtendedRatesElement;
    std::vector<UCHAR> data;
    const Result r = query(OID_802_11_SUPPORTED_RATES, 16, &data);
    EXPECT_EQ(r.Done, 6u);
    EXPECT_EQ(std::vector<UCHAR>(data.begin(), data.begin() + 6),
              (std::vector<UCHAR>{0x82, 0x84, 0x8B, 0x96, 0x0C, 0x12}));
    a->WHQLOn = 1;
    EXPECT_EQ(query(OID_802_11_SUPPORTED_RATES, 16).Done, 2u);
}

// ---- disassociation, scan, statistics ----------------------------------

TEST_F(Oid80211, DisassociateEmptiesTheListsAndDisconnects) {
    a->ScanListCount = 5;
    a->ReportedListCount = 3;
    a->ScanRequestKind = 2;  // the scan that filled them was posted 2 s ago
    EXPECT_EQ(set(OID_802_11_DISASSOCIATE, {}).Status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(a->UserDisassociated, 1);
    EXPECT_EQ(a->ScanListCount, 0);
    EXPECT_EQ(a->ReportedListCount, 0);
    EXPECT_EQ(a->MgmtRequestFlags, RQ_DISCONNECT);
    // The next connect's scan is not dropped as a repeat of that one.
    a->MgmtRequestFlags = 0;
    set(OID_802_11_SSID, SsidRecord36("net", 3));
    EXPECT_EQ(a->MgmtRequestFlags & (RQ_LIST_SCAN | RQ_CONNECT), RQ_LIST_SCAN | RQ_CONNECT);
    EXPECT_EQ(query(OID_802_11_DISASSOCIATE, 0).Status, NDIS_STATUS_SUCCESS);
    // Certification mode disconnects only a connected station.
    a->WHQLOn = 1;
    a->MgmtRequestFlags = 0;
    set(OID_802_11_DISASSOCIATE, {});
    EXPECT_EQ(a->MgmtRequestFlags, 0u);
}

TEST_F(Oid80211, ListScanPostsAScanUnlessTheRadioIsOwned) {
    EXPECT_EQ(set(OID_802_11_BSSID_LIST_SCAN, {}).Status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(a->MgmtRequestFlags, RQ_SCAN);
    EXPECT_EQ(a->SurveyLedCountdown, 11u);
    EXPECT_EQ(a->SurveyBlinkFlag, 1);
    for (int variant = 0; variant < 2; ++variant) {
        a->MgmtRequestFlags = 0;
        a->ScanRequestKind = 0;
        a->RadioOwnerMode = variant == 0 ? 1 : 0;
        a->OperatingMode = variant == 0 ? 1 : 3;
        EXPECT_EQ(set(OID_802_11_BSSID_LIST_SCAN, {}).Status, NDIS_STATUS_SUCCESS);
        EXPECT_EQ(a->MgmtRequestFlags, 0u);
    }
    // DtSystem adapters start from an empty list.
    a->DtSystem = 1;
    a->RadioOwnerMode = 0;
    a->ScanListCount = 2;
    a->ScanList[1].Bssid[0] = 7;
    set(OID_802_11_BSSID_LIST_SCAN, {});
    EXPECT_EQ(a->ScanListCount, 0);
    EXPECT_EQ(a->ScanList[1].Bssid[0], 0);
    EXPECT_EQ(a->FirstScanPending, 1);
    EXPECT_EQ(a->MgmtRequestFlags, RQ_SCAN);
}

TEST_F(Oid80211, StatisticsRecord) {
    a->TxNdisTransmitted = 1000;
    a->MicFailureCount = 2;
    a->TxMulticastFrames = 4;
    a->TxBroadcastFrames = 5;
    a->TxFailedCount = 6;
    a->HwStatCounters[1] = 10;  // 0x6A4
    a->HwStatCounters[2] = 11;  // 0x6A8
    a->HwStatCounters[3] = 20;  // 0x6AC
    a->HwStatCounters[5] = 21;  // 0x6BC
    a->HwStatCounters[6] = 30;  // 0x6CC
    a->RateDecreases = 7;
    a->RxUnicastFrames = 50;
    a->RxMulticastFrames = 3;
    a->RxBroadcastFrames = 2;
    a->RxAckFrames = 40;
    a->RxFramesSeen = 77;
    a->RxErrorFrames[3] = 9;
    std::vector<UCHAR> data;
    ASSERT_EQ(query(OID_802_11_STATISTICS, 200, &data).Done, 200u);
    EXPECT_EQ(Le32(data, 0), 200u);
    EXPECT_EQ(Le64(data, 8), 1000u);   // transmitted fragments
    EXPECT_EQ(Le64(data, 16), 9u);     // multicast transmitted
    EXPECT_EQ(Le64(data, 24), 6u);     // failed
    EXPECT_EQ(Le64(data, 32), 30u);    // retries
    EXPECT_EQ(Le64(data, 40), 21u);    // multiple retries
    EXPECT_EQ(Le64(data, 64), 15u);    // ACK failures: 55 received - 40 ACKs
    EXPECT_EQ(Le64(data, 80), 77u);    // received fragments
    EXPECT_EQ(Le64(data, 88), 5u);     // multicast received
    EXPECT_EQ(Le64(data, 96), 21u);    // FCS errors
    EXPECT_EQ(Le64(data, 104), 2u);    // MIC failures
    EXPECT_EQ(Le64(data, 112), 9u);    // ICV errors
    for (std::size_t at = 120; at <= 176; at += 8) EXPECT_EQ(Le64(data, at), 0u);
    EXPECT_EQ(Le64(data, 184), 998u);  // decrypt successes
    EXPECT_EQ(Le64(data, 192), 41u);   // decrypt failures
    // More ACKs than data frames gives no negative ACK failure count.
    a->RxAckFrames = 1000;
    query(OID_802_11_STATISTICS, 200, &data);
    EXPECT_EQ(Le64(data, 64), 0u);
}

TEST_F(Oid80211, QueryOnlyAndUnsupportedOidsAreLeftToTheFrame) {
    for (NDIS_OID oid : {OID_802_11_RSSI, OID_802_11_STATISTICS, OID_802_11_BSSID_LIST, OID_802_11_SUPPORTED_RATES,
                         OID_802_11_NETWORK_TYPES_SUPPORTED, OID_802_11_NUMBER_OF_ANTENNAS,
                         OID_802_11_RX_ANTENNA_SELECTED, OID_802_11_TX_ANTENNA_SELECTED, OID_802_11_ADD_KEY}) {
        EXPECT_FALSE(setWord(oid, 0).Handled) << std::hex << oid;
    }
    for (NDIS_OID oid : {OID_802_11_TEST, OID_802_11_NUMBER_OF_ANTENNAS, OID_802_11_ADD_WEP,
                         OID_802_11_ASSOCIATION_INFORMATION})
        EXPECT_FALSE(query(oid, 4).Handled) << std::hex << oid;
    EXPECT_EQ(set(OID_802_11_TEST, {1, 2}).Status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(set(OID_802_11_MEDIA_STREAM_MODE, {}).Status, NDIS_STATUS_SUCCESS);
}

}  // namespace
