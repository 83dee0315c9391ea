// The machine record: checks, pool accounting, layer state and threads.
#include "platform/kernel/machine.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/kernel/kernel.h"
#include "platform/kernel/thread_state.h"

namespace vx {

ThreadState& Kx_Thread() {
    thread_local ThreadState state;
    return state;
}

Machine* Kx_CurrentMachine() { return Kx_Thread().machine; }

Machine& Kx_Machine() {
    Machine* m = Kx_Thread().machine;
    // Thrown without a record, as there is no machine to hold one.
    if (!m) throw PlatformViolation("platform call from a thread that belongs to no machine");
    return *m;
}

// Does not return: fail throws when the thread has a machine, and the lines after it serve threads
// without one.
void Kx_Violation(const std::string& what) {
    if (Machine* m = Kx_CurrentMachine()) m->fail(what);
    std::fprintf(stderr, "check failed: %s\n", what.c_str());
    throw PlatformViolation(what);
}

}  // namespace vx

void Kx_NoteLink(ULONG note, ULONG value, ULONG detail) {
    vx::Machine* m = vx::Kx_CurrentMachine();
    // An empty linkNotes means that nobody watches. The watcher runs on the calling thread.
    if (m && m->linkNotes) m->linkNotes(note, value, detail);
}

namespace vx {

// `done` is read and written under the clock's lock. The std::thread may still be in its last
// steps when it is set, so it has to be joined as well.
struct Machine::ThreadRec {
    std::thread thread;
    std::string name;
    int id = 0;
    bool done = false;
};

Machine::Machine(Clock& clock, std::string name)
    : clock_(clock), name_(std::move(name)), threadEnded_(clock) {
    // Absolute timer due times are converted relative to this moment.
    bootTime = clock_.now();
}

Machine::~Machine() {
    // Has to come before joinThreads: the timer service stops its threads in its destructor, and
    // until then they loop and the join would wait forever.
    releaseStates();
    joinThreads();
    std::vector<std::unique_ptr<ThreadRec>> threads;
    {
        std::lock_guard<std::mutex> g(clock_.lock());
        threads.swap(threads_);
    }
    for (auto& t : threads)
        if (t->thread.joinable()) t->thread.join();
    std::lock_guard<std::mutex> g(mutex_);
    // Blocks still held are released without a failure or a free check, so a leak check must look
    // before the machine is destroyed.
    for (auto& entry : pool_) std::free(entry.first);
    pool_.clear();
}

// Returns the text with the machine's name in front, such as "m: ...", so that callers can throw
// the same message that was recorded.
std::string Machine::record(const std::string& what) {
    std::string text = name_ + ": " + what;
    {
        std::lock_guard<std::mutex> g(mutex_);
        failures_.push_back(text);
    }
    std::fprintf(stderr, "check failed: %s\n", text.c_str());
    return text;
}

void Machine::fail(const std::string& what) { throw PlatformViolation(record(what)); }

std::vector<std::string> Machine::failures() const {
    std::lock_guard<std::mutex> g(mutex_);
    return failures_;
}

std::size_t Machine::failureCount() const {
    std::lock_guard<std::mutex> g(mutex_);
    return failures_.size();
}

namespace {
// Allocations minus frees made by this thread, over all machines. It goes negative when the thread
// frees blocks that another thread allocated.
thread_local std::int64_t tlsPoolBalance = 0;
}

std::int64_t Machine::callingThreadPoolBalance() { return tlsPoolBalance; }

void* Machine::poolAllocate(std::size_t size, std::uint32_t tag) {
    // An injected failure returns before the block is counted. When the countdown fires,
    // allocFailWhen is not asked.
    if (allocFault.fire()) return nullptr;
    if (allocFailWhen && allocFailWhen(size, tag)) return nullptr;
    // A zero size still gets one byte, so the block has an address of its own to be found by; the
    // table keeps the requested size 0.
    void* p = std::malloc(size ? size : 1);
    if (!p) return nullptr;
    // Pool memory is not zeroed; a pattern makes a missing initialisation show.
    std::memset(p, 0xCD, size);
    std::lock_guard<std::mutex> g(mutex_);
    pool_[p] = PoolBlock{size, tag};
    ++tlsPoolBalance;
    return p;
}

static std::string tagText(std::uint32_t tag) {
    char t[5] = {char(tag & 0xFF), char((tag >> 8) & 0xFF), char((tag >> 16) & 0xFF),
                 char((tag >> 24) & 0xFF), 0};
    for (int i = 0; i < 4; ++i)
        if (t[i] < 0x20 || t[i] > 0x7E) t[i] = '?';
    return t;
}

// Size 0 or tag 0 means that the caller does not state it, and the comparison is skipped. Each
// failure throws before the block is changed, so the block stays allocated and can still be freed
// correctly.
void Machine::poolFree(void* p, std::size_t size, std::uint32_t tag) {
    if (!p) fail("free of a null pointer");
    PoolBlock block{};
    std::vector<std::function<void(void*, std::size_t)>> checks;
    bool known = false;
    {
        std::lock_guard<std::mutex> g(mutex_);
        auto it = pool_.find(p);
        if (it != pool_.end()) {
            known = true;
            block = it->second;
            for (auto& entry : freeChecks_) checks.push_back(entry.second);
        }
    }
    char buf[160];
    if (!known) {
        std::snprintf(buf, sizeof buf, "free of unknown or already freed memory %p", p);
        fail(buf);
    }
    if (size != 0 && size != block.size) {
        std::snprintf(buf, sizeof buf, "free of %p with size %zu, allocated with size %zu", p,
                      size, block.size);
        fail(buf);
    }
    if (tag != 0 && tag != block.tag) {
        std::snprintf(buf, sizeof buf, "free of %p with tag '%s', allocated with tag '%s'", p,
                      tagText(tag).c_str(), tagText(block.tag).c_str());
        fail(buf);
    }
    // Runs on copies, outside mutex_: the timer service's check takes the clock's lock and may
    // call record, which locks mutex_ itself.
    for (auto& check : checks) check(p, block.size);
    {
        std::lock_guard<std::mutex> g(mutex_);
        // The entry goes before the memory does; otherwise malloc could hand the address to
        // another thread whose new entry would then be erased.
        pool_.erase(p);
    }
    --tlsPoolBalance;
    std::memset(p, 0xDD, block.size);
    std::free(p);
}

std::size_t Machine::poolBlocksHeld() const {
    std::lock_guard<std::mutex> g(mutex_);
    return pool_.size();
}

std::vector<std::pair<void*, PoolBlock>> Machine::poolBlocks() const {
    std::lock_guard<std::mutex> g(mutex_);
    return {pool_.begin(), pool_.end()};
}

std::string Machine::describePoolBlocks() const {
    std::string out;
    std::lock_guard<std::mutex> g(mutex_);
    for (auto& [p, b] : pool_) {
        char buf[96];
        std::snprintf(buf, sizeof buf, "%p size=%zu tag=%s\n", p, b.size, tagText(b.tag).c_str());
        out += buf;
    }
    return out;
}

int Machine::addFreeCheck(std::function<void(void*, std::size_t)> check) {
    std::lock_guard<std::mutex> g(mutex_);
    int id = nextFreeCheck_++;
    freeChecks_[id] = std::move(check);
    return id;
}

void Machine::removeFreeCheck(int id) {
    std::lock_guard<std::mutex> g(mutex_);
    freeChecks_.erase(id);
}

void Machine::releaseStates() {
    // Newest first, one at a time and outside the lock: a layer's teardown
    // may still use the older layers, which stay reachable until their turn.
    for (;;) {
        // Declared outside the locked block so that the layer's destructor runs at the reset
        // below, with stateMutex_ free.
        std::shared_ptr<void> doomed;
        {
            std::lock_guard<std::mutex> g(stateMutex_);
            releasing_ = true;
            if (order_.empty()) break;
            std::type_index last = order_.back();
            order_.pop_back();
            auto found = states_.find(last);
            if (found != states_.end()) {
                doomed = std::move(found->second);
                states_.erase(found);
            }
        }
        doomed.reset();
    }
}

// The record is listed and counted in live_ before the thread runs, so joinThreads cannot miss it.
// The thread keeps a plain pointer to its record, which stays valid when the vector grows because
// the vector holds only owning pointers.
int Machine::startThread(const char* name, std::function<void()> body, int irql) {
    auto rec = std::make_unique<ThreadRec>();
    ThreadRec* r = rec.get();
    r->name = name;
    clock_.threadStarting();
    int id;
    {
        std::lock_guard<std::mutex> g(clock_.lock());
        id = r->id = nextThreadId_++;
        ++live_;
        threads_.push_back(std::move(rec));
    }
    r->thread = std::thread([this, r, body = std::move(body), irql] {
        ThreadState& ts = Kx_Thread();
        ts.machine = this;
        ts.irql = static_cast<std::uint8_t>(irql);
        ts.platform = true;
        ts.name = r->name.c_str();
        Clock::setCurrentThreadCounted(true);
        // An exception leaving a std::thread's function would terminate the process, so the
        // expected ones end here.
        try {
            body();
        } catch (const ThreadTerminated&) {
        } catch (const PlatformViolation&) {
            // Already recorded where it was raised.
        } catch (const std::exception& e) {
            record(std::string("thread ") + r->name + " ended by exception: " + e.what());
        }
        // A held spin lock usually leaves the IRQL raised too; the else keeps one mistake from
        // being recorded twice.
        if (!ts.locks.empty())
            record(std::string("thread ") + r->name + " ended holding a spin lock");
        else if (ts.irql != irql)
            record(std::string("thread ") + r->name + " ended at another IRQL than it started");
        ts.machine = nullptr;
        ts.platform = false;
        ts.locks.clear();
        {
            std::lock_guard<std::mutex> g(clock_.lock());
            // Set under the lock that the joiners hold while testing it, so none of them can miss
            // the notification.
            r->done = true;
            --live_;
            threadEnded_.notifyAll();
        }
        Clock::setCurrentThreadCounted(false);
        clock_.threadExited();
    });
    return id;
}

// Waits until the body has ended but leaves the record and its std::thread for joinThreads. An
// unknown id returns at once.
void Machine::joinThread(int id) {
    std::unique_lock<std::mutex> held(clock_.lock());
    for (;;) {
        bool running = false;
        for (auto& t : threads_)
            if (t->id == id && !t->done) running = true;
        if (!running) return;
        threadEnded_.wait(held, std::nullopt, "thread to end");
    }
}

// Must not be called from a thread that startThread made: that thread counts in live_ and would
// wait for itself.
void Machine::joinThreads() {
    {
        std::unique_lock<std::mutex> held(clock_.lock());
        while (live_ > 0) threadEnded_.wait(held, std::nullopt, "machine threads to end");
    }
    std::vector<std::unique_ptr<ThreadRec>> finished;
    {
        std::lock_guard<std::mutex> g(clock_.lock());
        for (auto it = threads_.begin(); it != threads_.end();) {
            if ((*it)->done) {
                finished.push_back(std::move(*it));
                it = threads_.erase(it);
            } else {
                ++it;
            }
        }
    }
    // Joined without the clock's lock, because a thread marked done still has to report its exit
    // to the clock.
    for (auto& t : finished)
        if (t->thread.joinable()) t->thread.join();
}

int Machine::liveThreads() const {
    std::lock_guard<std::mutex> g(clock_.lock());
    return live_;
}

PlatformThreadScope::PlatformThreadScope(Machine& machine) {
    ThreadState& ts = Kx_Thread();
    previous_ = ts.machine;
    previousIrql_ = ts.irql;
    // Only a thread that is not yet a platform thread is counted on the clock; a nested scope just
    // switches the machine and IRQL.
    counted_ = !ts.platform;
    if (counted_) {
        machine.clock().threadStarting();
        Clock::setCurrentThreadCounted(true);
    }
    ts.machine = &machine;
    ts.irql = 0;
    ts.platform = true;
}

PlatformThreadScope::~PlatformThreadScope() {
    ThreadState& ts = Kx_Thread();
    // Read before the previous machine is restored, since the exit must be reported to the clock
    // of the machine being left. Scopes therefore have to end in reverse order.
    Machine* m = ts.machine;
    ts.machine = previous_;
    ts.irql = static_cast<std::uint8_t>(previousIrql_);
    if (counted_) {
        ts.platform = false;
        Clock::setCurrentThreadCounted(false);
        m->clock().threadExited();
    }
}

}  // namespace vx
