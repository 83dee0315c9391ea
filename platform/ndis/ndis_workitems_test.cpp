// Work items: PASSIVE_LEVEL on a worker thread, never inside the schedule
// call, a pool that grows when a worker blocks, and the queued-twice check.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/ndis/ndis.h"
#include "platform/ndis/ndis_host.h"

namespace {

// These tests drive NDIS work items through a shared probe whose routine records the IRQL and
// thread it ran on, and can wait on an event, set one, or queue itself again. Each test builds a
// rig, initializes an item with the probe as context, schedules it, and sleeps on the virtual
// clock so that workers can run before the results are checked. The IRQL starts at -1, so an item
// that did not run cannot pass for one that ran at PASSIVE_LEVEL, which is 0.
struct Work {
    NDIS_WORK_ITEM item{};
    std::atomic<int> runs{0};
    std::atomic<int> irql{-1};
    std::thread::id thread;
    KEVENT* waitOn = nullptr;
    KEVENT* signal = nullptr;
    int rescheduleUntil = 0;

    static void Routine(NDIS_WORK_ITEM* item, void* context) {
        auto* w = static_cast<Work*>(context);
        w->irql = KeGetCurrentIrql();
        w->thread = std::this_thread::get_id();
        if (w->waitOn) KeWaitForSingleObject(w->waitOn, Executive, KernelMode, FALSE, nullptr);
        if (w->signal) KeSetEvent(w->signal, 0, FALSE);
        // The run is counted before rescheduling, so with rescheduleUntil at 3 the counts 1 and 2
        // queue again and 3 stops; the default 0 gives a single run.
        if (++w->runs < w->rescheduleUntil) NdisScheduleWorkItem(item);
    }
};

// Member order matters: the machine takes the clock and the scope takes the machine, and
// destruction runs in reverse.
struct WorkRig {
    vx::Clock clock{vx::ClockMode::Virtual};
    vx::Machine m{clock, "sta"};
    vx::PlatformThreadScope scope{m};
};

TEST(NdisWorkItems, RunAtPassiveOnAWorkerThreadAlsoWhenScheduledAtDispatch) {
    WorkRig r;
    Work w;
    NdisInitializeWorkItem(&w.item, Work::Routine, &w);
    KIRQL old;
    // Raising the caller's IRQL shows that the routine runs at the worker's level and does not
    // inherit the caller's.
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    EXPECT_EQ(NdisScheduleWorkItem(&w.item), NDIS_STATUS_SUCCESS);
    KeLowerIrql(old);
    r.clock.sleepFor(vx::kNanosPerMilli);
    EXPECT_EQ(w.runs, 1);
    EXPECT_EQ(w.irql, PASSIVE_LEVEL);
    EXPECT_NE(w.thread, std::this_thread::get_id());
}

TEST(NdisWorkItems, AnItemMayRescheduleItselfOnceStarted) {
    WorkRig r;
    Work w;
    w.rescheduleUntil = 3;
    NdisInitializeWorkItem(&w.item, Work::Routine, &w);
    NdisScheduleWorkItem(&w.item);
    r.clock.sleepFor(vx::kNanosPerMilli);
    EXPECT_EQ(w.runs, 3);
    EXPECT_EQ(r.m.failureCount(), 0u);
}

TEST(NdisWorkItems, AnItemBlockedOnAnotherDoesNotStallIt) {
    WorkRig r;
    KEVENT event;
    KeInitializeEvent(&event, NotificationEvent, FALSE);
    Work waiter, setter;
    waiter.waitOn = &event;
    setter.signal = &event;
    NdisInitializeWorkItem(&waiter.item, Work::Routine, &waiter);
    NdisInitializeWorkItem(&setter.item, Work::Routine, &setter);
    NdisScheduleWorkItem(&waiter.item);
    r.clock.sleepFor(vx::kNanosPerMilli);  // the waiter now blocks its worker
    NdisScheduleWorkItem(&setter.item);
    r.clock.sleepFor(vx::kNanosPerMilli);
    EXPECT_EQ(setter.runs, 1);
    // The waiter can finish only after the setter has signalled, so this also shows that the wait
    // ended.
    EXPECT_EQ(waiter.runs, 1);
    EXPECT_NE(waiter.thread, setter.thread);
}

TEST(NdisWorkItems, SchedulingAnItemThatIsStillQueuedFailsLoudly) {
    WorkRig r;
    // The second call must come while the first is still queued; worker
    // start-up makes that the common case, so a few tries settle it.
    bool caught = false;
    for (int attempt = 0; attempt < 50 && !caught; ++attempt) {
        Work w;
        NdisInitializeWorkItem(&w.item, Work::Routine, &w);
        NdisScheduleWorkItem(&w.item);
        try {
            NdisScheduleWorkItem(&w.item);
        } catch (const vx::PlatformViolation&) {
            caught = true;
        }
        // Lets the queued run finish before w, which holds the item, is destroyed at the end of
        // the attempt.
        r.clock.sleepFor(vx::kNanosPerMilli);
    }
    EXPECT_TRUE(caught);
    bool recorded = false;
    for (auto& f : r.m.failures()) recorded |= f.find("queued and not yet started") != std::string::npos;
    EXPECT_TRUE(recorded);
}

}  // namespace
