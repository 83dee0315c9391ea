// End to end through the Linux stack with no access point: vxlab runs two
// station machines, each bound to a TAP interface, and the second interface
// is moved into a network namespace of its own. vxctl puts both in ad-hoc
// mode with one SSID: the first starts the network, the second finds its
// beacons and joins it. The kernel's ping from one namespace then reaches
// the other through both drivers, both simulated adapters and the medium.
// tshark reads the capture: beacons of one BSSID with the IBSS capability,
// data frames between the stations, nothing malformed.
//
// Needs root (the namespaces and the interfaces), ip, ping and tshark. Runs
// on the real clock, as the kernel does.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "sim/air/air_test_support.h"
#include "tests/lab_process.h"

namespace vx {
namespace {

namespace fs = std::filesystem;
using namespace proc;

const char* const kSsid = "vx-adhoc";
const char* const kTapA = "vxadh0";  // stays in the lab's namespace
const char* const kTapB = "vxadh1";  // moved into the second namespace
const char* const kIpA = "198.18.7.1";
const char* const kIpB = "198.18.7.2";

TEST(AdhocPingTap, TwoNamespacesPingEachOtherThroughAnAdhocNetworkOfTwoMachines) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root: it makes network namespaces and TAP interfaces";
    for (const char* tool : {"ip", "ping", "tshark"}) ASSERT_TRUE(have(tool)) << tool << " is not installed";
    const fs::path vxlab = binDir() / "vxlab";
    const fs::path vxctl = binDir() / "vxctl";
    ASSERT_TRUE(fs::exists(vxlab) && fs::exists(vxctl)) << "vxlab and vxctl are built beside " << binDir();

    Stage stage("vxadhoc");
    ASSERT_FALSE(stage.dir.empty());
    OtherNetns other(stage.netns + "-b");
    const RunFiles files(stage.dir);
    const fs::path &controlDir = files.controlDir, &scenario = files.scenario, &pcap = files.pcap, &log = files.log;
    std::ofstream(scenario) << R"({
  "machines": [
    { "name": "a", "role": "station", "profile": { "rf_type": 7, "mac": "00:11:22:00:07:01" }, "tap": ")"
                            << kTapA << R"(" },
    { "name": "b", "role": "station", "profile": { "rf_type": 7, "mac": "00:11:22:00:07:02" }, "tap": ")"
                            << kTapB << R"(" } ]
})";

    ASSERT_EQ(run({"ip", "netns", "add", stage.netns}).status, 0) << "ip netns add " << stage.netns;
    stage.netnsMade = true;
    ASSERT_EQ(run({"ip", "netns", "add", other.name}).status, 0) << "ip netns add " << other.name;
    other.made = true;
    stage.lab = spawn(stage.inNetns({vxlab.string(), "run", scenario.string(), "--pcap", pcap.string(),
                                     "--control-dir", controlDir.string(), "--for", "120"}),
                      log.string());
    ASSERT_GT(stage.lab, 0);
    const std::string socketA = (controlDir / "a.sock").string();
    const std::string socketB = (controlDir / "b.sock").string();
    ASSERT_TRUE(waitUntil([&] { return fs::exists(socketA) && fs::exists(socketB); }, std::chrono::seconds(20)))
        << "no control sockets; vxlab says:\n" << fileText(log);

    // The TAP device keeps its file descriptor in the lab when it moves.
    ASSERT_EQ(run(stage.inNetns({"ip", "link", "set", kTapB, "netns", other.name})).status, 0);
    ASSERT_TRUE(addressUp(stage, kTapA, std::string(kIpA) + "/24"));
    ASSERT_TRUE(addressUp(other, kTapB, std::string(kIpB) + "/24"));

    auto linkedBssid = [&](const std::string& socket, std::string& status) {
        return waitUntil(
            [&] {
                status = run({vxctl.string(), "--socket", socket, "status"}).out;
                return field(status, "media") == "connected" && field(status, "mode") == "adhoc";
            },
            std::chrono::seconds(40));
    };
    const Ran startA = run({vxctl.string(), "--socket", socketA, "connect", kSsid, "--adhoc", "--channel", "6"});
    ASSERT_EQ(startA.status, 0) << startA.out;
    std::string statusA;
    ASSERT_TRUE(linkedBssid(socketA, statusA)) << "a did not start; last status:\n"
                                               << statusA << "vxlab says:\n" << fileText(log);
    // The joiner takes the network from its scan list when it is there, and
    // scans only a couple of times itself: let its list hold the first
    // machine's network (heard in a beacon or a probe response) before it
    // connects, so a busy machine's slow answer cannot make it start its own.
    std::string scanB;
    ASSERT_TRUE(waitUntil(
        [&] {
            scanB = run({vxctl.string(), "--socket", socketB, "scan"}).out;
            return scanB.find(kSsid) != std::string::npos;
        },
        std::chrono::seconds(60)))
        << "b never heard the network; last scan:\n" << scanB;
    const Ran joinB = run({vxctl.string(), "--socket", socketB, "connect", kSsid, "--adhoc"});
    ASSERT_EQ(joinB.status, 0) << joinB.out;
    std::string statusB;
    ASSERT_TRUE(linkedBssid(socketB, statusB)) << "b did not join; last status:\n"
                                               << statusB << "vxlab says:\n" << fileText(log);
    EXPECT_EQ(field(statusB, "bssid"), field(statusA, "bssid")) << statusA << statusB;
    EXPECT_EQ(field(statusB, "channel"), "6") << statusB;

    const Ran ping = run(stage.inNetns({"ping", "-c", "3", "-W", "2", kIpB}));
    EXPECT_EQ(ping.status, 0) << ping.out << "vxlab says:\n" << fileText(log);
    EXPECT_NE(ping.out.find("3 packets transmitted, 3 received"), std::string::npos) << ping.out;
    const Ran back = run(other.in({"ping", "-c", "2", "-W", "2", kIpA}));
    EXPECT_EQ(back.status, 0) << back.out;

    ASSERT_EQ(::kill(stage.lab, SIGTERM), 0);
    EXPECT_EQ(stage.waitLab(std::chrono::seconds(60)), 0) << "vxlab says:\n" << fileText(log);

    const std::string check = "-o wlan.check_checksum:TRUE -o ip.check_checksum:TRUE ";
    auto lines = [&](const std::string& filter, const std::string& fields = "") {
        return air::testing::tshark(pcap.string(), check + "-Y '" + filter + "'" + fields);
    };
    const std::string bssid = field(statusA, "bssid").value_or("");
    const auto beacons = lines("wlan.fc.type_subtype == 0x08 && wlan.fixed.capabilities.ibss == 1",
                               " -T fields -e wlan.bssid -e wlan.ssid -e wlan.ds.current_channel");
    ASSERT_GE(beacons.size(), 10u) << "IBSS beacons";
    std::set<std::string> seen(beacons.begin(), beacons.end());
    EXPECT_EQ(seen.size(), 1u) << "one BSSID, SSID and channel in every beacon";
    if (!seen.empty()) {
        const std::string& b = *seen.begin();
        EXPECT_EQ(b.substr(0, b.find('\t')), bssid) << b;
        // tshark prints the SSID field in hex.
        std::string ssidHex;
        for (const char* c = kSsid; *c; ++c) {
            char two[3];
            std::snprintf(two, sizeof two, "%02x", static_cast<unsigned char>(*c));
            ssidHex += two;
        }
        EXPECT_NE(b.find("\t" + ssidHex + "\t6"), std::string::npos) << b;
    }
    EXPECT_GE(lines("icmp.type == 0 && ip.src == " + std::string(kIpB)).size(), 3u) << "echo replies";
    EXPECT_GE(lines("wlan.fc.type == 2 && wlan.fc.ds == 0 && wlan.bssid == " + bssid).size(), 6u)
        << "data frames inside the IBSS";
    EXPECT_EQ(lines("_ws.malformed").size(), 0u);
    EXPECT_EQ(lines("_ws.expert.severity >= error").size(), 0u);
}

}  // namespace
}  // namespace vx
