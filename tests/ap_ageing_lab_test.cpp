// The access point's ageing of its stations, end to end in virtual time:
// a joined station that stays on the air but sends nothing keeps its
// association (each null data frame the access point sends it completes,
// and that takes back the ageing step), while a station whose adapter is
// pulled out answers nothing: the device reports each frame to it as
// failed, and the access point disassociates it with reason 4 after its
// fourth ageing step (about 120 s with the 2-s check period).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lab/lab.h"
#include "tests/event_capture.h"

namespace vx {
namespace {

std::vector<std::string> linesOf(const std::vector<std::string>& lines, const std::string& part) {
    std::vector<std::string> out;
    for (const std::string& l : lines)
        if (l.find(part) != std::string::npos) out.push_back(l);
    return out;
}

TEST(ApAgeingLab, AQuietStationStaysAndAVanishedOneIsAgedOut) {
    test::EventCapture events;
    lab::LabSettings s;
    s.virtualTime = true;
    s.runFor = 400 * kNanosPerSecond;
    lab::Lab lab(lab::parseScenarioText(R"({
  "machines": [ { "name": "ap", "role": "ap", "ap": { "ssid": "vx-age", "channel": 6, "security": "open" } },
                { "name": "quiet", "role": "station", "profile": { "mac": "02:56:58:00:0c:02" } },
                { "name": "gone", "role": "station", "profile": { "mac": "02:56:58:00:0c:03" } } ],
  "events": [ { "at": 1, "target": "quiet", "do": "connect", "ssid": "vx-age" },
              { "at": 1.5, "target": "gone", "do": "connect", "ssid": "vx-age" },
              { "at": 60, "target": "gone", "do": "surprise_remove" } ] })",
                                         "test"),
                 s, events.sink());
    lab.boot();
    lab.runUntilEnd();
    EXPECT_EQ(lab.halt(), 0);
    const auto lines = events.snapshot();
    ASSERT_EQ(linesOf(lines, "ap sta-join mac=02:56:58:00:0c:02").size(), 1u);
    ASSERT_EQ(linesOf(lines, "ap sta-join mac=02:56:58:00:0c:03").size(), 1u);
    EXPECT_TRUE(linesOf(lines, "ap sta-leave mac=02:56:58:00:0c:02").empty()) << "the quiet station stays";
    const auto aged = linesOf(lines, "ap sta-leave mac=02:56:58:00:0c:03");
    ASSERT_EQ(aged.size(), 1u) << "the vanished station is aged out";
    EXPECT_NE(aged[0].find("reason=4"), std::string::npos) << aged[0];
    const double at = std::stod(aged[0].substr(0, aged[0].find(' ')));
    EXPECT_GT(at, 60 + 60) << "not before its fourth ageing step";
    EXPECT_LT(at, 60 + 160) << aged[0];
    EXPECT_TRUE(linesOf(lines, "quiet link down").empty());
}

}  // namespace
}  // namespace vx
