// Miniport timers on virtual time: DISPATCH_LEVEL callbacks on a timer
// thread, one-shot and periodic, cancel of a pending and of a running timer,
// and no drift over an hour.
#include <gtest/gtest.h>

#include <thread>

#include "platform/ndis/ndis_rig_test.h"

using namespace testminiport;

namespace {

// Arms one timer per test, moves the virtual clock by sleeping, and checks what the callback
// recorded. Probe owns the timer and its log, filled on a timer thread and guarded by a mutex;
// TimerRig starts the adapter, binds the timer to it and tears both down. Because time is virtual,
// call times are compared exactly, without tolerances.
constexpr vx::Nanos kMs = vx::kNanosPerMilli;
constexpr vx::Nanos kS = vx::kNanosPerSecond;

struct Probe {
    NDIS_MINIPORT_TIMER timer{};
    std::mutex mutex;
    std::vector<vx::Nanos> times;
    std::vector<KIRQL> irqls;
    std::vector<std::thread::id> threads;
    int cancelOnCall = 0;  // cancel from inside the n-th call
    // Starts as neither TRUE nor FALSE, so a test can tell that the cancel really wrote its
    // answer.
    BOOLEAN cancelledInside = 2;

    static void Callback(void*, void* context, void*, void*) {
        auto* p = static_cast<Probe*>(context);
        std::lock_guard<std::mutex> g(p->mutex);
        p->times.push_back(vx::Kx_Machine().clock().now());
        p->irqls.push_back(KeGetCurrentIrql());
        p->threads.push_back(std::this_thread::get_id());
        // The call's time is already in the list, so the size is this call's number, counted from
        // 1. With 0 the callback never cancels.
        if (p->cancelOnCall && static_cast<int>(p->times.size()) == p->cancelOnCall)
            NdisMCancelTimer(&p->timer, &p->cancelledInside);
    }
    std::size_t calls() {
        std::lock_guard<std::mutex> g(mutex);
        return times.size();
    }
};

struct TimerRig : Rig {
    Probe probe;
    TimerRig() {
        EXPECT_EQ(start().status, NDIS_STATUS_SUCCESS);
        NdisMInitializeTimer(&probe.timer, adapterHandle, Probe::Callback, &probe);
    }
    ~TimerRig() {
        BOOLEAN c;
        // Cancelled before the halt, since a timer still armed could fire afterwards and be
        // recorded as a failure, and before probe, which holds it, is destroyed.
        NdisMCancelTimer(&probe.timer, &c);
        host.halt();
    }
};

TEST(NdisTimers, OneShotFiresOnceAtDispatchOnATimerThreadAndReArmingMovesIt) {
    TimerRig r;
    vx::Nanos t0 = r.clock.now();
    NdisSetTimer(&r.probe.timer, 500);
    NdisSetTimer(&r.probe.timer, 800);  // re-queued with the new time
    // Long enough for both due times to pass, so a leftover expiry at 500 ms would show up as a
    // second call.
    r.clock.sleepFor(3 * kS);
    ASSERT_EQ(r.probe.calls(), 1u);
    EXPECT_EQ(r.probe.times[0], t0 + 800 * kMs);
    EXPECT_EQ(r.probe.irqls[0], DISPATCH_LEVEL);
    EXPECT_NE(r.probe.threads[0], std::this_thread::get_id());
    EXPECT_EQ(r.m.failureCount(), 0u);
}

TEST(NdisTimers, PeriodicRunsAnHourWithoutDrift) {
    TimerRig r;
    vx::Nanos t0 = r.clock.now();
    NdisMSetPeriodicTimer(&r.probe.timer, 1000);
    // The extra half second keeps the end away from a due time: call 3600 falls at 3600 s and is
    // included, call 3601 at 3601 s is not.
    r.clock.sleepFor(3600 * kS + 500 * kMs);
    ASSERT_EQ(r.probe.calls(), 3600u);
    for (std::size_t i = 0; i < 3600; ++i)
        ASSERT_EQ(r.probe.times[i], t0 + static_cast<vx::Nanos>(i + 1) * kS) << "call " << i;
}

TEST(NdisTimers, CancelOfAPendingTimerRemovesItAndReportsIt) {
    TimerRig r;
    BOOLEAN cancelled = FALSE;
    NdisMCancelTimer(&r.probe.timer, &cancelled);  // initialised, never armed
    EXPECT_FALSE(cancelled);
    NdisSetTimer(&r.probe.timer, 1000);
    r.clock.sleepFor(500 * kMs);
    NdisMCancelTimer(&r.probe.timer, &cancelled);
    EXPECT_TRUE(cancelled);
    r.clock.sleepFor(2 * kS);
    EXPECT_EQ(r.probe.calls(), 0u);
    // Nothing is queued after the first cancel, so a second one reports FALSE.
    NdisMCancelTimer(&r.probe.timer, &cancelled);
    EXPECT_FALSE(cancelled);
}

TEST(NdisTimers, CancelFromItsOwnCallbackStopsAPeriodicTimerWithoutWaiting) {
    TimerRig r;
    r.probe.cancelOnCall = 3;
    NdisMSetPeriodicTimer(&r.probe.timer, 100);
    // Calls come at 100, 200 and 300 ms. Without the cancel, 2 s would leave room for about 20.
    r.clock.sleepFor(2 * kS);
    EXPECT_EQ(r.probe.calls(), 3u);
    EXPECT_EQ(r.probe.cancelledInside, FALSE);  // it was running, not queued
    EXPECT_EQ(r.m.failureCount(), 0u);
}

TEST(NdisTimers, ReInitialisingAQueuedTimerFailsLoudly) {
    TimerRig r;
    NdisSetTimer(&r.probe.timer, 1000);
    EXPECT_THROW(NdisMInitializeTimer(&r.probe.timer, r.adapterHandle, Probe::Callback, &r.probe),
                 vx::PlatformViolation);
}

}  // namespace
