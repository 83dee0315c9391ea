// What one scenario machine is assembled from, beside its platform record:
// its working directory (registry file, firmware directory) and its
// simulated adapter. Known to the assembly and the event hooks.
#pragma once

#include <filesystem>
#include <memory>

#include "lab/runtime.h"
#include "platform/registry/registry_store.h"
#include "sim/device/sim_adapter.h"

namespace vx::lab {

struct MachineParts {
    std::filesystem::path workDir;
    reg::Store registry;
    std::shared_ptr<sim::SimAdapter> device;
};

inline MachineParts* partsOf(MachineRuntime& runtime) {
    return static_cast<MachineParts*>(runtime.parts.get());
}

}  // namespace vx::lab
