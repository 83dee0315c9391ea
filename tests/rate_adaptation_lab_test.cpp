// Rate adaptation end to end, in virtual time: a station machine joins an
// open scripted access point and sends a steady stream of data frames to
// it. For a while the link from the station to the access point loses most
// frames (the medium's per-link loss), so the device retries and reports
// frames it gave up on; then the loss ends. tshark reads the rate of every
// first transmission of the station's data frames from the capture's
// radiotap header: the rate steps down under the loss and climbs back to
// the top rate once the link is clean again.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "driver/oid/oid_80211_values.h"
#include "lab/lab.h"
#include "platform/ndis/ndis_host.h"
#include "sim/air/air_test_support.h"
#include "tests/scripted_aps.h"
#include "tests/tuning_hook.h"

namespace vx {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr char kSsid[] = "lab-rates";
constexpr int kChannel = 6;
constexpr air::Mac kBssid = {0x02, 0x5E, 0x00, 0x00, 0x00, 0x0A};
constexpr air::Mac kWiredHost = {0x02, 0x5E, 0x00, 0x00, 0x00, 0x99};  // behind the access point
constexpr std::uint16_t kEtherType = 0x88B5;  // local experimental: tshark shows the payload as data
constexpr NDIS_STATUS kMediaConnect = 0x4001000B;
constexpr double kTopRate = 54.0;  // Mb/s: the highest rate both sides support

Bytes ulong(ULONG v) {
    return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v >> 16),
            static_cast<std::uint8_t>(v >> 24)};
}

std::string scenario() {
    return std::string(R"({ "machines": [ { "name": "sta", "role": "station", "profile": { "rf_type": 7 } } ],
  "peers": [ { "name": "ap1", "kind": "ap", "ssid": ")") +
           kSsid + R"(", "bssid": ")" + test::macText(kBssid.data()) + R"(", "channel": )" +
           std::to_string(kChannel) + R"(, "security": "open" } ] })";
}

// The phases of the run; each frame's payload starts with its phase's tag,
// so the capture tells the phases apart without relying on time stamps.
enum Phase : std::uint8_t { kClean = 0xC0, kLossy = 0xC1, kRecovered = 0xC2 };

struct RateLab {
    const std::string pcap = air::testing::tempPath("rate-adaptation.pcap");
    std::unique_ptr<lab::Lab> lab;
    AdapterContext* a = nullptr;
    ndis::MiniportHost* host = nullptr;
    std::unique_ptr<ndis::TestBinding> binding;
    bool halted = false;

    RateLab() {
        lab::LabSettings s;
        s.virtualTime = true;
        s.runFor = 100 * kNanosPerMilli;
        s.pcapPath = pcap;
        lab = std::make_unique<lab::Lab>(lab::parseScenarioText(scenario()), s, [](std::string_view) {});
        lab->boot();
        lab->runUntilEnd();
        lab::MachineRuntime& m = lab->machine(0);
        if (!m.machine) return;
        a = test::adapterOf(*m.machine);
        if (!a) return;
        host = &ndis::MiniportHost::of(*m.machine);
        binding = std::make_unique<ndis::TestBinding>(*host);
    }
    ~RateLab() {
        halt();
        std::remove(pcap.c_str());
    }
    void halt() {
        if (halted) return;
        halted = true;
        binding.reset();
        EXPECT_EQ(lab->halt(), 0);
    }

    void sleep(Nanos t) { lab->clock().sleepFor(t); }
    void set(ULONG oid, const Bytes& value) {
        EXPECT_EQ(host->set(oid, value).status, NDIS_STATUS_SUCCESS) << std::hex << "OID 0x" << oid;
    }
    bool connect() {
        set(OID_802_11_INFRASTRUCTURE_MODE, ulong(1));
        set(OID_802_11_AUTHENTICATION_MODE, ulong(0));
        set(OID_802_11_ENCRYPTION_STATUS, ulong(1));  // disabled
        Bytes ssid = ulong(static_cast<ULONG>(std::strlen(kSsid)));
        ssid.resize(36);
        std::memcpy(ssid.data() + 4, kSsid, std::strlen(kSsid));
        set(OID_802_11_SSID, ssid);
        for (int i = 0; i < 3000; ++i) {
            if (a->MediaConnected == 1 && std::memcmp(a->CurrentBssid, kBssid.data(), 6) == 0) {
                for (const ndis::StatusEvent& e : host->statusEvents())
                    if (!e.complete && e.status == kMediaConnect) return true;
            }
            sleep(10 * kNanosPerMilli);
        }
        return false;
    }

    // The radio the medium knows by `name`.
    air::RadioId radio(const std::string& name) {
        for (air::RadioId id = 1; id < 256; ++id)
            if (lab->medium()->nameOf(id) == name) return id;
        return 0;
    }

    // Sends 150 frames a second for `seconds` of clock time: 60-byte
    // payloads to the host behind the access point, tagged with `phase`.
    // The binding's packets come from the machine's pools, so the sending
    // runs on a thread of the machine.
    void traffic(Phase phase, int seconds) {
        test::onMachineThread(*lab->machine(0).machine, [&](AdapterContext* x) {
            for (int tick = 0; tick < seconds * 50; ++tick) {
                for (int i = 0; i < 3; ++i) {
                    Bytes packet(14 + 60, static_cast<std::uint8_t>(tick));
                    for (std::size_t b = 0; b < 6; ++b) {
                        packet[b] = kWiredHost[b];
                        packet[6 + b] = x->PermanentAddress[b];
                    }
                    packet[12] = static_cast<std::uint8_t>(kEtherType >> 8);
                    packet[13] = static_cast<std::uint8_t>(kEtherType & 0xFF);
                    packet[14] = phase;
                    binding->send(packet);
                }
                sleep(20 * kNanosPerMilli);
            }
        });
    }
};

TEST(RateAdaptationLab, DataRateStepsDownUnderLossAndRecoversWhenTheLossEnds) {
    if (!air::testing::haveTshark()) GTEST_SKIP() << "tshark is not installed";
    RateLab r;
    ASSERT_NE(r.a, nullptr) << "the adapter did not come up";
    ASSERT_TRUE(r.connect()) << "the station did not join " << kSsid;
    const air::RadioId sta = r.radio("sta");
    const air::RadioId ap = r.radio("ap1");
    ASSERT_NE(sta, 0);
    ASSERT_NE(ap, 0);
    const std::string own = test::macText(r.a->PermanentAddress);

    r.traffic(kClean, 3);
    // Seven in ten frames from the station never reach the access point;
    // its beacons and acknowledgements still reach the station.
    r.lab->medium()->setLinkLoss(sta, ap, 0.7);
    r.traffic(kLossy, 8);
    r.lab->medium()->setLinkLoss(sta, ap, 0.0);
    r.traffic(kRecovered, 20);
    EXPECT_EQ(r.a->MediaConnected, 1) << "the link was lost on the way";
    const ULONG decreases = r.a->RateDecreases;
    r.halt();

    // First transmissions of the station's data frames to the access
    // point, by a dissector nobody here wrote: the phase tag, the rate.
    const std::vector<std::string> lines = air::testing::tshark(
        r.pcap, "-Y 'wlan.fc.type_subtype == 0x20 && wlan.ta == " + own + " && wlan.ra == " +
                    test::macText(kBssid.data()) + " && wlan.fc.retry == 0 && data' -T fields -e data.data -e radiotap.datarate");
    std::map<std::uint8_t, std::vector<double>> rates;
    for (const std::string& line : lines) {
        const std::size_t tab = line.find('\t');
        if (tab == std::string::npos || tab < 2) continue;
        const auto tag = static_cast<std::uint8_t>(std::stoi(line.substr(0, 2), nullptr, 16));
        rates[tag].push_back(std::stod(line.substr(tab + 1)));
    }
    const std::vector<double>& clean = rates[kClean];
    const std::vector<double>& lossy = rates[kLossy];
    const std::vector<double>& recovered = rates[kRecovered];
    ASSERT_GE(clean.size(), 300u) << lines.size() << " data frames in the capture";
    ASSERT_GE(lossy.size(), 300u);
    ASSERT_GE(recovered.size(), 1000u);

    // A clean link keeps the top rate.
    EXPECT_EQ(*std::min_element(clean.begin(), clean.end()), kTopRate);
    // Under the loss the rate steps down well below it...
    const double lowest = *std::min_element(lossy.begin(), lossy.end());
    EXPECT_LE(lowest, 18.0) << "lowest rate under loss";
    EXPECT_LT(std::count(lossy.begin(), lossy.end(), kTopRate), static_cast<long>(lossy.size() / 2));
    // ...and the frames of the last seconds are back at the top rate.
    EXPECT_EQ(*std::min_element(recovered.end() - 300, recovered.end()), kTopRate);
    EXPECT_GT(decreases, 3u);
}

}  // namespace
}  // namespace vx
