// Building the scenario's scripted peers on the lab's medium and taking them
// down again.
#pragma once

#include "lab/runtime.h"
#include "sim/air/medium.h"
#include "sim/air/scripted_ap.h"

namespace vx::lab {

// The access point's settings as the scenario entry gives them (beacon
// interval 100 TU unless given; band from the channel number).
air::ApConfig apConfigOf(const PeerSpec& spec);

// Creates the peer's body, attaches it to `medium` and starts it (an access
// point beacons from its first TBTT on). `index`: the peer's position,
// which seeds its backoff draws so runs repeat.
void assemblePeer(PeerRuntime& peer, air::Medium& medium, std::size_t index);
// Stops and detaches the peer; the medium must still exist.
void disassemblePeer(PeerRuntime& peer);

}  // namespace vx::lab
