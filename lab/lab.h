// The lab: one clock, the machines and peers of one scenario, and the run
// that fires the scenario's events on that clock until the run ends.
//
// A run is boot() (assemble every machine; a TAP interface that cannot be
// made, or one asked for in virtual time, throws ScenarioError naming the
// machine's `tap` key), runUntilEnd() (until --for has elapsed on the
// clock, or requestStop()), halt() (stop every machine, log
// "halted leaks=N" for each, return the exit status). run() does all three;
// when --for ends while machines still start, that is a stop request.
// The three must be called on one thread, the lab's driving thread: from
// boot() to halt() it is a counted platform thread of the lab's own machine
// record, so in virtual time the clock waits for it and it sleeps on the
// clock like any platform thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "lab/boot_stop.h"
#include "lab/event_log.h"
#include "lab/lab_options.h"
#include "lab/oid_trace.h"
#include "platform/clock/one_processor.h"
#include "lab/runtime.h"
#include "lab/scenario.h"
#include "platform/clock/clock.h"
#include "platform/kernel/machine.h"
#include "sim/air/medium.h"
#include "sim/air/pcap_writer.h"

namespace vx::lab {

class Lab {
public:
    // Event lines go to standard error, or to `sink`.
    Lab(Scenario scenario, LabSettings settings);
    Lab(Scenario scenario, LabSettings settings, EventLog::Sink sink);
    ~Lab();
    Lab(const Lab&) = delete;
    Lab& operator=(const Lab&) = delete;

    // Exit status: 0 when every machine halted clean, 1 when one failed
    // (its assembly threw, a check failed, or it still held something).
    int run();

    void boot();
    void runUntilEnd();
    int halt();

    // Ends runUntilEnd() soon, and logs "lab stopping" at once; a machine
    // still starting has its adapter pulled, so its start ends at once too.
    // Callable from any thread, not from a signal handler.
    void requestStop();

    Clock& clock() { return clock_; }
    EventLog& log() { return log_; }
    const Scenario& scenario() const { return scenario_; }
    const LabSettings& settings() const { return settings_; }
    std::size_t machineCount() const { return machines_.size(); }
    MachineRuntime& machine(std::size_t index) { return *machines_.at(index); }
    std::size_t peerCount() const { return peers_.size(); }
    PeerRuntime& peer(std::size_t index) { return *peers_.at(index); }
    // The run's medium (null before boot() and after halt()).
    air::Medium* medium() { return medium_.get(); }

private:
    void checkDrivingThread(const char* what) const;
    // boot(); run() passes --for, whose end stops machines still starting.
    void bootUntil(std::optional<Nanos> end);
    void announceStop();
    void fire(const ScenarioEvent& event);
    // Assembles one machine and, unless it has a TAP interface, starts its
    // control socket; safe on several threads at once.
    void bootMachine(MachineRuntime& runtime);
    // The TAP interface and then the control socket of a machine that has one.
    void finishBoot(MachineRuntime& runtime);
    void bootInParallel();
    // Halts one machine and logs its halted line; false when its checks
    // failed. Safe on several threads at once.
    bool haltOne(MachineRuntime& runtime);
    void haltInParallel(bool& failed);
    void startControlSocket(MachineRuntime& runtime);
    void startTap(MachineRuntime& runtime);

    enum class Phase { Created, Booted, Halted };

    const Scenario scenario_;
    const LabSettings settings_;
    Clock clock_;
    EventLog log_;
    // The lab's own record: its driving thread belongs to it, so that
    // thread is counted by the clock without belonging to a scenario machine.
    Machine labRecord_;
    std::optional<OneProcessorScope> oneProcessor_;  // one processor in virtual time, two in real time
    std::optional<PlatformThreadScope> drivingScope_;
    std::thread::id drivingThread_;
    Phase phase_ = Phase::Created;
    std::atomic<bool> assemblyFailed_{false};  // set by the boot threads

    // The run's radio medium (one per run, created by boot(), stopped by
    // halt() once machines and peers have left it) and its capture.
    std::unique_ptr<air::Medium> medium_;
    std::shared_ptr<air::PcapWriter> capture_;
    // The run's OID trace (--trace-oids), kept until every machine is gone.
    std::unique_ptr<OidTrace> oidTrace_;
    std::vector<std::unique_ptr<MachineRuntime>> machines_;
    std::vector<std::unique_ptr<PeerRuntime>> peers_;
    std::vector<const ScenarioEvent*> schedule_;  // by time, file order among equals
    std::size_t nextEvent_ = 0;

    ClockCondition wakeup_;        // guarded by clock_.lock()
    bool stopRequested_ = false;   // guarded by clock_.lock()
    std::atomic<bool> stopAnnounced_{false};
    BootStop bootStop_;
};

}  // namespace vx::lab
