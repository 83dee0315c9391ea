// The list of named faults; each entry is added together with the code in
// the machine assembly that injects it.
#include "lab/faults.h"

namespace vx::lab {

namespace {
// No faults are wired into the machines yet.
constexpr std::span<const FaultName> kFaults{};
}  // namespace

std::span<const FaultName> knownFaults() { return kFaults; }

bool isKnownFault(std::string_view name) {
    for (const FaultName& f : knownFaults())
        if (f.name == name) return true;
    return false;
}

}  // namespace vx::lab
