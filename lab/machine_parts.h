// What one scenario machine is assembled from, beside its platform record:
// its working directory (registry file, firmware directory), its simulated
// adapter and the watch over its link. Known to the assembly and the event
// hooks.
#pragma once

#include <filesystem>
#include <memory>

#include "lab/link_watch.h"
#include "lab/machine_supplicant.h"
#include "lab/runtime.h"
#include "platform/registry/registry_store.h"
#include "sim/device/sim_adapter.h"

namespace vx::lab {

struct MachineParts {
    std::filesystem::path workDir;
    reg::Store registry;
    std::shared_ptr<sim::SimAdapter> device;
    // The link's event lines and the connect and disconnect events; outlives
    // the machine's NDIS host.
    std::unique_ptr<LinkWatch> link;
    // The PSK runner of a connect with a psk (made at the first one); ended
    // before the machine halts.
    std::unique_ptr<MachineSupplicant> supplicant;
};

inline MachineParts* partsOf(MachineRuntime& runtime) {
    return static_cast<MachineParts*>(runtime.parts.get());
}

}  // namespace vx::lab
