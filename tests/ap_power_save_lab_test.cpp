// Power save through the access point, end to end in virtual time: a
// station machine joins an access-point machine of this project, then its
// client sets OID_802_11_POWER_MODE and the station dozes. The access
// point's own side sends the station a burst of tagged packets and one
// broadcast; the station's binding gets every packet, none lost, in order
// (as it does a burst sent while it was awake).
// tshark reads the capture: the station's frames carry the power-management
// bit, the access point's TIM carries the station's association id while it
// holds frames for it, the held frames go out once the station asks for them
// (its PS-Polls) or wakes, and the broadcast follows a DTIM beacon.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "driver/ap/ap_power_save.h"
#include "driver/core/adapter_context.h"
#include "driver/oid/oid_80211_values.h"
#include "lab/lab.h"
#include "platform/ndis/ndis_host.h"
#include "sim/air/air_test_support.h"
#include "tests/scripted_aps.h"
#include "tests/tuning_hook.h"

namespace vx {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr char kSsid[] = "vx-doze";
constexpr char kApMac[] = "02:56:58:00:09:01";
constexpr char kStaMac[] = "02:56:58:00:09:02";
constexpr std::uint8_t kAp[6] = {0x02, 0x56, 0x58, 0x00, 0x09, 0x01};
constexpr std::uint8_t kSta[6] = {0x02, 0x56, 0x58, 0x00, 0x09, 0x02};
constexpr std::uint16_t kEtherType = 0x88B5;  // local experimental: tshark shows the payload as data
constexpr std::uint8_t kAwakeTag = 0xA1;
constexpr std::uint8_t kUnicastTag = 0x5A;
constexpr std::uint8_t kGroupTag = 0xB7;
constexpr int kBurst = 50;
constexpr ULONG kMaxPowerSave = 1;  // Ndis802_11PowerModeMAX_PSP
constexpr NDIS_STATUS kMediaConnect = 0x4001000B;

std::string scenario() {
    return std::string(R"({ "machines": [
  { "name": "ap", "role": "ap", "profile": { "rf_type": 7, "mac": ")") +
           kApMac + R"(" }, "ap": { "ssid": ")" + kSsid + R"(", "channel": 6, "security": "open" } },
  { "name": "sta", "role": "station", "profile": { "rf_type": 7, "mac": ")" + kStaMac + R"(" } } ],
  "events": [ { "at": 1, "target": "sta", "do": "connect", "ssid": ")" + kSsid + R"(" } ] })";
}

Bytes ulong(ULONG v) {
    return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v >> 16),
            static_cast<std::uint8_t>(v >> 24)};
}

// An Ethernet packet from the access point's side: `tag`, then `index`.
Bytes packet(const std::uint8_t* to, std::uint8_t tag, std::uint8_t index) {
    Bytes p(14 + 46, 0);
    std::memcpy(p.data(), to, 6);
    std::memcpy(p.data() + 6, kAp, 6);
    p[12] = static_cast<std::uint8_t>(kEtherType >> 8);
    p[13] = static_cast<std::uint8_t>(kEtherType & 0xFF);
    p[14] = tag;
    p[15] = index;
    return p;
}

std::vector<std::string> fields(const std::string& line) {
    std::vector<std::string> out;
    std::string f;
    std::istringstream in(line);
    while (std::getline(in, f, '\t')) out.push_back(f);
    return out;
}

struct PsLab {
    const std::string pcap = air::testing::tempPath("ap-power-save.pcap");
    std::unique_ptr<lab::Lab> lab;
    AdapterContext* ap = nullptr;
    AdapterContext* sta = nullptr;
    ndis::MiniportHost* apHost = nullptr;
    ndis::MiniportHost* staHost = nullptr;
    std::unique_ptr<ndis::TestBinding> apBinding;
    std::unique_ptr<ndis::TestBinding> staBinding;
    bool halted = false;

    PsLab() {
        lab::LabSettings s;
        s.virtualTime = true;
        s.runFor = 3 * kNanosPerSecond;
        s.pcapPath = pcap;
        lab = std::make_unique<lab::Lab>(lab::parseScenarioText(scenario()), s, [](std::string_view) {});
        lab->boot();
        lab->runUntilEnd();
        if (!lab->machine(0).machine || !lab->machine(1).machine) return;
        ap = test::adapterOf(*lab->machine(0).machine);
        sta = test::adapterOf(*lab->machine(1).machine);
        if (!ap || !sta) return;
        apHost = &ndis::MiniportHost::of(*lab->machine(0).machine);
        staHost = &ndis::MiniportHost::of(*lab->machine(1).machine);
        apBinding = std::make_unique<ndis::TestBinding>(*apHost);
        staBinding = std::make_unique<ndis::TestBinding>(*staHost);
    }
    ~PsLab() {
        halt();
        if (!std::getenv("VX_KEEP_PCAP")) std::remove(pcap.c_str());
    }
    void halt() {
        if (halted) return;
        halted = true;
        apBinding.reset();
        staBinding.reset();
        EXPECT_EQ(lab->halt(), 0);
    }

    void sleep(Nanos t) { lab->clock().sleepFor(t); }
    template <class Pred>
    bool waitFor(Pred done, double seconds) {
        for (int i = 0; i < static_cast<int>(seconds * 100) && !done(); ++i) sleep(10 * kNanosPerMilli);
        return done();
    }
    bool connected() const { return sta->MediaConnected == 1 && std::memcmp(sta->CurrentBssid, kAp, 6) == 0; }
    int connects() const {
        int n = 0;
        for (const ndis::StatusEvent& e : staHost->statusEvents()) n += !e.complete && e.status == kMediaConnect;
        return n;
    }

    // The packets of the access point's side, sent from a thread of its
    // machine (the binding's packets come from the machine's pools).
    void send(const std::vector<Bytes>& packets) {
        test::onMachineThread(*lab->machine(0).machine, [&](AdapterContext*) {
            for (const Bytes& p : packets) apBinding->send(p);
        });
    }
    // The tags and indexes of the station's indicated test packets, in order.
    std::vector<std::pair<int, int>> arrived() const {
        std::vector<std::pair<int, int>> out;
        for (const ndis::TestBinding::Received& r : staBinding->received()) {
            const Bytes& b = r.bytes;
            if (b.size() >= 16 && b[12] == (kEtherType >> 8) && b[13] == (kEtherType & 0xFF)) out.push_back({b[14], b[15]});
        }
        return out;
    }
};

TEST(ApPowerSaveLab, ADozingStationGetsEveryFrameHeldForItInOrder) {
    if (!air::testing::haveTshark()) GTEST_SKIP() << "tshark is not installed";
    PsLab l;
    ASSERT_NE(l.sta, nullptr) << "the adapters did not come up";
    ASSERT_TRUE(l.waitFor([&] { return l.connected() && l.connects() > 0; }, 20)) << "the station did not join";

    // Awake first: the burst outruns the transmit descriptors, and the
    // packets that wait for one keep their order.
    std::vector<Bytes> awake;
    for (int i = 0; i < kBurst; ++i) awake.push_back(packet(kSta, kAwakeTag, static_cast<std::uint8_t>(i)));
    l.send(awake);
    ASSERT_TRUE(l.waitFor([&] { return l.arrived().size() >= static_cast<std::size_t>(kBurst); }, 10))
        << l.arrived().size() << " of " << kBurst << " packets arrived awake";
    {
        const std::vector<std::pair<int, int>> got = l.arrived();
        for (int i = 0; i < kBurst; ++i) EXPECT_EQ(got[i], std::make_pair(int{kAwakeTag}, i)) << "awake packet " << i;
    }

    // As `vxctl oid set` would: the station associates again to tell the
    // access point it dozes.
    const int before = l.connects();
    EXPECT_EQ(l.staHost->set(OID_802_11_POWER_MODE, ulong(kMaxPowerSave)).status, NDIS_STATUS_SUCCESS);
    ASSERT_TRUE(l.waitFor([&] { return l.connected() && l.connects() > before; }, 20))
        << "the station did not associate again in power save";
    // With no traffic the station dozes: its frames carry the bit from then on.
    ASSERT_TRUE(l.waitFor([&] { return l.sta->PsFrameBit == 1; }, 20)) << "the station never dozed";
    l.sleep(kNanosPerSecond);
    bool dozing = false;
    test::onMachineThread(*l.lab->machine(0).machine, [&](AdapterContext* a) {
        KIRQL irql;
        KeAcquireSpinLock(&a->AdapterLock, &irql);
        dozing = Ap_AnyStationDozing(a) != 0;
        KeReleaseSpinLock(&a->AdapterLock, irql);
    });
    EXPECT_TRUE(dozing) << "the access point does not see the station doze";

    std::vector<Bytes> burst;
    for (int i = 0; i < kBurst; ++i) burst.push_back(packet(kSta, kUnicastTag, static_cast<std::uint8_t>(i)));
    l.send(burst);
    const std::uint8_t everyone[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    l.send({packet(everyone, kGroupTag, 0)});
    ASSERT_TRUE(l.waitFor([&] { return l.arrived().size() >= 2 * kBurst + 1u; }, 30))
        << l.arrived().size() - kBurst << " of " << kBurst + 1 << " packets arrived dozing";
    l.sleep(kNanosPerSecond);
    const std::vector<std::pair<int, int>> got = l.arrived();
    EXPECT_EQ(l.sta->PowerSaveActive, 1);
    l.halt();

    // Every unicast packet once, in the order sent; the broadcast once.
    std::vector<std::pair<int, int>> unicast;
    int group = 0;
    for (const auto& g : got) {
        if (g.first == kUnicastTag) unicast.push_back(g);
        group += g.first == kGroupTag;
    }
    ASSERT_EQ(unicast.size(), static_cast<std::size_t>(kBurst));
    for (int i = 0; i < kBurst; ++i) EXPECT_EQ(unicast[i].second, i) << "packet " << i;
    EXPECT_EQ(group, 1);

    // The station's frames say it dozes.
    const std::string sta = kStaMac;
    EXPECT_GE(air::testing::tshark(l.pcap, "-Y 'wlan.ta == " + sta + " && wlan.fc.pwrmgt == 1'").size(), 1u)
        << "no frame of the station with the power-management bit";

    // The access point's frames in order: beacons with their TIM, data to
    // the station and the broadcast with their tags, and the station's
    // PS-Polls.
    const std::string ap = kApMac;
    const std::vector<std::string> lines = air::testing::tshark(
        l.pcap, "-Y '(wlan.ta == " + ap + " && (wlan.fc.type_subtype == 0x08 || (wlan.fc.type_subtype == 0x20 && data))) || "
                "(wlan.fc.type_subtype == 0x1a && wlan.ta == " + sta + ")' -T fields -e wlan.fc.type_subtype -e wlan.tim.dtim_count "
                "-e wlan.tim.bmapctl -e wlan.tim.partial_virtual_bitmap -e wlan.da -e data.data -e wlan.fc.retry");
    int timWithAid = 0, polls = 0, heldOut = 0, answered = 0, groupAfterDtim = 0;
    bool lastBeaconDtimWithGroup = false, afterPoll = false;
    for (const std::string& line : lines) {
        const std::vector<std::string> f = fields(line);
        if (f.empty()) continue;
        const unsigned long subtype = std::stoul(f[0], nullptr, 0);
        const bool polled = afterPoll;
        afterPoll = subtype == 0x1a;
        if (subtype == 0x08 && f.size() >= 4) {
            const unsigned long control = f[2].empty() ? 0 : std::stoul(f[2], nullptr, 0);
            // The partial virtual bitmap starts at octet N1 (control bits
            // 1-7); the station's association id is 1, bit 1 of octet 0.
            if ((control & 0xFE) == 0 && f[3].size() >= 2 && (std::stoul(f[3].substr(0, 2), nullptr, 16) & 0x02) != 0)
                ++timWithAid;
            lastBeaconDtimWithGroup = f[1] == "0" && (control & 0x01) != 0;
        } else if (subtype == 0x1a) {
            ++polls;
        } else if (subtype == 0x20 && f.size() >= 6 && f[5].size() >= 2) {
            const auto tag = static_cast<std::uint8_t>(std::stoul(f[5].substr(0, 2), nullptr, 16));
            if (tag == kUnicastTag && f[4] == sta && (f.size() < 7 || (f[6] != "True" && f[6] != "1"))) {
                ++heldOut;
                answered += polled;
            }
            if (tag == kGroupTag && f[4] == "ff:ff:ff:ff:ff:ff" && lastBeaconDtimWithGroup) ++groupAfterDtim;
        }
    }
    EXPECT_GE(timWithAid, 1) << "no beacon's TIM carries the station's association id";
    EXPECT_EQ(heldOut, kBurst) << "first transmissions of the held frames";
    EXPECT_GE(groupAfterDtim, 1) << "the broadcast does not follow a DTIM beacon announcing group traffic";
    // The station fetches them with PS-Polls, each answered by the next one.
    EXPECT_GE(polls, 1);
    EXPECT_GE(answered, 1) << "no held frame answers a PS-Poll";
}

}  // namespace
}  // namespace vx
