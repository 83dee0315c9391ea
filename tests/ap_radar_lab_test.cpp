// Radar on the access point, end to end in virtual time: a dual-band
// machine starts its soft access point through the mirror start 0xEEA30001
// on radar channel 52 (the one start that runs the access point on 5 GHz,
// with the SSID and BSSID of the adapter's soft-AP identity), and a
// dual-band station machine of the same lab associates with it. A radar
// pulse on channel 52 trips the access point's detector: the access point
// retires the channel, draws another and announces the switch in its
// beacons, counting down from 20; at the end of the count it retunes and
// beacons on the new channel. The station follows the announcement, keeps
// its link, and packets pass both ways on the new channel. tshark reads
// the beacons.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "driver/core/adapter_context.h"
#include "driver/oid/oid_80211_values.h"
#include "lab/lab.h"
#include "platform/ndis/ndis_host.h"
#include "sim/air/air_test_support.h"
#include "sim/air/pcap_writer.h"
#include "tests/tuning_hook.h"
#include "tools/ctl/ap_records.h"

namespace vx {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr char kSsid[] = "vx-dfs";
constexpr char kApMac[] = "02:56:58:00:0a:01";
constexpr std::uint8_t kAp[6] = {0x02, 0x56, 0x58, 0x00, 0x0A, 0x01};
constexpr int kRadarChannel = 52;
constexpr int kCsaCount = 20;
constexpr std::uint16_t kEtherType = 0x88B5;  // local experimental
constexpr int kPackets = 10;
constexpr double kBeaconSeconds = 0.1024;  // 100 TU

// The access point's SSID is the adapter's soft-AP identity (the registry's
// SoftApSsid): the mirror start does not take the record's SSID.
std::string scenario() {
    return std::string(R"({ "machines": [
  { "name": "ap", "role": "ap", "profile": { "rf_type": 5, "mac": ")") +
           kApMac + R"(" }, "registry": { "SoftApSsid": ")" + kSsid + R"(" } },
  { "name": "sta", "role": "station", "profile": { "rf_type": 5 } } ] })";
}

Bytes ulong(ULONG v) {
    return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v >> 16),
            static_cast<std::uint8_t>(v >> 24)};
}

// An open infrastructure join of kSsid, as a client asks for it.
void connect(ndis::MiniportHost& host) {
    EXPECT_EQ(host.set(OID_802_11_INFRASTRUCTURE_MODE, ulong(1)).status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(host.set(OID_802_11_AUTHENTICATION_MODE, ulong(0)).status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(host.set(OID_802_11_ENCRYPTION_STATUS, ulong(1)).status, NDIS_STATUS_SUCCESS);
    Bytes ssid = ulong(static_cast<ULONG>(std::strlen(kSsid)));
    ssid.insert(ssid.end(), kSsid, kSsid + std::strlen(kSsid));
    ssid.resize(36);
    EXPECT_EQ(host.set(OID_802_11_SSID, ssid).status, NDIS_STATUS_SUCCESS);
}

Bytes packet(const UCHAR* to, const UCHAR* from, std::uint8_t index) {
    Bytes p(14 + 46, index);
    std::memcpy(p.data(), to, 6);
    std::memcpy(p.data() + 6, from, 6);
    p[12] = static_cast<std::uint8_t>(kEtherType >> 8);
    p[13] = static_cast<std::uint8_t>(kEtherType & 0xFF);
    return p;
}

int tagged(const ndis::TestBinding& binding) {
    int n = 0;
    for (const ndis::TestBinding::Received& r : binding.received())
        n += r.bytes.size() >= 14 && r.bytes[12] == (kEtherType >> 8) && r.bytes[13] == (kEtherType & 0xFF);
    return n;
}

double timeOf(const std::string& line) { return std::atof(line.c_str()); }
int number(const std::string& line, const std::string& key) {
    const auto at = line.find(" " + key + "=");
    return at == std::string::npos ? -1 : std::atoi(line.c_str() + at + key.size() + 2);
}

TEST(ApRadarLab, TheAccessPointAnnouncesTheSwitchCountingDownThenRetunesAndItsStationFollows) {
    if (!air::testing::haveTshark()) GTEST_SKIP() << "tshark is not installed";
    const std::string pcap = air::testing::tempPath("ap-radar-lab.pcap");
    std::mutex mutex;
    std::vector<std::string> lines;
    lab::LabSettings s;
    s.virtualTime = true;
    s.runFor = 0;
    s.pcapPath = pcap;
    auto lab = std::make_unique<lab::Lab>(lab::parseScenarioText(scenario()), s, [&](std::string_view l) {
        std::lock_guard<std::mutex> g(mutex);
        lines.emplace_back(l.substr(0, l.size() - 1));
    });
    lab->boot();
    lab->runUntilEnd();
    Machine& apMachine = *lab->machine(0).machine;
    Machine& staMachine = *lab->machine(1).machine;
    AdapterContext* ap = test::adapterOf(apMachine);
    AdapterContext* sta = test::adapterOf(staMachine);
    ASSERT_NE(ap, nullptr);
    ASSERT_NE(sta, nullptr);
    auto now = [&] { return static_cast<double>(lab->clock().now()) / kNanosPerSecond; };
    auto sleep = [&](double seconds) { lab->clock().sleepFor(static_cast<Nanos>(seconds * kNanosPerSecond)); };
    auto waitFor = [&](auto done, double seconds) {
        for (int i = 0; i < static_cast<int>(seconds * 100) && !done(); ++i) sleep(0.01);
        return done();
    };
    auto logged = [&](const std::string& what) {
        std::lock_guard<std::mutex> g(mutex);
        for (const std::string& l : lines)
            if (l.find(what) != std::string::npos) return true;
        return false;
    };
    auto linked = [&] { return sta->MediaConnected == 1 && std::memcmp(sta->CurrentBssid, kAp, 6) == 0; };

    // The mirror start on channel 52: wireless-mode word 0 and a 5-GHz
    // channel make it a 5-GHz access point.
    ctl::ApSettings settings;
    settings.ssid = "not-this-one";
    settings.channel = kRadarChannel;
    ASSERT_EQ(ndis::MiniportHost::of(apMachine).set(ctl::kOidApConfigMirror, ctl::apConfigStartRecord(settings)).status,
              NDIS_STATUS_SUCCESS);
    EXPECT_EQ(ap->MirrorApStarted, 1);
    EXPECT_EQ(ap->BandCapability, 2u);
    EXPECT_EQ(ap->Ap.WirelessMode, 4u);
    // The management thread finishes its start-up scan, then starts the
    // access point.
    ASSERT_TRUE(waitFor([&] { return logged(" ap ap-start ssid=" + std::string(kSsid) + " channel=52"); }, 5.0));
    EXPECT_EQ(ap->RadarChannel, 1) << "the detector is armed on channel 52";

    // The station's start-up scan blocks further scan posts until
    // check-for-hang has counted it down; the join's scan comes after.
    ASSERT_TRUE(waitFor([&] { return sta->ScanRequestKind == 0; }, 6.0));
    connect(ndis::MiniportHost::of(staMachine));
    ASSERT_TRUE(waitFor(linked, 10.0)) << "the station associated on channel 52";
    ASSERT_EQ(sta->CurrentChannel, kRadarChannel);
    sleep(1.0);

    const double pulseAt = now();
    lab->medium()->radarPulse(air::AirBand::Band5, kRadarChannel);
    // Twenty announcing beacons of 100 TU, then the switch.
    ASSERT_TRUE(waitFor([&] { return ap->CurrentChannel != kRadarChannel; }, 4.0)) << "the access point moved";
    const ULONG channel = ap->CurrentChannel;
    EXPECT_TRUE(waitFor([&] { return sta->CurrentChannel == channel; }, 1.0)) << "the station followed";
    sleep(1.0);

    // Packets both ways on the new channel: the access point sends again
    // and the station is still its associated station.
    auto apBinding = std::make_unique<ndis::TestBinding>(ndis::MiniportHost::of(apMachine));
    auto staBinding = std::make_unique<ndis::TestBinding>(ndis::MiniportHost::of(staMachine));
    test::onMachineThread(staMachine, [&](AdapterContext* x) {
        for (int i = 0; i < kPackets; ++i) staBinding->send(packet(kAp, x->PermanentAddress, static_cast<std::uint8_t>(i)));
    });
    test::onMachineThread(apMachine, [&](AdapterContext*) {
        for (int i = 0; i < kPackets; ++i)
            apBinding->send(packet(sta->PermanentAddress, kAp, static_cast<std::uint8_t>(i)));
    });
    sleep(1.0);
    EXPECT_EQ(tagged(*apBinding), kPackets) << "station to access point";
    EXPECT_EQ(tagged(*staBinding), kPackets) << "access point to station";
    EXPECT_TRUE(linked());
    EXPECT_EQ(sta->CurrentChannel, channel);
    apBinding.reset();
    staBinding.reset();
    EXPECT_EQ(lab->halt(), 0);

    int radar = 0, staDown = 0;
    for (const std::string& l : lines) {
        if (l.find(" ap radar ") != std::string::npos) {
            ++radar;
            EXPECT_EQ(number(l, "channel"), kRadarChannel) << l;
            EXPECT_NEAR(timeOf(l), pulseAt, 0.01) << l;
        }
        if (l.find(" sta link down") != std::string::npos) ++staDown;
    }
    EXPECT_EQ(radar, 1);
    EXPECT_EQ(staDown, 0) << "the station kept its link through the switch";

    // The beacons as tshark reads them: on channel 52 without an
    // announcement until the beacon after the pulse, then the announcement in consecutive
    // beacons with the counts 20, 19, ... 1 and the new channel, then only
    // beacons on the new channel without one.
    const auto beacons = air::testing::tshark(
        pcap, "-Y 'wlan.fc.type_subtype == 0x08 && wlan.bssid == " + std::string(kApMac) +
                  "' -T fields -e frame.time_epoch -e wlan.ssid -e wlan.ds.current_channel "
                  "-e wlan.csa.channel_switch_mode -e wlan.csa.new_channel_number -e wlan.csa.channel_switch.count");
    const std::string newChannel = std::to_string(channel);
    std::string ssidHex;  // as tshark prints it
    for (const char* c = kSsid; *c; ++c) {
        char two[3];
        std::snprintf(two, sizeof two, "%02x", static_cast<unsigned char>(*c));
        ssidHex += two;
    }
    enum { Before, Counting, After } phase = Before;
    int before = 0, after = 0, expectedCount = kCsaCount;
    for (const std::string& b : beacons) {
        const auto f = air::testing::splitFields(b, '\t');
        ASSERT_GE(f.size(), 3u) << b;
        const double at = std::atof(f[0].c_str()) - static_cast<double>(air::kVirtualCaptureStart) / kNanosPerSecond;
        const bool announces = f.size() == 6 && !f[5].empty();
        EXPECT_EQ(f[1], ssidHex) << "the soft-AP identity's SSID: " << b;
        if (phase == Before && announces) phase = Counting;
        if (phase == Counting && !announces) phase = After;
        switch (phase) {
            case Before:
                EXPECT_EQ(f[2], "52") << b;
                // The template of the next beacon is already loaded when
                // the pulse comes.
                EXPECT_LT(at, pulseAt + kBeaconSeconds) << "the announcement from the next beacon on: " << b;
                ++before;
                break;
            case Counting:
                EXPECT_GT(at, pulseAt) << b;
                EXPECT_EQ(f[2], "52") << b;
                EXPECT_EQ(f[3], "1") << "no transmissions until the switch: " << b;
                EXPECT_EQ(f[4], newChannel) << b;
                EXPECT_EQ(f[5], std::to_string(expectedCount)) << b;
                --expectedCount;
                break;
            case After:
                EXPECT_EQ(f[2], newChannel) << b;
                EXPECT_FALSE(announces) << b;
                ++after;
                break;
        }
    }
    EXPECT_GE(before, 20) << "about ten beacons a second on channel 52";
    EXPECT_EQ(expectedCount, 0) << "the count ran down from 20 to 1";
    EXPECT_GE(after, 15) << "and on the new channel after the switch";
    EXPECT_TRUE(air::testing::tshark(pcap, "-Y '_ws.malformed || _ws.expert.severity >= error'").empty());
    if (!std::getenv("VX_KEEP_PCAP")) std::remove(pcap.c_str());
}

}  // namespace
}  // namespace vx
