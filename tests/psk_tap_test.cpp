// End to end from a passphrase alone: vxlab runs, inside a network
// namespace of its own and on the real clock, a station machine bound to a
// TAP interface and a scripted WPA2 access point with a passphrase and an
// IP host behind it; `vxctl connect --psk` joins the station through the
// utility's runner in vxctl's process. The kernel's ping reaches the host
// and comes back while the access point's `rekey` event renews the group
// key; vxctl prints the keys it installed, and tshark, given only the
// passphrase and SSID, decrypts every protected data frame of the capture.
//
// Needs root (the namespace and the interface), ip (iproute2), ping
// (iputils-ping) and tshark.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "sim/air/air_test_support.h"
#include "tests/lab_process.h"

namespace vx {
namespace {

namespace fs = std::filesystem;
using namespace proc;

const char* const kSsid = "vx-psk";
const char* const kPassphrase = "correct horse battery";
const char* const kBssid = "02:00:00:00:0d:01";
const char* const kTap = "vxpskrk0";

TEST(PskTap, PingThroughARekeyAndTsharkDecryptsEveryDataFrameFromThePassphrase) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root: it makes a network namespace and a TAP interface";
    for (const char* tool : {"ip", "ping", "tshark"}) ASSERT_TRUE(have(tool)) << tool << " is not installed";
    const fs::path vxlab = binDir() / "vxlab";
    const fs::path vxctl = binDir() / "vxctl";
    ASSERT_TRUE(fs::exists(vxlab) && fs::exists(vxctl)) << "vxlab and vxctl are built beside " << binDir();

    Stage stage("vxpskrk");
    ASSERT_FALSE(stage.dir.empty());
    const RunFiles files(stage.dir);
    const fs::path &controlDir = files.controlDir, &scenario = files.scenario, &pcap = files.pcap, &log = files.log;
    // The rekey comes while the ping below runs.
    std::ofstream(scenario) << R"({
  "machines": [ { "name": "sta", "role": "station", "profile": { "rf_type": 7 }, "tap": ")" << kTap << R"(" } ],
  "peers": [ { "name": "ap1", "kind": "ap", "ssid": ")" << kSsid << R"(", "bssid": ")" << kBssid
                            << R"(", "channel": 6, "security": "wpa2-psk", "passphrase": ")" << kPassphrase
                            << R"(", "ip": "198.18.0.1/24" } ],
  "events": [ { "at": 9, "target": "ap1", "do": "rekey" } ]
})";

    ASSERT_EQ(run({"ip", "netns", "add", stage.netns}).status, 0) << "ip netns add " << stage.netns;
    stage.netnsMade = true;
    stage.lab = spawn(stage.inNetns({vxlab.string(), "run", scenario.string(), "--pcap", pcap.string(),
                                     "--control-dir", controlDir.string(), "--for", "120"}),
                      log.string());
    ASSERT_GT(stage.lab, 0);
    const std::string socket = (controlDir / "sta.sock").string();
    ASSERT_TRUE(waitUntil([&] { return fs::exists(socket); }, std::chrono::seconds(20)))
        << "no control socket; vxlab says:\n" << fileText(log);
    ASSERT_TRUE(addressUp(stage, kTap, "198.18.0.2/24"));

    // vxctl stays in the foreground while the association lasts.
    const fs::path vxctlOut = stage.dir / "vxctl.out";
    pid_t joiner = spawn({vxctl.string(), "--socket", socket, "connect", kSsid, "--psk", kPassphrase, "--for", "40"},
                         vxctlOut.string());
    ASSERT_GT(joiner, 0);
    ASSERT_TRUE(waitUntil([&] { return fileText(vxctlOut).find("keys installed") != std::string::npos; },
                          std::chrono::seconds(30)))
        << "no keys; vxctl says:\n" << fileText(vxctlOut) << "vxlab says:\n" << fileText(log);

    const Ran ping = run(stage.inNetns({"ping", "-c", "16", "-i", "0.5", "-W", "2", "198.18.0.1"}));
    EXPECT_EQ(ping.status, 0) << ping.out;
    EXPECT_NE(ping.out.find("16 packets transmitted, 16 received"), std::string::npos) << ping.out;

    ASSERT_TRUE(waitUntil([&] { return fileText(vxctlOut).find("keys rekey group=ccmp index=2") != std::string::npos; },
                          std::chrono::seconds(20)))
        << "no rekey; vxctl says:\n" << fileText(vxctlOut) << "vxlab says:\n" << fileText(log);
    EXPECT_NE(fileText(vxctlOut).find("keys installed pairwise=ccmp group=ccmp index=1"), std::string::npos)
        << fileText(vxctlOut);
    ::kill(joiner, SIGTERM);
    ::waitpid(joiner, nullptr, 0);
    ASSERT_EQ(::kill(stage.lab, SIGTERM), 0);
    EXPECT_EQ(stage.waitLab(std::chrono::seconds(60)), 0) << "vxlab says:\n" << fileText(log);
    EXPECT_NE(fileText(log).find("sta keys result=ok key=group index=2 cipher=ccmp"), std::string::npos)
        << fileText(log);

    // The capture, by a dissector nobody here wrote, given the passphrase.
    const std::string options = wpaPwdOptions(kPassphrase, kSsid) + "-o wlan.check_checksum:TRUE ";
    auto frames = [&](const std::string& filter, const std::string& fields = "-e frame.number") {
        return air::testing::tshark(pcap.string(), options + "-Y '" + filter + "' -T fields " + fields);
    };
    const std::string protectedData = "wlan.fc.protected == 1 && wlan.fc.type == 2";
    EXPECT_GE(frames(protectedData + " && icmp.type == 8").size(), 16u) << "echo requests";
    EXPECT_GE(frames(protectedData + " && icmp.type == 0").size(), 16u) << "echo replies";
    const auto strays = frames(protectedData + " && !arp && !icmp && !eapol", "-e frame.number -e wlan.ta -e wlan.ra");
    EXPECT_TRUE(strays.empty()) << "protected data frames that do not decrypt, e.g. " << strays[0];
    EXPECT_GE(frames(protectedData + " && eapol").size(), 2u) << "the rekey's group messages, under the pairwise key";
    const auto clear = frames("wlan.fc.protected == 0 && wlan.fc.type == 2 && llc && !eapol",
                              "-e frame.number -e wlan.ta");
    EXPECT_TRUE(clear.empty()) << "data frames in the clear, e.g. " << clear[0];
    EXPECT_TRUE(frames("_ws.malformed").empty());
}

}  // namespace
}  // namespace vx
