// Two machines and one ad-hoc network, in virtual time: the first connect
// finds no network of its SSID and starts one on the channel it asked for;
// the second, connecting later, finds it and joins it, so both links name
// the same BSSID.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lab/lab.h"
#include "tests/event_capture.h"

namespace vx::lab {
namespace {

// The value of `key=` in an event line ("" when absent).
std::string field(const std::string& line, const std::string& key) {
    const std::size_t at = line.find(" " + key + "=");
    if (at == std::string::npos) return "";
    const std::size_t from = at + key.size() + 2;
    return line.substr(from, line.find(' ', from) - from);
}

TEST(AdHoc, TheSecondMachineJoinsTheNetworkTheFirstStarted) {
    const char* scenario = R"({
      "machines": [
        { "name": "a", "role": "station", "profile": { "mac": "00:11:22:33:44:01" } },
        { "name": "b", "role": "station", "profile": { "mac": "00:11:22:33:44:02" } } ],
      "events": [
        { "at": 1, "target": "a", "do": "connect", "ssid": "mesh", "adhoc": true, "channel": 11 },
        { "at": 8, "target": "b", "do": "connect", "ssid": "mesh", "adhoc": true } ]
    })";
    test::EventCapture out;
    LabSettings settings;
    settings.virtualTime = true;
    settings.runFor = static_cast<Nanos>(20e9);
    {
        Lab lab(parseScenarioText(scenario), settings, out.sink());
        EXPECT_EQ(lab.run(), 0);
    }
    std::string linkA, linkB;
    for (const std::string& l : out.snapshot()) {
        if (l.find(" a link up ") != std::string::npos) linkA = l;
        if (l.find(" b link up ") != std::string::npos) linkB = l;
    }
    ASSERT_FALSE(linkA.empty());
    ASSERT_FALSE(linkB.empty());
    const std::string bssid = field(linkA, "bssid");
    ASSERT_EQ(bssid.size(), 17u) << linkA;
    // A started network's BSSID is locally administered and unicast.
    EXPECT_EQ(std::stoul(bssid.substr(0, 2), nullptr, 16) & 0x03, 0x02u) << linkA;
    EXPECT_EQ(field(linkB, "bssid"), bssid) << linkB;
    EXPECT_EQ(field(linkA, "ssid"), "mesh");
    EXPECT_EQ(field(linkA, "channel"), "11");
    EXPECT_EQ(field(linkB, "channel"), "11");
}

}  // namespace
}  // namespace vx::lab
