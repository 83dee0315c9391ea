// End to end through the Linux stack with the adapter as an access point:
// vxlab runs an access-point machine (open network, started by its scenario)
// and two station machines, each bound to a TAP interface; each station's
// interface moves into a network namespace of its own, the access point's
// stays in the lab's. Both stations join, and the kernel's ping reaches the
// access point's side from each station and one station from the other
// through the access point's relay. `vxctl ap stations` lists both with
// their association ids; tshark finds the access point's beacons and
// nothing malformed.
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
#include <string>
#include <vector>

#include "sim/air/air_test_support.h"
#include "tests/lab_process.h"

namespace vx {
namespace {

namespace fs = std::filesystem;
using namespace proc;

const char* const kSsid = "vx-ap";
const char* const kApMac = "00:11:22:00:08:01";
const char* const kTaps[3] = {"vxapt0", "vxapt1", "vxapt2"};  // access point, station 1, station 2
const char* const kIps[3] = {"198.18.8.1", "198.18.8.2", "198.18.8.3"};

TEST(ApPingTap, TwoStationsReachTheAccessPointsSideAndEachOther) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root: it makes network namespaces and TAP interfaces";
    for (const char* tool : {"ip", "ping", "tshark"}) ASSERT_TRUE(have(tool)) << tool << " is not installed";
    const fs::path vxlab = binDir() / "vxlab";
    const fs::path vxctl = binDir() / "vxctl";
    ASSERT_TRUE(fs::exists(vxlab) && fs::exists(vxctl)) << "vxlab and vxctl are built beside " << binDir();

    Stage stage("vxapping");
    ASSERT_FALSE(stage.dir.empty());
    OtherNetns ns1(stage.netns + "-1"), ns2(stage.netns + "-2");
    const RunFiles files(stage.dir);
    const fs::path &controlDir = files.controlDir, &scenario = files.scenario, &pcap = files.pcap, &log = files.log;
    std::ofstream(scenario) << R"({
  "machines": [
    { "name": "ap", "role": "ap", "profile": { "rf_type": 7, "mac": ")" << kApMac << R"(" },
      "ap": { "ssid": ")" << kSsid << R"(", "channel": 11, "security": "open" }, "tap": ")" << kTaps[0] << R"(" },
    { "name": "sta1", "role": "station", "profile": { "rf_type": 7, "mac": "00:11:22:00:08:02" }, "tap": ")"
                            << kTaps[1] << R"(" },
    { "name": "sta2", "role": "station", "profile": { "rf_type": 7, "mac": "00:11:22:00:08:03" }, "tap": ")"
                            << kTaps[2] << R"(" } ]
})";

    ASSERT_EQ(run({"ip", "netns", "add", stage.netns}).status, 0) << "ip netns add " << stage.netns;
    stage.netnsMade = true;
    for (OtherNetns* ns : {&ns1, &ns2}) {
        ASSERT_EQ(run({"ip", "netns", "add", ns->name}).status, 0) << "ip netns add " << ns->name;
        ns->made = true;
    }
    stage.lab = spawn(stage.inNetns({vxlab.string(), "run", scenario.string(), "--pcap", pcap.string(),
                                     "--control-dir", controlDir.string(), "--for", "120"}),
                      log.string());
    ASSERT_GT(stage.lab, 0);
    const std::string sockets[3] = {(controlDir / "ap.sock").string(), (controlDir / "sta1.sock").string(),
                                    (controlDir / "sta2.sock").string()};
    ASSERT_TRUE(waitUntil([&] { return fs::exists(sockets[0]) && fs::exists(sockets[1]) && fs::exists(sockets[2]); },
                          std::chrono::seconds(20)))
        << "no control sockets; vxlab says:\n" << fileText(log);

    ASSERT_TRUE(addressUp(stage, kTaps[0], std::string(kIps[0]) + "/24"));
    const OtherNetns* spaces[3] = {nullptr, &ns1, &ns2};
    for (int i = 1; i <= 2; ++i) {
        ASSERT_EQ(run(stage.inNetns({"ip", "link", "set", kTaps[i], "netns", spaces[i]->name})).status, 0);
        ASSERT_TRUE(addressUp(*spaces[i], kTaps[i], std::string(kIps[i]) + "/24"));
    }

    // The stations join once the access point has started, as a user would.
    ASSERT_TRUE(waitUntil([&] { return fileText(log).find("ap ap-start ssid=") != std::string::npos; },
                          std::chrono::seconds(30)))
        << "the access point did not start; vxlab says:\n" << fileText(log);
    for (int i = 1; i <= 2; ++i) {
        const std::string errors = (stage.dir / ("connect" + std::to_string(i) + ".err")).string();
        const Ran connect =
            run({vxctl.string(), "--socket", sockets[i], "connect", kSsid, "--wait", "60"}, errors);
        ASSERT_EQ(connect.status, 0) << connect.out << fileText(errors) << "vxlab says:\n" << fileText(log);
        const std::string status = run({vxctl.string(), "--socket", sockets[i], "status"}).out;
        EXPECT_EQ(field(status, "media"), "connected") << status;
        EXPECT_EQ(field(status, "bssid"), kApMac) << status;
    }
    const Ran stations = run({vxctl.string(), "--socket", sockets[0], "ap", "stations"});
    EXPECT_EQ(stations.status, 0) << stations.out;
    EXPECT_NE(stations.out.find("00:11:22:00:08:02 aid=1"), std::string::npos) << stations.out;
    EXPECT_NE(stations.out.find("00:11:22:00:08:03 aid=2"), std::string::npos) << stations.out;

    auto ping = [&](const OtherNetns& from, const char* to) {
        const Ran r = run(from.in({"ping", "-c", "3", "-W", "2", to}));
        EXPECT_EQ(r.status, 0) << "to " << to << ":\n" << r.out;
        EXPECT_NE(r.out.find("3 packets transmitted, 3 received"), std::string::npos) << r.out;
    };
    ping(ns1, kIps[0]);
    ping(ns2, kIps[0]);
    ping(ns1, kIps[2]);
    ping(ns2, kIps[1]);

    ASSERT_EQ(::kill(stage.lab, SIGTERM), 0);
    EXPECT_EQ(stage.waitLab(std::chrono::seconds(60)), 0) << "vxlab says:\n" << fileText(log);
    const std::string text = fileText(log);
    EXPECT_NE(text.find("ap sta-join mac=00:11:22:00:08:02 aid=1"), std::string::npos) << text;
    EXPECT_NE(text.find("ap sta-join mac=00:11:22:00:08:03 aid=2"), std::string::npos) << text;

    const std::string check = "-o wlan.check_checksum:TRUE -o ip.check_checksum:TRUE ";
    auto lines = [&](const std::string& filter) {
        return air::testing::tshark(pcap.string(), check + "-Y '" + filter + "'");
    };
    EXPECT_GE(lines("wlan.fc.type_subtype == 0x08 && wlan.fixed.capabilities.ess == 1 && wlan.bssid == " +
                    std::string(kApMac))
                  .size(),
              20u)
        << "the access point's beacons";
    EXPECT_GE(lines("icmp.type == 0 && wlan.fc.ds == 2").size(), 6u) << "echo replies from the access point";
    EXPECT_EQ(lines("_ws.malformed").size(), 0u);
    EXPECT_EQ(lines("_ws.expert.severity >= error").size(), 0u);
}

}  // namespace
}  // namespace vx
