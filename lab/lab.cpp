// The lab's run: boot the machines, fire the scenario's events at their
// clock times, end on time or on request, halt and judge every machine.
#include "lab/lab.h"

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "driver/oid/oid_values.h"
#include "lab/event_hooks.h"
#include "lab/machine_assembly.h"
#include "lab/peer_assembly.h"
#include "platform/ndis/ndis_host.h"

namespace vx::lab {

namespace {
Nanos eventTime(const ScenarioEvent& e) { return static_cast<Nanos>(std::llround(e.at * 1e9)); }
constexpr std::uint64_t kMediumSeed = 0x7a1c0ffee;
// Machines booting at once in a real-time run, and the processors its
// threads keep to (see OneProcessorScope).
constexpr std::size_t kBootThreads = 16;
constexpr int kRealTimeProcessors = 2;

// Each machine holds a few descriptors (its control socket and the
// connections to it, wake-up eventfds, a TAP interface): a large lab needs
// more than the usual soft limit, so it is raised to the hard limit.
void raiseDescriptorLimit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);  // a failure leaves the old limit, which may still do
}
}  // namespace

Lab::Lab(Scenario scenario, LabSettings settings) : Lab(std::move(scenario), std::move(settings), nullptr) {}

Lab::Lab(Scenario scenario, LabSettings settings, EventLog::Sink sink)
    : scenario_(std::move(scenario)),
      settings_(std::move(settings)),
      clock_(settings_.virtualTime ? ClockMode::Virtual : ClockMode::Real),
      log_(clock_, std::move(sink)),
      labRecord_(clock_, "lab"),
      wakeup_(clock_) {
    for (const ScenarioEvent& e : scenario_.events) schedule_.push_back(&e);
    std::stable_sort(schedule_.begin(), schedule_.end(),
                     [](const ScenarioEvent* a, const ScenarioEvent* b) { return a->at < b->at; });
}

Lab::~Lab() {
    if (phase_ != Phase::Booted) return;
    if (std::this_thread::get_id() != drivingThread_) {
        std::fprintf(stderr, "vxlab: lab destroyed on another thread than the one that booted it\n");
        std::abort();
    }
    try {
        halt();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "vxlab: halt failed: %s\n", e.what());
    }
}

int Lab::run() {
    bootUntil(settings_.runFor);
    runUntilEnd();
    return halt();
}

void Lab::checkDrivingThread(const char* what) const {
    if (phase_ != Phase::Booted) throw std::logic_error(std::string("Lab::") + what + " outside a run");
    if (std::this_thread::get_id() != drivingThread_)
        throw std::logic_error(std::string("Lab::") + what + " on another thread than boot()");
}

void Lab::boot() { bootUntil(std::nullopt); }

void Lab::bootUntil(std::optional<Nanos> end) {
    if (phase_ != Phase::Created) throw std::logic_error("Lab::boot called twice");
    // The kernel on the other side of a TAP interface runs on real time.
    if (settings_.virtualTime)
        for (std::size_t i = 0; i < scenario_.machines.size(); ++i)
            if (scenario_.machines[i].tap)
                throw ScenarioError("machines[" + std::to_string(i) +
                                    "].tap: a TAP interface needs the real clock; run without --virtual-time");
    if (!settings_.pcapPath.empty()) {
        try {
            capture_ = std::make_shared<air::PcapWriter>(settings_.pcapPath);
            // Real-time records carry the wall-clock time.
            if (!settings_.virtualTime)
                capture_->setTimeBase(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                          std::chrono::system_clock::now().time_since_epoch())
                                          .count() -
                                      clock_.now());
        } catch (const std::runtime_error& e) {
            throw UsageError(std::string("--pcap: ") + e.what());
        }
    }
    if (!settings_.traceOidsPath.empty()) {
        try {
            oidTrace_ = std::make_unique<OidTrace>(settings_.traceOidsPath, clock_);
        } catch (const std::runtime_error& e) {
            throw UsageError(std::string("--trace-oids: ") + e.what());
        }
    }
    raiseDescriptorLimit();
    oneProcessor_.emplace(settings_.virtualTime ? 1 : kRealTimeProcessors);
    drivingScope_.emplace(labRecord_);
    drivingThread_ = std::this_thread::get_id();
    phase_ = Phase::Booted;

    // One medium per run; the loss draws are seeded so runs repeat.
    medium_ = std::make_unique<air::Medium>(clock_, kMediumSeed);
    medium_->setLoss(scenario_.air.loss);
    if (capture_) {
        // The capture shows link levels as the scenario's first machine hears them.
        medium_->setCapture(capture_, scenario_.machines.empty() ? std::string() : scenario_.machines[0].name);
    }
    for (const PeerSpec& p : scenario_.peers) {
        peers_.push_back(std::make_unique<PeerRuntime>(p, log_));
        assemblePeer(*peers_.back(), *medium_, peers_.size() - 1);
    }
    for (const MachineSpec& spec : scenario_.machines) {
        auto runtime = std::make_unique<MachineRuntime>(spec, clock_, log_, settings_);
        runtime->index = machines_.size();
        runtime->medium = medium_.get();
        runtime->bootStop = &bootStop_;
        runtime->oidTrace = oidTrace_.get();
        machines_.push_back(std::move(runtime));
    }
    // The end of the run comes while machines still start (a device that
    // does not answer keeps its start waiting): it is a stop request then.
    // A zero-length run still boots its machines and halts them.
    struct BootDeadline {
        Lab& lab;
        bool booted = false;  // guarded by the clock's lock
        int thread = -1;
        BootDeadline(Lab& l, std::optional<Nanos> end) : lab(l) {
            if (!end || *end <= 0) return;
            thread = lab.labRecord_.startThread("boot deadline", [this, at = *end] {
                std::unique_lock<std::mutex> held(lab.clock_.lock());
                while (!booted && !lab.stopRequested_ && lab.clock_.nowLocked() < at)
                    lab.wakeup_.wait(held, at, "lab: the end of the run while machines start");
                const bool due = !booted && !lab.stopRequested_;
                held.unlock();
                if (due) lab.requestStop();
            });
        }
        ~BootDeadline() {
            if (thread < 0) return;
            {
                std::lock_guard<std::mutex> g(lab.clock_.lock());
                booted = true;
                lab.wakeup_.notifyAll();
            }
            lab.labRecord_.joinThread(thread);
        }
    } deadline(*this, end);
    if (settings_.virtualTime) {
        // One after the other, in scenario order: every run of a scenario
        // boots its machines at the same clock times.
        for (auto& r : machines_) {
            bootMachine(*r);
            finishBoot(*r);
        }
    } else {
        bootInParallel();
        for (auto& r : machines_) finishBoot(*r);
    }
}

void Lab::bootMachine(MachineRuntime& r) {
    try {
        assembleMachine(r, r.spec);
    } catch (const std::exception& e) {
        assemblyFailed_ = true;
        log_.event(r.spec.name, "error", {{"during", "boot"}, {"message", e.what()}});
    }
    // A machine bound to a TAP interface serves its socket once the
    // interface is up (finishBoot).
    if (!settings_.controlDir.empty() && r.machine && !r.spec.tap) startControlSocket(r);
}

void Lab::finishBoot(MachineRuntime& r) {
    if (!r.spec.tap) return;
    if (r.machine && ndis::MiniportHost::of(*r.machine).running()) startTap(r);
    if (!settings_.controlDir.empty() && r.machine) startControlSocket(r);
}

// Real time: a machine's start waits on its device over and over (firmware
// download, register round trips), so several boot at once, each on a
// counted thread of the lab's record; the driving thread waits for them.
void Lab::bootInParallel() {
    const std::size_t count = machines_.size();
    const std::size_t workers = std::min<std::size_t>(count, kBootThreads);
    std::atomic<std::size_t> next{0};
    std::vector<int> threads;
    for (std::size_t i = 0; i < workers; ++i)
        threads.push_back(labRecord_.startThread("boot", [this, &next, count] {
            for (std::size_t k; (k = next.fetch_add(1)) < count;) bootMachine(*machines_[k]);
        }));
    for (int id : threads) labRecord_.joinThread(id);
}

// The interface takes the adapter's permanent address.
void Lab::startTap(MachineRuntime& r) {
    const std::string key = "machines[" + std::to_string(r.index) + "].tap";
    auto& host = ndis::MiniportHost::of(*r.machine);
    ndis::RequestResult address = host.query(OID_802_3_PERMANENT_ADDRESS, 6);
    if (address.status != NDIS_STATUS_SUCCESS || address.bytesDone != 6 || address.buffer.size() < 6)
        throw ScenarioError(key + ": the adapter's permanent address cannot be read");
    std::array<std::uint8_t, 6> mac{};
    std::copy_n(address.buffer.begin(), 6, mac.begin());
    try {
        r.tap = std::make_unique<TapBinding>(*r.spec.tap, host, mac);
    } catch (const std::runtime_error& e) {
        throw ScenarioError(key + ": " + e.what());
    }
    log_.event(r.spec.name, "tap", {{"name", r.tap->name()}});
}

// Machine NAME serves DIR/NAME.sock.
void Lab::startControlSocket(MachineRuntime& r) {
    std::string path = settings_.controlDir;
    if (path.empty() || path.back() != '/') path += '/';
    path += r.spec.name + ".sock";
    ControlSocketOptions options;
    options.engineering = settings_.engineering;
    try {
        r.control = std::make_unique<ControlSocket>(path, r.spec.name, ndis::MiniportHost::of(*r.machine), options);
        log_.event(r.spec.name, "control", {{"socket", path}});
    } catch (const std::exception& e) {
        assemblyFailed_ = true;
        log_.event(r.spec.name, "error", {{"during", "control-socket"}, {"message", e.what()}});
    }
}

void Lab::runUntilEnd() {
    checkDrivingThread("runUntilEnd");
    const std::optional<Nanos> end = settings_.runFor;
    for (;;) {
        std::unique_lock<std::mutex> held(clock_.lock());
        if (stopRequested_) return;
        const Nanos now = clock_.nowLocked();
        std::optional<Nanos> next;
        if (nextEvent_ < schedule_.size()) next = eventTime(*schedule_[nextEvent_]);
        // Events due at or before the end fire; later ones never do.
        if (next && *next <= now && (!end || *next <= *end)) {
            const ScenarioEvent& e = *schedule_[nextEvent_++];
            held.unlock();
            fire(e);
            continue;
        }
        if (end && now >= *end) return;
        std::optional<Nanos> until = end;
        if (next && (!until || *next < *until)) until = next;
        wakeup_.wait(held, until, "lab: next scenario event or end of the run");
    }
}

void Lab::fire(const ScenarioEvent& event) {
    std::vector<EventField> fields = {{"do", eventActionName(event.action)}};
    if (event.channel) fields.emplace_back("channel", *event.channel);
    if (event.to) fields.emplace_back("to", formatMac(*event.to));
    if (event.map) fields.emplace_back("map", static_cast<int>(*event.map));
    log_.event(event.target, "event", fields);
    for (auto& m : machines_)
        if (m->spec.name == event.target) {
            if (m->machine) applyMachineEvent(*m, event);
            return;
        }
    for (auto& p : peers_)
        if (p->spec.name == event.target) {
            applyPeerEvent(*p, event);
            return;
        }
}

bool Lab::haltOne(MachineRuntime& r) {
    bool ok = true;
    // No request reaches a machine once its halt begins.
    if (r.control) r.control->stop();
    if (r.tap) r.tap->stopReading();
    try {
        haltMachine(r);
    } catch (const std::exception& e) {
        ok = false;
        log_.event(r.spec.name, "error", {{"during", "halt"}, {"message", e.what()}});
    }
    r.control.reset();
    r.tap.reset();  // closing it removes the interface
    std::size_t failures = r.machine ? r.machine->failureCount() : 0;
    if (failures > 0 || r.leaks > 0 || !r.halted) ok = false;
    log_.event(r.spec.name, "halted", {{"leaks", r.leaks}});
    return ok;
}

// Real time: a halt spends its time waiting on the driver's threads and the
// device, so several machines halt at once, as they boot, on counted threads
// of the lab's record; the driving thread waits for them.
void Lab::haltInParallel(bool& failed) {
    const std::size_t count = machines_.size();
    const std::size_t workers = std::min<std::size_t>(count, kBootThreads);
    std::atomic<std::size_t> next{0};
    std::atomic<bool> anyFailed{false};
    std::vector<int> threads;
    for (std::size_t i = 0; i < workers; ++i)
        threads.push_back(labRecord_.startThread("halt", [this, &next, &anyFailed, count] {
            for (std::size_t k; (k = next.fetch_add(1)) < count;)
                if (!haltOne(*machines_[k])) anyFailed = true;
        }));
    for (int id : threads) labRecord_.joinThread(id);
    if (anyFailed) failed = true;
}

int Lab::halt() {
    checkDrivingThread("halt");
    announceStop();
    bool failed = assemblyFailed_;
    if (settings_.virtualTime) {
        // In scenario order, so that every run halts at the same clock times.
        for (auto& r : machines_)
            if (!haltOne(*r)) failed = true;
    } else {
        haltInParallel(failed);
    }
    // Machines go down while the driving thread still counts, so their
    // threads end on the clock as they would during the run.
    for (auto& r : machines_) disassembleMachine(*r);
    for (auto& p : peers_) disassemblePeer(*p);
    if (medium_) medium_->stop();
    if (capture_) {
        capture_->flush();
        if (!capture_->ok()) {
            failed = true;
            log_.event("lab", "error", {{"during", "capture"}, {"message", "writing " + settings_.pcapPath + " failed"}});
        }
    }
    capture_.reset();
    if (oidTrace_ && !oidTrace_->finish()) {
        failed = true;
        log_.event("lab", "error", {{"during", "oid-trace"}, {"message", "writing " + settings_.traceOidsPath + " failed"}});
    }
    oidTrace_.reset();
    medium_.reset();
    phase_ = Phase::Halted;
    drivingScope_.reset();
    return failed ? 1 : 0;
}

void Lab::requestStop() {
    {
        std::lock_guard<std::mutex> g(clock_.lock());
        stopRequested_ = true;
        wakeup_.notifyAll();
    }
    announceStop();
    bootStop_.stop();
}

// Once per run, when the stop begins: on request, or when halting starts.
void Lab::announceStop() {
    if (!stopAnnounced_.exchange(true)) log_.event("lab", "stopping");
}

}  // namespace vx::lab
