// End to end with link security, one run per cipher: vxlab runs, inside a
// network namespace of its own, a station machine bound to a TAP interface
// and a scripted access point with static keys and an IP host behind it.
// vxctl joins the station as a client would (WEP: shared-key
// authentication with the key given before the SSID; TKIP and CCMP:
// WPA-PSK or WPA2-PSK, then the pairwise and group keys once the link is
// up); the kernel's ping then reaches the IP host through the interface,
// the driver, the simulated adapter and the medium, and back. After the
// lab has stopped, tshark, given the same keys, reads the capture: every
// protected data frame decrypts (to ARP, or to an ICMP echo request or
// reply carrying ping's payload pattern), no data frame with a payload
// goes in the clear, unicast frames use key id 0 (WEP: the network's key
// id), the station's TSC/PN rises frame by frame, and nothing is malformed.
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

const char* const kBssid = "02:00:00:00:0c:01";
const char* const kHostIp = "198.18.0.1";
const char* const kStationIp = "198.18.0.2/24";
const char* const kPattern = "5ca1ab1e";  // ping's payload pattern

using namespace proc;

struct CipherRun {
    const char* name;
    const char* ssid;
    const char* tap;
    const char* security;   // the scenario peer's
    std::string peerKeys;   // the scenario peer's key members
    std::vector<std::string> connectArgs;  // after `connect SSID`
    const char* pairwiseKey;  // key add, once connected (empty: none)
    const char* groupKey;
    int groupKeyId;
    std::string tsharkKeys;  // uat:80211_keys entries
    const char* counterField;  // the IV/TSC/PN field of the station's frames
    bool counterRises;         // TKIP and CCMP: strictly per frame
    int unicastKeyId;
    bool sharedKey;  // authenticated by shared key (the fourth frame with status 0 in the capture)
};

const char* const kWepKey = "0f1e2d3c4b5a69788796a5b4c3";
const char* const kTkipPairwise = "101112131415161718191a1b1c1d1e1f202122232425262728292a2b2c2d2e2f";
const char* const kTkipGroup = "404142434445464748494a4b4c4d4e4f505152535455565758595a5b5c5d5e5f";
const char* const kCcmpPairwise = "606162636465666768696a6b6c6d6e6f";
const char* const kCcmpGroup = "808182838485868788898a8b8c8d8e8f";

std::string uat(const std::string& type, const std::string& hex) {
    return "-o 'uat:80211_keys:\"" + type + "\",\"" + hex + "\"' ";
}

class LinkSecurityTap : public ::testing::TestWithParam<CipherRun> {};

TEST_P(LinkSecurityTap, PingThroughTheStationIsEncryptedAndTsharkDecryptsEveryDataFrame) {
    const CipherRun& c = GetParam();
    if (::geteuid() != 0) GTEST_SKIP() << "needs root: it makes a network namespace and a TAP interface";
    for (const char* tool : {"ip", "ping", "tshark"}) ASSERT_TRUE(have(tool)) << tool << " is not installed";
    const fs::path vxlab = binDir() / "vxlab";
    const fs::path vxctl = binDir() / "vxctl";
    ASSERT_TRUE(fs::exists(vxlab) && fs::exists(vxctl)) << "vxlab and vxctl are built beside " << binDir();

    Stage stage("vxsec");
    ASSERT_FALSE(stage.dir.empty());
    const RunFiles files(stage.dir);
    const fs::path &controlDir = files.controlDir, &scenario = files.scenario, &pcap = files.pcap, &log = files.log;
    std::ofstream(scenario) << R"({
  "machines": [ { "name": "sta", "role": "station", "profile": { "rf_type": 7 }, "tap": ")" << c.tap << R"(" } ],
  "peers": [ { "name": "ap1", "kind": "ap", "ssid": ")" << c.ssid << R"(", "bssid": ")" << kBssid
                            << R"(", "channel": 6, "security": ")" << c.security << R"(", )" << c.peerKeys
                            << R"(, "ip": "198.18.0.1/24" } ]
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

    // No IPv6 chatter: the only traffic is ping's (and the ARP before it).
    ASSERT_TRUE(addressUp(stage, c.tap, kStationIp));

    auto vxctlRun = [&](std::vector<std::string> args) {
        args.insert(args.begin(), {vxctl.string(), "--socket", socket});
        return run(args, (stage.dir / "vxctl.err").string());
    };
    std::vector<std::string> connect = {"connect", c.ssid};
    connect.insert(connect.end(), c.connectArgs.begin(), c.connectArgs.end());
    const Ran joined = vxctlRun(connect);
    ASSERT_EQ(joined.status, 0) << joined.out << fileText(stage.dir / "vxctl.err");
    std::string status;
    ASSERT_TRUE(waitUntil(
        [&] {
            status = vxctlRun({"status"}).out;
            return field(status, "media") == "connected" && field(status, "bssid") == kBssid;
        },
        std::chrono::seconds(30)))
        << "not joined; last status:\n" << status << "vxlab says:\n" << fileText(log);

    if (*c.pairwiseKey) {
        const Ran pairwise = vxctlRun({"key", "add", "--index", "0", "--bssid", kBssid, "--pairwise", c.pairwiseKey});
        ASSERT_EQ(pairwise.status, 0) << pairwise.out << fileText(stage.dir / "vxctl.err");
        const Ran group = vxctlRun({"key", "add", "--index", std::to_string(c.groupKeyId), "--bssid", kBssid, c.groupKey});
        ASSERT_EQ(group.status, 0) << group.out << fileText(stage.dir / "vxctl.err");
    }

    const Ran ping = run(stage.inNetns({"ping", "-c", "3", "-W", "2", "-p", kPattern, kHostIp}));
    EXPECT_EQ(ping.status, 0) << ping.out;
    EXPECT_NE(ping.out.find("3 packets transmitted, 3 received"), std::string::npos) << ping.out;

    ASSERT_EQ(::kill(stage.lab, SIGTERM), 0);
    EXPECT_EQ(stage.waitLab(std::chrono::seconds(60)), 0) << "vxlab says:\n" << fileText(log);

    // The capture, by a dissector nobody here wrote, given the keys.
    const std::string options = "-o wlan.enable_decryption:TRUE " + c.tsharkKeys +
                                "-o wlan.check_checksum:TRUE -o ip.check_checksum:TRUE ";
    auto frames = [&](const std::string& filter, const std::string& fields = "") {
        return air::testing::tshark(pcap.string(), options + "-Y '" + filter + "'" + (fields.empty() ? "" : " -T fields " + fields));
    };
    const std::string protectedData = "wlan.fc.protected == 1 && wlan.fc.type == 2";
    EXPECT_GE(frames(protectedData + " && wlan.fc.ds == 1 && icmp.type == 8").size(), 3u) << "echo requests";
    EXPECT_GE(frames(protectedData + " && wlan.fc.ds == 2 && icmp.type == 0").size(), 3u) << "echo replies";
    // Every protected data frame decrypts, to ARP or to ping's ICMP.
    const auto strays = frames(protectedData + " && !arp && !(icmp.type == 8 || icmp.type == 0)",
                               "-e frame.number -e wlan.ta -e wlan.ra -e data.data");
    EXPECT_TRUE(strays.empty()) << "protected data frames that do not decrypt to ARP or ICMP echo, e.g. " << strays[0];
    // Ping's payload pattern in every echo, both ways.
    const auto echoes = frames(protectedData + " && (icmp.type == 8 || icmp.type == 0)", "-e frame.number -e data.data");
    const std::string pattern = std::string(kPattern) + kPattern + kPattern;
    for (const std::string& e : echoes) EXPECT_NE(e.find(pattern), std::string::npos) << "echo payload: " << e;
    // Nothing with a payload in the clear.
    const auto clear = frames("wlan.fc.protected == 0 && wlan.fc.type == 2 && llc", "-e frame.number -e wlan.ta");
    EXPECT_TRUE(clear.empty()) << "data frames in the clear, e.g. " << clear[0];
    // Unicast frames both ways under the unicast key id.
    const auto keyIds = frames(protectedData + " && !(wlan.ra == ff:ff:ff:ff:ff:ff)", "-e wlan.wep.key");
    for (const std::string& id : keyIds) EXPECT_EQ(id, std::to_string(c.unicastKeyId)) << "unicast key id";
    // The station's counter rises frame by frame (retransmissions repeat it).
    if (c.counterRises) {
        const auto counters = frames(protectedData + " && wlan.fc.ds == 1 && wlan.fc.retry == 0",
                                     std::string("-e ") + c.counterField);
        for (std::size_t i = 1; i < counters.size(); ++i)
            EXPECT_GT(std::stoull(counters[i], nullptr, 16), std::stoull(counters[i - 1], nullptr, 16))
                << "station frame " << i << " counter " << counters[i] << " after " << counters[i - 1];
    }
    if (c.sharedKey) {
        EXPECT_GE(frames("wlan.fixed.auth.alg == 1 && wlan.fixed.auth_seq == 4 && wlan.fixed.status_code == 0").size(),
                  1u)
            << "shared-key authentication";
        EXPECT_GE(frames("wlan.fc.type_subtype == 0x0b && wlan.fc.protected == 1").size(), 1u)
            << "the third shared-key frame, under WEP";
    }
    EXPECT_TRUE(frames("_ws.malformed").empty());
    EXPECT_TRUE(frames("_ws.expert.severity >= error").empty());
}

// tshark takes TKIP's 16-byte temporal key without the Michael keys.
INSTANTIATE_TEST_SUITE_P(
    PerCipher, LinkSecurityTap,
    ::testing::Values(
        CipherRun{"WepSharedKey", "vx-wep", "vxwep0", "wep",
                  R"("wep_key": ")" + std::string(kWepKey) + R"(", "wep_key_id": 0)",
                  {"--auth", "shared", "--cipher", "wep", "--wep", kWepKey}, "", "", 0, uat("wep", kWepKey),
                  "wlan.wep.iv", false, 0, true},
        CipherRun{"TkipWpaPsk", "vx-tkip", "vxtkip0", "wpa-psk",
                  R"("cipher": "tkip", "pairwise_tk": ")" + std::string(kTkipPairwise) + R"(", "group_tk": ")" +
                      kTkipGroup + R"(", "group_key_id": 1)",
                  {"--auth", "wpa-psk", "--cipher", "tkip"}, kTkipPairwise, kTkipGroup, 1,
                  uat("tk", std::string(kTkipPairwise).substr(0, 32)) + uat("tk", std::string(kTkipGroup).substr(0, 32)),
                  "wlan.tkip.extiv", true, 0, false},
        CipherRun{"CcmpWpa2Psk", "vx-ccmp", "vxccmp0", "wpa2-psk",
                  R"("cipher": "ccmp", "pairwise_tk": ")" + std::string(kCcmpPairwise) + R"(", "group_tk": ")" +
                      kCcmpGroup + R"(", "group_key_id": 1)",
                  {"--auth", "wpa2-psk", "--cipher", "ccmp"}, kCcmpPairwise, kCcmpGroup, 1,
                  uat("tk", kCcmpPairwise) + uat("tk", kCcmpGroup), "wlan.ccmp.extiv", true, 0, false}),
    [](const ::testing::TestParamInfo<CipherRun>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vx
