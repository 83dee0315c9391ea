// Radar on an ad-hoc network, end to end in virtual time: a dual-band
// machine that may open an IBSS on a radar channel starts one on channel 52
// and runs its own detector. A `radar` event pulses channel 52: the device
// raises its radar interrupt, the driver retires the channel, draws another
// from the allowed 5-GHz list, retunes and rebuilds its beacon there, and
// sets the detector up for the new channel. A second pulse on channel 52
// reaches nobody. The event lines and tshark's reading of the beacons show it.
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "driver/core/adapter_context.h"
#include "lab/lab.h"
#include "sim/air/air_test_support.h"
#include "tests/tuning_hook.h"

namespace vx {
namespace {

constexpr char kScenario[] = R"({
  "machines": [ { "name": "sta", "role": "station", "profile": { "rf_type": 5 },
                  "registry": { "VXIBSSOpenAAllowChannel": 1, "Active Radar Detect": 1 } } ],
  "events": [
    { "at": 2, "target": "sta", "do": "connect", "ssid": "dfs", "adhoc": true, "channel": 52 },
    { "at": 10, "target": "sta", "do": "radar", "channel": 52 },
    { "at": 20, "target": "sta", "do": "radar", "channel": 52 } ] })";

bool radarChannel(int c) { return (c >= 52 && c <= 64) || (c >= 100 && c <= 140); }

// The number after `key=` in an event line; -1 when it has none.
int number(const std::string& line, const std::string& key) {
    const auto at = line.find(" " + key + "=");
    if (at == std::string::npos) return -1;
    return std::atoi(line.c_str() + at + key.size() + 2);
}
double timeOf(const std::string& line) { return std::atof(line.c_str()); }

TEST(RadarLab, AnAdhocNetworkOnARadarChannelMovesOnceAndBeaconsOnTheNewChannel) {
    const std::string pcap = air::testing::tempPath("radar-lab.pcap");
    std::mutex mutex;
    std::vector<std::string> lines;
    lab::LabSettings s;
    s.virtualTime = true;
    s.runFor = 30 * kNanosPerSecond;
    s.pcapPath = pcap;
    auto lab = std::make_unique<lab::Lab>(lab::parseScenarioText(kScenario), s, [&](std::string_view l) {
        std::lock_guard<std::mutex> g(mutex);
        lines.emplace_back(l);
    });
    lab->boot();
    lab->runUntilEnd();
    AdapterContext* a = test::adapterOf(*lab->machine(0).machine);
    ASSERT_NE(a, nullptr);
    // The adapter's state after both pulses, before it halts.
    const ULONG channel = a->CurrentChannel;
    const bool armed = a->RadarChannel != 0;
    const bool radarInterrupt = (a->InterruptMask & 0x1000) != 0;
    std::set<ULONG> allowed;
    for (ULONG i = 0; i < a->ChannelCount5; ++i) allowed.insert(a->ChannelList5[i].Channel);
    EXPECT_EQ(lab->halt(), 0);

    std::vector<std::string> radar, tunedAfter;
    std::string linkUp;
    for (const std::string& l : lines) {
        if (l.find(" sta radar ") != std::string::npos) radar.push_back(l);
        if (l.find(" sta link up ") != std::string::npos && linkUp.empty()) linkUp = l;
        if (l.find(" sta tuned ") != std::string::npos && timeOf(l) > 10.0) tunedAfter.push_back(l);
    }
    EXPECT_EQ(number(linkUp, "channel"), 52) << linkUp;
    ASSERT_EQ(radar.size(), 1u) << "one radar event, for the first pulse only";
    EXPECT_EQ(number(radar[0], "channel"), 52);
    ASSERT_EQ(tunedAfter.size(), 1u) << "one retune, none after the second pulse";
    EXPECT_LT(timeOf(tunedAfter[0]), 11.0);
    EXPECT_NE(tunedAfter[0].find("band=5"), std::string::npos) << tunedAfter[0];
    EXPECT_EQ(number(tunedAfter[0], "channel"), static_cast<int>(channel));
    EXPECT_NE(channel, 52u);
    EXPECT_EQ(allowed.count(52), 0u) << "the radar channel left the allowed list";
    EXPECT_EQ(allowed.count(channel), 1u) << "the new channel is an allowed one";
    EXPECT_EQ(armed, radarChannel(static_cast<int>(channel))) << "detector set up for channel " << channel;
    EXPECT_EQ(radarInterrupt, armed);

    // The beacons, as a dissector nobody here wrote reads them: one BSSID,
    // channel 52 before the pulse and the new channel after it.
    const auto beacons = air::testing::tshark(
        pcap, "-Y 'wlan.fc.type_subtype == 0x08 && wlan.fixed.capabilities.ibss == 1' "
              "-T fields -e frame.time_epoch -e wlan.bssid -e wlan.ds.current_channel");
    std::set<std::string> bssids;
    int before = 0, after = 0, wrong = 0;
    const std::string newChannel = std::to_string(channel);
    for (const std::string& b : beacons) {
        std::vector<std::string> f;
        std::size_t start = 0;
        for (std::size_t tab; (tab = b.find('\t', start)) != std::string::npos; start = tab + 1)
            f.push_back(b.substr(start, tab - start));
        f.push_back(b.substr(start));
        ASSERT_EQ(f.size(), 3u) << b;
        bssids.insert(f[1]);
        if (f[2] == "52") ++before;
        else if (f[2] == newChannel) ++after;
        else ++wrong;
    }
    EXPECT_EQ(bssids.size(), 1u);
    EXPECT_GE(before, 40) << "about ten beacons a second on channel 52";
    EXPECT_GE(after, 150) << "and on the new channel from the first pulse to the end";
    EXPECT_EQ(wrong, 0);
    EXPECT_TRUE(air::testing::tshark(pcap, "-Y '_ws.malformed || _ws.expert.severity >= error'").empty());
    std::remove(pcap.c_str());
}

}  // namespace
}  // namespace vx
