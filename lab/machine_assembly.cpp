// Assembly of a scenario machine. For now a machine is its platform record
// only; the NDIS host, the USB bus, the simulated adapter and the driver
// join here as they become available.
#include "lab/machine_assembly.h"

namespace vx::lab {

void assembleMachine(MachineRuntime& runtime, const MachineSpec& spec) {
    runtime.machine = std::make_unique<Machine>(runtime.clock, spec.name);
    runtime.log.event(spec.name, "boot",
                      {{"role", spec.role == Role::Station ? "station" : "ap"}});
}

void haltMachine(MachineRuntime& runtime) {
    if (!runtime.machine) {
        runtime.halted = true;
        return;
    }
    runtime.leaks = runtime.machine->poolBlocksHeld();
    runtime.halted = true;
}

}  // namespace vx::lab
