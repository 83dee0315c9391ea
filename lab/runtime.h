// What the lab holds for each machine and peer while a scenario runs.
#pragma once

#include <cstddef>
#include <memory>

#include "lab/boot_stop.h"
#include "lab/control_socket.h"
#include "lab/event_log.h"
#include "lab/lab_options.h"
#include "lab/scenario.h"
#include "lab/tap_binding.h"
#include "platform/clock/clock.h"
#include "platform/kernel/machine.h"
#include "sim/air/medium.h"
#include "sim/air/scripted_ap.h"

namespace vx::lab {

class OidTrace;

// One scenario machine: its record and, as the layers are assembled, the
// NDIS host, USB bus, simulated adapter and loaded driver.
struct MachineRuntime {
    MachineRuntime(const MachineSpec& s, Clock& c, EventLog& l, const LabSettings& st)
        : spec(s), clock(c), log(l), settings(st) {}

    const MachineSpec& spec;
    Clock& clock;
    EventLog& log;
    const LabSettings& settings;
    // The lab's medium; the machine's adapter attaches to it as radio
    // spec.name (null when there is none, as in some tests).
    air::Medium* medium = nullptr;

    // The lab's stop request as it reaches a machine still starting (null:
    // none, as in some tests).
    BootStop* bootStop = nullptr;

    // The run's OID trace (null: none); it outlives the machine.
    OidTrace* oidTrace = nullptr;

    std::size_t index = 0;             // position in the scenario
    std::unique_ptr<Machine> machine;  // created by assembleMachine
    // What the machine is assembled from (its devices, files); owned here,
    // known only to the assembly.
    std::shared_ptr<void> parts;
    // The machine's control socket (with --control-dir), started once the
    // machine is assembled and stopped before it halts.
    std::unique_ptr<ControlSocket> control;
    // The machine's TAP interface (scenario key `tap`), made once the
    // adapter is up; it stops reading before the machine halts and is
    // closed after.
    std::unique_ptr<TapBinding> tap;
    bool halted = false;
    // Filled by haltMachine: what the machine still held when it stopped
    // (pool blocks, packets, IRPs, armed timers).
    std::size_t leaks = 0;
};

// One scripted peer and its body on the medium (an access point for kind
// `ap`).
struct PeerRuntime {
    PeerRuntime(const PeerSpec& s, EventLog& l) : spec(s), log(l) {}
    const PeerSpec& spec;
    EventLog& log;
    std::unique_ptr<air::ScriptedAp> ap;
};

}  // namespace vx::lab
