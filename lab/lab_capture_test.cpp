// A lab run with scripted access points and a capture: the pcap file is
// dissected by tshark (when installed), which must find well-formed frames
// with good FCS, the beacons of each access point at their interval, the
// beacon_stop and beacon_start events, and the hidden SSID. Records of a
// virtual-time run start at 2000-01-01 00:00:00 UTC, those of a real-time
// run carry the wall-clock time.
#include "lab/lab.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <sstream>

#include "sim/air/air_test_support.h"

namespace vx::lab {
namespace {

const char* kScenario = R"({
  "machines": [ { "name": "sta", "role": "station" } ],
  "peers": [
    { "name": "ap1", "kind": "ap", "ssid": "cafe", "bssid": "02:00:00:00:01:01", "channel": 6, "signal": -45,
      "security": "wpa2-psk", "passphrase": "correct horse", "beacon_interval": 100 },
    { "name": "ap2", "kind": "ap", "ssid": "attic", "hidden": true, "bssid": "02:00:00:00:02:02", "channel": 1,
      "signal": -70, "beacon_interval": 200, "extra_elements": "dd0400aabb01" } ],
  "events": [ { "at": 1.0, "target": "ap1", "do": "beacon_stop" },
              { "at": 2.0, "target": "ap1", "do": "beacon_start" } ]
})";

std::vector<std::string> split(const std::string& line) {
    std::vector<std::string> out;
    std::string field;
    std::istringstream in(line);
    while (std::getline(in, field, '\t')) out.push_back(field);
    while (out.size() < 7) out.emplace_back();
    return out;
}

TEST(LabCapture, BeaconsOfScriptedAccessPointsDissectCleanly) {
    if (!air::testing::haveTshark()) GTEST_SKIP() << "tshark is not installed";
    const std::string path = air::testing::tempPath("lab_capture.pcap");
    LabSettings settings;
    settings.virtualTime = true;
    settings.runFor = 3 * kNanosPerSecond;
    settings.pcapPath = path;
    {
        Lab lab(parseScenarioText(kScenario), settings, [](std::string_view) {});
        EXPECT_EQ(lab.run(), 0);
    }

    // Nothing malformed, every FCS good.
    EXPECT_TRUE(air::testing::tshark(path, "-Y _ws.malformed").empty());
    EXPECT_TRUE(air::testing::tshark(path, "-o wlan.check_checksum:TRUE -Y 'wlan.fcs.status != 1'").empty());

    const auto lines = air::testing::tshark(
        path, "-o wlan.check_checksum:TRUE -Y 'wlan.fc.type_subtype == 8' -T fields -e wlan.bssid "
              "-e frame.time_epoch -e wlan.ssid -e radiotap.channel.freq -e radiotap.dbm_antsignal "
              "-e wlan.tag.number -e wlan.tag.length -E occurrence=a -E aggregator=,");
    std::map<std::string, std::vector<double>> times;
    constexpr double kStart = 946684800.0;  // 2000-01-01 00:00:00 UTC
    for (const std::string& line : lines) {
        const std::vector<std::string> f = split(line);
        ASSERT_GE(std::stod(f[1]), kStart);
        times[f[0]].push_back(std::stod(f[1]) - kStart);
        if (f[0] == "02:00:00:00:01:01") {
            EXPECT_EQ(f[2], "63616665");  // "cafe"
            EXPECT_EQ(f[3], "2437");
            EXPECT_EQ(f[4], "-45");       // as the first machine hears it
            EXPECT_EQ(f[5], "0,1,3,5,42,50,48");
        } else {
            // Hidden: an SSID element of length 0 (this tshark shows its
            // value as missing).
            EXPECT_TRUE(f[2].empty() || f[2] == "<MISSING>") << f[2];
            EXPECT_EQ(f[6].substr(0, 2), "0,");
            EXPECT_EQ(f[3], "2412");
            EXPECT_EQ(f[4], "-70");
            EXPECT_EQ(f[5], "0,1,3,5,42,50,221");
        }
    }
    ASSERT_EQ(times.size(), 2u);
    // ap1: every 102.4 ms until the stop at 1 s, again from the start at 2 s.
    const std::vector<double>& a = times["02:00:00:00:01:01"];
    std::size_t beforeStop = 0, afterStart = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        EXPECT_FALSE(a[i] > 1.0 && a[i] < 2.0) << "beacon at " << a[i] << " while stopped";
        if (a[i] < 1.0) ++beforeStop;
        if (a[i] > 2.0) ++afterStart;
        if (i > 0 && (a[i] < 1.0 || a[i - 1] > 2.0)) {
            EXPECT_NEAR(a[i] - a[i - 1], 0.1024, 1e-6);
        }
    }
    EXPECT_GE(beforeStop, 9u);
    EXPECT_GE(afterStart, 9u);
    // ap2: every 204.8 ms for the whole run.
    const std::vector<double>& b = times["02:00:00:00:02:02"];
    EXPECT_GE(b.size(), 14u);
    for (std::size_t i = 1; i < b.size(); ++i) EXPECT_NEAR(b[i] - b[i - 1], 0.2048, 1e-6);
    if (!::testing::Test::HasFailure()) std::filesystem::remove(path);
}

TEST(LabCapture, UnwritableCaptureIsAUsageError) {
    LabSettings settings;
    settings.virtualTime = true;
    settings.runFor = 0;
    settings.pcapPath = "/nonexistent-dir/for/capture.pcap";
    Lab lab(parseScenarioText(kScenario), settings, [](std::string_view) {});
    try {
        lab.boot();
        ADD_FAILURE() << "boot accepted an unwritable capture";
    } catch (const UsageError& e) {
        // The system's reason, not only the file.
        EXPECT_NE(std::string(e.what()).find("No such file or directory"), std::string::npos) << e.what();
    }
}

TEST(LabCapture, RealTimeRecordsCarryTheWallClock) {
    if (!air::testing::haveTshark()) GTEST_SKIP() << "tshark is not installed";
    const std::string path = air::testing::tempPath("lab_capture_wall.pcap");
    LabSettings settings;
    settings.runFor = 300 * kNanosPerMilli;
    settings.pcapPath = path;
    auto wall = [] {
        return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    };
    const double before = wall();
    {
        Lab lab(parseScenarioText(kScenario), settings, [](std::string_view) {});
        EXPECT_EQ(lab.run(), 0);
    }
    const double after = wall();
    const auto lines = air::testing::tshark(path, "-T fields -e frame.time_epoch");
    ASSERT_FALSE(lines.empty());
    for (const std::string& line : lines) {
        const double t = std::stod(line);
        EXPECT_GE(t, before - 0.001);
        EXPECT_LE(t, after + 0.001);
    }
    if (!::testing::Test::HasFailure()) std::filesystem::remove(path);
}

}  // namespace
}  // namespace vx::lab
