// The access point at its capacity, end to end in virtual time: one
// access-point machine and 32 station machines of the same lab, each
// station connecting a little after the one before. The first 31 take the
// association ids 1 to 31; with none left the access point drops the last
// station's authentication request unanswered, so that station's exchange
// times out and its link never comes up. Every machine halts clean.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "lab/lab.h"

namespace vx {
namespace {

constexpr int kStations = 32;

std::string stationName(int i) { return "sta" + std::to_string(i); }

std::string scenario() {
    std::string machines = R"({ "name": "ap", "role": "ap", "ap": { "ssid": "vxfull", "channel": 6 } })";
    std::string events;
    for (int i = 1; i <= kStations; ++i) {
        machines += R"(, { "name": ")" + stationName(i) + R"(", "role": "station" })";
        if (i > 1) events += ", ";
        // Staggered, so every station after the 31st meets a full table.
        events += R"({ "at": )" + std::to_string(1.0 + 0.25 * i) + R"(, "target": ")" + stationName(i) +
                  R"(", "do": "connect", "ssid": "vxfull" })";
    }
    return R"({ "machines": [ )" + machines + R"( ], "events": [ )" + events + " ] }";
}

// The value after `key=` in an event line; empty when it has none.
std::string value(const std::string& line, const std::string& key) {
    const auto at = line.find(" " + key + "=");
    if (at == std::string::npos) return {};
    const auto start = at + key.size() + 2;
    return line.substr(start, line.find(' ', start) - start);
}

TEST(ApCapacityLab, ThirtyOneStationsAssociateAndTheThirtySecondGetsNoAnswer) {
    std::mutex mutex;
    std::vector<std::string> lines;
    lab::LabSettings s;
    s.virtualTime = true;
    s.runFor = 25 * kNanosPerSecond;
    auto lab = std::make_unique<lab::Lab>(lab::parseScenarioText(scenario()), s, [&](std::string_view l) {
        std::lock_guard<std::mutex> g(mutex);
        lines.emplace_back(l.substr(0, l.size() - 1));
    });
    lab->boot();
    lab->runUntilEnd();
    EXPECT_EQ(lab->halt(), 0);

    // The station addresses, from their ready lines, and what each did.
    std::map<std::string, std::string> macOf;  // name -> address
    std::map<std::string, std::vector<std::string>> of;  // name -> its event lines, without time and name
    for (const std::string& l : lines) {
        const auto name = l.find(' ');
        const auto event = l.find(' ', name + 1);
        if (name == std::string::npos || event == std::string::npos) continue;
        const std::string who = l.substr(name + 1, event - name - 1);
        of[who].push_back(l.substr(event + 1));
        if (l.find(" ready ") != std::string::npos) macOf[who] = value(l, "mac");
    }

    // 31 joins on the access point, with the ids 1 to 31, for the first 31
    // stations; no other station line.
    std::set<std::string> joinedMacs;
    std::set<int> aids;
    int joins = 0, leaves = 0;
    for (const std::string& e : of["ap"]) {
        if (e.starts_with("sta-join ")) {
            ++joins;
            joinedMacs.insert(value(" " + e, "mac"));
            aids.insert(std::stoi(value(" " + e, "aid")));
        }
        if (e.starts_with("sta-leave ")) ++leaves;
    }
    EXPECT_EQ(joins, 31);
    EXPECT_EQ(leaves, 0);
    ASSERT_EQ(aids.size(), 31u) << "distinct association ids";
    EXPECT_EQ(*aids.begin(), 1);
    EXPECT_EQ(*aids.rbegin(), 31);
    for (int i = 1; i < kStations; ++i) {
        const std::string name = stationName(i);
        ASSERT_FALSE(macOf[name].empty()) << name << " came up";
        EXPECT_EQ(joinedMacs.count(macOf[name]), 1u) << name << " joined";
        int up = 0;
        for (const std::string& e : of[name]) up += e.starts_with("link up ");
        EXPECT_EQ(up, 1) << name << " linked up once";
    }

    // The last one: its authentication timed out, it never associated.
    const std::string last = stationName(kStations);
    ASSERT_FALSE(macOf[last].empty());
    EXPECT_EQ(joinedMacs.count(macOf[last]), 0u);
    int timeouts = 0, otherAuth = 0, assoc = 0, up = 0;
    for (const std::string& e : of[last]) {
        if (e == "auth result=timeout") ++timeouts;
        else if (e.starts_with("auth ")) ++otherAuth;
        if (e.starts_with("assoc ")) ++assoc;
        if (e.starts_with("link up ")) ++up;
    }
    EXPECT_GE(timeouts, 1) << "its authentication got no answer";
    EXPECT_EQ(otherAuth, 0) << "not answered, not refused";
    EXPECT_EQ(assoc, 0);
    EXPECT_EQ(up, 0);

    // Every machine halted with nothing held.
    int halted = 0;
    for (const auto& [who, events] : of) {
        if (who != "ap" && !who.starts_with("sta")) continue;
        int clean = 0;
        for (const std::string& e : events) clean += e == "halted leaks=0";
        EXPECT_EQ(clean, 1) << who;
        halted += clean;
    }
    EXPECT_EQ(halted, kStations + 1);
}

}  // namespace
}  // namespace vx
