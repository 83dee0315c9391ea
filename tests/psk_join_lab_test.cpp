// A station machine joins a scripted WPA2 (CCMP) or WPA (TKIP) access point
// with a passphrase in virtual time: the scenario's connect with a psk runs
// the utility's PSK runner inside the lab, the driver installs the keys it
// hands over, pings reach the access point's host and come back, group
// frames arrive before, during and after a rekey, and tshark given only the
// passphrase and SSID decrypts every protected data frame of the capture.
// A wrong passphrase: no key is installed, the access point deauthenticates
// the station after its retries, and the handshake's outcome is a timeout.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "lab/lab.h"
#include "platform/ndis/ndis_host.h"
#include "sim/air/air_test_support.h"
#include "tests/event_capture.h"
#include "tests/tuning_hook.h"

namespace vx {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr char kSsid[] = "lab-psk";
constexpr char kPassphrase[] = "correct horse battery";
constexpr air::Mac kBssid = {0x02, 0x00, 0x00, 0x00, 0x07, 0x01};
const air::Mac kHost = air::IpHost::macBehind(kBssid);

std::string scenario(bool wpa, const char* psk) {
    return std::string(R"({
      "machines": [ { "name": "sta", "role": "station", "profile": { "mac": "00:11:22:33:44:55" } } ],
      "peers": [ { "name": "ap1", "kind": "ap", "ssid": "lab-psk", "bssid": "02:00:00:00:07:01", "channel": 6,
                   "security": ")") +
           (wpa ? "wpa-psk" : "wpa2-psk") + R"(", "passphrase": "correct horse battery", "ip": "198.18.0.1/24" } ],
      "events": [ { "at": 0.5, "target": "sta", "do": "connect", "ssid": "lab-psk", "psk": ")" +
           psk + "\"" + (wpa ? R"(, "wpa": true)" : "") + R"( } ]
    })";
}

struct PskLab {
    test::EventCapture events;
    std::string pcap;
    std::unique_ptr<lab::Lab> lab;
    std::unique_ptr<ndis::TestBinding> binding;
    air::Mac own{};
    bool halted = false;

    PskLab(bool wpa, const char* psk, double seconds, const std::string& name)
        : pcap(air::testing::tempPath("psk-join-" + name + ".pcap")) {
        lab::LabSettings s;
        s.virtualTime = true;
        s.runFor = static_cast<Nanos>(seconds * kNanosPerSecond);
        s.pcapPath = pcap;
        lab = std::make_unique<lab::Lab>(lab::parseScenarioText(scenario(wpa, psk)), s, events.sink());
        lab->boot();
        lab->runUntilEnd();
        lab::MachineRuntime& m = lab->machine(0);
        if (!m.machine || !test::adapterOf(*m.machine)) return;
        std::copy_n(test::adapterOf(*m.machine)->PermanentAddress, 6, own.begin());
        binding = std::make_unique<ndis::TestBinding>(ndis::MiniportHost::of(*m.machine));
    }
    ~PskLab() {
        halt();
        if (!::testing::Test::HasFailure()) std::remove(pcap.c_str());
    }
    void halt() {
        if (halted) return;
        halted = true;
        binding.reset();
        EXPECT_EQ(lab->halt(), 0);
    }
    air::ScriptedAp& ap() { return *lab->peer(0).ap; }
    void sleep(Nanos t) { lab->clock().sleepFor(t); }
    bool saw(const std::string& line) {
        const auto lines = events.snapshot();
        return std::any_of(lines.begin(), lines.end(),
                           [&](const std::string& l) { return l.find(line) != std::string::npos; });
    }
    // An ICMP echo request from the station to the access point's host.
    void ping(std::uint16_t seq) {
        Bytes frame;
        frame.reserve(128);
        frame.insert(frame.end(), kHost.begin(), kHost.end());
        frame.insert(frame.end(), own.begin(), own.end());
        frame.insert(frame.end(), {0x08, 0x00});
        const Bytes ip = air::testing::echoRequest(seq, Bytes(32, 0x5A));
        frame.insert(frame.end(), ip.begin(), ip.end());
        test::onMachineThread(*lab->machine(0).machine, [&](AdapterContext*) { binding->send(frame); });
        sleep(50 * kNanosPerMilli);
    }
    void broadcast(std::uint8_t mark) {
        air::EthernetFrame f;
        f.destination = air::kBroadcast;
        f.source = kHost;
        f.etherType = air::kEtherTypeIpv4;
        f.payload = air::testing::echoRequest(mark, Bytes(8, mark));
        ap().sendFromWire(f);
        sleep(50 * kNanosPerMilli);
    }
    // The ICMP sequence numbers of the echo replies (unicast) or of the
    // group frames indicated to the station's binding.
    std::vector<int> indicated(bool group) const {
        std::vector<int> seqs;
        for (const auto& r : binding->received())
            if (r.bytes.size() > 14 + 20 + 8 && (r.bytes[0] == 0xFF) == group && r.bytes[12] == 0x08 &&
                r.bytes[13] == 0x00 && r.bytes[14 + 20] == (group ? 8 : 0))
                seqs.push_back(r.bytes[14 + 26] << 8 | r.bytes[14 + 27]);
        return seqs;
    }
    bool groupArrived(int mark) const {
        const std::vector<int> g = indicated(true);
        return std::find(g.begin(), g.end(), mark) != g.end();
    }
};

struct JoinCase {
    const char* name;
    bool wpa;
    const char* cipher;
};

class PskJoinLab : public ::testing::TestWithParam<JoinCase> {};

TEST_P(PskJoinLab, JoinsPingsThroughARekeyAndTsharkDecryptsEveryDataFrame) {
    const JoinCase& k = GetParam();
    std::string pcap;
    {
        PskLab r(k.wpa, kPassphrase, 3.0, k.name);
        ASSERT_NE(r.binding, nullptr) << "the adapter did not come up";
        pcap = r.pcap;
        const std::string cipher = std::string(" cipher=") + k.cipher;
        ASSERT_TRUE(r.saw("sta keys result=ok key=pairwise index=0" + cipher));
        ASSERT_TRUE(r.saw("sta keys result=ok key=group index=1" + cipher));
        EXPECT_EQ(r.ap().handshakeStep(r.own), air::ApHandshakeStep::Done);

        r.ping(1);
        r.ping(2);
        r.broadcast(0x11);
        EXPECT_EQ(r.indicated(false), (std::vector<int>{1, 2}));
        EXPECT_TRUE(r.groupArrived(0x11));

        // The rekey while data flows: the group frame sent while the group
        // handshake runs goes under key id 1, which the station still has,
        // and the access point moves to key id 2 once the station has that
        // one (the key ids are checked in the capture below). That frame
        // contends for the air with the station's group message 2 and,
        // unacknowledged, may be lost to a collision; the frames before and
        // after the rekey must arrive.
        r.ap().rekey();
        r.broadcast(0x22);
        r.ping(3);
        for (int i = 0; i < 40 && r.ap().groupKeyId() != 2; ++i) r.sleep(50 * kNanosPerMilli);
        EXPECT_EQ(r.ap().groupKeyId(), 2);
        EXPECT_TRUE(r.saw("sta keys result=ok key=group index=2" + cipher));
        r.broadcast(0x33);
        r.ping(4);
        EXPECT_EQ(r.indicated(false), (std::vector<int>{1, 2, 3, 4}));
        EXPECT_TRUE(r.groupArrived(0x33));
        const air::ApRxDrops d = r.ap().rxDrops();
        EXPECT_EQ(d.integrity + d.noKey + d.malformed + d.michael + d.replay + d.unprotected, 0u);
        EXPECT_FALSE(r.saw("keys result=timeout"));
        r.halt();
        if (!air::testing::haveTshark()) GTEST_SKIP() << "tshark is not installed";
        const std::string options = std::string("-o wlan.enable_decryption:TRUE -o 'uat:80211_keys:\"wpa-pwd\",\"") +
                                    kPassphrase + ":" + kSsid + "\"' ";
        const auto all = air::testing::tshark(
            pcap, options + "-Y 'wlan.fc.type == 2 && wlan.fc.protected == 1' -T fields -e frame.number");
        const auto decrypted = air::testing::tshark(
            pcap, options + "-Y 'wlan.fc.type == 2 && wlan.fc.protected == 1 && (icmp || eapol)' -T fields "
                            "-e frame.number");
        // Four requests, four replies, three group frames, the rekey's two
        // messages (and WPA's first group key messages).
        EXPECT_GE(all.size(), 13u);
        EXPECT_EQ(decrypted, all);
        const auto groupKeyIds = air::testing::tshark(
            pcap, options + "-Y 'wlan.fc.type == 2 && wlan.da == ff:ff:ff:ff:ff:ff && icmp' -T fields -e icmp.seq "
                            "-e wlan.wep.key");
        EXPECT_EQ(groupKeyIds, (std::vector<std::string>{"17\t1", "34\t1", "51\t2"}));
    }
}

INSTANTIATE_TEST_SUITE_P(Networks, PskJoinLab,
                         ::testing::Values(JoinCase{"wpa2", false, "ccmp"}, JoinCase{"wpa", true, "tkip"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PskJoinLabBadPeer, AWrongPassphraseInstallsNoKeyAndTheAccessPointDeauthenticatesAfterItsRetries) {
    PskLab r(false, "not the passphrase", 12.0, "wrong");
    ASSERT_NE(r.binding, nullptr);
    EXPECT_TRUE(r.saw("sta link up bssid=02:00:00:00:07:01"));
    EXPECT_TRUE(r.saw("sta keys result=timeout"));
    EXPECT_TRUE(r.saw("sta link down reason=deauth code=15"));
    EXPECT_FALSE(r.saw("keys result=ok"));
    EXPECT_GE(r.ap().handshakeDrops().mic, 4u) << "every message 2 failed its MIC";
}

// 31 station machines run their runners at once against one scripted WPA2
// access point: every one installs its pairwise key and both group keys,
// the access point sends under the new key only after all of them have it.
TEST(PskJoinLabMany, ThirtyOneStationsJoinAndRekeyInOneVirtualTimeRun) {
    constexpr int kStations = 31;
    nlohmann::json doc = nlohmann::json::parse(scenario(false, kPassphrase));
    doc["machines"] = nlohmann::json::array();
    doc["events"] = nlohmann::json::array();
    for (int i = 1; i <= kStations; ++i) {
        char mac[18];
        std::snprintf(mac, sizeof mac, "00:11:22:33:44:%02x", i);
        const std::string name = "sta" + std::to_string(i);
        doc["machines"].push_back({{"name", name}, {"role", "station"}, {"profile", {{"mac", mac}}}});
        doc["events"].push_back({{"at", 0.5 + 0.01 * i}, {"target", name}, {"do", "connect"}, {"ssid", kSsid},
                                 {"psk", kPassphrase}});
    }
    doc["events"].push_back({{"at", 8.0}, {"target", "ap1"}, {"do", "rekey"}});
    test::EventCapture events;
    lab::LabSettings settings;
    settings.virtualTime = true;
    settings.runFor = 12 * kNanosPerSecond;
    lab::Lab lab(lab::parseScenarioText(doc.dump()), settings, events.sink());
    const auto wallStart = std::chrono::steady_clock::now();
    lab.boot();
    lab.runUntilEnd();
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
    EXPECT_EQ(lab.peer(0).ap->groupKeyId(), 2);
    EXPECT_EQ(lab.halt(), 0);

    const std::vector<std::string> lines = events.snapshot();
    double lastPairwise = 0;
    for (int i = 1; i <= kStations; ++i) {
        const std::string name = " sta" + std::to_string(i) + " keys result=ok key=";
        auto has = [&](const std::string& rest, double* at = nullptr) {
            for (const std::string& l : lines)
                if (l.find(name + rest) != std::string::npos) {
                    if (at) *at = std::stod(l);
                    return true;
                }
            return false;
        };
        double at = 0;
        EXPECT_TRUE(has("pairwise index=0 cipher=ccmp", &at)) << name;
        lastPairwise = std::max(lastPairwise, at);
        EXPECT_TRUE(has("group index=1 cipher=ccmp")) << name;
        EXPECT_TRUE(has("group index=2 cipher=ccmp")) << name;
    }
    std::printf("31 WPA2 handshakes with a scripted access point: the last pairwise key at %.6f s of virtual time; "
                "the run (12 s virtual) took %.3f s of wall time\n",
                lastPairwise, wall);
}

}  // namespace
}  // namespace vx
