// Scenario event hooks. The layers that carry these events out (the NDIS
// host's reset and surprise removal, the adapter's radio switch, the
// medium's peers) are not assembled yet, so an event is only logged by the
// lab and does nothing more here.
#include "lab/event_hooks.h"

namespace vx::lab {

void applyMachineEvent(MachineRuntime& machine, EventAction action) {
    (void)machine;
    (void)action;
}

void applyPeerEvent(PeerRuntime& peer, EventAction action) {
    (void)peer;
    (void)action;
}

}  // namespace vx::lab
