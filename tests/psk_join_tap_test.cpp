// End to end with a passphrase: vxlab runs, in a network namespace of its
// own, a station machine bound to a TAP interface and a scripted WPA2 (or
// WPA) access point with a passphrase and an IP host behind it; `vxctl
// connect --psk` joins the station and runs its key handshakes in the
// foreground; the kernel's ping reaches the host before and after the
// access point renews its group key. tshark, given only the passphrase and
// the SSID, then decrypts every protected data frame of the capture.
//
// Needs root (the namespace and the interface), ip, ping and tshark. Runs
// on the real clock.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "sim/air/air_test_support.h"
#include "tests/lab_process.h"

namespace vx {
namespace {

namespace fs = std::filesystem;
using namespace proc;

const char* const kBssid = "02:00:00:00:0e:01";
const char* const kHostIp = "198.18.0.1";
const char* const kPattern = "0ddba11";
const char* const kPassphrase = "a tap through the air";

struct PskRun {
    const char* name;
    const char* ssid;
    const char* tap;
    const char* security;
    const char* wpaFlag;  // "" or "--wpa"
    const char* cipher;
};

class PskJoinTap : public ::testing::TestWithParam<PskRun> {};

TEST_P(PskJoinTap, PingBeforeAndAfterARekeyAndTsharkDecryptsFromThePassphrase) {
    const PskRun& c = GetParam();
    if (::geteuid() != 0) GTEST_SKIP() << "needs root: it makes a network namespace and a TAP interface";
    for (const char* tool : {"ip", "ping", "tshark"}) ASSERT_TRUE(have(tool)) << tool << " is not installed";
    const fs::path vxlab = binDir() / "vxlab";
    const fs::path vxctl = binDir() / "vxctl";
    ASSERT_TRUE(fs::exists(vxlab) && fs::exists(vxctl));

    Stage stage("vxpsk");
    ASSERT_FALSE(stage.dir.empty());
    const RunFiles files(stage.dir);
    const fs::path &controlDir = files.controlDir, &scenario = files.scenario, &pcap = files.pcap, &log = files.log;
    const fs::path joinLog = stage.dir / "vxctl-connect.log";
    std::ofstream(scenario) << R"({
  "machines": [ { "name": "sta", "role": "station", "tap": ")" << c.tap << R"(" } ],
  "peers": [ { "name": "ap1", "kind": "ap", "ssid": ")" << c.ssid << R"(", "bssid": ")" << kBssid
                            << R"(", "channel": 6, "security": ")" << c.security << R"(", "passphrase": ")"
                            << kPassphrase << R"(", "ip": "198.18.0.1/24" } ],
  "events": [ { "at": 16, "target": "ap1", "do": "rekey" } ]
})";
    ASSERT_EQ(run({"ip", "netns", "add", stage.netns}).status, 0);
    stage.netnsMade = true;
    stage.lab = spawn(stage.inNetns({vxlab.string(), "run", scenario.string(), "--pcap", pcap.string(),
                                     "--control-dir", controlDir.string(), "--for", "120"}),
                      log.string());
    ASSERT_GT(stage.lab, 0);
    const std::string socket = (controlDir / "sta.sock").string();
    ASSERT_TRUE(waitUntil([&] { return fs::exists(socket); }, std::chrono::seconds(20))) << fileText(log);
    ASSERT_TRUE(addressUp(stage, c.tap, "198.18.0.2/24"));

    // The passphrase from a file, not the command line.
    const fs::path passFile = stage.dir / "passphrase";
    std::ofstream(passFile) << kPassphrase << "\n";
    std::vector<std::string> connect = {vxctl.string(), "--socket", socket, "connect", c.ssid, "--psk-file",
                                        passFile.string()};
    if (*c.wpaFlag) connect.push_back(c.wpaFlag);
    const pid_t joiner = spawn(connect, joinLog.string());
    ASSERT_GT(joiner, 0);
    const std::string cipher = c.cipher;
    ASSERT_TRUE(waitUntil([&] { return fileText(joinLog).find("keys installed") != std::string::npos; },
                          std::chrono::seconds(30)))
        << fileText(joinLog) << fileText(log);
    EXPECT_NE(fileText(joinLog).find("keys installed pairwise=" + cipher + " group=" + cipher + " index=1"),
              std::string::npos)
        << fileText(joinLog);

    auto ping = [&] {
        const Ran p = run(stage.inNetns({"ping", "-c", "3", "-W", "2", "-p", kPattern, kHostIp}));
        EXPECT_NE(p.out.find("3 packets transmitted, 3 received"), std::string::npos) << p.out;
    };
    ping();
    ASSERT_TRUE(waitUntil([&] { return fileText(joinLog).find("keys rekey group=") != std::string::npos; },
                          std::chrono::seconds(40)))
        << fileText(joinLog) << fileText(log);
    EXPECT_NE(fileText(joinLog).find("keys rekey group=" + cipher + " index=2"), std::string::npos) << fileText(joinLog);
    ping();

    ASSERT_EQ(::kill(stage.lab, SIGTERM), 0);
    EXPECT_EQ(stage.waitLab(std::chrono::seconds(60)), 0) << fileText(log);
    int st = 0;
    ::waitpid(joiner, &st, 0);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << fileText(joinLog);

    const std::string options = wpaPwdOptions(kPassphrase, c.ssid);
    auto frames = [&](const std::string& filter, const std::string& fields = "") {
        return air::testing::tshark(pcap.string(),
                                    options + "-Y '" + filter + "'" + (fields.empty() ? "" : " -T fields " + fields));
    };
    const std::string protectedData = "wlan.fc.protected == 1 && wlan.fc.type == 2";
    EXPECT_GE(frames(protectedData + " && wlan.fc.ds == 1 && icmp.type == 8").size(), 6u) << "echo requests";
    EXPECT_GE(frames(protectedData + " && wlan.fc.ds == 2 && icmp.type == 0").size(), 6u) << "echo replies";
    // The group key handshake's EAPOL goes under the pairwise key too.
    const auto strays = frames(protectedData + " && !arp && !eapol && !(icmp.type == 8 || icmp.type == 0)",
                               "-e frame.number -e wlan.ta -e wlan.ra");
    EXPECT_TRUE(strays.empty()) << "protected data frames that do not decrypt, e.g. " << strays[0];
    const auto clear = frames("wlan.fc.protected == 0 && wlan.fc.type == 2 && llc && !eapol", "-e frame.number");
    EXPECT_TRUE(clear.empty()) << "data in the clear, e.g. " << clear[0];
    EXPECT_GE(frames(protectedData + " && eapol").size(), 2u) << "the rekey's group key handshake, decrypted";
    EXPECT_TRUE(frames("_ws.malformed").empty());
}

INSTANTIATE_TEST_SUITE_P(Networks, PskJoinTap,
                         ::testing::Values(PskRun{"Wpa2Ccmp", "vx-psk2", "vxpsk2", "wpa2-psk", "", "ccmp"},
                                           PskRun{"WpaTkip", "vx-psk1", "vxpsk1", "wpa-psk", "--wpa", "tkip"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vx
