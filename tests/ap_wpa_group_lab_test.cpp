// The WPA2 access point's group key over time and at capacity, end to end
// in virtual time, with the driver's own authenticator on one side and the
// utility's PSK runner (inside the lab) on the other:
// - the access point renews its group key after its 1800-s period: every
//   joined station installs the new key under the other index, and a
//   broadcast sent after the renewal reaches every station and decrypts in
//   tshark from the passphrase alone, under the new key index;
// - 31 stations join at once and each completes its 4-way and group
//   handshakes; the test prints the virtual and the wall time they took.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "lab/lab.h"
#include "platform/ndis/ndis_host.h"
#include "sim/air/air_test_support.h"
#include "tests/tuning_hook.h"

namespace vx {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr char kSsid[] = "vx-group";
constexpr char kPassphrase[] = "keys that change with time";
constexpr char kApMac[] = "02:56:58:00:0b:01";
constexpr std::uint8_t kAp[6] = {0x02, 0x56, 0x58, 0x00, 0x0b, 0x01};
constexpr std::uint16_t kEtherType = 0x88B5;  // local experimental: tshark shows the payload as data
constexpr double kRekeySeconds = 1800;

std::string stationName(int i) { return "sta" + std::to_string(i); }

// One access point and `stations` stations, each connecting with the
// passphrase at `firstAt` plus `step` seconds per station before it.
std::string scenario(int stations, double firstAt, double step) {
    std::string machines = std::string(R"({ "name": "ap", "role": "ap", "profile": { "rf_type": 7, "mac": ")") +
                           kApMac + R"(" }, "ap": { "ssid": ")" + kSsid +
                           R"(", "channel": 6, "security": "wpa2", "passphrase": ")" + kPassphrase + R"(" } })";
    std::string events;
    for (int i = 1; i <= stations; ++i) {
        machines += R"(, { "name": ")" + stationName(i) + R"(", "role": "station" })";
        if (i > 1) events += ", ";
        events += R"({ "at": )" + std::to_string(firstAt + step * (i - 1)) + R"(, "target": ")" + stationName(i) +
                  R"(", "do": "connect", "ssid": ")" + kSsid + R"(", "psk": ")" + kPassphrase + R"(" })";
    }
    return R"({ "machines": [ )" + machines + R"( ], "events": [ )" + events + " ] }";
}

// Event lines as they come, and the clock seconds of each.
struct Lines {
    std::mutex mutex;
    std::vector<std::string> all;
    lab::EventLog::Sink sink() {
        return [this](std::string_view l) {
            std::lock_guard<std::mutex> g(mutex);
            all.emplace_back(l.substr(0, l.size() - 1));
        };
    }
    std::vector<std::string> of(const std::string& who, const std::string& event) {
        std::lock_guard<std::mutex> g(mutex);
        std::vector<std::string> out;
        for (const std::string& l : all) {
            const auto name = l.find(' ');
            if (name == std::string::npos) continue;
            if (l.compare(name + 1, who.size() + 1, who + " ") == 0 &&
                l.compare(name + 1 + who.size() + 1, event.size(), event) == 0)
                out.push_back(l);
        }
        return out;
    }
    static double seconds(const std::string& line) { return std::stod(line.substr(0, line.find(' '))); }
};

// A broadcast of the access point's side carrying `tag`.
Bytes broadcast(std::uint8_t tag) {
    Bytes p(14 + 46, 0);
    std::memset(p.data(), 0xFF, 6);
    std::memcpy(p.data() + 6, kAp, 6);
    p[12] = static_cast<std::uint8_t>(kEtherType >> 8);
    p[13] = static_cast<std::uint8_t>(kEtherType & 0xFF);
    p[14] = tag;
    return p;
}

int tagged(const ndis::TestBinding& b, std::uint8_t tag) {
    int n = 0;
    for (const ndis::TestBinding::Received& r : b.received()) {
        const Bytes& d = r.bytes;
        n += d.size() >= 15 && d[12] == (kEtherType >> 8) && d[13] == (kEtherType & 0xFF) && d[14] == tag;
    }
    return n;
}

TEST(ApWpaGroupLab, TheAccessPointRenewsItsGroupKeyAfter1800SecondsAndEveryStationFollows) {
    constexpr int kStations = 2;
    constexpr std::uint8_t kBefore = 0xB1, kAfter = 0xB2;
    const std::string pcap = air::testing::tempPath("ap-wpa-group.pcap");
    Lines lines;
    lab::LabSettings s;
    s.virtualTime = true;
    s.runFor = 3 * kNanosPerSecond;
    s.pcapPath = pcap;
    lab::Lab lab(lab::parseScenarioText(scenario(kStations, 1.0, 0.5)), s, lines.sink());
    lab.boot();
    lab.runUntilEnd();
    ASSERT_EQ(lab.machineCount(), kStations + 1u);
    for (std::size_t i = 0; i <= kStations; ++i) ASSERT_NE(lab.machine(i).machine, nullptr) << "machine " << i;

    auto waitFor = [&](auto done, double seconds) {
        for (int i = 0; i < static_cast<int>(seconds * 10) && !done(); ++i) lab.clock().sleepFor(100 * kNanosPerMilli);
        return done();
    };
    auto groupKeys = [&](int index) {
        int n = 0;
        for (int i = 1; i <= kStations; ++i)
            n += !lines.of(stationName(i), "keys result=ok key=group index=" + std::to_string(index)).empty();
        return n;
    };
    ASSERT_TRUE(waitFor([&] { return groupKeys(1) == kStations; }, 20)) << "the stations did not get their keys";

    ndis::MiniportHost& apHost = ndis::MiniportHost::of(*lab.machine(0).machine);
    auto apBinding = std::make_unique<ndis::TestBinding>(apHost);
    std::vector<std::unique_ptr<ndis::TestBinding>> staBindings;
    for (int i = 1; i <= kStations; ++i)
        staBindings.push_back(std::make_unique<ndis::TestBinding>(ndis::MiniportHost::of(*lab.machine(i).machine)));
    auto send = [&](std::uint8_t tag) {
        test::onMachineThread(*lab.machine(0).machine, [&](AdapterContext*) { apBinding->send(broadcast(tag)); });
    };
    auto everyStationGot = [&](std::uint8_t tag) {
        for (const auto& b : staBindings)
            if (tagged(*b, tag) != 1) return false;
        return true;
    };
    send(kBefore);
    EXPECT_TRUE(waitFor([&] { return everyStationGot(kBefore); }, 5)) << "a broadcast under the first group key";

    // Up to the renewal, which counts from the access point's start.
    const auto starts = lines.of("ap", "ap-start");
    ASSERT_FALSE(starts.empty());
    const double due = Lines::seconds(starts.front()) + kRekeySeconds;
    lab.clock().sleepFor(static_cast<Nanos>((due - 10) * kNanosPerSecond) - lab.clock().now());
    EXPECT_EQ(groupKeys(2), 0) << "no renewal before its period";
    ASSERT_TRUE(waitFor([&] { return groupKeys(2) == kStations; }, 30)) << "not every station got the new group key";
    for (int i = 1; i <= kStations; ++i) {
        const auto renewed = lines.of(stationName(i), "keys result=ok key=group index=2");
        // The authenticator counts the period from its own start, which the
        // start line follows by a moment.
        EXPECT_GE(Lines::seconds(renewed.front()), due - 2) << stationName(i);
        EXPECT_LE(Lines::seconds(renewed.front()), due + 5) << stationName(i);
    }
    EXPECT_TRUE(lines.of("ap", "sta-leave").empty()) << "no station lost on the way";

    lab.clock().sleepFor(kNanosPerSecond);
    send(kAfter);
    EXPECT_TRUE(waitFor([&] { return everyStationGot(kAfter); }, 5)) << "a broadcast under the renewed group key";
    lab.clock().sleepFor(kNanosPerSecond);
    apBinding.reset();
    staBindings.clear();
    EXPECT_EQ(lab.halt(), 0);

    if (!air::testing::haveTshark()) GTEST_SKIP() << "tshark is not installed";
    const std::string keys = std::string("-o wlan.enable_decryption:TRUE -o 'uat:80211_keys:\"wpa-pwd\",\"") +
                             kPassphrase + ":" + kSsid + "\"' ";
    auto frames = [&](const std::string& filter) {
        return air::testing::tshark(pcap, keys + "-Y '" + filter + "' -T fields -e frame.time_relative -e wlan.ccmp.extiv");
    };
    const std::string group = "wlan.fc.protected == 1 && wlan.fc.ds == 2 && wlan.da == ff:ff:ff:ff:ff:ff && ";
    const auto before = frames(group + "data.data[0] == b1");
    const auto after = frames(group + "data.data[0] == b2");
    EXPECT_EQ(before.size(), 1u) << "the first broadcast decrypts";
    EXPECT_EQ(after.size(), 1u) << "the broadcast after the renewal decrypts";
    EXPECT_TRUE(air::testing::tshark(pcap, keys + "-Y 'wlan.fc.protected == 1 && wlan.fc.type == 2 && !llc'").empty())
        << "every protected data frame decrypts";
    if (!std::getenv("VX_KEEP_PCAP")) std::remove(pcap.c_str());
}

TEST(ApWpaGroupLab, ThirtyOneStationsCompleteTheirHandshakesWithOneAccessPoint) {
    constexpr int kStations = 31;
    Lines lines;
    lab::LabSettings s;
    s.virtualTime = true;
    s.runFor = 40 * kNanosPerSecond;
    const double firstAt = 1.0;
    lab::Lab lab(lab::parseScenarioText(scenario(kStations, firstAt, 0.0)), s, lines.sink());
    const auto wallStart = std::chrono::steady_clock::now();
    lab.boot();
    lab.runUntilEnd();
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
    EXPECT_EQ(lab.halt(), 0);

    double last = 0;
    for (int i = 1; i <= kStations; ++i) {
        const std::string name = stationName(i);
        const auto pairwise = lines.of(name, "keys result=ok key=pairwise index=0 cipher=ccmp");
        const auto group = lines.of(name, "keys result=ok key=group index=1 cipher=ccmp");
        EXPECT_EQ(pairwise.size(), 1u) << name;
        ASSERT_EQ(group.size(), 1u) << name;
        last = std::max(last, Lines::seconds(group.front()));
        EXPECT_TRUE(lines.of(name, "keys result=timeout").empty()) << name;
    }
    EXPECT_EQ(lines.of("ap", "sta-join").size(), static_cast<std::size_t>(kStations));
    EXPECT_TRUE(lines.of("ap", "sta-leave").empty());
    std::printf("31 WPA2 handshakes: %.3f s of virtual time from the connects; the whole run took %.1f s of wall time\n",
                last - firstAt, wall);
}

}  // namespace
}  // namespace vx
