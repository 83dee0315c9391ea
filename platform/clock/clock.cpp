// The process clock: real and virtual time, and the one blocking primitive
// every platform wait is built on.
#include "platform/clock/clock.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace vx {

namespace {
// Nanoseconds on the steady clock's own epoch. block() turns such a value back into a steady_clock
// time_point, so both must use this clock.
std::int64_t steadyNanos() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
// Per thread, not per clock. A thread that never sets it is uncounted, and its blocking leaves
// running_ alone.
thread_local bool tl_counted = false;
}  // namespace

void Clock::setCurrentThreadCounted(bool counted) { tl_counted = counted; }
bool Clock::currentThreadCounted() { return tl_counted; }

Clock::Clock(ClockMode mode) : mode_(mode), realStart_(steadyNanos()) {}

Clock::~Clock() = default;

Nanos Clock::now() const {
    if (mode_ == ClockMode::Real) return steadyNanos() - realStart_;
    std::lock_guard<std::mutex> g(mutex_);
    return virtualNow_;
}

// The mutex is not recursive, so a caller already holding lock() would deadlock in now() under
// virtual time.
Nanos Clock::nowLocked() const {
    if (mode_ == ClockMode::Real) return steadyNanos() - realStart_;
    return virtualNow_;
}

void Clock::threadStarting() {
    std::lock_guard<std::mutex> g(mutex_);
    ++threads_;
    ++running_;
}

void Clock::threadExited() {
    std::lock_guard<std::mutex> g(mutex_);
    --threads_;
    --running_;
    // The leaving thread may have been the last one running. Without this step the sleepers left
    // behind would never see virtual time advance.
    afterBlockLocked(false);
}

int Clock::runningThreads() const {
    std::lock_guard<std::mutex> g(mutex_);
    return running_;
}

int Clock::platformThreads() const {
    std::lock_guard<std::mutex> g(mutex_);
    return threads_;
}

void Clock::insertLocked(WaitNode& node) {
    node.order = nextOrder_++;
    node.blockedNext = nullptr;
    node.blockedPrev = blockedTail_;
    if (blockedTail_)
        blockedTail_->blockedNext = &node;
    else
        blockedHead_ = &node;
    blockedTail_ = &node;
    if (!node.idle) ++busyBlocked_;
    if (node.deadline) {
        deadlines_.push_back(&node);
        // The size after the push is the 1-based slot of the new last element, from which heapUp()
        // sifts.
        node.heapSlot = deadlines_.size();
        heapUp(node.heapSlot);
    }
}

// Called only for a node that insertLocked() put in (node.blocked).
void Clock::eraseLocked(WaitNode& node) {
    if (node.blockedPrev)
        node.blockedPrev->blockedNext = node.blockedNext;
    else
        blockedHead_ = node.blockedNext;
    if (node.blockedNext)
        node.blockedNext->blockedPrev = node.blockedPrev;
    else
        blockedTail_ = node.blockedPrev;
    node.blockedNext = node.blockedPrev = nullptr;
    if (!node.idle) --busyBlocked_;
    if (std::size_t slot = node.heapSlot) {
        const std::size_t last = deadlines_.size();
        if (slot != last) heapSwap(slot, last);
        deadlines_.pop_back();
        node.heapSlot = 0;
        // The node moved into the gap comes from another branch, so it may have to go either way.
        // With deadlines 1, 10, 2, 11, 12, 3, 4, removing slot 4 puts 4 under 10, and it must
        // rise.
        if (slot != last) {
            heapUp(slot);
            heapDown(slot);
        }
    }
}

// Both slots must hold nodes with a deadline, which insertLocked() ensures. A deadline must not
// change while its node is in the heap.
bool Clock::heapBefore(std::size_t a, std::size_t b) const {
    const WaitNode* x = deadlines_[a - 1];
    const WaitNode* y = deadlines_[b - 1];
    if (*x->deadline != *y->deadline) return *x->deadline < *y->deadline;
    return x->order < y->order;
}

void Clock::heapSwap(std::size_t a, std::size_t b) {
    std::swap(deadlines_[a - 1], deadlines_[b - 1]);
    // Each node knows its slot, so eraseLocked() finds it without a search. Every move within the
    // heap has to go through here.
    deadlines_[a - 1]->heapSlot = a;
    deadlines_[b - 1]->heapSlot = b;
}

void Clock::heapUp(std::size_t slot) {
    while (slot > 1 && heapBefore(slot, slot / 2)) {
        heapSwap(slot, slot / 2);
        slot /= 2;
    }
}

void Clock::heapDown(std::size_t slot) {
    const std::size_t size = deadlines_.size();
    for (;;) {
        std::size_t first = slot;
        const std::size_t left = slot * 2;
        if (left <= size && heapBefore(left, first)) first = left;
        if (left + 1 <= size && heapBefore(left + 1, first)) first = left + 1;
        if (first == slot) return;
        heapSwap(slot, first);
        slot = first;
    }
}

// A wake that comes before the waiter blocks only sets the flag, and block() then returns at once.
// timedOut is left alone: advanceLocked() sets it beforehand to mark a time-out.
bool Clock::wake(WaitNode& node) {
    if (node.woken) return false;
    node.woken = true;
    if (node.blocked) {
        // The waiter counts as running from this instant, before the waker
        // goes on, so the clock never sees everybody blocked in between.
        if (node.counted) ++running_;
        eraseLocked(node);
        node.blocked = false;
    }
    // The node lives on the waiter's stack. The caller's lock keeps the waiter from returning and
    // destroying cv during this call.
    node.cv.notify_one();
    return true;
}

bool Clock::block(std::unique_lock<std::mutex>& held, WaitNode& node) {
    if (node.woken) return !node.timedOut;
    // Copied into the node because wake() runs on another thread and cannot read this thread's
    // flag.
    node.counted = tl_counted;
    if (mode_ == ClockMode::Real) {
        node.blocked = true;
        insertLocked(node);
        if (node.counted) --running_;
        while (!node.woken) {
            if (node.deadline) {
                auto when = std::chrono::steady_clock::time_point(
                    std::chrono::nanoseconds(realStart_ + *node.deadline));
                // wait_until() takes the lock again before it returns, so a wake() may have
                // slipped in and already unlinked the node. Checking woken prevents a second erase
                // and a second count.
                if (node.cv.wait_until(held, when) == std::cv_status::timeout &&
                    !node.woken && steadyNanos() - realStart_ >= *node.deadline) {
                    node.woken = true;
                    node.timedOut = true;
                    node.blocked = false;
                    eraseLocked(node);
                    if (node.counted) ++running_;
                }
            } else {
                node.cv.wait(held);
            }
        }
        return !node.timedOut;
    }

    // Virtual time: a deadline already passed is a time-out at once.
    if (node.deadline && *node.deadline <= virtualNow_) {
        node.woken = true;
        node.timedOut = true;
        return false;
    }
    node.blocked = true;
    insertLocked(node);
    if (node.counted) {
        --running_;
        // This may wake the caller's own node. A lone counted thread sleeping 10 ms from time 0
        // drops running_ to 0, moves time to 10,000,000, is woken as timed out, and skips the wait
        // below.
        afterBlockLocked(true);
    }
    while (!node.woken) node.cv.wait(held);
    return !node.timedOut;
}

void Clock::afterBlockLocked(bool reportHang) {
    if (mode_ != ClockMode::Virtual) return;
    // With no platform threads registered, running_ is 0 too, but nothing should drive time
    // forward.
    if (running_ > 0 || threads_ == 0) return;
    advanceLocked(reportHang);
}

void Clock::advanceLocked(bool reportHang) {
    if (deadlines_.empty()) {
        if (!reportHang || !blockedHead_ || hangReported_) return;
        if (busyBlocked_ == 0) return;  // only idle service threads: quiet
        // One report per handler; setHangHandler() rearms it.
        hangReported_ = true;
        std::ostringstream report;
        report << "clock: every platform thread is blocked and no deadline exists at "
               << virtualNow_ / 1e9 << " s; waits:";
        for (WaitNode* n = blockedHead_; n; n = n->blockedNext) report << " [" << n->what << "]";
        auto handler = hangHandler_;
        if (handler) {
            // Runs with the clock's lock held, so the handler must not call members that take it,
            // such as now() or describeWaits(). If it returns, the thread stays blocked until
            // something wakes it.
            handler(report.str());
        } else {
            std::fprintf(stderr, "%s\n", report.str().c_str());
            std::abort();
        }
        return;
    }
    virtualNow_ = std::max(virtualNow_, *deadlines_.front()->deadline);
    // Every waiter whose deadline has come, earliest first and in the order
    // they blocked among equal deadlines; wake() takes each off the heap.
    while (!deadlines_.empty() && *deadlines_.front()->deadline <= virtualNow_) {
        WaitNode* n = deadlines_.front();
        n->timedOut = true;
        wake(*n);
    }
}

void Clock::sleepUntil(Nanos when, const char* what) {
    std::unique_lock<std::mutex> held(mutex_);
    WaitNode node;
    node.deadline = when;
    node.what = what;
    // The result is ignored: no other code gets this node, so only the deadline ends the wait.
    block(held, node);
}

void Clock::sleepFor(Nanos span, const char* what) {
    // A negative span becomes zero, a deadline of now.
    sleepUntil(now() + std::max<Nanos>(span, 0), what);
}

void Clock::setHangHandler(std::function<void(const std::string&)> handler) {
    std::lock_guard<std::mutex> g(mutex_);
    hangHandler_ = std::move(handler);
    hangReported_ = false;
}

std::string Clock::describeWaits() const {
    std::lock_guard<std::mutex> g(mutex_);
    std::ostringstream out;
    for (const WaitNode* n = blockedHead_; n; n = n->blockedNext) {
        out << n->what;
        if (n->deadline) out << " until " << *n->deadline;
        out << "\n";
    }
    return out.str();
}

bool ClockCondition::wait(std::unique_lock<std::mutex>& held, std::optional<Nanos> deadline,
                          const char* what, bool idle) {
    WaitNode node;
    node.deadline = deadline;
    node.what = what;
    node.idle = idle;
    waiters_.push_back(&node);
    bool woken = clock_.block(held, node);
    // After a time-out the node is still listed and must go before this stack frame does. After
    // notifyAll() the list was already cleared and nothing is found.
    auto it = std::find(waiters_.begin(), waiters_.end(), &node);
    if (it != waiters_.end()) waiters_.erase(it);
    return woken;
}

// Notifications are not remembered: with no waiter listed this does nothing, so callers should
// check their condition under the same lock before waiting. A waiter that timed out but has not
// run yet keeps its time-out, since wake() refuses it.
void ClockCondition::notifyAll() {
    for (WaitNode* n : waiters_) clock_.wake(*n);
    waiters_.clear();
}

}  // namespace vx
