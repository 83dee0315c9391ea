// Joining end to end: a station machine among two open scripted access
// points of one SSID is asked for that SSID through the OID interface. It
// joins the stronger one, on that access point's channel, and the link
// comes up with NDIS_STATUS_MEDIA_CONNECT. When the access point
// deauthenticates it, the station joins again: with fast roaming without
// reporting the link down in between, without it after a disconnect; when the access points stop
// beaconing the link goes down with NDIS_STATUS_MEDIA_DISCONNECT, and once
// they beacon again the station is connected again, each disconnect
// followed by a connect. When the joined access point leaves the air, the
// station roams to the other within seconds.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "driver/oid/oid_80211_values.h"
#include "lab/lab.h"
#include "lab/machine_parts.h"
#include "platform/ndis/ndis_host.h"
#include "sim/air/air_test_support.h"
#include "sim/air/scripted_ap.h"
#include "tests/tuning_hook.h"

namespace vx {
namespace {

constexpr NDIS_STATUS kMediaConnect = 0x4001000B;
constexpr NDIS_STATUS kMediaDisconnect = 0x4001000C;
constexpr char kSsid[] = "lab-join";
constexpr air::Mac kWeak = {0x02, 0x4A, 0x00, 0x00, 0x00, 0x03};
constexpr air::Mac kStrong = {0x02, 0x4A, 0x00, 0x00, 0x00, 0x08};

// One station; the registry text goes into its registry key.
std::string scenario(const std::string& registry) {
    return R"({ "machines": [ { "name": "sta", "role": "station", "profile": { "rf_type": 7 }, "registry": { )" +
           registry + " } } ] }";
}

air::ApConfig apConfig(const char* name, const air::Mac& bssid, int channel, int signal) {
    return air::testing::openApConfig(name, kSsid, bssid, channel, signal);
}

std::vector<std::uint8_t> ulong(ULONG v) {
    return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v >> 16),
            static_cast<std::uint8_t>(v >> 24)};
}

// Connect and disconnect indications in order, from the first connect on
// (the SSID set itself reports the link down first).
std::vector<NDIS_STATUS> linkIndications(ndis::MiniportHost& host) {
    std::vector<NDIS_STATUS> out;
    for (const ndis::StatusEvent& e : host.statusEvents()) {
        if (e.complete || (e.status != kMediaConnect && e.status != kMediaDisconnect)) continue;
        if (out.empty() && e.status != kMediaConnect) continue;
        out.push_back(e.status);
    }
    return out;
}

// The station of a running lab with two open access points of kSsid on
// channels 3 (weak) and 8 (strong), asked for kSsid through the OIDs.
struct JoinLabRig {
    lab::Lab lab;
    AdapterContext* a = nullptr;
    ndis::MiniportHost* host = nullptr;
    std::unique_ptr<air::ScriptedAp> weak;
    std::unique_ptr<air::ScriptedAp> strong;

    static lab::LabSettings settings() {
        lab::LabSettings s;
        s.virtualTime = true;
        s.runFor = 100 * kNanosPerMilli;
        return s;
    }
    explicit JoinLabRig(const std::string& registry)
        : lab(lab::parseScenarioText(scenario(registry)), settings(), [](std::string_view) {}) {
        lab.boot();
        lab.runUntilEnd();
        lab::MachineRuntime& m = lab.machine(0);
        if (!m.machine) return;
        a = test::adapterOf(*m.machine);
        host = &ndis::MiniportHost::of(*m.machine);
        weak = std::make_unique<air::ScriptedAp>(*lab.medium(), apConfig("weak", kWeak, 3, -70), 1);
        strong = std::make_unique<air::ScriptedAp>(*lab.medium(), apConfig("strong", kStrong, 8, -40), 2);
        weak->start();
        strong->start();
    }
    ~JoinLabRig() {
        if (weak) weak->shutdown();
        if (strong) strong->shutdown();
        EXPECT_EQ(lab.halt(), 0);
    }

    void connect() {
        EXPECT_EQ(host->set(OID_802_11_INFRASTRUCTURE_MODE, ulong(1)).status, NDIS_STATUS_SUCCESS);
        EXPECT_EQ(host->set(OID_802_11_AUTHENTICATION_MODE, ulong(0)).status, NDIS_STATUS_SUCCESS);
        EXPECT_EQ(host->set(OID_802_11_ENCRYPTION_STATUS, ulong(1)).status, NDIS_STATUS_SUCCESS);
        std::vector<std::uint8_t> ssid = ulong(static_cast<ULONG>(std::strlen(kSsid)));
        ssid.resize(36);
        std::memcpy(ssid.data() + 4, kSsid, std::strlen(kSsid));
        EXPECT_EQ(host->set(OID_802_11_SSID, ssid).status, NDIS_STATUS_SUCCESS);
    }
    bool connectedTo(const air::Mac& bssid) const {
        return a->MediaConnected == 1 && std::memcmp(a->CurrentBssid, bssid.data(), 6) == 0;
    }
    bool associatedWith(const air::ScriptedAp& ap) const {
        for (const air::ApStation& s : ap.stations())
            if (std::memcmp(s.mac.data(), a->PermanentAddress, 6) == 0 && s.aid != 0) return true;
        return false;
    }
    std::vector<NDIS_STATUS> indications() { return linkIndications(*host); }
    template <class Pred>
    bool waitFor(Pred done, int seconds) {
        for (int i = 0; i < seconds * 10 && !done(); ++i) lab.clock().sleepFor(100 * kNanosPerMilli);
        return done();
    }
};

TEST(JoinLab, JoinsTheStrongerAccessPointAndAfterADeauthenticationJoinsAgain) {
    JoinLabRig r("");
    ASSERT_NE(r.a, nullptr) << "the adapter did not come up";
    ASSERT_EQ(r.a->EnableFastRoaming, 1);
    r.connect();
    ASSERT_TRUE(r.waitFor([&] { return r.connectedTo(kStrong) && !r.indications().empty(); }, 30));
    EXPECT_EQ(r.a->CurrentChannel, 8);
    EXPECT_TRUE(r.associatedWith(*r.strong));
    EXPECT_FALSE(r.associatedWith(*r.weak));
    EXPECT_EQ(r.indications(), (std::vector<NDIS_STATUS>{kMediaConnect}));

    // Deauthenticated: the fast-roaming rejoin reports the link up anew
    // without reporting it down first.
    r.strong->deauthenticate(std::nullopt, 3);
    ASSERT_TRUE(r.waitFor([&] { return r.indications().size() >= 2 && r.a->MediaConnected == 1; }, 30));
    EXPECT_EQ(r.indications(), (std::vector<NDIS_STATUS>{kMediaConnect, kMediaConnect}));
    EXPECT_TRUE(r.connectedTo(kStrong));
    EXPECT_TRUE(r.associatedWith(*r.strong));
}

// With fast roaming, an access point that leaves the air is missed within a
// second; the roam scan that follows hears only the other access point, and
// the station joins it a few seconds (virtual time) after the loss, without
// reporting the link down. The entry of the gone access point, kept in the
// scan list from the join's scan, must not count as heard in the roam scan.
TEST(JoinLab, WhenTheAccessPointLeavesTheAirTheStationRoamsToTheOtherWithinSeconds) {
    JoinLabRig r("");
    ASSERT_NE(r.a, nullptr) << "the adapter did not come up";
    ASSERT_EQ(r.a->EnableFastRoaming, 1);
    r.connect();
    ASSERT_TRUE(r.waitFor([&] { return r.connectedTo(kStrong) && !r.indications().empty(); }, 30));
    r.lab.clock().sleepFor(5 * kNanosPerSecond);
    ASSERT_TRUE(r.connectedTo(kStrong));

    const Nanos off = r.lab.clock().now();
    r.strong->setOnAir(false);
    ASSERT_TRUE(r.waitFor([&] { return r.connectedTo(kWeak); }, 20))
        << "not joined to the other access point 20 s after the loss";
    const Nanos roamed = r.lab.clock().now() - off;
    // Missed after 0.9 s, one roam scan of 1.1 s, the join.
    EXPECT_LT(roamed, 4 * kNanosPerSecond) << "roamed after " << roamed / kNanosPerMilli << " ms";
    EXPECT_EQ(r.a->CurrentChannel, 3);
    EXPECT_TRUE(r.associatedWith(*r.weak));
    EXPECT_EQ(r.indications(), (std::vector<NDIS_STATUS>{kMediaConnect, kMediaConnect}));
}

// Without fast roaming a deauthentication takes the link down, and the
// reconnect that follows is not undone by the access point's reason-7
// answer to the station's frames after it left.
TEST(JoinLab, WithoutFastRoamingADeauthenticationDisconnectsAndTheStationJoinsAgain) {
    JoinLabRig r(R"("EnableFastRoaming": 0)");
    ASSERT_NE(r.a, nullptr) << "the adapter did not come up";
    r.connect();
    ASSERT_TRUE(r.waitFor([&] { return r.connectedTo(kStrong) && !r.indications().empty(); }, 30));
    r.strong->deauthenticate(std::nullopt, 3);
    ASSERT_TRUE(r.waitFor([&] { return r.indications().size() >= 3 && r.a->MediaConnected == 1; }, 40))
        << "indications: " << r.indications().size();
    EXPECT_EQ(r.indications(), (std::vector<NDIS_STATUS>{kMediaConnect, kMediaDisconnect, kMediaConnect}));
    EXPECT_TRUE(r.connectedTo(kStrong));
    EXPECT_TRUE(r.associatedWith(*r.strong));
}

// Without fast roaming, beacon loss takes the link down after three
// check-for-hang periods without a frame of the own network.
TEST(JoinLab, WhenBeaconsStopTheLinkGoesDownAndWhenTheyReturnTheStationIsConnected) {
    JoinLabRig r(R"("EnableFastRoaming": 0)");
    ASSERT_NE(r.a, nullptr) << "the adapter did not come up";
    ASSERT_EQ(r.a->EnableFastRoaming, 0);
    r.connect();
    ASSERT_TRUE(r.waitFor([&] { return r.connectedTo(kStrong) && !r.indications().empty(); }, 30));
    // Beacons keep coming: the link stays up.
    r.lab.clock().sleepFor(10 * kNanosPerSecond);
    EXPECT_EQ(r.indications(), (std::vector<NDIS_STATUS>{kMediaConnect}));

    r.weak->setBeaconing(false);
    r.strong->setBeaconing(false);
    ASSERT_TRUE(r.waitFor([&] { return r.indications().size() >= 2; }, 20));
    EXPECT_EQ(r.indications()[1], kMediaDisconnect);
    r.lab.clock().sleepFor(5 * kNanosPerSecond);
    r.weak->setBeaconing(true);
    r.strong->setBeaconing(true);
    ASSERT_TRUE(r.waitFor([&] { return r.a->MediaConnected == 1 && r.indications().back() == kMediaConnect; }, 30));
    // Connected again, and it stays so while beacons come.
    r.lab.clock().sleepFor(10 * kNanosPerSecond);
    EXPECT_EQ(r.a->MediaConnected, 1);
    const std::vector<NDIS_STATUS> all = r.indications();
    EXPECT_EQ(all.back(), kMediaConnect);
    for (std::size_t i = 0; i < all.size(); ++i)
        EXPECT_EQ(all[i], i % 2 == 0 ? kMediaConnect : kMediaDisconnect) << "indication " << i;
}

}  // namespace
}  // namespace vx
