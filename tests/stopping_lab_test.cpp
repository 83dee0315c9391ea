// Stopping a run: "lab stopping" is written the moment a stop is asked for,
// and the machines are down within a second of clock time, also while the
// housekeeping thread still sits in its 7-s start delay. A stop asked for
// while a machine's adapter is still starting against a device that does
// not answer pulls that adapter, so the start fails at once and the run ends
// clean instead of after the driver's own time-outs; the same holds for
// SIGINT to a real-time vxlab.
#include <signal.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "lab/lab.h"
#include "tests/event_capture.h"
#include "tests/lab_process.h"

namespace vx {
namespace {

struct Line {
    double time = 0;
    std::string source;
    std::string event;  // the rest of the line, event and fields
};

Line parse(const std::string& text) {
    Line l;
    std::istringstream in(text);
    in >> l.time >> l.source;
    std::getline(in >> std::ws, l.event);
    return l;
}

std::vector<Line> parsed(const std::vector<std::string>& lines) {
    std::vector<Line> out;
    for (const std::string& text : lines) out.push_back(parse(text));
    return out;
}

std::optional<Line> first(const std::vector<Line>& lines, const std::string& source, const std::string& event) {
    for (const Line& l : lines)
        if (l.source == source && l.event.rfind(event, 0) == 0) return l;
    return std::nullopt;
}

lab::LabSettings virtualTime() {
    lab::LabSettings s;
    s.virtualTime = true;
    return s;
}

constexpr char kTwoMachines[] = R"({
  "machines": [ { "name": "sta", "role": "station", "profile": { "rf_type": 7 } },
                { "name": "hub", "role": "ap" } ],
  "peers": [ { "name": "ap1", "kind": "ap", "ssid": "cafe", "bssid": "02:00:00:00:01:01", "channel": 6 } ]
})";

TEST(StoppingLab, StopIsAnnouncedAtOnceAndTheMachinesAreDownWithinASecond) {
    test::EventCapture out;
    lab::Lab lab(lab::parseScenarioText(kTwoMachines), virtualTime(), out.sink());
    lab.boot();
    // One second in: the housekeeping threads are in their start delay.
    lab.clock().sleepFor(kNanosPerSecond);
    const double askedAt = static_cast<double>(lab.clock().now()) / kNanosPerSecond;
    lab.requestStop();
    // Written by the request itself, before the run has ended.
    std::optional<Line> announced = first(parsed(out.snapshot()), "lab", "stopping");
    ASSERT_TRUE(announced);
    EXPECT_EQ(announced->event, "stopping");
    EXPECT_NEAR(announced->time, askedAt, 1e-6);

    lab.runUntilEnd();  // returns at once
    EXPECT_EQ(lab.halt(), 0);
    const std::vector<Line> lines = parsed(out.snapshot());
    int stopping = 0;
    for (const Line& l : lines) stopping += l.event == "stopping";
    EXPECT_EQ(stopping, 1);
    for (const char* name : {"sta", "hub"}) {
        SCOPED_TRACE(name);
        std::optional<Line> halted = first(lines, name, "halted");
        ASSERT_TRUE(halted);
        EXPECT_EQ(halted->event, "halted leaks=0");
        EXPECT_LT(halted->time - askedAt, 1.0);
    }
}

// In real time the machines halt side by side, each clean and with its own
// halted line. Each halt waits at least 30 ms of clock time on the driver's
// threads, so 64 of them one after another take 2 s and more (3.5 s in a
// sanitizer build); side by side about 0.2 s. The bound is loose, for a busy
// machine.
TEST(StoppingLab, RealTimeMachinesHaltSideBySide) {
    std::string machines;
    for (int i = 0; i < 64; ++i)
        machines += std::string(i ? ", " : "") + R"({ "name": "sta)" + std::to_string(i) + R"(", "role": "station" })";
    test::EventCapture out;
    lab::Lab lab(lab::parseScenarioText(R"({ "machines": [ )" + machines + " ] }"), lab::LabSettings{},
                 out.sink());
    lab.boot();
    lab.requestStop();
    const double askedAt = static_cast<double>(lab.clock().now()) / kNanosPerSecond;
    lab.runUntilEnd();
    EXPECT_EQ(lab.halt(), 0);
    const std::vector<Line> lines = parsed(out.snapshot());
    int stopping = 0, halted = 0;
    double last = askedAt;
    for (const Line& l : lines) {
        stopping += l.event == "stopping";
        if (l.event.rfind("halted", 0) == 0) {
            ++halted;
            EXPECT_EQ(l.event, "halted leaks=0") << l.source;
            last = std::max(last, l.time);
        }
    }
    EXPECT_EQ(stopping, 1);
    EXPECT_EQ(halted, 64);
    EXPECT_LT(last - askedAt, 5.0);
}

constexpr char kDeadPipe[] = R"({ "machines": [ { "name": "sta", "role": "station",
    "faults": [ "command_no_answer" ] } ] })";

// The adapter's start waits on a command pipe that never moves; 3 s in,
// a stop request from a thread of its own (as a signal's watcher asks)
// pulls the adapter, and the start fails then, not 12 s in when the driver
// gives up on the device.
TEST(StoppingLab, StopDuringTheStartOfADeadDevicePullsItAndEndsTheRun) {
    test::EventCapture out;
    lab::Lab* lab = nullptr;
    std::unique_ptr<Machine> stopper;
    std::atomic<bool> started{false};
    auto keep = out.sink();
    auto sink = [&](std::string_view line) {
        keep(line);
        // The stopper is counted by the clock before the start begins.
        if (line.find(" sta boot ") != std::string_view::npos && !started.exchange(true))
            stopper->startThread("stop request", [&] {
                lab->clock().sleepFor(3 * kNanosPerSecond);
                lab->requestStop();
            });
    };
    lab::Lab run(lab::parseScenarioText(kDeadPipe), virtualTime(), sink);
    lab = &run;
    stopper = std::make_unique<Machine>(run.clock(), "stopper");
    run.boot();
    run.runUntilEnd();
    EXPECT_EQ(run.halt(), 0);
    stopper->joinThreads();

    const std::vector<Line> lines = parsed(out.snapshot());
    std::optional<Line> stopping = first(lines, "lab", "stopping");
    std::optional<Line> failed = first(lines, "sta", "init-failed");
    std::optional<Line> halted = first(lines, "sta", "halted");
    ASSERT_TRUE(stopping && failed && halted);
    EXPECT_NEAR(stopping->time, 3.0, 1e-6);
    EXPECT_EQ(failed->event, "init-failed status=0xC0000001");
    EXPECT_LT(failed->time, 3.5);
    EXPECT_EQ(halted->event, "halted leaks=0");
    EXPECT_FALSE(first(lines, "sta", "ready"));
}

// The end of --for while the adapter's start waits on the dead command
// pipe is a stop request too: the run ends at 5 s, not when the driver gives
// up on the device.
TEST(StoppingLab, TheEndOfTheRunDuringTheStartOfADeadDeviceEndsIt) {
    test::EventCapture out;
    lab::LabSettings settings = virtualTime();
    settings.runFor = 5 * kNanosPerSecond;
    lab::Lab run(lab::parseScenarioText(kDeadPipe), settings, out.sink());
    EXPECT_EQ(run.run(), 0);

    const std::vector<Line> lines = parsed(out.snapshot());
    std::optional<Line> stopping = first(lines, "lab", "stopping");
    std::optional<Line> failed = first(lines, "sta", "init-failed");
    std::optional<Line> halted = first(lines, "sta", "halted");
    ASSERT_TRUE(stopping && failed && halted);
    EXPECT_NEAR(stopping->time, 5.0, 1e-6);
    EXPECT_LT(failed->time, 5.5);
    EXPECT_EQ(halted->event, "halted leaks=0");
    EXPECT_FALSE(first(lines, "sta", "ready"));
}

// The same through vxlab in real time: SIGINT while the adapter's start
// waits on the dead command pipe ends the run clean, long before the 12 s
// the driver's own time-outs take.
TEST(StoppingLab, SigintDuringTheStartOfADeadDeviceEndsVxlab) {
    proc::Stage stage("vx-stop");
    ASSERT_FALSE(stage.dir.empty());
    const proc::fs::path scenario = stage.dir / "dead.json";
    std::ofstream(scenario) << kDeadPipe;
    const proc::fs::path log = stage.dir / "events.txt";
    const auto begin = std::chrono::steady_clock::now();
    stage.lab = proc::spawn({(proc::binDir() / "vxlab").string(), "run", scenario.string()}, log.string());
    ASSERT_GT(stage.lab, 0);
    // Asked once the start is under way.
    while (proc::fileText(log).find(" sta boot ") == std::string::npos &&
           std::chrono::steady_clock::now() - begin < std::chrono::seconds(30))
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_EQ(::kill(stage.lab, SIGINT), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(stage.lab, &status, 0), stage.lab);
    stage.lab = -1;
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(10));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);

    std::istringstream text(proc::fileText(log));
    std::vector<std::string> raw;
    for (std::string l; std::getline(text, l);) raw.push_back(l);
    const std::vector<Line> lines = parsed(raw);
    EXPECT_TRUE(first(lines, "lab", "stopping"));
    EXPECT_TRUE(first(lines, "sta", "init-failed"));
    std::optional<Line> halted = first(lines, "sta", "halted");
    ASSERT_TRUE(halted);
    EXPECT_EQ(halted->event, "halted leaks=0");
}

}  // namespace
}  // namespace vx
