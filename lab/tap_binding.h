// A machine's adapter bound to a Linux TAP interface as an NDIS protocol:
// Ethernet frames the kernel sends out of the interface go to the miniport
// as NDIS packets, packets the miniport indicates come into the kernel
// through it, and the interface's carrier follows the media state the
// miniport indicates (off until NDIS_STATUS_MEDIA_CONNECT).
//
// The interface is created on /dev/net/tun with IFF_TAP | IFF_NO_PI, not
// persistent (closing it removes the interface), in the calling thread's
// network namespace; that needs CAP_NET_ADMIN. Its MAC address is set to the
// one given (the adapter's permanent address), so the kernel's frames carry
// the station's source address.
//
// Threads: one reader thread per interface blocks in poll(); it is no
// platform thread and never calls the miniport. Each frame read is posted
// to the machine's NDIS host, whose thread allocates the packet and hands
// it to MiniportSendPackets; the send completion frees it. At most
// kMaxInFlight frames are posted or with the driver at once; beyond that
// the reader stops reading until a completion comes back (the kernel's
// queue for the interface holds or drops the rest). Receives and status
// indications are handled on the machine's threads: a received frame is
// written to the interface without blocking (dropped when the kernel does
// not take it at once).
//
// The virtual clock cannot follow the kernel's time, so the lab uses a TAP
// interface only on the real clock.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

#include "platform/ndis/ndis_host.h"

namespace vx::lab {

class TapBinding {
public:
    static constexpr int kMaxInFlight = 32;
    static constexpr std::size_t kMaxFrame = 1514;  // Ethernet header and an MTU of 1500
    static constexpr std::size_t kMinFrame = 14;

    // Creates the interface `name`, sets its address to `mac`, turns its
    // carrier off, binds to `host` and starts reading. Throws
    // std::runtime_error with the reason when the interface cannot be made.
    TapBinding(const std::string& name, ndis::MiniportHost& host, const std::array<std::uint8_t, 6>& mac);
    ~TapBinding();
    TapBinding(const TapBinding&) = delete;
    TapBinding& operator=(const TapBinding&) = delete;

    // Stops reading from the interface and waits for the reader thread;
    // frames already posted still reach the miniport. Call before the
    // miniport halts. Idempotent.
    void stopReading();
    // Stops reading, unbinds and closes the interface, which the kernel
    // then removes. Packets still with the driver complete to the binding
    // later and are freed then. Idempotent; the destructor calls it.
    void close();

    const std::string& name() const;

    struct Counters {
        std::uint64_t fromInterface = 0;   // frames read and posted to the miniport
        std::uint64_t sendsCompleted = 0;
        std::uint64_t toInterface = 0;     // indicated frames written to the interface
        std::uint64_t dropped = 0;         // frames of a bad length, or not taken
        bool carrier = false;
    };
    Counters counters() const;

    struct Impl;

private:
    std::shared_ptr<Impl> impl_;
};

}  // namespace vx::lab
