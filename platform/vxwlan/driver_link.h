// The two paths from the driver-access library to one machine's driver:
// OID requests (DriverLink) and the frames of the EAPOL EtherType
// (EapolTransport), with the waits the library and keyagent make. The
// control socket carries both for a utility outside the lab; the lab can
// put an in-process link behind the same classes, whose waits are the
// platform's (virtual-time) waits.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace vx::vxwlan {

using Bytes = std::vector<std::uint8_t>;

inline constexpr std::uint16_t kEtherTypeEapol = 0x888E;

struct OidAnswer {
    std::uint32_t status = 0xC0000001;  // NDIS status; failure until answered
    std::uint32_t bytesDone = 0;        // written (query) or read (set)
    std::uint32_t bytesNeeded = 0;
    Bytes buffer;                       // the request buffer after completion
    bool ok() const { return status == 0; }
};

// Frames of EtherType 0x888E to and from the machine's driver. receive()
// waits up to timeoutMs for the next one. Frames are kept from the moment
// the transport exists, so a message that comes before its reader asks is
// not lost. A transport is used by one thread at a time.
class EapolTransport {
public:
    virtual ~EapolTransport() = default;
    virtual bool send(std::span<const std::uint8_t> frame) = 0;
    virtual std::optional<Bytes> receive(int timeoutMs) = 0;
};

// OID requests to the machine's driver. A link is used by one thread at a
// time (the adapter record serialises its callers).
class DriverLink {
public:
    virtual ~DriverLink() = default;
    // A query with a buffer of `length` bytes that starts with `input` (at
    // most `length` bytes of it; a record that names what it asks); a failure
    // of the path itself answers a failing status.
    virtual OidAnswer query(std::uint32_t oid, std::uint32_t length, const Bytes& input) = 0;
    virtual OidAnswer set(std::uint32_t oid, Bytes data) = 0;
    // The machine's EAPOL channel; nothing when it cannot be opened.
    virtual std::unique_ptr<EapolTransport> openEapol() = 0;
    // The utility's pauses (Sleep): the real clock, or the lab's.
    virtual void sleepMs(int ms) = 0;
};

}  // namespace vx::vxwlan
