// Keeps the threads of a virtual-time run on one processor.
//
// In virtual time the machines' threads mostly hand the clock to one another:
// each step wakes one thread and blocks another, and little is computed in
// between. On one processor each hand-off is a local wake-up; spread over
// several, every one is a cross-processor wake-up, which costs about three
// times as much here. Threads inherit the mask of the thread that creates
// them, so pinning the driving thread before the machines are built pins
// them all.
//
// The scope also gives those threads the batch scheduling policy. A waker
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
    OneProcessorScope();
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
