// Virtual and real time: order of wake-ups, no wall-clock waiting, hangs.
#include "platform/clock/clock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/kernel/kernel.h"

namespace {

using namespace std::chrono;

std::int64_t wallMs(steady_clock::time_point since) {
    return duration_cast<milliseconds>(steady_clock::now() - since).count();
}

TEST(VirtualClock, SleepersAndTimedWaitsWakeInDeadlineOrderWithoutWallTime) {
    vx::Clock clock(vx::ClockMode::Virtual);
    vx::Machine m(clock, "m");
    std::vector<std::pair<int, vx::Nanos>> woke;
    std::mutex wokeMutex;
    KEVENT never;
    auto start = steady_clock::now();
    {
        vx::PlatformThreadScope scope(m);
        KeInitializeEvent(&never, NotificationEvent, FALSE);
        m.startThread("sleeper", [&] {
            LARGE_INTEGER seven;
            seven.QuadPart = -7LL * 10'000'000;
            KeDelayExecutionThread(KernelMode, FALSE, &seven);
            std::lock_guard<std::mutex> g(wokeMutex);
            woke.push_back({7, clock.now()});
        });
        m.startThread("waiter", [&] {
            LARGE_INTEGER sixty;
            sixty.QuadPart = -60LL * 10'000'000;
            NTSTATUS s = KeWaitForSingleObject(&never, Executive, KernelMode, FALSE, &sixty);
            EXPECT_EQ(s, STATUS_TIMEOUT);
            std::lock_guard<std::mutex> g(wokeMutex);
            woke.push_back({60, clock.now()});
        });
        m.joinThreads();
    }
    ASSERT_EQ(woke.size(), 2u);
    EXPECT_EQ(woke[0].first, 7);
    EXPECT_EQ(woke[0].second, 7 * vx::kNanosPerSecond);
    EXPECT_EQ(woke[1].first, 60);
    EXPECT_EQ(woke[1].second, 60 * vx::kNanosPerSecond);
    // A minute of clock time passed without waiting for it (the bound is
    // loose so that a busy machine does not fail it).
    EXPECT_LT(wallMs(start), 30000);
}

TEST(VirtualClock, TimeStandsStillWhileAThreadRuns) {
    vx::Clock clock(vx::ClockMode::Virtual);
    vx::Machine m(clock, "m");
    vx::PlatformThreadScope scope(m);
    std::atomic<bool> release{false};
    m.startThread("sleeper", [&] { clock.sleepFor(vx::kNanosPerSecond); });
    // This thread is running (spinning outside any platform wait), so the
    // sleeper's deadline cannot be reached.
    auto start = steady_clock::now();
    while (wallMs(start) < 50) std::this_thread::yield();
    EXPECT_EQ(clock.now(), 0);
    m.joinThreads();
    EXPECT_EQ(clock.now(), vx::kNanosPerSecond);
    (void)release;
}

TEST(VirtualClock, EventSetWakesWaiterBeforeTimeAdvances) {
    vx::Clock clock(vx::ClockMode::Virtual);
    vx::Machine m(clock, "m");
    vx::PlatformThreadScope scope(m);
    KEVENT ev;
    KeInitializeEvent(&ev, SynchronizationEvent, FALSE);
    vx::Nanos wokeAt = -1;
    m.startThread("waiter", [&] {
        LARGE_INTEGER two;
        two.QuadPart = -20'000'000;
        EXPECT_EQ(KeWaitForSingleObject(&ev, Executive, KernelMode, FALSE, &two), STATUS_SUCCESS);
        wokeAt = clock.now();
    });
    clock.sleepFor(vx::kNanosPerMilli);
    KeSetEvent(&ev, 0, FALSE);
    m.joinThreads();
    EXPECT_EQ(wokeAt, vx::kNanosPerMilli);
    // A synchronization event that released a waiter stays clear.
    EXPECT_EQ(KeReadStateEvent(&ev), 0);
}

TEST(VirtualClock, EveryThreadBlockedWithoutDeadlineIsReportedAsHang) {
    vx::Clock clock(vx::ClockMode::Virtual);
    vx::Machine m(clock, "m");
    std::string report;
    KEVENT ev;
    clock.setHangHandler([&](const std::string& r) { report = r; });
    {
        vx::PlatformThreadScope scope(m);
        KeInitializeEvent(&ev, NotificationEvent, FALSE);
        m.startThread("stuck", [&] {
            KeWaitForSingleObject(&ev, Executive, KernelMode, FALSE, nullptr);
        });
        // Block this thread too (with a deadline far away it would advance;
        // without one the clock has nowhere to go).
        std::unique_lock<std::mutex> held(clock.lock());
        vx::WaitNode node;
        node.what = "test main";
        node.deadline = std::nullopt;
        std::thread rescuer([&] {
            while (true) {
                {
                    std::lock_guard<std::mutex> g(clock.lock());
                    if (!report.empty()) {
                        clock.wake(node);
                        break;
                    }
                }
                std::this_thread::sleep_for(milliseconds(1));
            }
        });
        clock.block(held, node);
        held.unlock();
        rescuer.join();
        KeSetEvent(&ev, 0, FALSE);
        m.joinThreads();
    }
    EXPECT_NE(report.find("KeWaitForSingleObject"), std::string::npos) << report;
    EXPECT_NE(report.find("test main"), std::string::npos) << report;
}

// Sleepers and timed event waits with many equal deadlines, half of the
// event waits released early: each wait ends exactly at its deadline or at
// its release, whatever the order the waits were taken off the clock in.
TEST(VirtualClock, ManyWaitsEndAtTheirOwnDeadlines) {
    constexpr int kThreads = 48;
    vx::Clock clock(vx::ClockMode::Virtual);
    vx::Machine m(clock, "m");
    struct Result {
        vx::Nanos at = -1;
        NTSTATUS status = -1;
    };
    std::vector<Result> results(kThreads);
    std::vector<KEVENT> events(kThreads);
    auto deadlineOf = [](int i) { return ((i * 37) % 11 + 1) * vx::kNanosPerMilli; };
    const vx::Nanos release = 5 * vx::kNanosPerMilli + 500 * vx::kNanosPerMicro;
    {
        vx::PlatformThreadScope scope(m);
        for (KEVENT& e : events) KeInitializeEvent(&e, NotificationEvent, FALSE);
        for (int i = 0; i < kThreads; ++i) {
            m.startThread("waiter", [&, i] {
                if (i % 3 == 0) {
                    clock.sleepUntil(deadlineOf(i));
                    results[i] = {clock.now(), STATUS_TIMEOUT};
                    return;
                }
                LARGE_INTEGER timeout;
                timeout.QuadPart = -deadlineOf(i) / 100;
                NTSTATUS s = KeWaitForSingleObject(&events[i], Executive, KernelMode, FALSE, &timeout);
                results[i] = {clock.now(), s};
            });
        }
        clock.sleepUntil(release);
        for (int i = 0; i < kThreads; ++i)
            if (i % 3 == 1) KeSetEvent(&events[i], 0, FALSE);
        m.joinThreads();
    }
    for (int i = 0; i < kThreads; ++i) {
        const bool released = i % 3 == 1 && deadlineOf(i) > release;
        EXPECT_EQ(results[i].at, released ? release : deadlineOf(i)) << "waiter " << i;
        EXPECT_EQ(results[i].status, released ? STATUS_SUCCESS : STATUS_TIMEOUT) << "waiter " << i;
    }
    EXPECT_EQ(clock.describeWaits(), "");
}

// Waits that are all idle service threads without a deadline are a quiet
// process; one wait that is not idle makes the same state a hang.
TEST(VirtualClock, OnlyIdleWaitsAreQuietNotAHang) {
    vx::Clock clock(vx::ClockMode::Virtual);
    vx::Machine m(clock, "m");
    std::atomic<int> reports{0};
    clock.setHangHandler([&](const std::string&) { ++reports; });
    vx::ClockCondition work(clock);
    bool stop = false;
    {
        vx::PlatformThreadScope scope(m);
        for (int i = 0; i < 3; ++i)
            m.startThread("service", [&] {
                std::unique_lock<std::mutex> held(clock.lock());
                while (!stop) work.wait(held, std::nullopt, "service queue", true);
            });
        // Time passes while the services idle.
        clock.sleepFor(vx::kNanosPerSecond);
        EXPECT_EQ(clock.now(), vx::kNanosPerSecond);
        // The last thread blocks too, idle or not, and a thread of no
        // machine lets it go after a while of wall time.
        for (bool idle : {true, false}) {
            vx::ClockCondition mine(clock);
            std::thread rescuer([&] {
                std::this_thread::sleep_for(milliseconds(50));
                std::lock_guard<std::mutex> g(clock.lock());
                mine.notifyAll();
            });
            {
                std::unique_lock<std::mutex> held(clock.lock());
                mine.wait(held, std::nullopt, "main", idle);
            }
            rescuer.join();
            EXPECT_EQ(reports.load(), idle ? 0 : 1) << (idle ? "idle" : "busy");
        }
        {
            std::lock_guard<std::mutex> g(clock.lock());
            stop = true;
            work.notifyAll();
        }
        m.joinThreads();
    }
}

TEST(RealClock, WaitsFollowTheMonotonicClock) {
    vx::Clock clock(vx::ClockMode::Real);
    vx::Machine m(clock, "m");
    vx::PlatformThreadScope scope(m);
    auto start = steady_clock::now();
    vx::Nanos before = clock.now();
    LARGE_INTEGER delay;
    delay.QuadPart = -30LL * 10'000;  // 30 ms
    KeDelayExecutionThread(KernelMode, FALSE, &delay);
    EXPECT_GE(wallMs(start), 29);
    EXPECT_GE(clock.now() - before, 30 * vx::kNanosPerMilli);
    KEVENT ev;
    KeInitializeEvent(&ev, NotificationEvent, FALSE);
    LARGE_INTEGER limit;
    limit.QuadPart = -20LL * 10'000;
    EXPECT_EQ(KeWaitForSingleObject(&ev, Executive, KernelMode, FALSE, &limit), STATUS_TIMEOUT);
}

}  // namespace
