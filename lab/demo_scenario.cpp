// The built-in demonstration scenario, kept as scenario text so that it goes
// through the same reader as a file.
#include "lab/demo_scenario.h"

namespace vx::lab {

std::string_view demoScenarioText() {
    return R"({
  "machines": [
    { "name": "sta", "role": "station",
      "profile": { "rf_type": 7, "mac": "00:11:22:33:44:55", "region": 16 } }
  ],
  "peers": [
    { "name": "ap1", "kind": "ap", "ssid": "vxdemo", "bssid": "02:00:00:00:01:01", "channel": 6,
      "signal": -45, "security": "open", "beacon_interval": 100, "ip": "198.18.0.1/24" }
  ]
})";
}

}  // namespace vx::lab
