// The stand-in kernel's checks and services: each check catches the fault
// it exists for; timers run at DISPATCH_LEVEL on the clock.
#include "platform/kernel/kernel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

namespace {

// These tests drive the kernel services on one machine with a virtual clock, so the expected times
// are exact. The fixture's members build on each other: the machine needs the clock, and the scope
// makes the test thread belong to the machine, without which platform calls throw. They are
// destroyed in reverse, so the thread leaves the machine before either goes. Violations surface as
// a thrown exception and as a recorded message, and the table test checks both. The timer tests
// share a probe record that the callback fills in on a timer thread.
class KernelTest : public ::testing::Test {
protected:
    vx::Clock clock{vx::ClockMode::Virtual};
    vx::Machine m{clock, "m"};
    vx::PlatformThreadScope scope{m};
};

struct ViolationCase {
    const char* name;
    const char* expect;  // part of the recorded message
    std::function<void(vx::Machine&)> act;
};

// Each act must throw, add exactly one failure and leave the thread at PASSIVE_LEVEL for the next
// case. The small guard structs undo IRQL, locks and pool blocks while the exception unwinds, so
// they must not raise a violation themselves.
TEST_F(KernelTest, EachCheckCatchesItsFault) {
    const ViolationCase cases[] = {
        {"wait at DISPATCH_LEVEL", "above PASSIVE_LEVEL",
         [](vx::Machine&) {
             KEVENT ev;
             KeInitializeEvent(&ev, NotificationEvent, FALSE);
             KIRQL old;
             KeRaiseIrql(DISPATCH_LEVEL, &old);
             struct Lower {
                 KIRQL o;
                 ~Lower() { KeLowerIrql(o); }
             } lower{old};
             LARGE_INTEGER t;
             // Relative 1 microsecond (10 units of 100 ns). It must not be zero, because a zero
             // time-out is allowed above PASSIVE_LEVEL.
             t.QuadPart = -10;
             KeWaitForSingleObject(&ev, Executive, KernelMode, FALSE, &t);
         }},
        {"delay at DISPATCH_LEVEL", "above PASSIVE_LEVEL",
         [](vx::Machine&) {
             KSPIN_LOCK lock = 0;
             KIRQL old;
             KeAcquireSpinLock(&lock, &old);
             struct Release {
                 KSPIN_LOCK* l;
                 KIRQL o;
                 ~Release() { KeReleaseSpinLock(l, o); }
             } release{&lock, old};
             LARGE_INTEGER t;
             t.QuadPart = -10;
             KeDelayExecutionThread(KernelMode, FALSE, &t);
         }},
        {"spin lock taken twice", "taken twice",
         [](vx::Machine&) {
             KSPIN_LOCK lock = 0;
             KIRQL a, b;
             KeAcquireSpinLock(&lock, &a);
             struct Release {
                 KSPIN_LOCK* l;
                 KIRQL o;
                 ~Release() { KeReleaseSpinLock(l, o); }
             } release{&lock, a};
             // This acquire throws, so the guard releases once, with the IRQL that the first
             // acquire saved in `a`.
             KeAcquireSpinLock(&lock, &b);
         }},
        {"release by a non-holder", "does not hold it",
         [](vx::Machine&) {
             KSPIN_LOCK lock = 0;
             KeReleaseSpinLock(&lock, PASSIVE_LEVEL);
         }},
        {"free of unknown memory", "unknown or already freed",
         [](vx::Machine& m) {
             // A stack address is never in the pool's table, so the lookup rejects it before the
             // memory is touched.
             int local = 0;
             m.poolFree(&local, 0, 0);
         }},
        {"double free", "unknown or already freed",
         [](vx::Machine& m) {
             void* p = m.poolAllocate(16, 0x30303156);
             m.poolFree(p, 16, 0x30303156);
             m.poolFree(p, 16, 0x30303156);
         }},
        {"free with the wrong size", "allocated with size 16",
         [](vx::Machine& m) {
             void* p = m.poolAllocate(16, 1);
             struct Free {
                 vx::Machine& m;
                 void* p;
                 // The rejected free leaves the block allocated, so the guard must free it. Size 0
                 // and tag 0 skip those two comparisons.
                 ~Free() { m.poolFree(p, 0, 0); }
             } cleanup{m, p};
             m.poolFree(p, 32, 0);
         }},
        {"free with the wrong tag", "allocated with tag 'V100'",
         [](vx::Machine&) {
             void* p = ExAllocatePoolWithTag(NonPagedPool, 8, 0x30303156);
             struct Free {
                 void* p;
                 ~Free() { ExFreePool(p); }
             } cleanup{p};
             ExFreePoolWithTag(p, 0x41414141);
         }},
        {"free of memory holding a queued timer", "holds a queued timer",
         [](vx::Machine& m) {
             // One block holds the timer with its DPC directly behind it, so freeing the block
             // takes both away.
             auto* t = static_cast<KTIMER*>(m.poolAllocate(sizeof(KTIMER) + sizeof(KDPC), 1));
             auto* d = reinterpret_cast<KDPC*>(t + 1);
             KeInitializeTimer(t);
             KeInitializeDpc(d, [](KDPC*, void*, void*, void*) {}, nullptr);
             LARGE_INTEGER due;
             // Due in one second, so the timer is still queued when the free below is tried.
             due.QuadPart = -10'000'000;
             KeSetTimer(t, due, d);
             struct Free {
                 vx::Machine& m;
                 KTIMER* t;
                 ~Free() {
                     // Cancelling must come first: it clears the queued state, and only then does
                     // the free pass the timer check.
                     KeCancelTimer(t);
                     m.poolFree(t, 0, 0);
                 }
             } cleanup{m, t};
             m.poolFree(t, 0, 0);
         }},
        {"wait for a timer callback at DISPATCH_LEVEL (a callback would wait for itself)",
         "Kx_WaitForTimerCallback above PASSIVE_LEVEL",
         [](vx::Machine&) {
             KTIMER t;
             KeInitializeTimer(&t);
             KIRQL old;
             KeRaiseIrql(DISPATCH_LEVEL, &old);
             struct Lower {
                 KIRQL o;
                 ~Lower() { KeLowerIrql(o); }
             } lower{old};
             // The IRQL is checked before the timer is looked at, so even this idle timer raises
             // the violation.
             Kx_WaitForTimerCallback(&t);
         }},
        {"wait on an uninitialised event", "never initialised",
         [](vx::Machine&) {
             // Zeroed, so it lacks the Magic that KeInitializeEvent sets. With no time limit on
             // the wait, only the check can end it.
             KEVENT ev{};
             KeWaitForSingleObject(&ev, Executive, KernelMode, FALSE, nullptr);
         }},
    };
    for (const auto& c : cases) {
        std::size_t before = m.failureCount();
        EXPECT_THROW(c.act(m), vx::PlatformViolation) << c.name;
        auto failures = m.failures();
        // ASSERT rather than EXPECT: back() below needs a list that is not empty.
        ASSERT_EQ(failures.size(), before + 1) << c.name;
        EXPECT_NE(failures.back().find(c.expect), std::string::npos)
            << c.name << ": " << failures.back();
        EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL) << c.name;
    }
    EXPECT_EQ(m.poolBlocksHeld(), 0u);
}

// The slot receives PASSIVE_LEVEL at each acquire, because the release in between has lowered the
// IRQL again. A release with a stale slot would leave the thread at the wrong level.
TEST_F(KernelTest, SavedIrqlHandOffAcrossCallees) {
    KSPIN_LOCK lock = 0;
    KIRQL slot;
    KeAcquireSpinLock(&lock, &slot);
    EXPECT_EQ(KeGetCurrentIrql(), DISPATCH_LEVEL);
    // A callee drops and re-takes the lock through the caller's slot.
    KeReleaseSpinLock(&lock, slot);
    EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);
    KeAcquireSpinLock(&lock, &slot);
    KeReleaseSpinLock(&lock, slot);
    EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);
    EXPECT_EQ(lock, 0u);
}

// What a callback saw. `fired` counts every call while `at` keeps the first eight times; 0xFF in
// `irql` means that no callback has run.
struct TimerProbe {
    KTIMER timer;
    KDPC dpc;
    int fired = 0;
    KIRQL irql = 0xFF;
    vx::Nanos at[8] = {};
    vx::Clock* clock = nullptr;
    bool cancelSelf = false;
};

void probeCallback(KDPC*, void* ctx, void*, void*) {
    auto* p = static_cast<TimerProbe*>(ctx);
    p->irql = KeGetCurrentIrql();
    if (p->fired < 8) p->at[p->fired] = p->clock->now();
    ++p->fired;
    // The timer is running and not queued here, so the cancel returns FALSE. It still changes
    // Generation, and that keeps the timer thread from queuing a periodic timer again.
    if (p->cancelSelf) KeCancelTimer(&p->timer);
}

TEST_F(KernelTest, TimersFireAtDispatchLevelOnTheClock) {
    TimerProbe oneShot, periodic;
    for (TimerProbe* p : {&oneShot, &periodic}) {
        p->clock = &clock;
        KeInitializeTimer(&p->timer);
        KeInitializeDpc(&p->dpc, probeCallback, p);
    }
    LARGE_INTEGER due;
    due.QuadPart = -5'000'000;  // 500 ms
    KeSetTimer(&oneShot.timer, due, &oneShot.dpc);
    due.QuadPart = -1'000'000;  // 100 ms, then every 100 ms
    KeSetTimerEx(&periodic.timer, due, 100, &periodic.dpc);
    // Stops 1 ns short of one second, so the periodic timer has fired at 100 to 900 ms, nine
    // times, and the tick at 1000 ms is still queued.
    clock.sleepFor(vx::kNanosPerSecond - 1);
    EXPECT_EQ(oneShot.fired, 1);
    EXPECT_EQ(oneShot.irql, DISPATCH_LEVEL);
    EXPECT_EQ(oneShot.at[0], 500 * vx::kNanosPerMilli);
    EXPECT_EQ(periodic.fired, 9);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(periodic.at[i], (i + 1) * 100 * vx::kNanosPerMilli);
    // TRUE because the tick at 1000 ms is waiting; the further second of sleep then shows that it
    // never comes.
    EXPECT_TRUE(KeCancelTimer(&periodic.timer));
    EXPECT_FALSE(KeCancelTimer(&oneShot.timer));  // not queued: harmless
    clock.sleepFor(vx::kNanosPerSecond);
    EXPECT_EQ(periodic.fired, 9);
    EXPECT_EQ(Kx_TimersArmed(), 0);
}

TEST_F(KernelTest, PeriodicTimerCancelledFromItsOwnCallbackStops) {
    TimerProbe p;
    p.clock = &clock;
    p.cancelSelf = true;
    KeInitializeTimer(&p.timer);
    KeInitializeDpc(&p.dpc, probeCallback, &p);
    LARGE_INTEGER due;
    due.QuadPart = -100'000;
    KeSetTimerEx(&p.timer, due, 10, &p.dpc);
    // With a 10 ms period about a hundred calls would fit into this second; one call shows that
    // the self-cancel held.
    clock.sleepFor(vx::kNanosPerSecond);
    EXPECT_EQ(p.fired, 1);
    EXPECT_EQ(Kx_TimersArmed(), 0);
}

// KeCancelTimer does not wait for a callback that runs; Kx_WaitForTimerCallback
// returns only once it has ended and the timer service is done with the
// timer, so its memory may go. The callback wakes the test and then holds on
// until the test waits (real time bounds that, should the wait not block).
TEST_F(KernelTest, WaitForTimerCallbackOutlastsTheRunningCallback) {
    // Shared by the test and the timer thread. `ended` is atomic because the callback sets it
    // without holding a lock.
    struct Held {
        KTIMER timer;
        KDPC dpc;
        KEVENT started;
        vx::Clock* clock;
        std::atomic<bool> ended{false};
    } h;
    h.clock = &clock;
    KeInitializeTimer(&h.timer);
    KeInitializeEvent(&h.started, NotificationEvent, FALSE);
    KeInitializeDpc(&h.dpc, [](KDPC*, void* context, void*, void*) {
        auto* x = static_cast<Held*>(context);
        KeSetEvent(&x->started, IO_NO_INCREMENT, FALSE);
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // The searched text must match the reason that Kx_WaitForTimerCallback gives to its wait;
        // if they differ, the callback spins until the ten seconds are over.
        while (x->clock->describeWaits().find("timer callback to end") == std::string::npos &&
               std::chrono::steady_clock::now() < giveUp)
            std::this_thread::yield();
        x->ended = true;
    }, &h);
    LARGE_INTEGER due;
    due.QuadPart = -10'000;
    KeSetTimer(&h.timer, due, &h.dpc);
    // Returns while the callback is still spinning, so the cancel below meets a running timer.
    ASSERT_EQ(KeWaitForSingleObject(&h.started, Executive, KernelMode, FALSE, nullptr), STATUS_SUCCESS);
    EXPECT_FALSE(KeCancelTimer(&h.timer));  // running, no longer queued
    Kx_WaitForTimerCallback(&h.timer);
    // Would be false if the wait had returned before the callback's last statement.
    EXPECT_TRUE(h.ended);
    EXPECT_EQ(Kx_TimersArmed(), 0);
    Kx_WaitForTimerCallback(&h.timer);  // an idle timer: returns at once
}

TEST_F(KernelTest, RandomGeneratorIsPerMachineAndSeeded) {
    crt_srand(42);
    int a = crt_rand(), b = crt_rand();
    // The same seed starts the same sequence again: first a, then b.
    crt_srand(42);
    EXPECT_EQ(crt_rand(), a);
    EXPECT_EQ(crt_rand(), b);
    EXPECT_LE(a, CRT_RAND_MAX);
    vx::Machine other(clock, "other");
    {
        // Makes `other` the current machine for this block; its end puts the thread back on `m`.
        vx::PlatformThreadScope s(other);
        crt_srand(1);
        crt_rand();
    }
    crt_srand(42);
    EXPECT_EQ(crt_rand(), a);
}

TEST_F(KernelTest, InterruptTimeIsNeverZeroAndAdvancesWithTheClock) {
    ULONGLONG t0 = KeQueryInterruptTime();
    EXPECT_NE(t0, 0u);
    ULONG up0 = Kx_UpTimeMs();
    KeStallExecutionProcessor(1500);
    // 1500 microseconds are 15,000 units of 100 ns, so the stall has moved the clock by exactly
    // its length.
    EXPECT_EQ(KeQueryInterruptTime() - t0, 15'000u);
    LARGE_INTEGER delay;
    delay.QuadPart = -20'000'000;
    KeDelayExecutionThread(KernelMode, FALSE, &delay);
    // 1.5 ms of stall plus 2000 ms of delay make 2001.5 ms, counted in whole milliseconds.
    EXPECT_EQ(Kx_UpTimeMs() - up0, 2001u);
}

TEST_F(KernelTest, SystemThreadsRunAtPassiveAndTerminate) {
    struct Ctx {
        HANDLE handle = nullptr;
        KIRQL irql = 0xFF;
    } ctx;
    ASSERT_EQ(PsCreateSystemThread(&ctx.handle, THREAD_ALL_ACCESS, nullptr, nullptr, nullptr,
                                   [](void* c) {
                                       auto* x = static_cast<Ctx*>(c);
                                       x->irql = KeGetCurrentIrql();
                                       // Tells the polling loop that the routine is done, so
                                       // `irql` has to be stored before it.
                                       x->handle = nullptr;
                                       PsTerminateSystemThread(STATUS_SUCCESS);
                                   },
                                   &ctx),
              STATUS_SUCCESS);
    while (ctx.handle) {
        LARGE_INTEGER poll;
        poll.QuadPart = -100'000;
        KeDelayExecutionThread(KernelMode, FALSE, &poll);
    }
    // The checks at a thread's end record their failures before the thread counts as ended, so
    // failureCount is complete only after this. It also keeps `ctx` alive as long as the thread
    // needs it.
    m.joinThreads();
    EXPECT_EQ(ctx.irql, PASSIVE_LEVEL);
    EXPECT_EQ(m.failureCount(), 0u);
}

}  // namespace
