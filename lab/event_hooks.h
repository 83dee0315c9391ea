// What a scenario event does to its target. The lab logs each event as it
// fires and then calls the hook for its kind.
#pragma once

#include "lab/runtime.h"

namespace vx::lab {

// reset, surprise_remove, radio_switch_off, radio_switch_on
void applyMachineEvent(MachineRuntime& machine, EventAction action);
// beacon_stop, beacon_start, deauth, disassoc
void applyPeerEvent(PeerRuntime& peer, EventAction action);

}  // namespace vx::lab
