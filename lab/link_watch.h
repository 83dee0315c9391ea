// What a machine's link does, as event lines: the outcome of each
// authentication and association exchange the driver reports through its
// machine record ("auth result=ok|timeout|refused [status=N]", likewise
// "assoc"), "link up bssid=... ssid=... channel=N" when the driver indicates
// media connect (the three read back with OID queries, as a protocol would),
// "link down reason=deauth|disassoc|beacon-loss|request|roam|other [code=N]"
// when it indicates disconnect (the reason the driver gave just before; a
// connect while the link is up ends the old link first, with the reason the
// driver gave or reason=roam), and "keys result=ok|refused
// key=pairwise|group|wep index=N" for each key the key OIDs install (with
// "cipher=tkip|ccmp|..." after them for the supplicant runner's keys, on the
// key OID's vendor mirror); after a connect with a psk, a link that ends
// before the runner installed a pairwise key logs "keys result=timeout"
// just before its "link down".
//
// On an access-point machine: "ap-start ssid=... channel=N" when the driver
// notes its start (the SSID of the last start set it took, or read back),
// "sta-join mac=... aid=N" and "sta-leave mac=... reason=N" for every
// station it notes.
//
// It is also how scenario events reach the driver: connect and disconnect
// are OID sets posted to the machine's NDIS host in the order vxctl sends
// them, and a connect's static keys are added once the link is up.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "lab/event_log.h"
#include "lab/scenario.h"
#include "platform/kernel/machine.h"
#include "platform/ndis/ndis_host.h"

namespace vx::lab {

class LinkWatch final : public ndis::Binding {
public:
    // Binds to the machine's host and takes its link notes; call before the
    // driver loads. The watch must outlive the host.
    LinkWatch(Machine& machine, EventLog& log, std::string name);
    LinkWatch(const LinkWatch&) = delete;
    LinkWatch& operator=(const LinkWatch&) = delete;

    // Scenario events (any thread; nothing here calls the driver).
    void connect(const ConnectSpec& spec);
    void disconnect();
    // Starts the machine as an access point: the OID sets `vxctl ap start`
    // sends. Call once the driver is up.
    void startAccessPoint(const ApMachineSpec& spec);

    // ndis::Binding
    bool receive(ndis::MiniportHost&, NDIS_PACKET*, bool) override { return false; }
    void sendComplete(ndis::MiniportHost&, NDIS_PACKET*, NDIS_STATUS) override {}
    void status(ndis::MiniportHost& host, const ndis::StatusEvent& event) override;
    void requestComplete(ndis::MiniportHost& host, const ndis::RequestResult& result) override;

    // Also hands every finished request to `observer` (the OID trace); on
    // the thread that finished it, which the observer must not hold up.
    // Call before the driver loads.
    void alsoObserveRequests(std::function<void(const ndis::RequestResult&)> observer);

    // "deauth", "disassoc", ... for a KX_LINK_LOSS value.
    static const char* lossName(std::uint32_t loss);
    // The channel of a DSConfig frequency in kHz; 0 when it is none.
    static int channelOfKhz(std::uint32_t khz);
    // The station address a join or leave note carries: bytes 0-3 in the
    // value (byte 0 lowest), bytes 4-5 in the detail's low 16 bits.
    static std::string noteMac(std::uint32_t value, std::uint32_t detail);

private:
    std::function<void(const ndis::RequestResult&)> alsoObserve_;  // set before the driver runs
    void note(std::uint32_t kind, std::uint32_t value, std::uint32_t detail);
    void observe(const ndis::RequestResult& result);
    void set(std::uint32_t oid, std::vector<std::uint8_t> data);
    void linkUpAnswered(const ndis::RequestResult& result);
    void apStartAnswered(const ndis::RequestResult& result);

    ndis::MiniportHost& host_;
    EventLog& log_;
    const std::string name_;

    std::mutex mutex_;  // guards what follows; never held across a call out
    bool linkUp_ = false;
    std::string lossReason_;  // from the driver's last note; empty: none
    std::uint32_t lossCode_ = 0;
    // The link-up queries of the current indication (tag), answered so far.
    std::uint64_t linkQuery_ = 0;
    int answers_ = 0;
    std::string bssid_, ssid_;
    int channel_ = 0;
    std::vector<ConnectKeySpec> keysToAdd_;  // once the link is up
    // A connect with a psk: the supplicant runner's handshake must install a
    // pairwise key before the link ends, or "keys result=timeout".
    bool handshakeExpected_ = false;
    bool pairwiseSinceUp_ = false;
    std::string apSsid_;  // of the last access-point start the driver took
    std::vector<std::uint8_t> apHideRecord_;  // sent once the access point's start succeeded
};

}  // namespace vx::lab
