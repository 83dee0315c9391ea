// A station machine joins an access-point machine that runs WPA2-PSK or
// WPA-PSK from a passphrase: the driver's own authenticator on one side,
// `vxctl connect --psk` with the utility's PSK runner and keyagent on the
// other (real time, a client outside the lab). tshark, given only the
// passphrase and SSID, then verifies the handshake's messages.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <sstream>
#include <thread>

#include "lab/lab.h"
#include "tests/running_lab.h"
#include "sim/air/air_test_support.h"
#include "tests/event_capture.h"
#include "tools/ctl/vxctl_commands.h"

namespace vx::lab {
namespace {

std::string scenario(const char* security) {
    return std::string(R"({
  "machines": [ { "name": "hub", "role": "ap",
                  "ap": { "ssid": "home", "channel": 6, "security": ")") +
           security + R"(", "passphrase": "correct horse battery" } },
                { "name": "sta", "role": "station" } ] })";
}

struct Join {
    const char* name;
    const char* security;
    std::vector<std::string> extra;
    const char* cipher;
};

class ApWpaLab : public ::testing::TestWithParam<Join> {};

TEST_P(ApWpaLab, TheStationGetsItsKeysFromTheAccessPointMachine) {
    const Join& j = GetParam();
    RunningLab run(scenario(j.security), "vxlab-apwpa", 60 * kNanosPerSecond,
                   [](LabSettings& s) { s.pcapPath = s.controlDir + "/air.pcap"; });
    ASSERT_TRUE(run.socketUp());
    // The access point starts right after its driver is up.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    std::vector<std::string> args = {"--socket", run.sock, "connect", "home", "--psk", "correct horse battery",
                                     "--for", "8"};
    args.insert(args.end(), j.extra.begin(), j.extra.end());
    std::ostringstream o, e;
    ASSERT_EQ(ctl::run(args, o, e), 0) << o.str() << e.str();
    const std::string out = o.str(), c = j.cipher;
    EXPECT_NE(out.find("keys installed pairwise=" + c + " group=" + c + " index=1\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("lost"), std::string::npos) << out;
    run.stop();
    if (!air::testing::haveTshark()) GTEST_SKIP() << "tshark not installed";
    const std::string keys =
        "-o wlan.enable_decryption:TRUE -o 'uat:80211_keys:\"wpa-pwd\",\"correct horse battery:home\"'";
    const auto eapol = air::testing::tshark(run.dir + "/air.pcap", keys + " -Y eapol -T fields -e wlan.sa");
    EXPECT_GE(eapol.size(), 4u);
}

// In virtual time, a station joins an access point the lab starts about a
// second after boot, well inside the housekeeping thread's 7-s start delay:
// the group key the start stages must reach the hardware then, or the
// authenticator holds back message 1 until the station gives up.
TEST_P(ApWpaLab, AJoinInTheDriversFirstSecondsGetsItsKeysOnTheFirstAssociation) {
    const Join& j = GetParam();
    test::EventCapture events;
    LabSettings s;
    s.virtualTime = true;
    s.runFor = 4 * kNanosPerSecond;
    std::string text = scenario(j.security);
    text.replace(text.rfind('}'), 1,
                 std::string(R"(, "events": [ { "at": 1.0, "target": "sta", "do": "connect", "ssid": "home",
                 "psk": "correct horse battery")") +
                     (j.extra.empty() ? "" : R"(, "wpa": true)") + " } ] }");
    Lab lab(parseScenarioText(text, "test"), s, events.sink());
    lab.boot();
    lab.runUntilEnd();
    const auto lines = events.snapshot();
    const auto saw = [&](const std::string& part) {
        return std::any_of(lines.begin(), lines.end(),
                           [&](const std::string& l) { return l.find(part) != std::string::npos; });
    };
    const std::string c = std::string(" cipher=") + j.cipher;
    EXPECT_TRUE(saw("sta keys result=ok key=pairwise index=0" + c));
    EXPECT_TRUE(saw("sta keys result=ok key=group index=1" + c));
    EXPECT_FALSE(saw("keys result=timeout"));
    EXPECT_FALSE(saw("sta-leave"));
    EXPECT_EQ(lab.halt(), 0);
}

INSTANTIATE_TEST_SUITE_P(Ciphers, ApWpaLab,
                         ::testing::Values(Join{"wpa2", "wpa2", {}, "ccmp"}, Join{"wpa", "wpa", {"--wpa"}, "tkip"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vx::lab
