// The machine record: one simulated computer. It owns what a real computer
// would keep once per loaded driver image (the driver's process-wide state,
// the C library's random generator), its pool memory accounting, its check
// failures, and the per-layer state of the stand-ins. Every platform thread
// carries the machine it belongs to; driver code reaches its machine only
// through Kx_CurrentMachine(), never through globals.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include "platform/clock/clock.h"

namespace vx {

// Thrown by a stand-in when it catches something the real platform would
// punish (a wait at DISPATCH_LEVEL, a lock taken twice, a bad free). The
// failure is also recorded in the machine's check log.
class PlatformViolation : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Unwinds a system thread from PsTerminateSystemThread to its trampoline.
struct ThreadTerminated {
    std::int32_t status;
};

struct PoolBlock {
    std::size_t size;
    std::uint32_t tag;
};

class Machine;

// Allocation faults a test can inject: the n-th allocation from now (1 =
// the next one) fails; 0 = none.
struct FaultCountdown {
    std::atomic<int> countdown{0};
    // True when this call is the one that must fail.
    bool fire() {
        int v = countdown.load();
        while (v > 0) {
            if (countdown.compare_exchange_weak(v, v - 1)) return v == 1;
        }
        return false;
    }
};

class Machine {
public:
    Machine(Clock& clock, std::string name);
    ~Machine();
    Machine(const Machine&) = delete;
    Machine& operator=(const Machine&) = delete;

    Clock& clock() { return clock_; }
    const std::string& name() const { return name_; }

    // ---- checks -------------------------------------------------------
    // Records a failed check and returns its text; fail() also throws.
    std::string record(const std::string& what);
    [[noreturn]] void fail(const std::string& what);
    std::vector<std::string> failures() const;
    std::size_t failureCount() const;

    // ---- pool memory ----------------------------------------------------
    void* poolAllocate(std::size_t size, std::uint32_t tag);   // nullptr on failure
    // Frees a block; size 0 = do not check the size; tag 0 = do not check.
    void poolFree(void* p, std::size_t size, std::uint32_t tag);
    std::size_t poolBlocksHeld() const;
    // Blocks the calling thread has allocated minus those it has freed, on
    // any machine: shows that one call keeps its memory balanced while the
    // machine's other threads allocate and free around it.
    static std::int64_t callingThreadPoolBalance();
    std::vector<std::pair<void*, PoolBlock>> poolBlocks() const;
    std::string describePoolBlocks() const;
    FaultCountdown allocFault;
    // A fault chosen by what is allocated: the allocation fails when this
    // returns true for its size and tag. Set before the machine runs.
    std::function<bool(std::size_t size, std::uint32_t tag)> allocFailWhen;
    // Checks run before any block is freed (a freed block must not hold a
    // queued timer, for example); each may call fail().
    int addFreeCheck(std::function<void(void* begin, std::size_t size)> check);
    void removeFreeCheck(int id);

    // ---- time -----------------------------------------------------------
    // Per-machine bases: the interrupt time never reads 0 while running, and
    // tests may start it near the wrap of its low 32 bits.
    std::uint64_t interruptTimeBase = 0x0000000100000000ull;  // 100-ns units
    std::uint32_t upTimeBaseMs = 0;
    std::uint64_t systemTimeBase = 0x01DD000000000000ull;     // 100-ns units
    Nanos bootTime = 0;  // clock time when the machine was created

    // ---- C library random generator (per machine) -----------------------
    std::atomic<std::uint32_t> randState{1};

    // ---- link notes ------------------------------------------------------
    // Receives what the driver reports with Kx_NoteLink (see kernel.h), on
    // the driver's thread; must not wait. Set before the driver loads.
    std::function<void(std::uint32_t note, std::uint32_t value, std::uint32_t detail)> linkNotes;

    // ---- WDM version answers --------------------------------------------
    bool wdmVersionAvailable = true;

    // ---- per-layer state ------------------------------------------------
    // State a stand-in layer (or the driver) keeps once per machine, created
    // on first use. T is constructed from Machine& when it can be.
    template <class T>
    T& state() {
        std::lock_guard<std::mutex> g(stateMutex_);
        auto it = states_.find(std::type_index(typeid(T)));
        if (it == states_.end()) {
            // A layer must not come back to life while the machine is being
            // torn down.
            if (releasing_) throw PlatformViolation(name_ + ": layer state requested during teardown");
            std::shared_ptr<T> made;
            if constexpr (std::is_constructible_v<T, Machine&>)
                made = std::make_shared<T>(*this);
            else
                made = std::make_shared<T>();
            it = states_.emplace(std::type_index(typeid(T)), made).first;
            order_.push_back(it->first);
        }
        return *static_cast<T*>(it->second.get());
    }
    template <class T>
    T* findState() {
        std::lock_guard<std::mutex> g(stateMutex_);
        auto it = states_.find(std::type_index(typeid(T)));
        return it == states_.end() ? nullptr : static_cast<T*>(it->second.get());
    }
    // Destroys every layer state, newest first (threads they own stop).
    void releaseStates();

    // ---- threads ----------------------------------------------------------
    // Starts a platform thread of this machine. The thread is counted by the
    // clock from before it exists until `body` returns. Violations and
    // ThreadTerminated end the body; the former are already recorded.
    // Returns an id for joinThread().
    int startThread(const char* name, std::function<void()> body, int irql = 0);
    // Waits until the thread has ended (a platform wait on a counted thread).
    void joinThread(int id);
    // Waits (a platform wait when called from a platform thread) until every
    // thread started with startThread has ended.
    void joinThreads();
    int liveThreads() const;

private:
    Clock& clock_;
    std::string name_;
    mutable std::mutex mutex_;  // failures, pool
    std::vector<std::string> failures_;
    std::map<void*, PoolBlock> pool_;
    std::map<int, std::function<void(void*, std::size_t)>> freeChecks_;
    int nextFreeCheck_ = 1;

    std::mutex stateMutex_;
    std::unordered_map<std::type_index, std::shared_ptr<void>> states_;
    std::vector<std::type_index> order_;
    bool releasing_ = false;  // guarded by stateMutex_

    struct ThreadRec;
    std::vector<std::unique_ptr<ThreadRec>> threads_;  // guarded by clock lock
    int live_ = 0;                                     // guarded by clock lock
    int nextThreadId_ = 1;                             // guarded by clock lock
    ClockCondition threadEnded_;                       // guarded by clock lock
};

// The calling thread's machine, or nullptr on a thread of no machine.
Machine* Kx_CurrentMachine();
// As above, but a violation when the thread has no machine.
Machine& Kx_Machine();

// Makes the calling thread (a test's main thread, a lab thread) a platform
// thread of `machine` for the scope's lifetime, at PASSIVE_LEVEL.
class PlatformThreadScope {
public:
    explicit PlatformThreadScope(Machine& machine);
    ~PlatformThreadScope();
    PlatformThreadScope(const PlatformThreadScope&) = delete;
    PlatformThreadScope& operator=(const PlatformThreadScope&) = delete;

private:
    Machine* previous_;
    int previousIrql_;
    bool counted_;
};

// Fails loudly: records on the current machine (if any) and throws.
[[noreturn]] void Kx_Violation(const std::string& what);

}  // namespace vx
