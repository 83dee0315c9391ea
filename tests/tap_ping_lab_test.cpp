// End to end through the Linux stack: vxlab runs, inside a network
// namespace of its own, a station machine bound to a TAP interface and an
// open scripted access point with an IP host behind it. vxctl joins the
// station to the network over the control socket; the kernel's own ping
// then reaches the IP host through the interface, the driver, the
// simulated adapter and the medium, and back. vxlab is stopped with SIGTERM
// and must exit 0; tshark reads the capture: authentication, association
// and data frames present, nothing malformed, no expert error.
//
// Needs root (the namespace and the interface), ip (iproute2), ping
// (iputils-ping) and tshark. Runs on the real clock, as the kernel does.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "sim/air/air_test_support.h"
#include "tests/lab_process.h"

namespace vx {
namespace {

namespace fs = std::filesystem;

const char* const kSsid = "vx-ping";
const char* const kBssid = "02:00:00:00:0b:01";
const char* const kHostIp = "198.18.0.1";
const char* const kStationIp = "198.18.0.2/24";
const char* const kTap = "vxping0";  // in the test's own namespace

using namespace proc;

TEST(TapPingLab, TheKernelsPingReachesTheHostBehindTheAccessPointThroughTheStation) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root: it makes a network namespace and a TAP interface";
    for (const char* tool : {"ip", "ping", "tshark"}) ASSERT_TRUE(have(tool)) << tool << " is not installed";
    const fs::path vxlab = binDir() / "vxlab";
    const fs::path vxctl = binDir() / "vxctl";
    ASSERT_TRUE(fs::exists(vxlab) && fs::exists(vxctl)) << "vxlab and vxctl are built beside " << binDir();

    Stage stage("vxping");
    ASSERT_FALSE(stage.dir.empty());
    const RunFiles files(stage.dir);
    const fs::path &controlDir = files.controlDir, &scenario = files.scenario, &pcap = files.pcap, &log = files.log;
    std::ofstream(scenario) << R"({
  "machines": [ { "name": "sta", "role": "station", "profile": { "rf_type": 7 }, "tap": ")" << kTap << R"(" } ],
  "peers": [ { "name": "ap1", "kind": "ap", "ssid": ")" << kSsid << R"(", "bssid": ")" << kBssid
                            << R"(", "channel": 11, "security": "open", "ip": "198.18.0.1/24" } ]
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

    ASSERT_TRUE(addressUp(stage, kTap, kStationIp));

    const Ran connect = run({vxctl.string(), "--socket", socket, "connect", kSsid});
    ASSERT_EQ(connect.status, 0) << connect.out;
    std::string status;
    EXPECT_TRUE(waitUntil(
        [&] {
            status = run({vxctl.string(), "--socket", socket, "status"}).out;
            return field(status, "media") == "connected" && field(status, "bssid") == kBssid;
        },
        std::chrono::seconds(30)))
        << "not joined; last status:\n" << status << "vxlab says:\n" << fileText(log);
    EXPECT_EQ(field(status, "channel"), "11") << status;
    EXPECT_EQ(field(status, "mode"), "station") << status;

    const Ran ping = run(stage.inNetns({"ping", "-c", "3", "-W", "2", kHostIp}));
    EXPECT_EQ(ping.status, 0) << ping.out;
    EXPECT_NE(ping.out.find("3 packets transmitted, 3 received"), std::string::npos) << ping.out;

    ASSERT_EQ(::kill(stage.lab, SIGTERM), 0);
    EXPECT_EQ(stage.waitLab(std::chrono::seconds(60)), 0) << "vxlab says:\n" << fileText(log);

    // The capture, by a dissector nobody here wrote.
    const std::string check = "-o wlan.check_checksum:TRUE -o ip.check_checksum:TRUE ";
    auto count = [&](const std::string& filter) {
        return air::testing::tshark(pcap.string(), check + "-Y '" + filter + "'").size();
    };
    EXPECT_GE(count("wlan.fc.type_subtype == 0x0b"), 2u) << "authentication";
    EXPECT_GE(count("wlan.fc.type_subtype == 0x00"), 1u) << "association request";
    EXPECT_GE(count("wlan.fc.type_subtype == 0x01"), 1u) << "association response";
    EXPECT_GE(count("wlan.fc.type == 2 && wlan.fc.ds == 1"), 1u) << "data from the station";
    EXPECT_GE(count("wlan.fc.type == 2 && wlan.fc.ds == 2"), 1u) << "data from the access point";
    EXPECT_GE(count("icmp.type == 0 && ip.src == 198.18.0.1"), 3u) << "echo replies";
    EXPECT_EQ(count("_ws.malformed"), 0u);
    EXPECT_EQ(count("_ws.expert.severity >= error"), 0u);
}

}  // namespace
}  // namespace vx
