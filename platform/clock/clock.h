// The one clock of a process: every time the stand-ins, the driver and the
// simulation see comes from here, and every platform wait blocks through it.
//
// Two modes. Real time follows the monotonic clock. Virtual time jumps to the
// earliest deadline as soon as every platform thread of the process is
// blocked in a platform wait, so long time-outs cost no wall time.
//
// The rule that keeps virtual time sound: a platform thread blocks only in
// Clock::block(), and whoever wakes a waiter does so with Clock::wake() under
// the clock's lock, which marks the waiter runnable at once. Anything else a
// thread does (spinning on a lock, computing) counts as running.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace vx {

enum class ClockMode { Real, Virtual };

// Nanoseconds since the clock started.
using Nanos = std::int64_t;

constexpr Nanos kNanosPerMicro = 1000;
constexpr Nanos kNanosPerMilli = 1000 * 1000;
constexpr Nanos kNanosPerSecond = 1000 * 1000 * 1000;

class Clock;

// One blocked thread. Lives on the waiting thread's stack for the duration of
// the wait; linked into whatever it waits on (an event, a queue) by its owner.
struct WaitNode {
    std::condition_variable cv;
    std::optional<Nanos> deadline;
    const char* what = "wait";  // named in hang reports
    bool woken = false;         // set by wake() or by the deadline passing
    bool timedOut = false;
    bool blocked = false;       // inside Clock::block right now
    bool counted = false;       // the waiting thread is a counted platform thread
    // A service thread waiting for work (a bus or timer queue). Blocked waits
    // that are all idle, with no deadline, are a quiet process, not a hang.
    bool idle = false;
    // Owner-defined links (events keep their waiters in a list).
    WaitNode* next = nullptr;
    WaitNode* prev = nullptr;
    std::uintptr_t tag = 0;
    // The clock's own links while blocked: its list of blocked waits (in the
    // order they blocked) and its deadline heap.
    WaitNode* blockedNext = nullptr;
    WaitNode* blockedPrev = nullptr;
    std::size_t heapSlot = 0;  // 1-based place in the deadline heap; 0 = not in it
    std::uint64_t order = 0;   // when it blocked, to break ties between equal deadlines
};

class Clock {
public:
    explicit Clock(ClockMode mode);
    ~Clock();
    Clock(const Clock&) = delete;
    Clock& operator=(const Clock&) = delete;

    ClockMode mode() const { return mode_; }
    bool isVirtual() const { return mode_ == ClockMode::Virtual; }

    // Time since the clock started. nowLocked() is for callers holding lock().
    Nanos now() const;
    Nanos nowLocked() const;

    // The lock that guards every wait queue of the stand-ins. Held only for
    // short bookkeeping, never across driver code.
    std::mutex& lock() { return mutex_; }

    // Platform thread accounting. A platform thread is counted as running
    // from threadStarting() (called by its creator, before the thread exists,
    // so the clock never sees a gap) until threadExited().
    void threadStarting();
    void threadExited();
    int runningThreads() const;
    // Marks the calling thread as counted (its blocks count as platform
    // waits) or not. Threads the clock does not count may still block; the
    // clock then neither waits for them nor counts their wake-ups.
    static void setCurrentThreadCounted(bool counted);
    static bool currentThreadCounted();
    int platformThreads() const;

    // Blocks the calling platform thread until wake(node) or until the
    // deadline (absolute, clock time) passes. `held` must hold lock().
    // Returns true when woken, false on time-out.
    bool block(std::unique_lock<std::mutex>& held, WaitNode& node);

    // Marks a blocked (or about to block) waiter runnable. Requires lock().
    // Returns false when the node was already woken.
    bool wake(WaitNode& node);

    // Blocks for a span of clock time (delays, stalls, polls).
    void sleepFor(Nanos span, const char* what = "delay");
    void sleepUntil(Nanos when, const char* what = "delay");

    // Called when every platform thread is blocked and no deadline exists.
    // The default prints the report to standard error and aborts.
    void setHangHandler(std::function<void(const std::string& report)> handler);

    // Waits currently blocked (for reports and tests).
    std::string describeWaits() const;

private:
    // Advances virtual time when nobody runs. A hang (no deadline at all) is
    // reported only when a thread has just blocked: a thread that ends while
    // the others idle leaves a quiet machine, not a hung one.
    void afterBlockLocked(bool reportHang);
    void advanceLocked(bool reportHang);
    void insertLocked(WaitNode& node);
    void eraseLocked(WaitNode& node);
    // The deadline heap: the earliest (deadline, order) on top.
    bool heapBefore(std::size_t a, std::size_t b) const;
    void heapSwap(std::size_t a, std::size_t b);
    void heapUp(std::size_t slot);
    void heapDown(std::size_t slot);

    const ClockMode mode_;
    mutable std::mutex mutex_;
    Nanos virtualNow_ = 0;
    std::int64_t realStart_ = 0;  // steady_clock nanoseconds at construction
    int running_ = 0;
    int threads_ = 0;
    // Every step touches only the waits it wakes: blocked waits are linked
    // in a list, those with a deadline also sit in a heap, and the waits
    // that are not idle are counted, so no step scans all of them.
    WaitNode* blockedHead_ = nullptr;
    WaitNode* blockedTail_ = nullptr;
    int busyBlocked_ = 0;  // blocked waits that are not idle
    std::uint64_t nextOrder_ = 0;
    std::vector<WaitNode*> deadlines_;  // the heap; deadlines_[slot - 1]
    std::function<void(const std::string&)> hangHandler_;
    bool hangReported_ = false;
};

// A set of waiters woken together: the building block of the stand-ins'
// queues (work items, URBs, timers). Use under Clock::lock().
class ClockCondition {
public:
    explicit ClockCondition(Clock& clock) : clock_(clock) {}
    // Blocks until notifyAll() or the deadline (absolute clock time).
    // Returns false on time-out. `idle`: see WaitNode::idle.
    bool wait(std::unique_lock<std::mutex>& held, std::optional<Nanos> deadline,
              const char* what, bool idle = false);
    void notifyAll();
    bool hasWaiters() const { return !waiters_.empty(); }

private:
    Clock& clock_;
    std::vector<WaitNode*> waiters_;
};

}  // namespace vx
