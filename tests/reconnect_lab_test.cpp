// Leaving a network and joining it again, end to end in virtual time.
// - A station asked for an SSID as soon as it is up, then disconnected
//   (OID_802_11_DISASSOCIATE, which empties its scan lists) and asked for
//   the same SSID again 2 s or 10 s later, joins again no slower than the
//   first time: among an open, a WPA2 and a WEP access point (joining the
//   open and the WEP one), and between two open access points of one SSID.
// - A station that was disassociated stays disconnected until the next SSID
//   set: the periodic reconnect does not join for it.
// - A second disassociation and SSID set, sent while the scan or the join
//   of the first runs (as a client applying its settings twice, or its
//   supervisor re-associating, does), ends in a join to that SSID that
//   lasts: the newer scan request is served, not cleared with the scan it
//   cut short, and the connect asked after the disconnect outlives the join
//   that was running.
// - The medium's capture of a boot, a join, a disconnect, a scan while
//   disconnected, a join again, a deauthentication by the access point and
//   the rejoin that follows, read by tshark: the station's
//   deauthentications carry a reason 802.11 defines (never the reserved 0),
//   the station sends nothing to 00:00:00:00:00:00, no class-3 frame (data,
//   null data, PS-Poll) to an access point it is not associated with, and
//   no access point has cause to answer it with reason 6 or 7.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "driver/mac/mgmt_requests.h"
#include "driver/oid/oid_80211_values.h"
#include "lab/lab.h"
#include "platform/ndis/ndis_host.h"
#include "sim/air/air_test_support.h"
#include "sim/air/scripted_ap.h"
#include "tests/scripted_aps.h"
#include "tests/tuning_hook.h"

namespace vx {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes ulong(ULONG v) {
    return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v >> 16),
            static_cast<std::uint8_t>(v >> 24)};
}

double seconds(Nanos t) { return static_cast<double>(t) / kNanosPerSecond; }

// What a client sends to join: infrastructure mode, open authentication,
// the cipher (a WEP key as the transmit key 0 when given), then the SSID.
void askFor(ndis::MiniportHost& host, const std::string& ssid, const Bytes& wepKey = {}) {
    EXPECT_EQ(host.set(OID_802_11_INFRASTRUCTURE_MODE, ulong(1)).status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(host.set(OID_802_11_AUTHENTICATION_MODE, ulong(0)).status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(host.set(OID_802_11_ENCRYPTION_STATUS, ulong(wepKey.empty() ? 1 : 0)).status, NDIS_STATUS_SUCCESS);
    if (!wepKey.empty()) {
        Bytes wep = ulong(static_cast<ULONG>(12 + wepKey.size()));
        for (ULONG v : {0x80000000u, static_cast<ULONG>(wepKey.size())}) {
            const Bytes b = ulong(v);
            wep.insert(wep.end(), b.begin(), b.end());
        }
        wep.insert(wep.end(), wepKey.begin(), wepKey.end());
        EXPECT_EQ(host.set(OID_802_11_ADD_WEP, wep).status, NDIS_STATUS_SUCCESS);
    }
    Bytes record = ulong(static_cast<ULONG>(ssid.size()));
    record.insert(record.end(), ssid.begin(), ssid.end());
    record.resize(36);
    EXPECT_EQ(host.set(OID_802_11_SSID, record).status, NDIS_STATUS_SUCCESS);
}

void disconnect(ndis::MiniportHost& host) {
    EXPECT_EQ(host.set(OID_802_11_DISASSOCIATE, {}).status, NDIS_STATUS_SUCCESS);
}

bool linkedTo(const AdapterContext* a, const UCHAR* bssid) {
    return a->MediaConnected == 1 && std::memcmp(a->CurrentBssid, bssid, 6) == 0;
}

// Sleeps on the lab's clock in 10-ms steps until `done` or `limit` seconds;
// the time it took, in seconds.
template <class Pred>
double timeUntil(lab::Lab& lab, Pred done, double limit) {
    const Nanos start = lab.clock().now();
    while (!done() && lab.clock().now() - start < static_cast<Nanos>(limit * kNanosPerSecond))
        lab.clock().sleepFor(10 * kNanosPerMilli);
    return done() ? seconds(lab.clock().now() - start) : limit;
}


const test::ScriptedAp kTrio[] = {
    {"lab-open", {0x02, 0x6A, 0x00, 0x00, 0x00, 0x01}, 1, test::Sec::Open},
    {"lab-wpa2", {0x02, 0x6A, 0x00, 0x00, 0x00, 0x06}, 6, test::Sec::Wpa2},
    {"lab-wep", {0x02, 0x6A, 0x00, 0x00, 0x00, 0x0B}, 11, test::Sec::Wep},
};
const test::ScriptedAp kPair[] = {
    {"lab-pair", {0x02, 0x6B, 0x00, 0x00, 0x00, 0x03}, 3, test::Sec::Open},
    {"lab-pair", {0x02, 0x6B, 0x00, 0x00, 0x00, 0x09}, 9, test::Sec::Open},
};

// One station among `aps`, booted in virtual time: the lab, the run's
// start, and the station's adapter and NDIS host (null when it did not come
// up).
struct StationLab {
    static lab::LabSettings settings() {
        lab::LabSettings st;
        st.virtualTime = true;
        st.runFor = 100 * kNanosPerMilli;
        return st;
    }
    explicit StationLab(std::span<const test::ScriptedAp> aps)
        : lab(lab::parseScenarioText(test::scriptedApScenario(aps, 7)), settings(), [](std::string_view) {}),
          start(lab.clock().now()) {
        lab.boot();
        lab.runUntilEnd();
        if (!lab.machine(0).machine) return;
        Machine& m = *lab.machine(0).machine;
        a = test::adapterOf(m);
        if (a) host = &ndis::MiniportHost::of(m);
    }
    lab::Lab lab;
    const Nanos start;
    AdapterContext* a = nullptr;
    ndis::MiniportHost* host = nullptr;
};

// ---- a connect after a disconnect ------------------------------------------

struct RejoinCase {
    const char* name;
    std::span<const test::ScriptedAp> aps;
    const char* ssid;
    Bytes wepKey;  // the scenario's WEP key when the network needs one
    int pauseSeconds;  // between the disconnect and the connect
};

class RejoinLab : public ::testing::TestWithParam<RejoinCase> {};

TEST_P(RejoinLab, AConnectAfterADisconnectJoinsAsFastAsTheFirstConnect) {
    const RejoinCase& c = GetParam();
    StationLab s(c.aps);
    ASSERT_NE(s.a, nullptr) << "the adapter did not come up";
    lab::Lab& lab = s.lab;
    AdapterContext* a = s.a;
    ndis::MiniportHost& host = *s.host;
    const Nanos start = s.start;
    auto joined = [&] {
        for (const test::ScriptedAp& ap : c.aps)
            if (std::strcmp(ap.ssid, c.ssid) == 0 && linkedTo(a, ap.bssid.data())) return true;
        return false;
    };

    // The first connect, asked as soon as the station is up: its time
    // counts from the start of the run, the start-up scan included.
    askFor(host, c.ssid, c.wepKey);
    timeUntil(lab, joined, 30);
    ASSERT_TRUE(joined()) << "the first connect did not join";
    const double first = seconds(lab.clock().now() - start);

    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        disconnect(host);
        ASSERT_LT(timeUntil(lab, [&] { return a->MediaConnected == 0 && a->MgmtRequestFlags == 0; }, 5), 5);
        lab.clock().sleepFor(c.pauseSeconds * kNanosPerSecond);
        ASSERT_EQ(a->MediaConnected, 0);
        askFor(host, c.ssid, c.wepKey);
        const double again = timeUntil(lab, joined, 30);
        ASSERT_TRUE(joined()) << "no join after the disconnect";
        EXPECT_LE(again, first + 0.1) << "first connect " << first << " s";
    }
    EXPECT_EQ(lab.halt(), 0);
}

INSTANTIATE_TEST_SUITE_P(Networks, RejoinLab,
                         ::testing::Values(RejoinCase{"TrioOpen", kTrio, "lab-open", {}, 2},
                                           RejoinCase{"TrioWep", kTrio, "lab-wep", {1, 2, 3, 4, 5}, 10},
                                           RejoinCase{"SameSsidPair", kPair, "lab-pair", {}, 2}),
                         [](const ::testing::TestParamInfo<RejoinCase>& i) { return std::string(i.param.name); });

// ---- a user's disconnect stays ----------------------------------------------

// After OID_802_11_DISASSOCIATE the station joins nothing on its own: the
// periodic reconnect waits for the next SSID set, which joins at once.
TEST(DisconnectLab, AStationThatWasDisassociatedStaysDisconnectedUntilTheNextSsidSet) {
    StationLab s(kTrio);
    ASSERT_NE(s.a, nullptr) << "the adapter did not come up";
    lab::Lab& lab = s.lab;
    AdapterContext* a = s.a;
    ndis::MiniportHost& host = *s.host;
    auto joined = [&] { return linkedTo(a, kTrio[0].bssid.data()); };

    askFor(host, "lab-open");
    timeUntil(lab, joined, 30);
    ASSERT_TRUE(joined()) << "the first connect did not join";
    disconnect(host);
    // Long enough for many reconnect checks and their list scans.
    EXPECT_EQ(timeUntil(lab, [&] { return a->MediaConnected != 0; }, 120), 120) << "joined again on its own";
    EXPECT_EQ(a->MediaConnected, 0);
    askFor(host, "lab-open");
    EXPECT_LT(timeUntil(lab, joined, 30), 30) << "the next SSID set did not join";
    EXPECT_EQ(lab.halt(), 0);
}

// ---- a second disassociation and SSID while the first is served ------------

// What the station is doing when the second request goes out.
enum class Moment { Scanning, Joining };

struct SecondRequestCase {
    const char* name;
    const test::ScriptedAp& ap;
    Bytes wepKey;
    Moment moment;
};

constexpr ULONG kStationRequests = RQ_SCAN | RQ_LIST_SCAN | RQ_DISCONNECT | RQ_CONNECT;

bool reached(const AdapterContext* a, Moment moment, const UCHAR* bssid) {
    const ULONG f = a->MgmtRequestFlags;
    switch (moment) {
        // The scan the SSID set asked for has begun (it has taken its
        // request: a start-up scan still under way has not), with the
        // connect behind it.
        case Moment::Scanning:
            return a->ScanBusy && a->Scanning && !a->ScanRequested && (f & RQ_CONNECT);
        // The join has chosen the access point and waits for its answers.
        case Moment::Joining:
            return (f & kStationRequests) == RQ_CONNECT && !a->MediaConnected &&
                   std::memcmp(a->CurrentBssid, bssid, 6) == 0;
    }
    return false;
}

void PrintTo(const SecondRequestCase& c, std::ostream* os) { *os << c.name; }

class SecondRequestLab : public ::testing::TestWithParam<SecondRequestCase> {};

TEST_P(SecondRequestLab, ASecondDisassociateAndSsidWhileTheFirstRunsEndsInAJoin) {
    const SecondRequestCase& c = GetParam();
    const UCHAR* bssid = c.ap.bssid.data();
    StationLab s(kTrio);
    ASSERT_NE(s.a, nullptr) << "the adapter did not come up";
    lab::Lab& lab = s.lab;
    AdapterContext* a = s.a;
    ndis::MiniportHost& host = *s.host;

    disconnect(host);
    askFor(host, c.ap.ssid, c.wepKey);
    // Watched in 100-us steps: the join's exchanges take a few milliseconds.
    const Nanos start = lab.clock().now();
    while (!reached(a, c.moment, bssid) && !linkedTo(a, bssid) && lab.clock().now() - start < 10 * kNanosPerSecond)
        lab.clock().sleepFor(100 * kNanosPerMicro);
    ASSERT_TRUE(reached(a, c.moment, bssid)) << "the first request never reached that moment";
    disconnect(host);
    askFor(host, c.ap.ssid, c.wepKey);

    // Joined, nothing left to serve that would take the link down again.
    auto settled = [&] { return linkedTo(a, bssid) && (a->MgmtRequestFlags & kStationRequests) == 0; };
    EXPECT_LT(timeUntil(lab, settled, 10), 10) << "no join after the second request (requests 0x" << std::hex
                                                << a->MgmtRequestFlags << ")";
    lab.clock().sleepFor(3 * kNanosPerSecond);
    EXPECT_TRUE(linkedTo(a, bssid)) << "the link did not last";
    EXPECT_EQ(lab.halt(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Moments, SecondRequestLab,
    ::testing::Values(SecondRequestCase{"OpenWhileScanning", kTrio[0], {}, Moment::Scanning},
                      SecondRequestCase{"OpenWhileJoining", kTrio[0], {}, Moment::Joining},
                      SecondRequestCase{"WepWhileScanning", kTrio[2], {1, 2, 3, 4, 5}, Moment::Scanning},
                      SecondRequestCase{"WepWhileJoining", kTrio[2], {1, 2, 3, 4, 5}, Moment::Joining}),
    [](const ::testing::TestParamInfo<SecondRequestCase>& i) { return std::string(i.param.name); });

// ---- what the station puts on the air --------------------------------------

constexpr air::Mac kWeak = {0x02, 0x6C, 0x00, 0x00, 0x00, 0x04};
constexpr air::Mac kStrong = {0x02, 0x6C, 0x00, 0x00, 0x00, 0x07};
constexpr char kSsid[] = "lab-air";

air::ApConfig apConfig(const char* name, const air::Mac& bssid, int channel, int signal) {
    return air::testing::openApConfig(name, kSsid, bssid, channel, signal);
}

TEST(RejoinCapture, TheStationSendsNoReservedReasonAndNothingToABssItIsNotAssociatedWith) {
    if (!air::testing::haveTshark()) GTEST_SKIP() << "tshark not installed";
    const std::string pcap = air::testing::tempPath("rejoin-capture.pcap");
    std::string station;
    lab::LabSettings settings;
    settings.virtualTime = true;
    settings.runFor = 100 * kNanosPerMilli;
    settings.pcapPath = pcap;
    {
        const std::string scenario =
            R"({ "machines": [ { "name": "sta", "role": "station", "profile": { "rf_type": 7 } } ] })";
        lab::Lab lab(lab::parseScenarioText(scenario), settings, [](std::string_view) {});
        lab.boot();
        lab.runUntilEnd();
        ASSERT_TRUE(lab.machine(0).machine);
        Machine& m = *lab.machine(0).machine;
        AdapterContext* a = test::adapterOf(m);
        ASSERT_NE(a, nullptr) << "the adapter did not come up";
        ndis::MiniportHost& host = ndis::MiniportHost::of(m);
        station = test::macText(a->PermanentAddress);
        air::ScriptedAp weak(*lab.medium(), apConfig("weak", kWeak, 3, -70), 1);
        air::ScriptedAp strong(*lab.medium(), apConfig("strong", kStrong, 8, -40), 2);
        weak.start();
        strong.start();
        // Boot: the start-up scan, and a while with nothing asked for.
        lab.clock().sleepFor(5 * kNanosPerSecond);
        auto linked = [&] { return linkedTo(a, kStrong.data()) || linkedTo(a, kWeak.data()); };

        askFor(host, kSsid);
        ASSERT_LT(timeUntil(lab, linked, 30), 30) << "no join";
        lab.clock().sleepFor(2 * kNanosPerSecond);

        // Disconnected, the station scans when asked and joins again.
        disconnect(host);
        lab.clock().sleepFor(2 * kNanosPerSecond);
        EXPECT_EQ(host.set(OID_802_11_BSSID_LIST_SCAN, {}).status, NDIS_STATUS_SUCCESS);
        lab.clock().sleepFor(3 * kNanosPerSecond);
        askFor(host, kSsid);
        ASSERT_LT(timeUntil(lab, linked, 30), 30) << "no join after the disconnect";
        lab.clock().sleepFor(2 * kNanosPerSecond);

        // Deauthenticated by its access point, it joins again.
        const air::Mac& current = linkedTo(a, kStrong.data()) ? kStrong : kWeak;
        (&current == &kStrong ? strong : weak).deauthenticate(std::nullopt, 3);
        lab.clock().sleepFor(500 * kNanosPerMilli);
        ASSERT_LT(timeUntil(lab, linked, 30), 30) << "no join after the deauthentication";
        // A while on the link, then a scan while connected: the access
        // point is told the station dozes while it is away.
        lab.clock().sleepFor(5 * kNanosPerSecond);
        EXPECT_EQ(host.set(OID_802_11_BSSID_LIST_SCAN, {}).status, NDIS_STATUS_SUCCESS);
        lab.clock().sleepFor(3 * kNanosPerSecond);
        weak.shutdown();
        strong.shutdown();
        EXPECT_EQ(lab.halt(), 0);
    }

    // Every frame sent by the station or to it, as tshark reads them.
    const std::vector<std::string> frames = air::testing::tshark(
        pcap, "-Y 'wlan.ta == " + station + " || wlan.ra == " + station +
                  "' -T fields -E 'separator=;' -e frame.number -e wlan.fc.type_subtype -e wlan.ta -e wlan.ra "
                  "-e wlan.fixed.reason_code -e wlan.fixed.status_code");
    ASSERT_FALSE(frames.empty()) << "tshark read nothing from " << pcap;

    // tshark prints the numbers in hex ("0x0024"); an empty field is absent.
    auto number = [](const std::string& field) { return field.empty() ? -1 : std::stoi(field, nullptr, 0); };
    const std::string zero = "00:00:00:00:00:00";
    std::map<std::string, bool> associated;  // by access point
    int deauths = 0;
    int classThreeSent = 0;
    for (const std::string& line : frames) {
        std::vector<std::string> f = air::testing::splitFields(line, ';');
        f.resize(6);
        const std::string& n = f[0];
        const int type = number(f[1]);
        const int reason = number(f[4]);
        const bool fromStation = f[2] == station;
        const std::string& peer = fromStation ? f[3] : f[2];
        if (fromStation) {
            EXPECT_NE(f[3], zero) << "frame " << n << " (type " << f[1] << ") sent to " << zero;
            const bool classThree = (type >= 0x20 && type <= 0x2F) || type == 0x1A;
            if (classThree && peer != "ff:ff:ff:ff:ff:ff" && peer != zero) {
                ++classThreeSent;
                EXPECT_TRUE(associated[peer]) << "frame " << n << " (type " << f[1] << ") to " << peer
                                              << ", which the station is not associated with";
            }
        }
        switch (type) {
        case 0x01:  // association response
        case 0x03:  // reassociation response
            if (!fromStation && number(f[5]) == 0) associated[peer] = true;
            break;
        case 0x0A:  // disassociation
        case 0x0C:  // deauthentication
            associated[peer] = false;
            if (fromStation) {
                ++deauths;
                EXPECT_GT(reason, 0) << "frame " << n << ": reason code " << f[4];
            } else {
                EXPECT_NE(reason, 6) << "frame " << n << ": " << peer << " got a class-2 frame it should not have";
                EXPECT_NE(reason, 7) << "frame " << n << ": " << peer << " got a class-3 frame it should not have";
            }
            break;
        default: break;
        }
    }
    // The walk saw the station's frames while associated too.
    EXPECT_GT(classThreeSent, 0) << "no null or data frame while associated";
    EXPECT_GE(deauths, 1) << "the disconnect sent no deauthentication";
    if (!::testing::Test::HasFailure()) std::filesystem::remove(pcap);
}

}  // namespace
}  // namespace vx
