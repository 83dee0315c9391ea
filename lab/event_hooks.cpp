// What a scenario event does to its machine or peer.
#include "lab/event_hooks.h"

#include "lab/machine_parts.h"
#include "platform/ndis/ndis_host.h"
#include "platform/usb/usb_bus.h"

namespace vx::lab {

void applyMachineEvent(MachineRuntime& machine, EventAction action) {
    MachineParts* parts = partsOf(machine);
    if (!machine.machine || !parts) return;
    auto& host = ndis::MiniportHost::of(*machine.machine);
    switch (action) {
        case EventAction::Reset:
            if (host.startReset()) host.waitReset();
            break;
        case EventAction::SurpriseRemove:
            // The bus fails every request first, then NDIS tells the driver.
            usb::UsbBus::of(*machine.machine).surpriseRemove();
            if (host.running()) host.surpriseRemove();
            break;
        case EventAction::RadioSwitchOff:
            parts->device->setRadioSwitch(false);
            break;
        case EventAction::RadioSwitchOn:
            parts->device->setRadioSwitch(true);
            break;
        default:
            break;
    }
}

void applyPeerEvent(PeerRuntime& peer, EventAction action) {
    // Scripted peers get their bodies with the radio medium.
    (void)peer;
    (void)action;
}

}  // namespace vx::lab
