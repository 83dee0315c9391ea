// What a scenario event does to its machine or peer.
#include "lab/event_hooks.h"

#include <string>

#include "lab/machine_parts.h"
#include "platform/ndis/ndis_host.h"
#include "platform/usb/usb_bus.h"

namespace vx::lab {

// Carries scenario events out on their target and reports device changes back to the event log. A
// machine event is passed to the NDIS host, the USB bus, the simulated device, the link or the
// radio medium, depending on its action; a peer event becomes a call on the peer's access point.
// An action that does not fit its target is ignored, and so is an event whose machine or access
// point does not exist. Connect and disconnect share one supplicant, which is kept in the
// machine's parts between events.
void applyMachineEvent(MachineRuntime& machine, const ScenarioEvent& event) {
    MachineParts* parts = partsOf(machine);
    if (!machine.machine || !parts) return;
    auto& host = ndis::MiniportHost::of(*machine.machine);
    switch (event.action) {
        case EventAction::Reset:
            // The reset completes on the machine's own threads; later events
            // keep their times, and halting waits for it.
            host.startReset();
            break;
        case EventAction::SurpriseRemove:
            // The bus fails every request first, then NDIS tells the driver.
            usb::UsbBus::of(*machine.machine).surpriseRemove();
            // A host that is not running is not told of the removal, though the bus has already
            // been failed.
            if (host.running()) host.surpriseRemove();
            break;
        case EventAction::RadioSwitchOff:
            parts->device->setRadioSwitch(false);
            break;
        case EventAction::RadioSwitchOn:
            parts->device->setRadioSwitch(true);
            break;
        case EventAction::Connect:
            if (!parts->link) break;
            // Stopped before both kinds of connect, so that a join without a key does not leave an
            // earlier runner working on the same link.
            if (parts->supplicant) parts->supplicant->stop();
            if (event.connect.psk) {
                // The utility's runner joins and installs the keys.
                if (!parts->supplicant)
                    parts->supplicant = std::make_unique<MachineSupplicant>(machine, *parts->link);
                // The supplicant is created on the first connect with a key and reused by later
                // ones, each time after the stop above.
                parts->supplicant->connect(event.connect);
            } else {
                parts->link->connect(event.connect);
            }
            break;
        case EventAction::Disconnect:
            if (parts->supplicant) parts->supplicant->stop();
            if (parts->link) parts->link->disconnect();
            break;
        case EventAction::Radar:
            if (machine.medium && parts->device) {
                // The event's channel wins over the tuned one. It comes as a bare number, so its
                // band is worked out from it, while a tuned channel brings its own band.
                if (event.channel) {
                    machine.medium->radarPulse(air::bandOfChannel(*event.channel), *event.channel);
                } else if (const sim::TunedChannel t = parts->device->tunedChannel(); t.known()) {
                    machine.medium->radarPulse(t.band == sim::RfBand::Band5 ? air::AirBand::Band5 : air::AirBand::Band24,
                                               t.channel);
                }
            }
            break;
        default:
            break;
    }
}

void watchDeviceEvents(MachineRuntime& machine) {
    MachineParts* parts = partsOf(machine);
    if (!parts || !parts->device) return;
    EventLog& log = machine.log;
    const std::string name = machine.spec.name;
    // The listeners outlive this call, so each holds its own copy of the name. The log is held by
    // reference and must exist for as long as the device can call them.
    parts->device->setTunedListener([&log, name](const sim::TunedChannel& t) {
        if (!t.known()) {
            log.event(name, "tuned", {{"channel", "unknown"}});
        } else if (t.ambiguous) {
            // The ambiguous field is both flag and value: zero leads to the shorter line below,
            // and any other number is logged as it stands.
            log.event(name, "tuned",
                      {{"channel", t.channel}, {"band", sim::bandName(t.band)}, {"ambiguous", t.ambiguous}});
        } else {
            log.event(name, "tuned", {{"channel", t.channel}, {"band", sim::bandName(t.band)}});
        }
    });
    parts->device->setRadioListener(
        [&log, name](bool on) { log.event(name, "radio", {{"state", on ? "on" : "off"}}); });
    parts->device->setTestTxListener([&log, name](bool on, sim::ContinuousMode mode, int channel) {
        log.event(name, on ? "test-tx" : "test-tx-end",
                  {{"mode", std::string(sim::continuousModeName(mode))}, {"channel", channel}});
    });
}

void applyPeerEvent(PeerRuntime& peer, const ScenarioEvent& event) {
    if (!peer.ap) return;
    // Reasons 3 and 8: the access point is leaving (deauthentication,
    // disassociation).
    switch (event.action) {
    case EventAction::BeaconStop: peer.ap->setBeaconing(false); break;
    case EventAction::BeaconStart: peer.ap->setBeaconing(true); break;
    case EventAction::Deauth: peer.ap->deauthenticate(std::nullopt, event.reason.value_or(3)); break;
    case EventAction::Disassoc: peer.ap->disassociate(std::nullopt, event.reason.value_or(8)); break;
    case EventAction::OffAir: peer.ap->setOnAir(false); break;
    case EventAction::OnAir: peer.ap->setOnAir(true); break;
    case EventAction::MeasurementReport:
        // Each missing key has its own default. With neither channel nor map given, an access
        // point configured for channel 6 reports channel 6 with map 0x08.
        peer.ap->sendMeasurementReport(event.to, event.channel.value_or(peer.ap->config().channel),
                                       event.map.value_or(0x08));
        break;
    case EventAction::Rekey: peer.ap->rekey(); break;
    default: break;
    }
}

}  // namespace vx::lab
