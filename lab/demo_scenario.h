// The scenario `vxlab demo` runs: an access-point machine with a WPA2
// network and a station machine, and the names `vxlab demo --tap` binds
// them to.
#pragma once

#include <string_view>

namespace vx::lab {

std::string_view demoScenarioText();
// The passphrase of the demo's network, as its scenario gives it.
std::string_view demoPassphrase();
inline constexpr const char* kDemoApTap = "vxdemo-ap";
inline constexpr const char* kDemoStationTap = "vxdemo-sta";

}  // namespace vx::lab
