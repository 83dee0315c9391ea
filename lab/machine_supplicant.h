// The utility's PSK runner inside the lab, for one machine: a scenario
// `connect` with a `psk` runs doWPA2_PSK (or doWPA_PSK) on a platform
// thread of the machine, over VXWLAN and keyagent as the utility uses them.
// They reach the machine through an in-process link instead of the control
// socket: OID requests go to the machine's NDIS host, EAPOL frames through
// a protocol binding of EtherType 0x888E, and every wait (an OID answer,
// the next EAPOL frame, the runner's pauses) is a wait on the lab's clock,
// so virtual time stays sound.
//
// Choices:
// - the EAPOL binding keeps at most 64 frames while a transport is open
//   (more are dropped, as a full socket would), and none while none is;
// - the adapter's EAPOL path opens before the connect's OID sets, so
//   message 1 is not missed;
// - the "keys" lines come from the link watch (lab/link_watch.h): the
//   driver's answers to the runner's key records, and "keys result=timeout"
//   when the link ends before a pairwise key was installed;
// - a new connect or a disconnect ends the runner first; so does halting.
#pragma once

#include <memory>
#include <string>

#include "lab/runtime.h"
#include "lab/scenario.h"
#include "platform/vxwlan/driver_link.h"

namespace vx::lab {

class LinkWatch;
class EapolBinding;
struct RunnerState;

// VXWLAN's link to a lab machine (OID requests and the EAPOL channel on the
// machine's host, waits on its clock). The binding must outlive the link.
std::unique_ptr<vxwlan::DriverLink> makeInProcessLink(Machine& machine, std::shared_ptr<EapolBinding> eapol);

// VXWLAN's in-process link to a booted machine for the utility's own code
// run inside the lab (tests of the settings it applies): over the machine's
// supplicant binding, which is made when the machine has none yet. From the
// lab's thread; the link must not outlive the machine.
std::unique_ptr<vxwlan::DriverLink> utilityLinkOf(MachineRuntime& runtime);

class MachineSupplicant {
public:
    // Binds its EAPOL binding to the machine's host; lives as long as the
    // machine's parts (the host may call the binding until it is gone).
    MachineSupplicant(MachineRuntime& runtime, LinkWatch& link);
    ~MachineSupplicant();
    MachineSupplicant(const MachineSupplicant&) = delete;
    MachineSupplicant& operator=(const MachineSupplicant&) = delete;

    // Opens the adapter, sends the connect's OID sets and starts the
    // runner. From the lab's thread.
    void connect(const ConnectSpec& spec);
    // Ends the runner (a disconnect, or before the machine halts).
    void stop();
    // A link over this machine's host and EAPOL binding.
    std::unique_ptr<vxwlan::DriverLink> link();

private:
    MachineRuntime& runtime_;
    LinkWatch& link_;
    std::shared_ptr<EapolBinding> eapol_;
    std::unique_ptr<RunnerState> runner_;
};

}  // namespace vx::lab
