// vxctl's stats and radio verbs against a running lab in real time (its
// control sockets): a station joined to a scripted access point carries an
// ARP exchange, and `vxctl stats` shows the transmit and receive counts it
// made; `stats --clear` zeroes them with --engineering and is refused by
// the lab without it; `radio off` and `radio on` switch the radio.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <thread>

#include "driver/core/adapter_context.h"
#include "lab/lab.h"
#include "tests/running_lab.h"
#include "tests/tuning_hook.h"
#include "tools/client/vx_client.h"
#include "tools/ctl/vxctl_commands.h"

namespace vx::lab {
namespace {

const char* kScenario = R"({
  "machines": [ { "name": "sta", "role": "station" } ],
  "peers": [ { "name": "ap1", "kind": "ap", "ssid": "cafe", "bssid": "02:00:00:00:01:01", "channel": 6,
               "signal": -45, "ip": "198.18.0.1/24" } ]
})";

// Joins what the command wrote to its output and error streams, in that order, so a test can
// search one string for either a counter or a refusal. `out` is replaced on each call, not
// appended to.
int vxctl(const std::vector<std::string>& args, std::string& out) {
    std::ostringstream o, e;
    int status = ctl::run(args, o, e);
    out = o.str() + e.str();
    return status;
}

// `name: value` lines of vxctl's output.
std::map<std::string, unsigned long long> fields(const std::string& out) {
    std::map<std::string, unsigned long long> m;
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) {
        // The split is at the first ": ", and a line without one is skipped. "tx_frames: 12"
        // becomes m["tx_frames"] = 12, with the +2 stepping over the colon and the space.
        const auto colon = line.find(": ");
        if (colon == std::string::npos) continue;
        m[line.substr(0, colon)] = std::strtoull(line.c_str() + colon + 2, nullptr, 10);
    }
    return m;
}

// An ARP request from `own` for 198.18.0.1.
std::vector<std::uint8_t> arpRequest(const UCHAR* own) {
    // 14 bytes of Ethernet header and 28 of ARP make 42. Bytes 32 to 37, the target's hardware
    // address, stay zero because a request does not know it yet.
    std::vector<std::uint8_t> f(42, 0);
    std::fill(f.begin(), f.begin() + 6, 0xFF);
    std::copy(own, own + 6, f.begin() + 6);
    f[12] = 0x08;
    f[13] = 0x06;
    // Hardware type 1 (Ethernet), protocol 0x0800 (IPv4), address lengths 6 and 4, then operation
    // 1, a request.
    const std::uint8_t arp[8] = {0x00, 0x01, 0x08, 0x00, 6, 4, 0x00, 0x01};
    std::copy(arp, arp + 8, f.begin() + 14);
    std::copy(own, own + 6, f.begin() + 22);
    const std::uint8_t sender[4] = {198, 18, 0, 2};
    const std::uint8_t target[4] = {198, 18, 0, 1};
    std::copy(sender, sender + 4, f.begin() + 28);
    std::copy(target, target + 4, f.begin() + 38);
    return f;
}

TEST(VxctlStatsLab, StatsShowTheTrafficAndClearingZeroesThem) {
    RunningLab run(kScenario, "vxlab-stats", 60 * kNanosPerSecond,
                   [](LabSettings& s) { s.engineering = true; });
    ASSERT_TRUE(run.socketUp());
    const std::string& sock = run.sock;
    std::string out;
    ASSERT_EQ(vxctl({"--socket", sock, "connect", "cafe", "--wait", "30"}, out), 0) << out;
    // The lab runs in this process, so the test can read the driver's own adapter: its
    // PermanentAddress becomes the ARP sender, and its Radio field is compared with what the radio
    // verb did.
    AdapterContext* a = test::adapterOf(*run.lab.machine(0).machine);
    ASSERT_NE(a, nullptr);

    // An ARP exchange with the host behind the access point.
    {
        client::Connection c(sock);
        // Subscribing comes before the first send, so that a quick reply is not missed.
        c.subscribePackets(0x0806);
        bool answered = false;
        // Up to five requests are sent. The size check comes before the read of byte 21, the low
        // byte of the ARP operation, where 2 means reply; a missing or different packet leads to
        // another request.
        for (int i = 0; i < 5 && !answered; ++i) {
            c.sendPacket(arpRequest(a->PermanentAddress));
            auto reply = c.nextPacket(2000);
            answered = reply && reply->size() >= 42 && (*reply)[21] == 2;
        }
        ASSERT_TRUE(answered) << "no ARP reply";
    }

    ASSERT_EQ(vxctl({"--socket", sock, "stats"}, out), 0) << out;
    auto s = fields(out);
    for (const char* name : {"tx_frames", "tx_broadcast_frames", "tx_bytes", "rx_frames", "rx_directed_frames",
                             "rx_bytes"})
        EXPECT_GT(s[name], 0u) << name << " in\n" << out;
    // The totals must equal the sum of their directed, multicast and broadcast parts.
    EXPECT_EQ(s["tx_frames"], s["tx_directed_frames"] + s["tx_multicast_frames"] + s["tx_broadcast_frames"]) << out;
    EXPECT_EQ(s["rx_frames"], s["rx_directed_frames"] + s["rx_multicast_frames"] + s["rx_broadcast_frames"]) << out;
    // operator[] above adds a zero entry for a name the output lacks, so a renamed counter makes
    // the map larger than 19 as well as failing its own check.
    EXPECT_EQ(s.size(), 19u) << out;

    ASSERT_EQ(vxctl({"--socket", sock, "stats", "--clear"}, out), 0) << out;
    // `stats --clear` prints the counters too, and what it prints is their state after the
    // clearing. The two checked here are ones the ARP exchange had raised above zero.
    s = fields(out);
    EXPECT_EQ(s["rx_directed_frames"], 0u) << out;
    EXPECT_EQ(s["tx_broadcast_frames"], 0u) << out;
    EXPECT_EQ(vxctl({"--socket", sock, "stats", "--reset"}, out), 2) << out;

    // The radio by OID.
    ASSERT_EQ(vxctl({"--socket", sock, "radio", "off"}, out), 0) << out;
    // Radio holds 1 for off and 0 for on. The OID query below returns the same value as a
    // little-endian word, so 1 reads 01000000.
    EXPECT_EQ(a->Radio, 1u);
    ASSERT_EQ(vxctl({"--socket", sock, "oid", "query", "0xFF300000", "4"}, out), 0) << out;
    EXPECT_NE(out.find("data: 01000000"), std::string::npos) << out;
    ASSERT_EQ(vxctl({"--socket", sock, "radio", "on"}, out), 0) << out;
    EXPECT_EQ(a->Radio, 0u);
    EXPECT_EQ(vxctl({"--socket", sock, "radio", "maybe"}, out), 2) << out;
}

TEST(VxctlStatsLab, ClearingIsRefusedWithoutEngineering) {
    RunningLab run(kScenario, "vxlab-stats", 60 * kNanosPerSecond,
                   [](LabSettings& s) { s.engineering = false; });
    ASSERT_TRUE(run.socketUp());
    std::string out;
    EXPECT_EQ(vxctl({"--socket", run.sock, "stats", "--clear"}, out), 2) << out;
    EXPECT_NE(out.find("refused by the lab"), std::string::npos) << out;
    // Only the clearing needs engineering; reading the counters still succeeds in the same lab.
    EXPECT_EQ(vxctl({"--socket", run.sock, "stats"}, out), 0) << out;
}

}  // namespace
}  // namespace vx::lab
