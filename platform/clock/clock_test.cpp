// Virtual and real time: order of wake-ups, no wall-clock waiting, hangs.
#include "platform/clock/clock.h"

#include <gtest/gtest.h>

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
