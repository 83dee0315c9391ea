// The named faults a scenario may inject into a machine ("faults": [...]),
// kept in one list so that the scenario reader and `vxlab --help` agree.
#pragma once

#include <span>
#include <string_view>

namespace vx::lab {

struct FaultName {
    std::string_view name;
    std::string_view description;  // one line for --help
};

// Every fault name the lab knows, in the order --help lists them.
std::span<const FaultName> knownFaults();
bool isKnownFault(std::string_view name);

}  // namespace vx::lab
