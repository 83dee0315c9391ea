// A station machine for two hours of virtual time: check-for-hang every 2 s
// of clock time, the housekeeping thread ticking throughout, a reset and a
// surprise removal survived, and a clean halt, in well under a minute of
// wall time.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "lab/lab.h"
#include "tests/event_capture.h"
#include "lab/machine_parts.h"
#include "tests/tuning_hook.h"

namespace vx {
namespace {

const char* kScenario = R"({
  "machines": [ { "name": "sta", "role": "station", "profile": { "rf_type": 7 } } ],
  "events": [ { "at": 1000, "target": "sta", "do": "reset" },
              { "at": 6000, "target": "sta", "do": "surprise_remove" } ]
})";

using Captured = test::EventCapture;

TEST(LongRun, TwoHoursOfVirtualTimeWithAResetAndASurpriseRemoval) {
    constexpr double kSeconds = 7200;
    lab::LabSettings settings;
    settings.virtualTime = true;
    settings.runFor = static_cast<Nanos>(kSeconds * 1e9);
    Captured out;
    const auto wallStart = std::chrono::steady_clock::now();
    int status = -1;
    {
        lab::Lab lab(lab::parseScenarioText(kScenario), settings, out.sink());
        lab.boot();
        lab.runUntilEnd();
        Machine& m = *lab.machine(0).machine;
        AdapterContext* a = test::adapterOf(m);
        ASSERT_NE(a, nullptr);
        // Every 2 s of clock time (one may fall into the reset).
        const std::uint64_t checks = ndis::MiniportHost::of(m).hangChecks();
        EXPECT_GE(checks, 3595u);
        EXPECT_LE(checks, 3601u);
        // Ticks every 10 ms from 7 s on, frozen only while the reset's queue
        // reset was pending.
        EXPECT_GE(a->HousekeepingTick, 719000u);
        EXPECT_LE(a->HousekeepingTick, 719400u);
        // The system threads still run; the removal was seen.
        EXPECT_NE(a->HousekeepingThreadHandle, nullptr);
        EXPECT_NE(a->ConfigWorkerThreadHandle, nullptr);
        EXPECT_NE(a->MlmeThreadHandle, nullptr);
        EXPECT_EQ(a->DeviceRemoved, 1);
        EXPECT_EQ(a->TransferPause, 0);
        EXPECT_EQ(m.failureCount(), 0u) << ::testing::PrintToString(m.failures());
        // Halting also judges the machine's checks (exit status 1 on a failure).
        status = lab.halt();
    }
    EXPECT_EQ(status, 0);
    // The wall time is reported, not judged: a busy machine may take much
    // longer, and CTest's time-out still catches a run that hangs.
    RecordProperty("wall_seconds",
                   std::to_string(std::chrono::duration_cast<std::chrono::seconds>(
                                      std::chrono::steady_clock::now() - wallStart)
                                      .count()));

    std::lock_guard<std::mutex> g(out.mutex);
    ASSERT_FALSE(out.lines.empty());
    EXPECT_NE(out.lines.back().find(" sta halted leaks=0"), std::string::npos) << out.lines.back();
    bool reset = false, removed = false;
    for (const std::string& line : out.lines) {
        reset = reset || line == "1000.000000 sta event do=reset";
        removed = removed || line == "6000.000000 sta event do=surprise_remove";
        EXPECT_EQ(line.find(" error "), std::string::npos) << line;
    }
    EXPECT_TRUE(reset);
    EXPECT_TRUE(removed);
}

}  // namespace
}  // namespace vx
