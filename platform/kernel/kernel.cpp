// Stand-in kernel: IRQL, spin locks, events, waits, delays, stalls, time,
// interlocked operations, system threads, pool memory and the per-machine
// C library random generator.
#include "platform/kernel/kernel.h"

#include <atomic>
#include <cstdio>
#include <thread>

#include <cerrno>

#include <sys/random.h>

#include "platform/kernel/thread_state.h"

using vx::Kx_Thread;
using vx::Kx_Violation;

namespace {

// Written by KeInitializeEvent and compared by checkEvent, so an operation on a KEVENT whose
// memory was never set up is reported instead of working on a garbage waiter list.
constexpr ULONG kEventMagic = 0x45564E54;  // "EVNT"

std::string hex(const void* p) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%p", p);
    return buf;
}

void requirePassive(const char* call) {
    if (Kx_Thread().irql > PASSIVE_LEVEL)
        Kx_Violation(std::string(call) + " called above PASSIVE_LEVEL (IRQL " +
                     std::to_string(Kx_Thread().irql) + ")");
}

vx::Clock& clockOf() { return vx::Kx_Machine().clock(); }

// Token that marks a held spin lock: unique per thread, never 0.
std::uintptr_t threadToken() {
    // The address of a thread-local object differs between any two live threads and is never null,
    // so it can share the lock word with 0, which means free.
    thread_local char marker;
    return reinterpret_cast<std::uintptr_t>(&marker);
}

}  // namespace

// ---- IRQL ---------------------------------------------------------------------

KIRQL KeGetCurrentIrql() { return Kx_Thread().irql; }

void KeRaiseIrql(KIRQL newIrql, KIRQL* oldIrql) {
    auto& ts = Kx_Thread();
    // Raising to the level already in force is accepted; only a strictly lower level is reported.
    if (newIrql < ts.irql) Kx_Violation("KeRaiseIrql to a lower IRQL");
    *oldIrql = ts.irql;
    ts.irql = newIrql;
}

void KeLowerIrql(KIRQL newIrql) {
    auto& ts = Kx_Thread();
    if (newIrql > ts.irql) Kx_Violation("KeLowerIrql to a higher IRQL than the current one");
    // A spin lock holder has to stay at DISPATCH_LEVEL or above, so locks must be released before
    // the level drops. The check relies on each acquire path recording its lock in ts.locks.
    if (newIrql < DISPATCH_LEVEL && !ts.locks.empty())
        Kx_Violation("KeLowerIrql below DISPATCH_LEVEL while holding a spin lock");
    ts.irql = newIrql;
}

// ---- spin locks ------------------------------------------------------------------

void KeInitializeSpinLock(KSPIN_LOCK* lock) { *lock = 0; }

// Takes the lock word by swapping 0 for the thread's token. It neither changes the IRQL nor
// records the lock; the callers do both once the word is theirs.
static void acquireWord(KSPIN_LOCK* lock) {
    auto& ts = Kx_Thread();
    std::uintptr_t me = threadToken();
    std::atomic_ref<std::uintptr_t> word(*lock);
    // Only the owner stores 0 back, so a second acquire by the same thread would spin forever. It
    // is reported before the loop starts.
    if (word.load() == me) Kx_Violation("spin lock " + hex(lock) + " taken twice by one thread");
    std::uintptr_t expected = 0;
    unsigned spins = 0;
    while (!word.compare_exchange_weak(expected, me, std::memory_order_acquire)) {
        if (expected != 0 && expected != me) {
            // Contention counts as running: spin, yielding now and then.
            if (++spins % 64 == 0) std::this_thread::yield();
        }
        // A failed exchange leaves the holder's token in expected. Without this reset the next
        // attempt would match that token and take a lock another thread still holds.
        expected = 0;
    }
    (void)ts;
}

// Pushes the IRQL from before the acquire along with the lock, so that KeReleaseSpinLock can check
// the level it is asked to restore.
void KeAcquireSpinLock(KSPIN_LOCK* lock, KIRQL* oldIrql) {
    auto& ts = Kx_Thread();
    KIRQL saved = ts.irql;
    acquireWord(lock);
    ts.irql = DISPATCH_LEVEL;
    ts.locks.push_back({lock, saved});
    *oldIrql = saved;
}

KIRQL KeAcquireSpinLockRaiseToDpc(KSPIN_LOCK* lock) {
    KIRQL old;
    KeAcquireSpinLock(lock, &old);
    return old;
}

// Checks ownership and removes the thread's record of the lock, but leaves the lock word set: the
// caller must store 0 afterwards. The search runs from the newest entry and accepts any position,
// so locks need not be released in reverse order.
static vx::HeldLock takeHeld(KSPIN_LOCK* lock, const char* call) {
    auto& ts = Kx_Thread();
    std::atomic_ref<std::uintptr_t> word(*lock);
    if (word.load() != threadToken())
        Kx_Violation(std::string(call) + " of spin lock " + hex(lock) +
                     " by a thread that does not hold it");
    for (auto it = ts.locks.rbegin(); it != ts.locks.rend(); ++it) {
        if (it->word == lock) {
            vx::HeldLock held = *it;
            // A reverse iterator's base() points one element past the one it refers to, so
            // advancing it first makes erase hit the matched entry. The record was copied out
            // beforehand because erase invalidates it.
            ts.locks.erase(std::next(it).base());
            return held;
        }
    }
    Kx_Violation(std::string(call) + " of spin lock " + hex(lock) + " not recorded as held");
}

void KeReleaseSpinLock(KSPIN_LOCK* lock, KIRQL newIrql) {
    auto& ts = Kx_Thread();
    vx::HeldLock held = takeHeld(lock, "KeReleaseSpinLock");
    if (newIrql < held.savedIrql) {
        // The word is freed before the violation is reported, so other threads spinning on this
        // lock are not left waiting for it.
        std::atomic_ref<std::uintptr_t>(*lock).store(0, std::memory_order_release);
        Kx_Violation("KeReleaseSpinLock would lower the IRQL below the one saved at acquire");
    }
    std::atomic_ref<std::uintptr_t>(*lock).store(0, std::memory_order_release);
    // While other locks remain the level cannot fall below DISPATCH_LEVEL. With A and then B taken
    // from PASSIVE_LEVEL, releasing A first with PASSIVE_LEVEL leaves the thread at DISPATCH_LEVEL
    // because B is still held.
    ts.irql = ts.locks.empty() ? newIrql : std::max<KIRQL>(newIrql, DISPATCH_LEVEL);
}

void KeAcquireSpinLockAtDpcLevel(KSPIN_LOCK* lock) {
    auto& ts = Kx_Thread();
    if (ts.irql < DISPATCH_LEVEL) Kx_Violation("KeAcquireSpinLockAtDpcLevel below DISPATCH_LEVEL");
    acquireWord(lock);
    // The IRQL is not raised here, so the level recorded is simply the current one.
    ts.locks.push_back({lock, ts.irql});
}

// Leaves the IRQL alone, matching KeAcquireSpinLockAtDpcLevel; the caller lowers it separately if
// needed.
void KeReleaseSpinLockFromDpcLevel(KSPIN_LOCK* lock) {
    takeHeld(lock, "KeReleaseSpinLockFromDpcLevel");
    std::atomic_ref<std::uintptr_t>(*lock).store(0, std::memory_order_release);
}

int Kx_SpinLocksHeld() { return static_cast<int>(Kx_Thread().locks.size()); }

// ---- events ------------------------------------------------------------------------
// Waiters of an event are WaitNodes chained through next/prev from
// KEVENT::Waiters, all under the clock lock.

namespace {

// Appends at the tail, so KeSetEvent, which takes from the head, releases waiters in the order
// they began to wait. The caller holds the clock lock.
void linkWaiter(KEVENT* e, vx::WaitNode* n) {
    auto* head = static_cast<vx::WaitNode*>(e->Waiters);
    n->next = nullptr;
    n->prev = nullptr;
    if (!head) {
        e->Waiters = n;
        return;
    }
    vx::WaitNode* tail = head;
    while (tail->next) tail = tail->next;
    tail->next = n;
    n->prev = tail;
}

// Does nothing for a node that is already off the list: both links are null and the head is a
// different node. KeWaitForSingleObject depends on this after a timeout, since KeSetEvent may have
// removed the node first.
void unlinkWaiter(KEVENT* e, vx::WaitNode* n) {
    if (n->prev)
        n->prev->next = n->next;
    else if (e->Waiters == n)
        e->Waiters = n->next;
    if (n->next) n->next->prev = n->prev;
    n->next = n->prev = nullptr;
}

// Runs before the clock lock is taken, so an event must be fully initialised before it is shared
// with other threads.
void checkEvent(KEVENT* e, const char* call) {
    if (e->Magic != kEventMagic)
        Kx_Violation(std::string(call) + " on an event that was never initialised (" + hex(e) + ")");
}

}  // namespace

void KeInitializeEvent(KEVENT* event, EVENT_TYPE type, BOOLEAN state) {
    vx::Clock& clock = clockOf();
    std::lock_guard<std::mutex> g(clock.lock());
    // The event's memory may be fresh (stack or pool): nothing in it is read.
    event->Type = type;
    event->Signaled = state ? 1 : 0;
    event->Magic = kEventMagic;
    event->Reserved = 0;
    // Forgets any waiter still linked, which no later KeSetEvent could then find, so an event must
    // not be initialised again while a thread waits on it.
    event->Waiters = nullptr;
}

// Returns the state from before the call. Each node is unlinked before it is woken, because it
// lives on the waiter's stack and is gone once that wait returns.
LONG KeSetEvent(KEVENT* event, KPRIORITY, BOOLEAN) {
    checkEvent(event, "KeSetEvent");
    vx::Clock& clock = clockOf();
    std::lock_guard<std::mutex> g(clock.lock());
    LONG previous = event->Signaled;
    if (event->Type == NotificationEvent) {
        event->Signaled = 1;
        // A notification event releases all its waiters and stays signalled, so later waits
        // succeed at once until it is cleared.
        while (auto* n = static_cast<vx::WaitNode*>(event->Waiters)) {
            unlinkWaiter(event, n);
            clock.wake(*n);
        }
    } else {
        // A synchronization event releases one waiter and stays clear, or
        // stays signalled until the next wait.
        // A waiter that has just timed out no longer takes the event.
        bool released = false;
        while (auto* n = static_cast<vx::WaitNode*>(event->Waiters)) {
            unlinkWaiter(event, n);
            // A false result means the wait had already ended by timeout. The loop then offers the
            // event to the next waiter, so the signal is not lost on a thread that will report
            // STATUS_TIMEOUT.
            if (clock.wake(*n)) {
                released = true;
                break;
            }
        }
        // Signaled is a flag, not a count: setting the event twice with nobody waiting releases
        // only one later wait.
        if (!released) event->Signaled = 1;
    }
    return previous;
}

void KeClearEvent(KEVENT* event) {
    checkEvent(event, "KeClearEvent");
    std::lock_guard<std::mutex> g(clockOf().lock());
    event->Signaled = 0;
}

// Reads and clears under one hold of the lock, so a concurrent KeSetEvent falls either wholly
// before or wholly after it.
LONG KeResetEvent(KEVENT* event) {
    checkEvent(event, "KeResetEvent");
    std::lock_guard<std::mutex> g(clockOf().lock());
    LONG previous = event->Signaled;
    event->Signaled = 0;
    return previous;
}

// Only looks: unlike a successful wait, it does not consume the signal of a synchronization event.
LONG KeReadStateEvent(KEVENT* event) {
    checkEvent(event, "KeReadStateEvent");
    std::lock_guard<std::mutex> g(clockOf().lock());
    return event->Signaled;
}

// Takes the signal at once if there is one; otherwise queues a node from its own stack on the
// event and blocks on the clock until KeSetEvent wakes it or the deadline passes. A null timeout
// sets no deadline.
NTSTATUS KeWaitForSingleObject(void* object, KWAIT_REASON, KPROCESSOR_MODE, BOOLEAN,
                               LARGE_INTEGER* timeout) {
    auto* event = static_cast<KEVENT*>(object);
    checkEvent(event, "KeWaitForSingleObject");
    bool zeroWait = timeout && timeout->QuadPart == 0;
    // A zero timeout only polls and never blocks, so it is allowed at raised IRQL.
    if (!zeroWait) requirePassive("KeWaitForSingleObject");
    vx::Machine& m = vx::Kx_Machine();
    vx::Clock& clock = m.clock();
    // Held from the test of Signaled until the node is linked and blocked. Otherwise a KeSetEvent
    // in between would find no waiter, and this thread would sleep through the signal.
    std::unique_lock<std::mutex> held(clock.lock());
    if (event->Signaled) {
        if (event->Type == SynchronizationEvent) event->Signaled = 0;
        return STATUS_SUCCESS;
    }
    if (zeroWait) return STATUS_TIMEOUT;
    vx::WaitNode node;
    node.what = "KeWaitForSingleObject";
    if (timeout) {
        vx::Nanos now = clock.nowLocked();
        if (timeout->QuadPart < 0) {
            // Negative timeouts are relative, in units of 100 ns: -20,000,000 gives a deadline
            // 2,000,000,000 ns, or two seconds, from now.
            node.deadline = now + (-timeout->QuadPart) * 100;
        } else {
            // Absolute interrupt time.
            vx::Nanos since = static_cast<vx::Nanos>(
                (static_cast<ULONGLONG>(timeout->QuadPart) - m.interruptTimeBase) * 100);
            // Inverts KeQueryInterruptTime: a timeout of interruptTimeBase + 50 means 5,000 ns
            // after bootTime.
            node.deadline = m.bootTime + since;
        }
    }
    linkWaiter(event, &node);
    bool woken = clock.block(held, node);
    // On a wake-up KeSetEvent has already unlinked the node and, for a synchronization event,
    // handed over the signal without setting Signaled, so only the timeout path has anything to
    // undo.
    if (!woken) {
        unlinkWaiter(event, &node);
        return STATUS_TIMEOUT;
    }
    return STATUS_SUCCESS;
}

// ---- delays and stalls ------------------------------------------------------------------

NTSTATUS KeDelayExecutionThread(KPROCESSOR_MODE, BOOLEAN, LARGE_INTEGER* interval) {
    requirePassive("KeDelayExecutionThread");
    vx::Clock& clock = clockOf();
    LONGLONG q = interval ? interval->QuadPart : 0;
    // An interval of -300,000 becomes 30,000,000 ns, which is 30 ms. Null, zero and positive
    // intervals all give a span of 0.
    vx::Nanos span = q < 0 ? (-q) * 100 : 0;
    // Even a zero delay is one clock step.
    clock.sleepFor(span, "KeDelayExecutionThread");
    return STATUS_SUCCESS;
}

void KeStallExecutionProcessor(ULONG microseconds) {
    vx::Clock& clock = clockOf();
    vx::Nanos span = static_cast<vx::Nanos>(microseconds) * vx::kNanosPerMicro;
    // Virtual time stands still while a thread runs, so the polling loop below would never end
    // there; the stall has to be a sleep on the clock.
    if (clock.isVirtual()) {
        clock.sleepFor(span, "KeStallExecutionProcessor");
        return;
    }
    vx::Nanos until = clock.now() + span;
    while (clock.now() < until) std::this_thread::yield();
}

// ---- time ----------------------------------------------------------------------------------

ULONGLONG KeQueryInterruptTime() {
    vx::Machine& m = vx::Kx_Machine();
    vx::Nanos since = m.clock().now() - m.bootTime;
    // Nanoseconds since boot are cut down to whole 100 ns units, so 250 ns counts as 2.
    return m.interruptTimeBase + static_cast<ULONGLONG>(since / 100);
}

void KeQuerySystemTime(LARGE_INTEGER* time) {
    vx::Machine& m = vx::Kx_Machine();
    vx::Nanos since = m.clock().now() - m.bootTime;
    time->QuadPart = static_cast<LONGLONG>(m.systemTimeBase + static_cast<ULONGLONG>(since / 100));
}

ULONG Kx_UpTimeMs() {
    vx::Machine& m = vx::Kx_Machine();
    vx::Nanos since = m.clock().now() - m.bootTime;
    // Narrowing to ULONG makes the count wrap around on long runs, so callers should compare times
    // by unsigned difference.
    return m.upTimeBaseMs + static_cast<ULONG>(static_cast<ULONGLONG>(since / vx::kNanosPerMilli));
}

// ---- interlocked ---------------------------------------------------------------------------
template <class T>
static std::atomic_ref<T> aref(volatile T* p) {
    // The cast drops volatile so that atomic_ref can work on the plain type. All operations below
    // use its default, sequentially consistent order.
    return std::atomic_ref<T>(*const_cast<T*>(p));
}

LONG InterlockedIncrement(volatile LONG* t) { return aref(t).fetch_add(1) + 1; }
LONG InterlockedDecrement(volatile LONG* t) { return aref(t).fetch_sub(1) - 1; }
LONG InterlockedExchange(volatile LONG* t, LONG v) { return aref(t).exchange(v); }
LONG InterlockedExchangeAdd(volatile LONG* t, LONG v) { return aref(t).fetch_add(v); }
// Returns the value found in either case: a failed exchange writes it into c, and on success c
// already equals it. With c = 5 and x = 9, a target of 5 becomes 9 and 5 is returned; a target of
// 7 stays and 7 is returned. The strong form matters, as a spurious failure would return c and
// look like success.
LONG InterlockedCompareExchange(volatile LONG* t, LONG x, LONG c) {
    aref(t).compare_exchange_strong(c, x);
    return c;
}
LONG InterlockedOr(volatile LONG* t, LONG bits) { return aref(t).fetch_or(bits); }
LONG InterlockedAnd(volatile LONG* t, LONG bits) { return aref(t).fetch_and(bits); }
ULONG InterlockedOr(volatile ULONG* t, ULONG bits) { return aref(t).fetch_or(bits); }
ULONG InterlockedAnd(volatile ULONG* t, ULONG bits) { return aref(t).fetch_and(bits); }
ULONG InterlockedIncrement(volatile ULONG* t) { return aref(t).fetch_add(1) + 1; }
ULONG InterlockedDecrement(volatile ULONG* t) { return aref(t).fetch_sub(1) - 1; }
ULONG InterlockedExchange(volatile ULONG* t, ULONG v) { return aref(t).exchange(v); }

// ---- system threads --------------------------------------------------------------------------

namespace {
struct ThreadFaults {
    vx::FaultCountdown createFault;
};
}  // namespace

// Hands out the countdown that PsCreateSystemThread consults on the same machine, so a caller can
// make thread creation fail there without affecting other machines.
vx::FaultCountdown& Kx_ThreadCreateFault() {
    return vx::Kx_Machine().state<ThreadFaults>().createFault;
}

NTSTATUS PsCreateSystemThread(HANDLE* handle, ULONG, void*, HANDLE, void*, PKSTART_ROUTINE routine,
                              void* context) {
    requirePassive("PsCreateSystemThread");
    vx::Machine& m = vx::Kx_Machine();
    // A failure chosen here comes before any effect: the handle is not written and no thread
    // starts.
    if (m.state<ThreadFaults>().createFault.fire()) return STATUS_INSUFFICIENT_RESOURCES;
    // The handle is an opaque non-null token; the driver never closes it and
    // the thread clears its own copy as its last act.
    static_assert(sizeof(HANDLE) == sizeof(std::uintptr_t));
    // Built from the routine's address, so two threads with the same routine get equal handles. A
    // routine at 0x401230 gives 0x400230, then 0x400231 with the low bit that keeps it non-null.
    std::uintptr_t token = reinterpret_cast<std::uintptr_t>(routine) ^ 0x1000;
    *handle = reinterpret_cast<HANDLE>(token | 1);
    // The handle is stored before the thread starts; in the other order a quick thread could clear
    // its copy and have this call write it back. The captures are copies, but what context points
    // to must outlive the thread's use of it.
    m.startThread("system thread", [routine, context] { routine(context); }, PASSIVE_LEVEL);
    return STATUS_SUCCESS;
}

NTSTATUS PsTerminateSystemThread(NTSTATUS status) {
    if (Kx_Thread().irql != PASSIVE_LEVEL)
        Kx_Violation("PsTerminateSystemThread above PASSIVE_LEVEL");
    // Leaves by exception, so nothing after the call runs and locals are destroyed as the stack
    // unwinds. A catch-all handler in the routine would stop the termination.
    throw vx::ThreadTerminated{status};
}

// The version asked for is ignored; the machine's setting decides the answer.
BOOLEAN IoIsWdmVersionAvailable(UCHAR, UCHAR) {
    return vx::Kx_Machine().wdmVersionAvailable ? TRUE : FALSE;
}

// ---- pool memory -------------------------------------------------------------------------------

void* ExAllocatePoolWithTag(POOL_TYPE, SIZE_T size, ULONG tag) {
    return vx::Kx_Machine().poolAllocate(size, tag);
}

void ExFreePoolWithTag(void* p, ULONG tag) { vx::Kx_Machine().poolFree(p, 0, tag); }

void ExFreePool(void* p) { vx::Kx_Machine().poolFree(p, 0, 0); }

// ---- random generator -------------------------------------------------------------------------
// The classic linear congruential generator of the C library, 15-bit results,
// one state per machine.

void crt_srand(unsigned seed) { vx::Kx_Machine().randState = seed; }

// Fills the buffer from the operating system, so the bytes do not follow from crt_srand. The loop
// is needed because getrandom may deliver fewer bytes than asked or be interrupted by a signal; a
// length of 0 makes no call.
void Kx_GenRandom(void* buffer, ULONG length) {
    auto* out = static_cast<unsigned char*>(buffer);
    ULONG done = 0;
    while (done < length) {
        const ssize_t n = getrandom(out + done, length - done, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            Kx_Violation("the system random source cannot be read");
        }
        done += static_cast<ULONG>(n);
    }
}

// Advances the state in a compare-and-swap loop, so concurrent callers each consume their own
// step. A failed swap reloads s, and next is computed again from it.
int crt_rand() {
    auto& state = vx::Kx_Machine().randState;
    std::uint32_t s = state.load();
    std::uint32_t next;
    do {
        next = s * 214013u + 2531011u;
    } while (!state.compare_exchange_weak(s, next));
    // Returns the upper bits of the new state: from state 1 the next state is 2,745,024, and
    // shifting it right by 16 gives 41.
    return static_cast<int>((next >> 16) & CRT_RAND_MAX);
}
