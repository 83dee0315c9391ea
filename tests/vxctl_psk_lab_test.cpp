// A station joins scripted WPA2 and WPA access points that run the
// handshakes from their passphrase, with `vxctl connect --psk` running the
// utility's PSK runner and keyagent in the test's process over the
// machine's control socket (real time, as a client outside the lab): the
// key lines it prints, the group key renewed by the access point's rekey,
// and a wrong passphrase ending with exit status 1. tshark, given only the
// passphrase and SSID, then finds the four messages of the handshake and
// the group key handshake in the capture.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <sstream>
#include <thread>

#include "lab/lab.h"
#include "tests/running_lab.h"
#include "sim/air/air_test_support.h"
#include "tools/ctl/vxctl_commands.h"

namespace vx::lab {
namespace {

std::string scenario(const char* security, const char* rekeyAt) {
    std::string s = R"({
  "machines": [ { "name": "sta", "role": "station" } ],
  "peers": [
    { "name": "ap1", "kind": "ap", "ssid": "secure", "bssid": "02:00:00:00:0d:01", "channel": 6, "signal": -40,
      "security": ")" + std::string(security) + R"(", "passphrase": "correct horse battery" } ])";
    if (rekeyAt) s += std::string(R"(, "events": [ { "at": )") + rekeyAt + R"(, "target": "ap1", "do": "rekey" } ])";
    return s + "}";
}

int vxctl(const std::vector<std::string>& args, std::string& out, std::string& err) {
    std::ostringstream o, e;
    const int status = ctl::run(args, o, e);
    out = o.str();
    err = e.str();
    return status;
}

struct Join {
    const char* name;
    const char* security;
    std::vector<std::string> extra;
    const char* cipher;
};

class VxctlPskLab : public ::testing::TestWithParam<Join> {};

TEST_P(VxctlPskLab, KeysInstalledAndRenewedThenTsharkReadsTheHandshakes) {
    const Join& j = GetParam();
    RunningLab run(scenario(j.security, "7"), "vxlab-psk", 60 * kNanosPerSecond,
                   [](LabSettings& s) { s.pcapPath = s.controlDir + "/air.pcap"; });
    ASSERT_TRUE(run.socketUp());
    std::vector<std::string> args = {"--socket", run.sock, "connect", "secure", "--psk", "correct horse battery",
                                     "--for", "10"};
    args.insert(args.end(), j.extra.begin(), j.extra.end());
    std::string out, err;
    ASSERT_EQ(vxctl(args, out, err), 0) << out << err;
    const std::string c = j.cipher;
    EXPECT_NE(out.find("media: connected"), std::string::npos) << out;
    EXPECT_NE(out.find("keys installed pairwise=" + c + " group=" + c + " index=1\n"), std::string::npos) << out;
    EXPECT_NE(out.find("keys rekey group=" + c + " index=2\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("lost"), std::string::npos) << out;
    run.stop();
    if (!air::testing::haveTshark()) GTEST_SKIP() << "tshark not installed";
    // Four 4-way messages and (WPA: two) group handshakes' messages, all
    // with MICs tshark verifies from the passphrase alone.
    const std::string keys = "-o wlan.enable_decryption:TRUE -o 'uat:80211_keys:\"wpa-pwd\",\"correct horse battery:secure\"'";
    const auto eapol = air::testing::tshark(run.dir + "/air.pcap", keys + " -Y eapol -T fields -e wlan.sa");
    EXPECT_GE(eapol.size(), 6u);
}

INSTANTIATE_TEST_SUITE_P(Ciphers, VxctlPskLab,
                         ::testing::Values(Join{"wpa2", "wpa2-psk", {}, "ccmp"},
                                           Join{"wpa", "wpa-psk", {"--wpa"}, "tkip"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(VxctlPskLabErrors, WrongPassphraseEndsWithExit1AndBadPassphrasesAreRefused) {
    RunningLab run(scenario("wpa2-psk", nullptr), "vxlab-psk", 60 * kNanosPerSecond,
                   [](LabSettings& s) { s.pcapPath = s.controlDir + "/air.pcap"; });
    ASSERT_TRUE(run.socketUp());
    std::string out, err;
    EXPECT_EQ(vxctl({"--socket", run.sock, "connect", "secure", "--psk", "not the passphrase", "--for", "30"}, out, err), 1)
        << out << err;
    EXPECT_NE(err.find("the association was lost before any pairwise key was installed"), std::string::npos) << err;
    EXPECT_EQ(out.find("keys installed"), std::string::npos) << out;
    for (const char* bad : {"short", "0123456789012345678901234567890123456789012345678901234567890123", "tab\there!"}) {
        EXPECT_EQ(vxctl({"--socket", run.sock, "connect", "secure", "--psk", bad}, out, err), 2) << bad;
        EXPECT_NE(err.find("a passphrase"), std::string::npos) << err;
    }
}

}  // namespace
}  // namespace vx::lab
