// What a scenario event does to its target. The lab logs each event as it
// fires and then calls the hook for its kind.
#pragma once

#include "lab/runtime.h"

namespace vx::lab {

// reset, surprise_remove, radio_switch_off, radio_switch_on, connect
// and disconnect (OID sets posted to the machine's NDIS host), and radar (a
// pulse on the medium on the event's channel, else on the channel the
// machine's adapter is tuned to; none while it is tuned to no channel)
void applyMachineEvent(MachineRuntime& machine, const ScenarioEvent& event);
// beacon_stop, beacon_start, deauth and disassoc (to every station the
// access point knows, with the event's reason), off_air and on_air, and
// measurement_report (to the event's `to` or every associated station)
void applyPeerEvent(PeerRuntime& peer, const ScenarioEvent& event);

// Logs the machine's device events from now on: "tuned channel=N
// band=2.4|5" (with "ambiguous=M" when the words tune another channel as
// well; "channel=unknown" when they match no channel) each time the tuned
// channel changes, and "radio state=on|off" each time the device's radio
// switches. Call once the device exists, before the driver loads.
void watchDeviceEvents(MachineRuntime& machine);

}  // namespace vx::lab
