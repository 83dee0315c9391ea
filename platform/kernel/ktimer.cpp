// Kernel timers with deferred calls. Each machine has a timer service: two
// timer threads that run due callbacks at DISPATCH_LEVEL. A timer's callback
// never overlaps itself; callbacks of different timers may run at once.
// Memory that holds a queued or running timer must not be freed; once a
// callback has returned, its timer is no longer running for that check.
#include <algorithm>
#include <atomic>
#include <map>
#include <set>

#include "platform/kernel/kernel.h"
#include "platform/kernel/thread_state.h"

using vx::Kx_Violation;

namespace {

constexpr ULONG kTimerMagic = 0x544D5252;  // "TMRR"
constexpr ULONG kDpcMagic = 0x44504343;    // "DPCC"
constexpr ULONG kQueued = 1;
constexpr ULONG kRunning = 2;
constexpr int kTimerThreads = 2;

struct TimerService {
    explicit TimerService(vx::Machine& m) : machine(m), wakeup(m.clock()) {
        freeCheck = m.addFreeCheck([this](void* begin, std::size_t size) { checkFree(begin, size); });
        for (int i = 0; i < kTimerThreads; ++i)
            threads.push_back(m.startThread("timer", [this] { run(); }, DISPATCH_LEVEL));
    }
    ~TimerService() {
        {
            std::lock_guard<std::mutex> g(machine.clock().lock());
            stopping = true;
            wakeup.notifyAll();
        }
        for (int id : threads) machine.joinThread(id);
        machine.removeFreeCheck(freeCheck);
    }

    void checkFree(void* begin, std::size_t size) {
        auto* lo = static_cast<char*>(begin);
        auto* hi = lo + size;
        std::lock_guard<std::mutex> g(machine.clock().lock());
        std::vector<Call*> returned;
        for (KTIMER* t : known) {
            auto* p = reinterpret_cast<char*>(t);
            if (p >= lo && p < hi && (t->Flags & (kQueued | kRunning))) {
                // A callback that has returned no longer uses the timer,
                // even while its thread waits to finish the bookkeeping.
                auto call = calls.find(t);
                // (A periodic timer nobody cancelled would come again.)
                if (!(t->Flags & kQueued) && call != calls.end() &&
                    call->second->returned.load(std::memory_order_acquire) &&
                    (t->PeriodMs == 0 || t->Generation != call->second->generation)) {
                    returned.push_back(call->second);
                    continue;
                }
                const char* what = (t->Flags & kRunning) ? "running" : "queued";
                throw vx::PlatformViolation(machine.record(
                    std::string("memory freed while it holds a ") + what + " timer"));
            }
        }
        for (Call* c : returned) c->freed = true;
        // The memory goes away: forget the idle timers it held.
        for (auto it = known.begin(); it != known.end();) {
            auto* p = reinterpret_cast<char*>(*it);
            it = (p >= lo && p < hi) ? known.erase(it) : std::next(it);
        }
    }

    void run() {
        vx::Clock& clock = machine.clock();
        std::unique_lock<std::mutex> held(clock.lock());
        while (!stopping) {
            KTIMER* next = nullptr;
            for (KTIMER* t : queued)
                if (!(t->Flags & kRunning) && (!next || t->Due < next->Due)) next = t;
            vx::Nanos now = clock.nowLocked();
            if (!next || next->Due > now) {
                std::optional<vx::Nanos> deadline;
                if (next) deadline = next->Due;
                wakeup.wait(held, deadline, "timer queue", true);
                continue;
            }
            KTIMER* t = next;
            queued.erase(t);
            t->Flags = (t->Flags & ~kQueued) | kRunning;
            ULONG generation = t->Generation;
            KDPC* dpc = t->Dpc;
            Call call;
            call.generation = generation;
            calls[t] = &call;
            held.unlock();
            runCallback(dpc);
            call.returned.store(true, std::memory_order_release);
            held.lock();
            if (auto it = calls.find(t); it != calls.end() && it->second == &call) calls.erase(it);
            if (call.freed) {
                // Freed once the callback had returned: the timer is gone.
                wakeup.notifyAll();
                continue;
            }
            t->Flags &= ~kRunning;
            // A periodic timer goes back on the queue unless it was set or
            // cancelled while its callback ran.
            if (t->PeriodMs > 0 && t->Generation == generation && !(t->Flags & kQueued)) {
                t->Due += static_cast<vx::Nanos>(t->PeriodMs) * vx::kNanosPerMilli;
                t->Flags |= kQueued;
                queued.insert(t);
            }
            wakeup.notifyAll();
        }
    }

    void runCallback(KDPC* dpc) {
        auto& ts = vx::Kx_Thread();
        try {
            dpc->DeferredRoutine(dpc, dpc->DeferredContext, nullptr, nullptr);
        } catch (const vx::PlatformViolation&) {
        }
        if (!ts.locks.empty()) {
            machine.record("timer callback returned holding a spin lock");
            ts.locks.clear();
        }
        if (ts.irql != DISPATCH_LEVEL) {
            machine.record("timer callback returned at another IRQL than DISPATCH_LEVEL");
            ts.irql = DISPATCH_LEVEL;
        }
    }

    // A callback on its way: `returned` once the routine is back (set
    // without the clock lock), `freed` when the timer's memory was freed
    // after that, so the timer thread must not touch it again.
    struct Call {
        std::atomic<bool> returned{false};
        bool freed = false;
        ULONG generation = 0;
    };

    vx::Machine& machine;
    vx::ClockCondition wakeup;
    std::map<KTIMER*, Call*> calls;
    std::set<KTIMER*> queued;
    std::set<KTIMER*> known;
    std::vector<int> threads;
    int freeCheck = 0;
    bool stopping = false;
};

TimerService& service() { return vx::Kx_Machine().state<TimerService>(); }

}  // namespace

void KeInitializeDpc(KDPC* dpc, PKDEFERRED_ROUTINE routine, void* context) {
    dpc->Magic = kDpcMagic;
    dpc->Reserved = 0;
    dpc->DeferredRoutine = routine;
    dpc->DeferredContext = context;
}

void KeInitializeTimer(KTIMER* timer) {
    TimerService& s = service();
    std::lock_guard<std::mutex> g(s.machine.clock().lock());
    if (timer->Magic == kTimerMagic && s.known.count(timer) && (timer->Flags & (kQueued | kRunning)))
        Kx_Violation("timer initialised again while it is queued or running");
    timer->Magic = kTimerMagic;
    timer->Flags = 0;
    timer->Due = 0;
    timer->PeriodMs = 0;
    timer->Generation = 0;
    timer->Dpc = nullptr;
    timer->Reserved = nullptr;
    s.known.insert(timer);
}

BOOLEAN KeSetTimerEx(KTIMER* timer, LARGE_INTEGER dueTime, LONG periodMs, KDPC* dpc) {
    TimerService& s = service();
    vx::Clock& clock = s.machine.clock();
    std::lock_guard<std::mutex> g(clock.lock());
    if (timer->Magic != kTimerMagic || !s.known.count(timer))
        Kx_Violation("KeSetTimer on a timer that was never initialised");
    if (!dpc || dpc->Magic != kDpcMagic) Kx_Violation("KeSetTimer without an initialised DPC");
    if (periodMs < 0) Kx_Violation("KeSetTimerEx with a negative period");
    BOOLEAN wasQueued = (timer->Flags & kQueued) ? TRUE : FALSE;
    vx::Nanos now = clock.nowLocked();
    vx::Nanos due;
    if (dueTime.QuadPart <= 0) {
        due = now + (-dueTime.QuadPart) * 100;
    } else {
        vx::Machine& m = s.machine;
        due = m.bootTime + static_cast<vx::Nanos>(
                               (static_cast<ULONGLONG>(dueTime.QuadPart) - m.interruptTimeBase) * 100);
    }
    timer->Due = due;
    timer->PeriodMs = periodMs;
    timer->Dpc = dpc;
    ++timer->Generation;
    timer->Flags |= kQueued;
    s.queued.insert(timer);
    s.wakeup.notifyAll();
    return wasQueued;
}

BOOLEAN KeSetTimer(KTIMER* timer, LARGE_INTEGER dueTime, KDPC* dpc) {
    return KeSetTimerEx(timer, dueTime, 0, dpc);
}

BOOLEAN KeCancelTimer(KTIMER* timer) {
    TimerService& s = service();
    std::lock_guard<std::mutex> g(s.machine.clock().lock());
    if (timer->Magic != kTimerMagic || !s.known.count(timer))
        Kx_Violation("KeCancelTimer on a timer that was never initialised");
    ++timer->Generation;
    if (!(timer->Flags & kQueued)) return FALSE;
    timer->Flags &= ~kQueued;
    s.queued.erase(timer);
    s.wakeup.notifyAll();
    return TRUE;
}

void Kx_WaitForTimerCallback(KTIMER* timer) {
    if (KeGetCurrentIrql() != PASSIVE_LEVEL) Kx_Violation("Kx_WaitForTimerCallback above PASSIVE_LEVEL");
    TimerService& s = service();
    std::unique_lock<std::mutex> held(s.machine.clock().lock());
    if (timer->Magic != kTimerMagic || !s.known.count(timer))
        Kx_Violation("Kx_WaitForTimerCallback on a timer that was never initialised");
    // The timer threads notify `wakeup` each time a callback has ended.
    while (timer->Flags & kRunning) s.wakeup.wait(held, std::nullopt, "timer callback to end");
}

int Kx_TimersArmed() {
    vx::Machine* m = vx::Kx_CurrentMachine();
    if (!m) return 0;
    TimerService* s = m->findState<TimerService>();
    if (!s) return 0;
    std::lock_guard<std::mutex> g(m->clock().lock());
    int n = 0;
    for (KTIMER* t : s->known)
        if (t->Flags & (kQueued | kRunning)) ++n;
    return n;
}
