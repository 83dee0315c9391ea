// A whole lab run in-process: machines boot, scenario events fire at their
// clock times, the run ends on time or on request, and the exit status
// judges every machine.
#include "lab/lab.h"

#include <gtest/gtest.h>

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

struct Captured {
    std::mutex mutex;
    std::vector<std::string> lines;
    EventLog::Sink sink() {
        return [this](std::string_view line) {
            std::lock_guard<std::mutex> g(mutex);
            lines.emplace_back(line.substr(0, line.size() - 1));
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
    auto wallStart = std::chrono::steady_clock::now();
    int status;
    {
        Lab lab(parseScenarioText(kScenario), virtualFor(5), out.sink());
        status = lab.run();
        EXPECT_EQ(lab.clock().now(), 5 * kNanosPerSecond);
    }
    EXPECT_EQ(status, 0);
    EXPECT_LT(std::chrono::steady_clock::now() - wallStart, std::chrono::seconds(2));
    // Equal times keep file order; the event at 9 s lies past the end.
    EXPECT_EQ(out.lines, (std::vector<std::string>{
                             "0.000000 sta boot role=station",
                             "0.000000 hub boot role=ap",
                             "1.000000 sta event do=reset",
                             "1.000000 hub event do=radio_switch_off",
                             "3.500000 ap1 event do=beacon_stop",
                             "5.000000 ap1 event do=beacon_start",
                             "5.000000 sta halted leaks=0",
                             "5.000000 hub halted leaks=0",
                         }));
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
        EXPECT_EQ(out.lines.at(out.lines.size() - 2), leak ? "2.000000 sta halted leaks=1" : "2.000000 sta halted leaks=0");
        EXPECT_EQ(out.lines.back(), "2.000000 hub halted leaks=0");
    }
}

TEST(Lab, RequestStopEndsARealTimeRun) {
    Captured out;
    LabSettings settings;  // real time, no --for: runs until stopped
    Lab lab(parseScenarioText(kScenario), settings, out.sink());
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        lab.requestStop();
    });
    auto wallStart = std::chrono::steady_clock::now();
    EXPECT_EQ(lab.run(), 0);
    stopper.join();
    EXPECT_LT(std::chrono::steady_clock::now() - wallStart, std::chrono::milliseconds(900));
    ASSERT_EQ(out.lines.size(), 4u);  // two boots, two halts; no event was due yet
    EXPECT_NE(out.lines[3].find(" hub halted leaks=0"), std::string::npos);
}

TEST(Lab, ZeroLengthRunStillBootsAndHalts) {
    Captured out;
    Lab lab(parseScenarioText(R"({"machines": [{"name": "sta", "role": "station"}],
                                  "events": [{"at": 0, "target": "sta", "do": "reset"}]})"),
            virtualFor(0), out.sink());
    EXPECT_EQ(lab.run(), 0);
    EXPECT_EQ(out.lines, (std::vector<std::string>{"0.000000 sta boot role=station", "0.000000 sta event do=reset",
                                                   "0.000000 sta halted leaks=0"}));
}

}  // namespace
}  // namespace vx::lab
