// A whole lab run in-process: machines boot, scenario events fire at their
// clock times, the run ends on time or on request, and the exit status
// judges every machine.
#include "lab/lab.h"
#include "lab/machine_parts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <sstream>
#include <thread>

namespace vx::lab {
namespace {

const char* kScenario = R"({
  "machines": [ { "name": "sta", "role": "station", "profile": { "rf_type": 7 } },
                { "name": "hub", "role": "ap" } ],
  "peers": [ { "name": "ap1", "kind": "ap", "ssid": "cafe", "bssid": "02:00:00:00:01:01", "channel": 6 } ],
  "events": [ { "at": 3.5, "target": "ap1", "do": "beacon_stop" },
              { "at": 1, "target": "sta", "do": "reset" },
              { "at": 1, "target": "hub", "do": "radio_switch_off" },
              { "at": 5, "target": "ap1", "do": "beacon_start" },
              { "at": 9, "target": "sta", "do": "surprise_remove" } ]
})";

// The line without its clock time (halting takes a little clock time of its own).
std::string untimed(const std::string& line) { return line.substr(line.find(' ') + 1); }

// Keeps the life-cycle lines of a run (boot, ready, scenario events, start
// failures, halts); radio and device lines depend on the adapter's profile
// and are checked where that is the subject.
struct Captured {
    std::mutex mutex;
    std::vector<std::string> lines;
    EventLog::Sink sink() {
        return [this](std::string_view line) {
            std::string text(line.substr(0, line.size() - 1));
            std::istringstream words(text);
            std::string time, name, event;
            words >> time >> name >> event;
            static const char* const kept[] = {"boot", "ready", "event", "init-failed", "error", "halted"};
            if (std::find(std::begin(kept), std::end(kept), event) == std::end(kept)) return;
            std::lock_guard<std::mutex> g(mutex);
            lines.push_back(std::move(text));
        };
    }
};

LabSettings virtualFor(double seconds) {
    LabSettings s;
    s.virtualTime = true;
    s.runFor = static_cast<Nanos>(seconds * 1e9);
    return s;
}

TEST(Lab, VirtualRunFiresEventsInTimeOrderAndHaltsClean) {
    Captured out;
    int status;
    {
        Lab lab(parseScenarioText(kScenario), virtualFor(5), out.sink());
        status = lab.run();
        EXPECT_GE(lab.clock().now(), 5 * kNanosPerSecond);
    }
    EXPECT_EQ(status, 0);
    // Equal times keep file order; the event at 9 s lies past the end.
    ASSERT_EQ(out.lines.size(), 10u);
    // Start-up takes clock time of its own (firmware download, device
    // settling); the scenario's events keep their times.
    std::vector<std::string> starts;
    for (int i = 0; i < 4; ++i) starts.push_back(untimed(out.lines[i]));
    EXPECT_EQ(starts, (std::vector<std::string>{"sta boot role=station", "sta ready mac=02:56:58:00:00:01",
                                                "hub boot role=ap", "hub ready mac=02:56:58:00:00:02"}));
    EXPECT_EQ(std::vector<std::string>(out.lines.begin() + 4, out.lines.begin() + 8),
              (std::vector<std::string>{
                  "1.000000 sta event do=reset",
                  "1.000000 hub event do=radio_switch_off",
                  "3.500000 ap1 event do=beacon_stop",
                  "5.000000 ap1 event do=beacon_start",
              }));
    EXPECT_EQ(untimed(out.lines[8]), "sta halted leaks=0");
    EXPECT_EQ(untimed(out.lines[9]), "hub halted leaks=0");
}

TEST(Lab, MachineThatHeldMemoryOrFailedACheckExitsOne) {
    for (bool leak : {true, false}) {
        Captured out;
        Lab lab(parseScenarioText(kScenario), virtualFor(2), out.sink());
        lab.boot();
        Machine& sta = *lab.machine(0).machine;
        void* block = nullptr;
        if (leak)
            block = sta.poolAllocate(64, 0x74736554);
        else
            sta.record("a check failed");
        lab.runUntilEnd();
        EXPECT_EQ(lab.halt(), 1) << (leak ? "leak" : "check");
        (void)block;  // freed with the machine
        EXPECT_EQ(untimed(out.lines.at(out.lines.size() - 2)), leak ? "sta halted leaks=1" : "sta halted leaks=0");
        EXPECT_EQ(untimed(out.lines.back()), "hub halted leaks=0");
    }
}

TEST(Lab, RequestStopEndsARealTimeRun) {
    Captured out;
    LabSettings settings;  // real time, no --for: runs until stopped
    Lab lab(parseScenarioText(kScenario), settings, out.sink());
    std::chrono::steady_clock::time_point askedAt;
    std::thread stopper([&] {
        // Once both machines are up (a stop during a start would pull the
        // adapter).
        for (;;) {
            {
                std::lock_guard<std::mutex> g(out.mutex);
                if (out.lines.size() >= 4) break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        askedAt = std::chrono::steady_clock::now();
        lab.requestStop();
    });
    EXPECT_EQ(lab.run(), 0);
    stopper.join();
    // Halting ends the housekeeping thread's 7-s start delay.
    EXPECT_LT(std::chrono::steady_clock::now() - askedAt, std::chrono::seconds(3));
    // Two boots and readies, two halts; no event was due yet. Real-time
    // machines boot and halt side by side, so their lines come in any order.
    ASSERT_EQ(out.lines.size(), 6u);
    auto count = [&](const char* what) {
        return std::count_if(out.lines.begin(), out.lines.end(),
                             [&](const std::string& l) { return l.find(what) != std::string::npos; });
    };
    for (const char* what : {" sta boot ", " hub boot ", " sta ready ", " hub ready ", " sta halted leaks=0",
                             " hub halted leaks=0"})
        EXPECT_EQ(count(what), 1) << what;
}

TEST(Lab, ZeroLengthRunStillBootsAndHalts) {
    Captured out;
    Lab lab(parseScenarioText(R"({"machines": [{"name": "sta", "role": "station"}],
                                  "events": [{"at": 0, "target": "sta", "do": "reset"}]})"),
            virtualFor(0), out.sink());
    EXPECT_EQ(lab.run(), 0);
    ASSERT_EQ(out.lines.size(), 4u);
    std::vector<std::string> firstThree;
    for (int i = 0; i < 3; ++i) firstThree.push_back(untimed(out.lines[i]));
    EXPECT_EQ(firstThree, (std::vector<std::string>{"sta boot role=station", "sta ready mac=02:56:58:00:00:01",
                                                    "sta event do=reset"}));
    EXPECT_EQ(untimed(out.lines[3]), "sta halted leaks=0");
}

}  // namespace
}  // namespace vx::lab

namespace vx::lab {
namespace {

// A whole machine comes up through firmware download and halts with nothing
// held; faults on the way fail or degrade the start but never leak.
TEST(LabMachines, BootDownloadsFirmwareAndFaultsHaltClean) {
    struct Case {
        const char* fault;
        const char* expect;  // an event line (without time) the run must print
        bool firmwareRuns;
    };
    const Case cases[] = {
        {nullptr, "sta ready mac=02:56:58:00:00:01", true},
        // The firmware is downloaded before the configuration is selected;
        // without a configuration the hardware is never touched, so the
        // receive filter keeps no address.
        {"select_fails", "sta ready mac=00:00:00:00:00:00", true},
        {"alloc_fail_rx_buffers", "sta init-failed status=0xC0000001", true},
        {"image_bad", "sta init-failed status=0xC0000001", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault ? c.fault : "no fault");
        std::string faults = c.fault ? std::string("\"") + c.fault + "\"" : "";
        Captured out;
        Lab lab(parseScenarioText(R"({"machines": [{"name": "sta", "role": "station", "faults": [)" +
                                  faults + "]}]}"),
                virtualFor(3), out.sink());
        lab.boot();
        MachineParts* parts = partsOf(lab.machine(0));
        ASSERT_NE(parts, nullptr);
        EXPECT_EQ(parts->device->firmwareRunning(), c.firmwareRuns);
        lab.runUntilEnd();
        EXPECT_EQ(lab.halt(), 0);
        bool seen = false;
        for (const std::string& line : out.lines) seen = seen || untimed(line) == c.expect;
        EXPECT_TRUE(seen);
        EXPECT_EQ(untimed(out.lines.back()), "sta halted leaks=0");
    }
}

TEST(Lab, RadarAndMeasurementReportEventsReachTheMediumAndAreLogged) {
    Captured out;
    Lab lab(parseScenarioText(R"({
      "machines": [ { "name": "sta", "role": "station", "profile": { "rf_type": 7 } } ],
      "peers": [ { "name": "ap1", "kind": "ap", "ssid": "cafe", "bssid": "02:00:00:00:01:01", "channel": 6 } ],
      "events": [ { "at": 1, "target": "sta", "do": "radar" },
                  { "at": 1.5, "target": "sta", "do": "radar", "channel": 52 },
                  { "at": 2, "target": "ap1", "do": "measurement_report", "to": "02:56:58:00:00:01", "map": 12 } ]
    })"),
            virtualFor(3), out.sink());
    lab.boot();
    MachineParts* parts = partsOf(lab.machine(0));
    ASSERT_NE(parts, nullptr);
    lab.runUntilEnd();
    std::vector<std::string> pulses;
    for (const sim::TraceEntry& e : parts->device->trace(sim::TraceKind::MacEvent))
        if (e.text.rfind("radar pulse", 0) == 0) pulses.push_back(e.text);
    EXPECT_EQ(lab.halt(), 0);
    // Without a channel the pulse is on the one the adapter is tuned to at
    // that moment (it scans); its detector is off (nothing armed it), so
    // both pulses are only traced.
    ASSERT_EQ(pulses.size(), 2u);
    EXPECT_EQ(pulses[0].rfind("radar pulse on channel ", 0), 0u);
    EXPECT_NE(pulses[0].find(": detector off"), std::string::npos) << pulses[0];
    EXPECT_EQ(pulses[1], "radar pulse on channel 52: not tuned to it");
    std::vector<std::string> events;
    for (const std::string& line : out.lines)
        if (line.find(" event ") != std::string::npos) events.push_back(line);
    EXPECT_EQ(events, (std::vector<std::string>{
                          "1.000000 sta event do=radar", "1.500000 sta event do=radar channel=52",
                          "2.000000 ap1 event do=measurement_report to=02:56:58:00:00:01 map=12"}));
}

}  // namespace
}  // namespace vx::lab
