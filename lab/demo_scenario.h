// The scenario `vxlab demo` runs: one station machine and one open access
// point peer.
#pragma once

#include <string_view>

namespace vx::lab {

std::string_view demoScenarioText();

}  // namespace vx::lab
