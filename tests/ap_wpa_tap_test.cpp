// End to end through the Linux stack with the adapter as a WPA2 (or WPA)
// access point: vxlab runs an access-point machine whose scenario starts it
// with a passphrase, and a station machine; each is bound to a TAP
// interface, the station's moved into a network namespace of its own.
// `vxctl connect --psk-file` joins the station through the utility's
// runner, the driver's own authenticator on the other side. The kernel's
// ping goes both ways, and a broadcast ping and ARP from the access point's
// side go out under the group key. tshark, given only the passphrase and
// SSID, then decrypts every protected data frame of the capture, unicast
// and group, and finds no data in the clear.
//
// Needs root (the namespaces and the interfaces), ip, ping and tshark. Runs
// on the real clock, as the kernel does.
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

const char* const kApMac = "00:11:22:00:09:01";
const char* const kStaMac = "00:11:22:00:09:02";
const char* const kApIp = "198.18.9.1";
const char* const kStaIp = "198.18.9.2";
const char* const kPassphrase = "the access points own words";

struct ApWpaRun {
    const char* name;
    const char* ssid;
    const char* security;  // the access point's "security"
    const char* wpaFlag;   // "" or "--wpa" for vxctl connect
    const char* cipher;
    const char* taps[2];  // access point, station
};

class ApWpaTap : public ::testing::TestWithParam<ApWpaRun> {};

TEST_P(ApWpaTap, PingBothWaysAndTsharkDecryptsEveryUnicastAndGroupFrameFromThePassphrase) {
    const ApWpaRun& c = GetParam();
    if (::geteuid() != 0) GTEST_SKIP() << "needs root: it makes network namespaces and TAP interfaces";
    for (const char* tool : {"ip", "ping", "tshark"}) ASSERT_TRUE(have(tool)) << tool << " is not installed";
    const fs::path vxlab = binDir() / "vxlab";
    const fs::path vxctl = binDir() / "vxctl";
    ASSERT_TRUE(fs::exists(vxlab) && fs::exists(vxctl)) << "vxlab and vxctl are built beside " << binDir();

    Stage stage("vxapwpa");
    ASSERT_FALSE(stage.dir.empty());
    OtherNetns staNs(stage.netns + "-s");
    const RunFiles files(stage.dir);
    const fs::path &controlDir = files.controlDir, &scenario = files.scenario, &pcap = files.pcap, &log = files.log;
    const fs::path joinLog = stage.dir / "vxctl-connect.log";
    std::ofstream(scenario) << R"({
  "machines": [
    { "name": "ap", "role": "ap", "profile": { "rf_type": 7, "mac": ")" << kApMac << R"(" },
      "ap": { "ssid": ")" << c.ssid << R"(", "channel": 6, "security": ")" << c.security
                            << R"(", "passphrase": ")" << kPassphrase << R"(" }, "tap": ")" << c.taps[0] << R"(" },
    { "name": "sta", "role": "station", "profile": { "rf_type": 7, "mac": ")" << kStaMac << R"(" }, "tap": ")"
                            << c.taps[1] << R"(" } ]
})";

    ASSERT_EQ(run({"ip", "netns", "add", stage.netns}).status, 0) << "ip netns add " << stage.netns;
    stage.netnsMade = true;
    ASSERT_EQ(run({"ip", "netns", "add", staNs.name}).status, 0) << "ip netns add " << staNs.name;
    staNs.made = true;
    stage.lab = spawn(stage.inNetns({vxlab.string(), "run", scenario.string(), "--pcap", pcap.string(),
                                     "--control-dir", controlDir.string(), "--for", "120"}),
                      log.string());
    ASSERT_GT(stage.lab, 0);
    const std::string apSocket = (controlDir / "ap.sock").string();
    const std::string staSocket = (controlDir / "sta.sock").string();
    ASSERT_TRUE(waitUntil([&] { return fs::exists(apSocket) && fs::exists(staSocket); }, std::chrono::seconds(20)))
        << "no control sockets; vxlab says:\n" << fileText(log);

    // IPv6 stays off so that every frame of the capture is one the test sends.
    ASSERT_TRUE(addressUp(stage, c.taps[0], std::string(kApIp) + "/24"));
    ASSERT_EQ(run(stage.inNetns({"ip", "link", "set", c.taps[1], "netns", staNs.name})).status, 0);
    ASSERT_TRUE(addressUp(staNs, c.taps[1], std::string(kStaIp) + "/24"));

    ASSERT_TRUE(waitUntil([&] { return fileText(log).find("ap ap-start ssid=") != std::string::npos; },
                          std::chrono::seconds(30)))
        << "the access point did not start; vxlab says:\n" << fileText(log);
    // The passphrase from a file, not the command line.
    const fs::path passFile = stage.dir / "passphrase";
    std::ofstream(passFile) << kPassphrase << "\n";
    std::vector<std::string> connect = {vxctl.string(), "--socket", staSocket, "connect", c.ssid, "--psk-file",
                                        passFile.string()};
    if (*c.wpaFlag) connect.push_back(c.wpaFlag);
    const pid_t joiner = spawn(connect, joinLog.string());
    ASSERT_GT(joiner, 0);
    const std::string cipher = c.cipher;
    ASSERT_TRUE(waitUntil([&] { return fileText(joinLog).find("keys installed") != std::string::npos; },
                          std::chrono::seconds(40)))
        << fileText(joinLog) << "vxlab says:\n" << fileText(log);
    EXPECT_NE(fileText(joinLog).find("keys installed pairwise=" + cipher + " group=" + cipher + " index=1"),
              std::string::npos)
        << fileText(joinLog);

    auto ping = [](const Ran& r) {
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_NE(r.out.find("3 packets transmitted, 3 received"), std::string::npos) << r.out;
    };
    ping(run(staNs.in({"ping", "-c", "3", "-W", "2", kApIp})));
    // The access point's side forgets the station's address, so its ARP
    // request goes out as a group frame before its echo requests.
    run(stage.inNetns({"ip", "neigh", "flush", "dev", c.taps[0]}));
    ping(run(stage.inNetns({"ping", "-c", "3", "-W", "2", kStaIp})));
    // A broadcast echo request is a group frame too; the station's kernel
    // does not answer it, so only the frame on the air counts.
    run(stage.inNetns({"ping", "-b", "-c", "2", "-W", "1", "198.18.9.255"}));

    ASSERT_EQ(::kill(stage.lab, SIGTERM), 0);
    EXPECT_EQ(stage.waitLab(std::chrono::seconds(60)), 0) << "vxlab says:\n" << fileText(log);
    int st = 0;
    ::waitpid(joiner, &st, 0);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << fileText(joinLog);
    EXPECT_NE(fileText(log).find("ap sta-join mac=" + std::string(kStaMac)), std::string::npos) << fileText(log);

    const std::string options = wpaPwdOptions(kPassphrase, c.ssid);
    auto frames = [&](const std::string& filter, const std::string& fields = "") {
        return air::testing::tshark(pcap.string(),
                                    options + "-Y '" + filter + "'" + (fields.empty() ? "" : " -T fields " + fields));
    };
    const std::string protectedData = "wlan.fc.protected == 1 && wlan.fc.type == 2";
    EXPECT_GE(frames(protectedData + " && wlan.fc.ds == 1 && icmp.type == 8").size(), 3u) << "echo requests in";
    EXPECT_GE(frames(protectedData + " && wlan.fc.ds == 2 && icmp.type == 8 && wlan.da == " + kStaMac).size(), 3u)
        << "echo requests out";
    EXPECT_GE(frames(protectedData + " && wlan.fc.ds == 2 && icmp.type == 0").size(), 3u) << "echo replies out";
    const std::string group = protectedData + " && wlan.fc.ds == 2 && wlan.da == ff:ff:ff:ff:ff:ff";
    EXPECT_GE(frames(group + " && arp.opcode == 1").size(), 1u) << "the access point's ARP request, a group frame";
    EXPECT_GE(frames(group + " && icmp.type == 8").size(), 2u) << "the broadcast echo requests, group frames";
    // A frame that does not decrypt has no LLC header in tshark's view.
    const auto strays = frames(protectedData + " && !llc", "-e frame.number -e wlan.ta -e wlan.ra");
    EXPECT_TRUE(strays.empty()) << "protected data frames that do not decrypt, e.g. " << strays[0];
    const auto clear = frames("wlan.fc.protected == 0 && wlan.fc.type == 2 && llc && !eapol", "-e frame.number");
    EXPECT_TRUE(clear.empty()) << "data in the clear, e.g. " << clear[0];
    EXPECT_TRUE(frames("_ws.malformed").empty());
}

INSTANTIATE_TEST_SUITE_P(Networks, ApWpaTap,
                         ::testing::Values(ApWpaRun{"Wpa2Ccmp", "vx-apwpa2", "wpa2", "", "ccmp", {"vxaw2a", "vxaw2s"}},
                                           ApWpaRun{"WpaTkip", "vx-apwpa1", "wpa", "--wpa", "tkip", {"vxaw1a", "vxaw1s"}}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vx
