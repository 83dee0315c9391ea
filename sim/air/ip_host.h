// An IPv4 host on the wired side of a scripted access point: it has its own
// MAC address and one address with a prefix, answers ARP requests for its
// address and ICMP echo requests to it, and nothing else. It sees Ethernet
// frames (destination, source, EtherType, payload); the access point moves
// them to and from 802.11 data frames.
//
// Choices (where a real host could do either):
// - its MAC address is the access point's BSSID made locally administered
//   and unicast (first byte | 0x02, & ~0x01) with the last byte's top bit
//   flipped, so it never equals the BSSID;
// - ARP: requests for its address are answered to the requester whatever
//   the requester's own address (probes from 0.0.0.0 included), sent to
//   the host's MAC or to broadcast;
// - ICMP: echo requests to its address, sent to its MAC, are answered when
//   the header and ICMP checksums are right, the datagram is not a
//   fragment and the source is on its subnet (it has no router to reach
//   anyone else); the reply carries the request's TOS, identifier,
//   sequence number and data, no IP options, TTL 64 and an IP
//   identification of its own counter.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "sim/air/frame_builder.h"

namespace vx::air {

using Ipv4 = std::array<std::uint8_t, 4>;

constexpr std::uint16_t kEtherTypeIpv4 = 0x0800;
constexpr std::uint16_t kEtherTypeArp = 0x0806;

struct EthernetFrame {
    Mac destination{};
    Mac source{};
    std::uint16_t etherType = 0;
    std::vector<std::uint8_t> payload;
};

// The ones' complement sum of RFC 1071 over `bytes`, folded and inverted:
// the checksum field's value (0 when the bytes already hold a right one).
std::uint16_t internetChecksum(std::span<const std::uint8_t> bytes);

class IpHost {
public:
    // `prefix` 1..32.
    IpHost(const Mac& mac, const Ipv4& address, int prefix);

    // The host's MAC behind the access point of `bssid` (see above).
    static Mac macBehind(const Mac& bssid);

    const Mac& mac() const { return mac_; }
    const Ipv4& address() const { return address_; }

    // The answer to one frame, or nothing. Not thread-safe: the access
    // point calls it under its own lock.
    std::optional<EthernetFrame> answer(const EthernetFrame& in);

private:
    std::optional<EthernetFrame> answerArp(const EthernetFrame& in) const;
    std::optional<EthernetFrame> answerIpv4(const EthernetFrame& in);
    bool onSubnet(const std::uint8_t* ip) const;

    const Mac mac_;
    const Ipv4 address_;
    const std::uint32_t mask_;
    std::uint16_t identification_ = 0;
};

}  // namespace vx::air
