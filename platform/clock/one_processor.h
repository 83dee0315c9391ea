// Keeps the threads of a run on one processor (virtual time) or on a few
// (real time).
//
// In virtual time the machines' threads mostly hand the clock to one another:
// each step wakes one thread and blocks another, and little is computed in
// between. On one processor each hand-off is a local wake-up; spread over
// several, every one is a cross-processor wake-up, which costs about three
// times as much here. Threads inherit the mask of the thread that creates
// them, so pinning the driving thread before the machines are built pins
// them all.
//
// A real-time run's threads do little each, but they all take the clock's
// one lock: spread over many processors, most of their time goes to passing
// that lock between processors (64 machines booted four times faster on two
// processors than on fifteen). Two processors leave room for a thread that
// computes beside the hand-offs.
//
// On one processor the scope also gives the threads the batch scheduling
// policy. A waker
// wakes under the clock's lock and goes on until it blocks itself; with the
// normal policy the woken thread preempts it at once, finds the lock held,
// and blocks again, so one hand-off costs three or four switches. Batch
// threads are not preempted by a wake-up, so a hand-off is one switch. The
// policy changes only when threads run, never what they do. The scope
// restores the driving thread's former mask and policy.
#pragma once

#include <sched.h>

namespace vx {

class OneProcessorScope {
public:
    // `processors`: how many to keep (1 for virtual time, with the batch
    // policy); fewer when fewer are allowed.
    explicit OneProcessorScope(int processors = 1);
    ~OneProcessorScope();
    OneProcessorScope(const OneProcessorScope&) = delete;
    OneProcessorScope& operator=(const OneProcessorScope&) = delete;

private:
    cpu_set_t saved_{};
    bool pinned_ = false;
    int savedPolicy_ = SCHED_OTHER;
    sched_param savedParam_{};
    bool batched_ = false;
};

}  // namespace vx
