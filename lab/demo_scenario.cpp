// The built-in demonstration scenario, kept as scenario text so that it goes
// through the same reader as a file: an access-point machine that starts a
// WPA2 network with a passphrase, and a station machine that joins it when
// told to.
#include "lab/demo_scenario.h"

namespace vx::lab {

std::string_view demoScenarioText() {
    return R"({
  "machines": [
    { "name": "ap", "role": "ap",
      "profile": { "rf_type": 7, "mac": "00:11:22:33:44:01", "region": 16 },
      "ap": { "ssid": "vxdemo", "channel": 6, "security": "wpa2", "passphrase": "vxdemo passphrase" } },
    { "name": "sta", "role": "station",
      "profile": { "rf_type": 7, "mac": "00:11:22:33:44:55", "region": 16 } }
  ]
})";
}

std::string_view demoPassphrase() { return "vxdemo passphrase"; }

}  // namespace vx::lab
