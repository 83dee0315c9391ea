// Scanning end to end: a dual-band station machine among scripted access
// points on both bands runs its own scans, the quick scan after start-up
// and then a full scan asked for as the OID interface asks for one. Every
// access point ends up in the scan list, and after the full scan in the
// reported list in channel order. The run's capture is then read by tshark
// with FCS checking on: the channel order of both scans, two probe requests
// per visit 15 ms apart with the rate elements of the band, the dwell per
// channel, and no null frames while the station has no access point to
// tell it is away. Last the station
// joins the open access point and sends data frames over the link, which
// the access point takes without deauthenticating it.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "driver/mac/mgmt_requests.h"
#include "driver/mac/scan.h"
#include "driver/oid/oid_80211_values.h"
#include "lab/lab.h"
#include "lab/machine_parts.h"
#include "platform/ndis/ndis_host.h"
#include "sim/air/air_test_support.h"
#include "tests/scripted_aps.h"
#include "tests/tuning_hook.h"

namespace vx {
namespace {

using test::Sec;
using test::macText;
using Ap = test::ScriptedAp;

constexpr Ap kAps[] = {
    {"scan-open", {0x02, 0x5D, 0x00, 0x00, 0x00, 0x01}, 1, Sec::Open},
    {"scan-wep", {0x02, 0x5D, 0x00, 0x00, 0x00, 0x06}, 6, Sec::Wep},
    {"scan-wpa", {0x02, 0x5D, 0x00, 0x00, 0x00, 0x0B}, 11, Sec::Wpa},
    {"scan-five", {0x02, 0x5D, 0x00, 0x00, 0x00, 0x24}, 36, Sec::Wpa2},
};

std::string scenario() { return test::scriptedApScenario(kAps, 5); }

bool isFive(int channel) { return test::isFiveGhzChannel(channel); }

int channelOfFrequency(int mhz) { return mhz >= 5000 ? (mhz - 5000) / 5 : (mhz == 2484 ? 14 : (mhz - 2407) / 5); }

const BssEntry* findEntry(const BssEntry* list, ULONG count, const std::array<UCHAR, 6>& bssid) {
    for (ULONG i = 0; i < count; ++i)
        if (std::memcmp(list[i].Bssid, bssid.data(), 6) == 0) return &list[i];
    return nullptr;
}

void expectListed(const BssEntry* e, const Ap& ap) {
    ASSERT_NE(e, nullptr) << "not listed";
    EXPECT_EQ(e->Channel, ap.channel);
    EXPECT_EQ(e->NetworkType, isFive(ap.channel) ? test::kBandMode5 : test::kBandMode24);
    ASSERT_EQ(e->Ssid[1], std::strlen(ap.ssid));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(e->Ssid + 2), e->Ssid[1]), ap.ssid);
    EXPECT_EQ((e->Capability & 0x0010) != 0, ap.security != Sec::Open);
}

// One probe request of the station as tshark dissects it.
struct Probe {
    double time;
    int channel;
    std::string tagLengths;  // element lengths, the SSID element's first
    std::string rates;
    std::string extRates;
};

// A channel visit: the probe requests sent on it, in the order sent.
struct Visit {
    int channel;
    std::vector<Probe> probes;
};

template <class Pred>
bool waitFor(lab::Lab& lab, Pred done) {
    for (int i = 0; i < 2000 && !done(); ++i) lab.clock().sleepFor(10 * kNanosPerMilli);
    return done();
}

TEST(ScanningLab, TheStationsScansFindEveryAccessPointAndItsFramesDissectWithGoodFcs) {
    if (!air::testing::haveTshark()) GTEST_SKIP() << "tshark not installed";
    const std::filesystem::path pcap =
        std::filesystem::temp_directory_path() / ("vx-scanning-" + std::to_string(::getpid()) + ".pcap");
    std::string station;
    std::vector<int> allowed;  // the combined channel list, 2.4 GHz first
    ULONG budget = 0;
    double joinStart = 0;  // clock seconds
    lab::LabSettings settings;
    settings.virtualTime = true;
    settings.runFor = 100 * kNanosPerMilli;
    settings.pcapPath = pcap.string();
    {
        lab::Lab lab(lab::parseScenarioText(scenario()), settings, [](std::string_view) {});
        lab.boot();
        lab.runUntilEnd();
        lab::MachineRuntime& m = lab.machine(0);
        ASSERT_TRUE(m.machine);
        AdapterContext* a = test::adapterOf(*m.machine);
        ASSERT_NE(a, nullptr) << "the adapter did not come up";
        ASSERT_EQ(a->BandCapability, 4u);
        station = macText(a->PermanentAddress);
        for (const test::BandChannel& c : test::allowedChannels(a)) allowed.push_back(static_cast<int>(c.channel));
        budget = a->ScanChannelBudget;

        // The scan posted at start-up is the quick scan of every allowed channel
        // (the link is down): it fills the scan list but not the reported
        // list, and it is no full scan.
        ASSERT_TRUE(waitFor(lab, [a] { return a->ShortDwellScans == 0 && !a->ScanBusy; }))
            << "the quick scan did not end";
        EXPECT_EQ(a->ReportedListCount, 0);
        EXPECT_EQ(a->ScanCounter, 0u);
        for (const Ap& ap : kAps) {
            SCOPED_TRACE(std::string("after the quick scan: ") + ap.ssid);
            expectListed(findEntry(a->ScanList, a->ScanListCount, ap.bssid), ap);
        }

        // A full scan, posted once check-for-hang has cleared the last post.
        ASSERT_TRUE(waitFor(lab, [a] { return a->ScanRequestKind == 0; }));
        test::onMachineThread(*m.machine, [](AdapterContext* x) { Mgt_SendNotification(x, RQ_SCAN); });
        ASSERT_TRUE(waitFor(lab, [a] { return a->ScanCounter == 1 && !a->ScanBusy; })) << "no full scan";
        ASSERT_EQ(a->ReportedListCount, std::size(kAps));
        for (std::size_t i = 0; i < std::size(kAps); ++i) {
            SCOPED_TRACE(std::string("after the full scan: ") + kAps[i].ssid);
            expectListed(findEntry(a->ScanList, a->ScanListCount, kAps[i].bssid), kAps[i]);
            expectListed(&a->ReportedList[i], kAps[i]);
        }

        // Then the station joins the open access point as the OID
        // interface asks for it, and sends data through a test binding
        // over the link. The scan checks below stop where the join starts.
        joinStart = static_cast<double>(lab.clock().now()) / kNanosPerSecond;
        ndis::MiniportHost& host = ndis::MiniportHost::of(*m.machine);
        auto ulong = [](ULONG v) {
            return std::vector<std::uint8_t>{static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
                                             static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 24)};
        };
        EXPECT_EQ(host.set(OID_802_11_INFRASTRUCTURE_MODE, ulong(1)).status, NDIS_STATUS_SUCCESS);
        EXPECT_EQ(host.set(OID_802_11_AUTHENTICATION_MODE, ulong(0)).status, NDIS_STATUS_SUCCESS);
        EXPECT_EQ(host.set(OID_802_11_ENCRYPTION_STATUS, ulong(1)).status, NDIS_STATUS_SUCCESS);
        std::vector<std::uint8_t> ssid = ulong(static_cast<ULONG>(std::strlen(kAps[0].ssid)));
        ssid.resize(36);
        std::memcpy(ssid.data() + 4, kAps[0].ssid, std::strlen(kAps[0].ssid));
        EXPECT_EQ(host.set(OID_802_11_SSID, ssid).status, NDIS_STATUS_SUCCESS);
        ASSERT_TRUE(waitFor(lab, [a] {
            return a->MediaConnected == 1 && std::memcmp(a->CurrentBssid, kAps[0].bssid.data(), 6) == 0;
        })) << "the station did not join " << kAps[0].ssid;
        {
            ndis::TestBinding binding(ndis::MiniportHost::of(*m.machine));
            std::vector<std::uint8_t> packet(100, 0x5A);
            std::memcpy(packet.data(), kAps[0].bssid.data(), 6);
            std::memcpy(packet.data() + 6, a->PermanentAddress, 6);
            packet[12] = 0x08;  // IPv4
            packet[13] = 0x00;
            test::onMachineThread(*m.machine, [&](AdapterContext*) {
                for (int i = 0; i < 3; ++i) binding.send(packet);
            });
            lab.clock().sleepFor(100 * kNanosPerMilli);
        }
        EXPECT_EQ(lab.halt(), 0);
    }

    // The capture, read with FCS checking by a dissector nobody here wrote.
    const std::string check = "-o wlan.check_checksum:TRUE ";
    EXPECT_TRUE(air::testing::tshark(pcap.string(), check + "-Y _ws.malformed").empty()) << "malformed frames";
    const std::string from = "wlan.ta == " + station;
    // Virtual-time records start at the capture's fixed start.
    const std::string beforeJoin =
        " && frame.time_epoch < " +
        std::to_string(joinStart + static_cast<double>(air::kVirtualCaptureStart) / kNanosPerSecond);
    EXPECT_TRUE(air::testing::tshark(pcap.string(), check + "-Y '" + from + " && wlan.fcs.status != 1'").empty())
        << "frames of the station with a bad or unchecked FCS";

    // The station's probe requests, grouped into visits by channel.
    std::vector<Visit> visits;
    for (const std::string& line : air::testing::tshark(
             pcap.string(), check + "-Y '" + from + beforeJoin +
                                " && wlan.fc.type_subtype == 4 && wlan.da == ff:ff:ff:ff:ff:ff'" +
                                " -T fields -e frame.time_relative -e radiotap.channel.freq -e wlan.tag.length" +
                                " -e wlan.supported_rates -e wlan.extended_supported_rates")) {
        const std::vector<std::string> f = air::testing::splitFields(line, '\t');
        ASSERT_GE(f.size(), 4u) << line;
        Probe p{std::stod(f[0]), channelOfFrequency(std::stoi(f[1])), f[2], f[3], f.size() > 4 ? f[4] : ""};
        if (visits.empty() || visits.back().channel != p.channel || visits.back().probes.size() == 2)
            visits.push_back({p.channel, {}});
        visits.back().probes.push_back(p);
    }

    // The quick scan visits the combined list in order; the full scan first
    // the channels of the networks heard (2.4 GHz, then 5 GHz), then a
    // window of others, as many channels as the budget allows in all.
    ASSERT_GE(visits.size(), allowed.size() + budget);
    std::vector<int> quick, full;
    for (std::size_t i = 0; i < visits.size(); ++i)
        (i < allowed.size() ? quick : full).push_back(visits[i].channel);
    EXPECT_EQ(quick, allowed);
    ASSERT_EQ(full.size(), budget);
    EXPECT_EQ(std::vector<int>(full.begin(), full.begin() + 3), (std::vector<int>{1, 6, 11}));
    std::size_t firstFive = 0;
    while (firstFive < full.size() && !isFive(full[firstFive])) ++firstFive;
    ASSERT_LT(firstFive, full.size());
    EXPECT_EQ(full[firstFive], 36);
    for (std::size_t i = firstFive; i < full.size(); ++i) EXPECT_TRUE(isFive(full[i])) << i;

    // Each visit: a probe at the start and one 15 ms later, both with an
    // empty SSID element and the rates of the band; 100 ms per channel.
    // The capture shows when a frame went on the air: a busy channel and
    // the backoff move each frame by up to about 2 ms.
    for (std::size_t v = 0; v < visits.size(); ++v) {
        SCOPED_TRACE("visit " + std::to_string(v) + " on channel " + std::to_string(visits[v].channel));
        const std::vector<Probe>& p = visits[v].probes;
        ASSERT_EQ(p.size(), 2u);
        EXPECT_GE(p[1].time - p[0].time, 0.0125);
        EXPECT_LT(p[1].time - p[0].time, 0.0185);
        for (const Probe& probe : p) {
            if (isFive(visits[v].channel)) {
                EXPECT_EQ(probe.tagLengths, "0,8");
                EXPECT_EQ(probe.rates, "0x8c,0x12,0x98,0x24,0xb0,0x48,0x60,0x6c");
                EXPECT_EQ(probe.extRates, "");
            } else {
                EXPECT_EQ(probe.tagLengths, "0,4,8");
                EXPECT_EQ(probe.rates, "0x82,0x84,0x0b,0x16");
                EXPECT_EQ(probe.extRates, "0x0c,0x12,0x18,0x24,0x30,0x48,0x60,0x6c");
            }
        }
        if (v + 1 < visits.size() && v + 1 != allowed.size()) {
            const double gap = visits[v + 1].probes[0].time - p[0].time;
            EXPECT_GE(gap, 0.0985);
            EXPECT_LT(gap, 0.110);
        }
    }

    // No null frames around these scans: the power-management bit is for
    // an access point the station is associated with, and before the join
    // there is none (CurrentBssid is zero).
    EXPECT_TRUE(
        air::testing::tshark(pcap.string(), check + "-Y '" + from + beforeJoin + " && wlan.fc.type_subtype == 0x24'")
            .empty())
        << "null frames while not associated";

    EXPECT_GE(air::testing::tshark(pcap.string(),
                                   check + "-Y '" + from +
                                       " && (wlan.fc.type_subtype == 0x20 || wlan.fc.type_subtype == 0x28)" +
                                       " && wlan.da == 02:5d:00:00:00:01'")
                  .size(),
              3u)
        << "data frames";
    // Associated, so the access point took them without a deauthentication
    // (reason 7, class 3 frame from a station that is not associated).
    EXPECT_TRUE(
        air::testing::tshark(pcap.string(), check + "-Y 'wlan.fc.type_subtype == 0x0c && wlan.sa == 02:5d:00:00:00:01'")
            .empty())
        << "deauthenticated";
    std::filesystem::remove(pcap);
}

}  // namespace
}  // namespace vx
