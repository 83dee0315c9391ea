// The NDIS side that drives the miniport: the host's thread and its job
// queue, DriverEntry, MiniportInitialize, the periodic check-for-hang, reset,
// OID requests one at a time, surprise removal, shutdown, halt with the
// drain before it and the leak check after it.
#include <algorithm>
#include <cstdio>

#include "platform/ndis/ndis_internal.h"

namespace vx::ndis {

namespace detail {

// Counted per thread and as a depth, because a handler can call the driver, which can call a
// handler again before the first one returns.
thread_local int tl_upcallDepth = 0;

Core& core() { return MiniportHost::of(Kx_Machine()).core(); }

namespace {
// Hosts by machine. A host stays reachable here until its threads have
// stopped, also while the machine is releasing its layer states, so a late
// call from one of its threads never creates a second host.
std::mutex hostsMutex;
std::unordered_map<Machine*, MiniportHost*> hosts;
}  // namespace

void requirePassive(const char* call) {
    if (Kx_Thread().irql > PASSIVE_LEVEL)
        Kx_Violation(std::string(call) + " called above PASSIVE_LEVEL (IRQL " +
                     std::to_string(Kx_Thread().irql) + ")");
}

void requireAtMostDispatch(const char* call) {
    if (Kx_Thread().irql > DISPATCH_LEVEL)
        Kx_Violation(std::string(call) + " called above DISPATCH_LEVEL");
}

Core::Core(Machine& m, MiniportHost& h) : machine(m), host(h), clock(m.clock()), cond(m.clock()) {
    // Buffer points into this object's own registryPathText, so that string must not change while
    // the driver can read the path. Both lengths are in bytes and leave out the terminator.
    registryPath.Buffer = registryPathText.data();
    registryPath.Length = static_cast<USHORT>(registryPathText.size() * sizeof(WCHAR));
    registryPath.MaximumLength = registryPath.Length;
    // Memory that holds a queued work item must not be freed.
    freeCheckId = machine.addFreeCheck([this](void* begin, std::size_t size) {
        auto* lo = static_cast<char*>(begin);
        auto* hi = lo + size;
        std::lock_guard<std::mutex> g(clock.lock());
        // Tests where each item starts against the half-open range of the block. For a block of
        // 0x40 bytes at 0x1000, an item at 0x1010 stops the free, while one at 0x1040 belongs to
        // the next block. The set is guarded by the clock lock, so memory must not be freed with
        // that lock held.
        for (NDIS_WORK_ITEM* item : queuedItems) {
            auto* p = reinterpret_cast<char*>(item);
            if (p >= lo && p < hi)
                throw PlatformViolation(machine.record("memory freed while it holds a queued work item"));
        }
    });
    // Started last, because hostLoop begins to use the members set up above at once.
    hostThread = machine.startThread("ndis host", [this] { hostLoop(); }, PASSIVE_LEVEL);
}

// Joins without the clock lock, since hostLoop needs it to see stopping. The worker list is read
// only after the host's thread has ended, so a worker added by its last job is joined too. Jobs
// still queued when stopping is seen are not run.
void Core::stopThreads() {
    {
        std::lock_guard<std::mutex> g(clock.lock());
        stopping = true;
        workStopping = true;
        cond.notifyAll();
    }
    machine.joinThread(hostThread);
    std::vector<int> workers;
    {
        std::lock_guard<std::mutex> g(clock.lock());
        workers = workerThreads;
    }
    for (int id : workers) machine.joinThread(id);
}

Core::~Core() {
    // The check captures this and reads queuedItems, so it has to go before the members do. The
    // loops below walk all, not free, so packets and buffers still handed out are released as
    // well.
    machine.removeFreeCheck(freeCheckId);
    for (auto& [h, pool] : packetPools) {
        for (NDIS_PACKET* p : pool->all) {
            delete[] p->ProtocolReserved;
            delete p;
        }
    }
    for (auto& [h, pool] : bufferPools)
        for (MDL* b : pool->all) delete b;
}

// The caller must not hold the clock lock. Jobs run in the order they were queued.
void Core::post(std::function<void()> fn) {
    std::lock_guard<std::mutex> g(clock.lock());
    jobs.push_back(std::move(fn));
    cond.notifyAll();
}

void Core::runOnHost(const std::function<void()>& fn) {
    // Waiting here on the host's own thread would block the one thread that can run the job.
    if (onHostThread()) {
        fn();
        return;
    }
    // Shared with the job because the wait below also ends on stopping; a job still running then
    // needs a flag that outlives this frame.
    auto done = std::make_shared<bool>(false);
    std::unique_lock<std::mutex> held(clock.lock());
    jobs.push_back([this, fn, done] {
        fn();
        std::lock_guard<std::mutex> g(clock.lock());
        *done = true;
        cond.notifyAll();
    });
    cond.notifyAll();
    while (!*done && !stopping) cond.wait(held, std::nullopt, "ndis host call");
}

// One thread does all this work in a fixed order: queued jobs first, then a due halt, a due hang
// check, and the next OID request. After each step it starts again from the top, so upcalls
// already queued reach the bindings before the adapter is halted. The lock is dropped around every
// step that enters the driver or a binding.
void Core::hostLoop() {
    hostThreadId = std::this_thread::get_id();
    std::unique_lock<std::mutex> held(clock.lock());
    while (!stopping) {
        if (!jobs.empty()) {
            auto job = std::move(jobs.front());
            jobs.pop_front();
            held.unlock();
            // A violation ends only the job that raised it. Let out of the loop, it would take the
            // host's thread and all later jobs with it.
            try {
                job();
            } catch (const PlatformViolation&) {
            }
            held.lock();
            cond.notifyAll();
            continue;
        }
        Nanos now = clock.nowLocked();
        // Halts once everything has drained or when the deadline passes, whichever comes first;
        // performHalt then records what was left. haltBegan keeps this from running twice.
        if (haltRequested && !haltBegan && (drainedLocked() || now >= drainDeadline)) {
            held.unlock();
            performHalt(false);
            held.lock();
            cond.notifyAll();
            continue;
        }
        bool hangArmed = state == AdapterState::Running && !haltBegan;
        if (hangArmed && now >= nextHang) {
            // Advances from the scheduled time, not from now, so missed checks are caught up. With
            // a period of 2 s and nextHang at 2 s, a loop that gets here at 7 s checks three times
            // and then waits for 8 s. During a reset the slot is used up without calling the
            // driver.
            nextHang += static_cast<Nanos>(hangSeconds ? hangSeconds : 2) * kNanosPerSecond;
            if (!resetPending) {
                held.unlock();
                runHangCheck();
                held.lock();
            }
            continue;
        }
        if (!current && !requestQueue.empty() && state == AdapterState::Running && !haltBegan) {
            // Set before the lock is dropped, so a completion made from inside the handler finds
            // its request. No other request is issued until current is cleared.
            current = requestQueue.front();
            requestQueue.pop_front();
            auto req = current;
            held.unlock();
            issueRequest(req);
            held.lock();
            continue;
        }
        std::optional<Nanos> deadline;
        // Sleeps until the earlier of the next hang check and the drain deadline; with neither
        // armed, only a notify wakes it.
        if (hangArmed) deadline = nextHang;
        if (haltRequested && !haltBegan)
            deadline = deadline ? std::min(*deadline, drainDeadline) : drainDeadline;
        cond.wait(held, deadline, "ndis host", true);
    }
}

void Core::checkAdapter(NDIS_HANDLE handle, const char* call) {
    if (handle != &adapterBlock)
        Kx_Violation(std::string(call) + " with a handle that is not this machine's miniport adapter handle");
}

// ---- check-for-hang ------------------------------------------------------------

void Core::runHangCheck() {
    W_CHECK_FOR_HANG_HANDLER handler = chars.CheckForHangHandler;
    BOOLEAN hung = FALSE;
    callDriverAt(DISPATCH_LEVEL, "MiniportCheckForHang", [&] { hung = handler(context); });
    bool reset = false;
    {
        std::lock_guard<std::mutex> g(clock.lock());
        ++hangChecks;
        cond.notifyAll();
        // The answer is dropped if a halt was requested or a reset began while the handler ran.
        // startReset takes the clock lock itself, so it is called after this scope.
        reset = hung && !resetPending && !haltRequested;
    }
    // A hung adapter is reset, as the platform does.
    if (reset) host.startReset();
}

// ---- requests ----------------------------------------------------------------------

void Core::issueRequest(const std::shared_ptr<Request>& req) {
    // A request finishes in one of three ways: the handler returns a final status, it is completed
    // before the handler's return is noted here, or the handler returns PENDING and
    // completeRequest finishes it later. In the last case current keeps the request, and with it
    // the buffer and byte counts the driver was given, alive. FAILURE stands if the handler is cut
    // short by a violation.
    NDIS_STATUS status = NDIS_STATUS_FAILURE;
    {
        std::lock_guard<std::mutex> g(clock.lock());
        req->issued = true;
        req->inEntry = true;
    }
    RequestResult& r = req->result;
    void* buffer = r.buffer.empty() ? nullptr : r.buffer.data();
    auto length = static_cast<ULONG>(r.buffer.size());
    if (r.kind == RequestKind::Query) {
        callDriverAt(DISPATCH_LEVEL, "MiniportQueryInformation", [&] {
            status = chars.QueryInformationHandler(context, r.oid, buffer, length, &r.bytesDone,
                                                   &r.bytesNeeded);
        });
    } else {
        callDriverAt(DISPATCH_LEVEL, "MiniportSetInformation", [&] {
            status = chars.SetInformationHandler(context, r.oid, buffer, length, &r.bytesDone,
                                                 &r.bytesNeeded);
        });
    }
    bool finished = false;
    {
        std::lock_guard<std::mutex> g(clock.lock());
        req->inEntry = false;
        // Set by completeRequest when it ran while inEntry was true, even from another thread. The
        // completion's status wins over the returned one, which should be PENDING: completed with
        // SUCCESS and returning FAILURE gives SUCCESS and a recorded complaint.
        if (req->completedInEntry) {
            if (status != NDIS_STATUS_PENDING)
                machine.record("request completed inside its handler, which then returned a final status");
            r.status = req->completion;
            finished = true;
        } else if (status != NDIS_STATUS_PENDING) {
            r.status = status;
            finished = true;
        }
        if (finished) {
            req->done = true;
            if (current == req) current.reset();
            cond.notifyAll();
        }
    }
    if (finished && requestObserver) requestObserver(r);
    if (finished && req->from) {
        Binding* b = req->from;
        RequestResult copy = r;
        // Posted so that the binding hears of it from the host's thread in a later job, with a
        // copy that no longer depends on the request.
        post([this, b, copy] { b->requestComplete(host, copy); });
    }
}

void Core::completeRequest(RequestKind kind, NDIS_STATUS status) {
    const char* call = kind == RequestKind::Query ? "NdisMQueryInformationComplete"
                                                  : "NdisMSetInformationComplete";
    std::shared_ptr<Request> req;
    {
        std::lock_guard<std::mutex> g(clock.lock());
        // req stays null for a completion with nothing issued, of the wrong kind, or made twice.
        // The code after the check dereferences req and so relies on Kx_Violation not returning.
        if (!current || !current->issued || current->result.kind != kind || current->done) {
            // Outside the lock: the violation records on the machine.
        } else {
            req = current;
            // Only notes the status. issueRequest is still waiting for the handler and will finish
            // the request, so the observer and the binding are told once, not twice.
            if (req->inEntry) {
                req->completedInEntry = true;
                req->completion = status;
                return;
            }
            req->result.status = status;
            req->done = true;
            current.reset();
            cond.notifyAll();
        }
    }
    if (!req) Kx_Violation(std::string(call) + " without a request of that kind outstanding");
    if (requestObserver) requestObserver(req->result);
    if (req->from) {
        Binding* b = req->from;
        RequestResult copy = req->result;
        post([this, b, copy] { b->requestComplete(host, copy); });
    }
}

// ---- halt ------------------------------------------------------------------------------

bool Core::drainedLocked() const {
    // Call with the clock lock held. Queued jobs are not counted, because hostLoop only asks once
    // the job queue is empty.
    return sent.empty() && !current && requestQueue.empty() && !resetPending && indicated.empty();
}

void Core::performHalt(bool shutdown) {
    std::vector<NDIS_PACKET*> unreturned;
    std::vector<std::shared_ptr<Request>> unissued;
    {
        std::lock_guard<std::mutex> g(clock.lock());
        // Sends, the current request and a pending reset are reported but not cleared, so the
        // driver can still complete them from its halt or shutdown handler.
        if (!sent.empty())
            machine.record("halt: " + std::to_string(sent.size()) +
                           " sent packets not completed by the driver");
        if (current) machine.record("halt: an OID request is still outstanding");
        if (resetPending) machine.record("halt: a reset is still outstanding");
        if (!indicated.empty())
            machine.record("halt: " + std::to_string(indicated.size()) +
                           " received packets were not returned by the bindings");
        for (auto& [p, n] : indicated) {
            unreturned.push_back(p);
            reclaimed.insert(p);
        }
        indicated.clear();
        unissued.assign(requestQueue.begin(), requestQueue.end());
        requestQueue.clear();
        // Set in the same locked step that empties the queues. From here on running() is false and
        // hostLoop starts no request, hang check or second halt.
        haltBegan = true;
    }
    // Take the unreturned packets back so the driver can free its pools.
    for (NDIS_PACKET* p : unreturned) callReturnPacket(p);
    for (auto& req : unissued) {
        req->result.status = NDIS_STATUS_FAILURE;
        // Called directly and without the clock lock, which a waiting query takes in its own
        // requestComplete. These requests never reached the driver, so they fail without a
        // completion from it.
        if (req->from) req->from->requestComplete(host, req->result);
        std::lock_guard<std::mutex> g(clock.lock());
        req->done = true;
        cond.notifyAll();
    }
    if (shutdown) {
        W_MINIPORT_SHUTDOWN_HANDLER h = chars.AdapterShutdownHandler;
        callDriverAt(PASSIVE_LEVEL, "MiniportShutdown", [&] { h(context); });
    } else {
        W_HALT_HANDLER h = chars.HaltHandler;
        callDriverAt(PASSIVE_LEVEL, "MiniportHalt", [&] { h(context); });
    }
    halted = true;
    HaltReport report = collectLeaks();
    if (report.leaks > 0) {
        std::string text = std::string(shutdown ? "shutdown" : "halt") + " left " +
                           std::to_string(report.leaks) + " things behind:";
        for (auto& d : report.details) text += " " + d + ";";
        machine.record(text);
    }
    // The report is stored before any waiter can see reportReady, as both change under this lock.
    // The leak check runs first, while no lock is held.
    std::lock_guard<std::mutex> g(clock.lock());
    state = shutdown ? AdapterState::ShutDown : AdapterState::Halted;
    lastReport = report;
    reportReady = true;
    cond.notifyAll();
}

// leaks adds up things of different kinds, with one detail line for each kind found here: two
// memory blocks and one timer give 3 and two lines. Packets and registered counters add their own
// lines.
HaltReport Core::collectLeaks() {
    HaltReport r;
    std::size_t blocks = machine.poolBlocksHeld();
    if (blocks) {
        r.leaks += static_cast<int>(blocks);
        std::string d = std::to_string(blocks) + " memory blocks held";
        std::string list = machine.describePoolBlocks();
        if (!list.empty()) {
            std::replace(list.begin(), list.end(), '\n', ',');
            d += " (" + list.substr(0, 400) + ")";
        }
        r.details.push_back(d);
    }
    r.leaks += packetLeaks(r.details);
    int timers = Kx_TimersArmed();
    if (timers) {
        r.leaks += timers;
        r.details.push_back(std::to_string(timers) + " timers queued or running");
    }
    int items = workItemsOutstanding();
    if (items) {
        r.leaks += items;
        r.details.push_back(std::to_string(items) + " work items queued");
    }
    std::vector<std::function<int(std::vector<std::string>&)>> counters;
    {
        // The counters are copied and called after mu is released, so a counter may use host
        // methods that take mu.
        std::lock_guard<std::mutex> g(mu);
        for (auto& [id, c] : leakCounters) counters.push_back(c);
    }
    for (auto& c : counters) r.leaks += c(r.details);
    return r;
}

}  // namespace detail

using detail::AdapterState;
using detail::Core;
using detail::Request;
using detail::callDriverAt;

// ---- MiniportHost ----------------------------------------------------------------------

MiniportHost::MiniportHost(Machine& machine)
    : machine_(machine), core_(std::make_unique<Core>(machine, *this)) {
    std::lock_guard<std::mutex> g(detail::hostsMutex);
    detail::hosts[&machine] = this;
}

MiniportHost::~MiniportHost() {
    // Threads are joined first because their jobs use the core, which is destroyed only after this
    // body, together with its pools.
    core_->stopThreads();
    std::lock_guard<std::mutex> g(detail::hostsMutex);
    detail::hosts.erase(&machine_);
}

MiniportHost& MiniportHost::of(Machine& machine) {
    {
        std::lock_guard<std::mutex> g(detail::hostsMutex);
        auto it = detail::hosts.find(&machine);
        if (it != detail::hosts.end()) return *it->second;
    }
    // Called after hostsMutex is released, since the constructor of a new host locks the same
    // mutex to register itself.
    return machine.state<MiniportHost>();
}

void MiniportHost::setDeviceObjects(DEVICE_OBJECT* physical, DEVICE_OBJECT* functional,
                                    DEVICE_OBJECT* next) {
    std::lock_guard<std::mutex> g(core_->mu);
    core_->pdo = physical;
    core_->fdo = functional;
    core_->nextDevice = next;
}

void MiniportHost::setFirmwareDirectory(const std::filesystem::path& dir) {
    std::lock_guard<std::mutex> g(core_->mu);
    core_->firmwareDir = dir;
}

void MiniportHost::setRegistry(vx::reg::Store* store, std::string adapterKeyPath) {
    std::lock_guard<std::mutex> g(core_->mu);
    // A null store switches back to the core's own one.
    core_->store = store ? store : &core_->ownStore;
    core_->keyPath = std::move(adapterKeyPath);
}

vx::reg::Store& MiniportHost::registry() {
    std::lock_guard<std::mutex> g(core_->mu);
    return *core_->store;
}

const std::string& MiniportHost::adapterKeyPath() const {
    std::lock_guard<std::mutex> g(core_->mu);
    return core_->keyPath;
}

FaultCountdown& MiniportHost::packetAllocFault() { return core_->packetFault; }
FaultCountdown& MiniportHost::bufferAllocFault() { return core_->bufferFault; }
FaultCountdown& MiniportHost::mapFault() { return core_->mapFault; }
FaultCountdown& MiniportHost::registryOpenFault() { return core_->regOpenFault; }

// The counter returns how many things it found and may append lines to the details. Ids start at 1
// and are not reused.
int MiniportHost::addLeakCounter(std::function<int(std::vector<std::string>&)> counter) {
    std::lock_guard<std::mutex> g(core_->mu);
    int id = core_->nextLeakCounter++;
    core_->leakCounters[id] = std::move(counter);
    return id;
}

// Runs on the host's thread and returns when DriverEntry has finished. If a driver is already
// loaded, or a violation cuts DriverEntry short, status keeps its initial FAILURE.
NDIS_STATUS MiniportHost::loadDriver(DRIVER_ENTRY entry) {
    Core& c = *core_;
    NDIS_STATUS status = NDIS_STATUS_FAILURE;
    c.runOnHost([&] {
        {
            std::lock_guard<std::mutex> g(c.clock.lock());
            if (c.state != AdapterState::NoDriver) {
                machine_.record("loadDriver: a driver is already loaded on this machine");
                return;
            }
        }
        c.inDriverEntry = true;
        callDriverAt(PASSIVE_LEVEL, "DriverEntry", [&] {
            status = entry(reinterpret_cast<DRIVER_OBJECT*>(&c.driverObject), &c.registryPath);
        });
        c.inDriverEntry = false;
        std::lock_guard<std::mutex> g(c.clock.lock());
        // Success counts only if the driver also registered its handlers, since every later step
        // calls through chars. Otherwise the state stays NoDriver.
        if (status == NDIS_STATUS_SUCCESS && !c.registered) {
            machine_.record("DriverEntry returned success without registering a miniport");
            status = NDIS_STATUS_FAILURE;
        }
        if (status == NDIS_STATUS_SUCCESS) c.state = AdapterState::Registered;
    });
    return status;
}

bool MiniportHost::driverRegistered() const {
    std::lock_guard<std::mutex> g(core_->clock.lock());
    return core_->registered;
}

NDIS_MINIPORT_CHARACTERISTICS MiniportHost::characteristics() const {
    std::lock_guard<std::mutex> g(core_->clock.lock());
    return core_->chars;
}

InitResult MiniportHost::initialize(std::vector<NDIS_MEDIUM> media) {
    Core& c = *core_;
    InitResult result;
    c.runOnHost([&] {
        {
            std::lock_guard<std::mutex> g(c.clock.lock());
            if (c.state != AdapterState::Registered) {
                machine_.record("initialize: no registered miniport waiting to be initialised");
                return;
            }
            c.state = AdapterState::Initializing;
            c.initializing = true;
            // Cleared for each attempt, so the check after the handler judges this attempt and not
            // an earlier one.
            c.attributesSet = false;
            c.context = nullptr;
        }
        W_INITIALIZE_HANDLER h = c.chars.InitializeHandler;
        auto size = static_cast<UINT>(media.size());
        callDriverAt(PASSIVE_LEVEL, "MiniportInitialize", [&] {
            result.status = h(&result.openErrorStatus, &result.selectedMediumIndex,
                              media.empty() ? nullptr : media.data(), size, &c.adapterBlock,
                              &c.configContext);
        });
        std::lock_guard<std::mutex> g(c.clock.lock());
        c.initializing = false;
        // Missing attributes or a bad medium index are recorded but do not stop the adapter from
        // running. With one medium offered, only index 0 is inside the array. A failed attempt
        // goes back to Registered, so initialize can be called again.
        if (result.status == NDIS_STATUS_SUCCESS) {
            if (!c.attributesSet)
                machine_.record("MiniportInitialize succeeded without NdisMSetAttributesEx");
            if (result.selectedMediumIndex >= size)
                machine_.record("MiniportInitialize selected a medium outside the array");
            c.state = AdapterState::Running;
            // The first check comes one full period after initialization: hangSeconds, or 2 s when
            // that is 0.
            c.nextHang = c.clock.nowLocked() +
                         static_cast<Nanos>(c.hangSeconds ? c.hangSeconds : 2) * kNanosPerSecond;
        } else {
            c.state = AdapterState::Registered;
        }
        c.cond.notifyAll();
    });
    return result;
}

bool MiniportHost::running() const {
    std::lock_guard<std::mutex> g(core_->clock.lock());
    return core_->state == AdapterState::Running && !core_->haltBegan;
}

NDIS_HANDLE MiniportHost::adapterContext() const {
    std::lock_guard<std::mutex> g(core_->clock.lock());
    return core_->context;
}

ULONG MiniportHost::attributeFlags() const {
    std::lock_guard<std::mutex> g(core_->clock.lock());
    return core_->attributeFlags;
}

// The flag goes up before the handler is queued, so a second call is refused even while the first
// still waits in the job queue. True means that a reset was started, not that it has finished;
// waitReset gives the outcome.
bool MiniportHost::startReset() {
    Core& c = *core_;
    {
        std::lock_guard<std::mutex> g(c.clock.lock());
        if (c.state != AdapterState::Running || c.haltRequested || c.resetPending) return false;
        c.resetPending = true;
        c.resetInEntry = true;
        c.cond.notifyAll();
    }
    c.post([&c] {
        BOOLEAN addressing = FALSE;
        NDIS_STATUS status = NDIS_STATUS_FAILURE;
        W_RESET_HANDLER h = c.chars.ResetHandler;
        callDriverAt(DISPATCH_LEVEL, "MiniportReset", [&] { status = h(&addressing, c.context); });
        std::lock_guard<std::mutex> g(c.clock.lock());
        c.resetInEntry = false;
        // If NdisMResetComplete already ran inside the handler, resetPending is down and the reset
        // is not counted again. PENDING leaves the flag up for that call to clear.
        if (status != NDIS_STATUS_PENDING && c.resetPending) {
            c.resetPending = false;
            c.resetStatus = status;
            ++c.resetsCompleted;
        }
        c.cond.notifyAll();
    });
    return true;
}

bool MiniportHost::resetPending() const {
    std::lock_guard<std::mutex> g(core_->clock.lock());
    return core_->resetPending;
}

// Returns at once with the last status when no reset is pending. Must not wait on the host's
// thread, which has to run the queued reset.
NDIS_STATUS MiniportHost::waitReset() {
    Core& c = *core_;
    std::unique_lock<std::mutex> held(c.clock.lock());
    while (c.resetPending) c.cond.wait(held, std::nullopt, "reset to complete");
    return c.resetStatus;
}

// Only notifies the driver. The state stays Running, so halt still has to follow.
void MiniportHost::surpriseRemove() {
    Core& c = *core_;
    c.runOnHost([&] {
        {
            std::lock_guard<std::mutex> g(c.clock.lock());
            if (c.state != AdapterState::Running || c.haltBegan) return;
        }
        W_PNP_EVENT_NOTIFY_HANDLER h = c.chars.PnPEventNotifyHandler;
        callDriverAt(PASSIVE_LEVEL, "MiniportPnPEventNotify",
                     [&] { h(c.context, NdisDevicePnPEventSurpriseRemoved, nullptr, 0); });
    });
}

HaltReport MiniportHost::shutdown() {
    Core& c = *core_;
    HaltReport report;
    c.runOnHost([&] {
        {
            std::lock_guard<std::mutex> g(c.clock.lock());
            if (c.state != AdapterState::Running || c.haltBegan) {
                report = c.lastReport;
                return;
            }
            // Turns away new sends and requests. There is no drain: performHalt runs in this same
            // job and records whatever is outstanding.
            c.haltRequested = true;
        }
        c.performHalt(true);
        std::lock_guard<std::mutex> g(c.clock.lock());
        report = c.lastReport;
    });
    return report;
}

HaltReport MiniportHost::halt(Nanos drainLimit) {
    Core& c = *core_;
    std::unique_lock<std::mutex> held(c.clock.lock());
    if (c.state != AdapterState::Running) return c.lastReport;  // never after shutdown
    // The first caller sets the deadline; later callers wait for the same halt and their
    // drainLimit has no effect.
    if (!c.haltRequested) {
        c.haltRequested = true;
        c.drainDeadline = c.clock.nowLocked() + drainLimit;
        c.cond.notifyAll();
    }
    // The host's thread performs the halt, so waiting here would block it for good. The request
    // above stands, and hostLoop carries it out after this job.
    if (c.onHostThread()) {
        machine_.record("halt() called on the host's own thread");
        return {};
    }
    while (!c.reportReady) c.cond.wait(held, std::nullopt, "halt to finish");
    return c.lastReport;
}

HaltReport MiniportHost::leakReport() {
    HaltReport r;
    // Runs as a job, so it does not overlap a driver handler that the host's own thread is
    // calling.
    core_->runOnHost([&] { r = core_->collectLeaks(); });
    return r;
}

// ---- upper edge ----------------------------------------------------------------------------

void MiniportHost::observeRequests(std::function<void(const RequestResult&)> observer) {
    std::lock_guard<std::mutex> g(core_->clock.lock());
    core_->requestObserver = std::move(observer);
}

void MiniportHost::bind(Binding& binding) {
    std::lock_guard<std::mutex> g(core_->clock.lock());
    core_->bindings.push_back(&binding);
}

void MiniportHost::unbind(Binding& binding) {
    std::lock_guard<std::mutex> g(core_->clock.lock());
    auto& v = core_->bindings;
    // Removes every entry for the binding, should it have been bound more than once.
    v.erase(std::remove(v.begin(), v.end(), &binding), v.end());
}

// Only queues the request; hostLoop issues it when its turn comes. A refusal is also delivered by
// a job, so from a thread other than the host's the binding gets its answer the same way in both
// cases.
void MiniportHost::request(Binding& from, RequestKind kind, NDIS_OID oid,
                           std::vector<std::uint8_t> buffer, std::uint64_t tag) {
    auto req = std::make_shared<Request>();
    req->from = &from;
    req->result.kind = kind;
    req->result.oid = oid;
    req->result.buffer = std::move(buffer);
    req->result.tag = tag;
    bool refused = false;
    {
        std::lock_guard<std::mutex> g(core_->clock.lock());
        if (core_->state != AdapterState::Running || core_->haltRequested) {
            refused = true;
        } else {
            core_->requestQueue.push_back(req);
            core_->cond.notifyAll();
        }
    }
    if (refused) {
        req->result.status = NDIS_STATUS_FAILURE;
        Binding* b = &from;
        RequestResult copy = req->result;
        core_->post([this, b, copy] { b->requestComplete(*this, copy); });
    }
}

namespace {
// Collects one result for the waiting request forms.
class WaitingBinding : public Binding {
public:
    explicit WaitingBinding(Core& c) : c_(c) {}
    bool receive(MiniportHost&, NDIS_PACKET*, bool) override { return false; }
    void sendComplete(MiniportHost&, NDIS_PACKET*, NDIS_STATUS) override {}
    void status(MiniportHost&, const StatusEvent&) override {}
    // Runs on the host's thread while the caller sits in wait. The lock and condition belong to
    // the core, not to this object, so the caller may destroy it as soon as the lock is released.
    void requestComplete(MiniportHost&, const RequestResult& r) override {
        std::lock_guard<std::mutex> g(c_.clock.lock());
        result = r;
        done = true;
        c_.cond.notifyAll();
    }
    RequestResult wait() {
        std::unique_lock<std::mutex> held(c_.clock.lock());
        while (!done) c_.cond.wait(held, std::nullopt, "OID request to complete");
        return result;
    }

private:
    Core& c_;
    bool done = false;
    RequestResult result;
};
}  // namespace

// The binding lives on this stack and is not in the bindings list, so it receives its own result
// and no indications. Not for use on the host's thread, which must issue the request and deliver
// the answer. A length of 0 gives the driver a null buffer.
RequestResult MiniportHost::query(NDIS_OID oid, ULONG length) {
    WaitingBinding w(*core_);
    request(w, RequestKind::Query, oid, std::vector<std::uint8_t>(length, 0));
    return w.wait();
}

RequestResult MiniportHost::query(NDIS_OID oid, std::vector<std::uint8_t> buffer) {
    WaitingBinding w(*core_);
    request(w, RequestKind::Query, oid, std::move(buffer));
    return w.wait();
}

RequestResult MiniportHost::set(NDIS_OID oid, std::vector<std::uint8_t> data) {
    WaitingBinding w(*core_);
    request(w, RequestKind::Set, oid, std::move(data));
    return w.wait();
}

// Returns a copy taken under mu, which may already hold events that the bindings have not been
// given yet.
std::vector<StatusEvent> MiniportHost::statusEvents() const {
    std::lock_guard<std::mutex> g(core_->mu);
    return core_->statusEvents;
}

std::vector<ErrorLogEntry> MiniportHost::errorLog() const {
    std::lock_guard<std::mutex> g(core_->mu);
    return core_->errorLog;
}

std::uint64_t MiniportHost::hangChecks() const {
    std::lock_guard<std::mutex> g(core_->clock.lock());
    return core_->hangChecks;
}

}  // namespace vx::ndis
