// The IP host behind a scripted access point: ARP replies for its address
// and ICMP echo replies, with every field read at its offset and every
// length checked before use.
#include "sim/air/ip_host.h"

#include <algorithm>
#include <stdexcept>

namespace vx::air {

namespace {

// ARP over Ethernet for IPv4 (28 bytes).
constexpr std::size_t kArpLength = 28;
// Byte offsets from the start of the ARP payload. They hold for 6-byte hardware and 4-byte
// protocol addresses, which answerArp() checks before it uses the address fields.
constexpr std::size_t kArpHtype = 0, kArpPtype = 2, kArpHlen = 4, kArpPlen = 5, kArpOp = 6;
constexpr std::size_t kArpSha = 8, kArpSpa = 14, kArpTha = 18, kArpTpa = 24;
constexpr std::uint16_t kArpRequest = 1, kArpReply = 2;

// IPv4 header.
constexpr std::size_t kIpMinHeader = 20;
constexpr std::size_t kIpTos = 1, kIpTotalLength = 2, kIpIdentification = 4, kIpFlagsFragment = 6;
constexpr std::size_t kIpTtl = 8, kIpProtocol = 9, kIpChecksum = 10, kIpSource = 12, kIpDestination = 16;
constexpr std::uint8_t kProtocolIcmp = 1;
// Both masks apply to the same 16-bit field. The don't-fragment bit, 0x4000, is in neither, so a
// datagram with just that bit set counts as whole.
constexpr std::uint16_t kMoreFragments = 0x2000, kFragmentOffset = 0x1FFF;
constexpr std::uint8_t kReplyTtl = 64;

// ICMP echo.
constexpr std::size_t kIcmpMinLength = 8;
constexpr std::size_t kIcmpType = 0, kIcmpCode = 1, kIcmpChecksum = 2;
constexpr std::uint8_t kIcmpEchoReply = 0, kIcmpEchoRequest = 8;

// Reads two bytes without a bounds check; callers compare the length first.
std::uint16_t get16be(std::span<const std::uint8_t> b, std::size_t at) {
    return static_cast<std::uint16_t>(b[at] << 8 | b[at + 1]);
}
void set16be(std::vector<std::uint8_t>& b, std::size_t at, std::uint16_t v) {
    b[at] = static_cast<std::uint8_t>(v >> 8);
    b[at + 1] = static_cast<std::uint8_t>(v);
}
std::uint32_t get32be(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
           static_cast<std::uint32_t>(p[2]) << 8 | p[3];
}

// Runs in the constructor's initialiser list, so a bad prefix throws before a host exists.
std::uint32_t maskOf(int prefix) {
    if (prefix < 1 || prefix > 32) throw std::invalid_argument("IP host prefix out of 1..32");
    // For 24, 0xFFFFFFFF >> 24 is 0xFF, inverted 0xFFFFFF00. Prefix 32 is a case of its own
    // because shifting a 32-bit value by 32 is undefined.
    return prefix == 32 ? 0xFFFFFFFFu : ~(0xFFFFFFFFu >> prefix);
}

}  // namespace

std::uint16_t internetChecksum(std::span<const std::uint8_t> bytes) {
    std::uint32_t sum = 0;
    std::size_t i = 0;
    for (; i + 1 < bytes.size(); i += 2) sum += static_cast<std::uint32_t>(bytes[i] << 8 | bytes[i + 1]);
    // An odd last byte counts as the high half of a word whose low half is zero.
    if (i < bytes.size()) sum += static_cast<std::uint32_t>(bytes[i] << 8);
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    // Carries have been folded back into the low 16 bits by now: FF FF 00 02 sums to 0x10001,
    // folds to 0x0002 and gives 0xFFFD.
    return static_cast<std::uint16_t>(~sum);
}

IpHost::IpHost(const Mac& mac, const Ipv4& address, int prefix)
    : mac_(mac), address_(address), mask_(maskOf(prefix)) {}

Mac IpHost::macBehind(const Mac& bssid) {
    Mac m = bssid;
    // The OR comes first and the AND then clears the group bit: 0x03 becomes 0x02.
    m[0] = static_cast<std::uint8_t>((m[0] | 0x02) & ~0x01);
    m[5] ^= 0x80;
    return m;
}

bool IpHost::onSubnet(const std::uint8_t* ip) const {
    return (get32be(ip) & mask_) == (get32be(address_.data()) & mask_);
}

std::optional<EthernetFrame> IpHost::answer(const EthernetFrame& in) {
    if (in.etherType == kEtherTypeArp) return answerArp(in);
    if (in.etherType == kEtherTypeIpv4) return answerIpv4(in);
    return std::nullopt;
}

std::optional<EthernetFrame> IpHost::answerArp(const EthernetFrame& in) const {
    if (in.destination != mac_ && in.destination != kBroadcast) return std::nullopt;
    const std::span<const std::uint8_t> a(in.payload);
    if (a.size() < kArpLength) return std::nullopt;  // Ethernet padding may follow
    if (get16be(a, kArpHtype) != 1 || get16be(a, kArpPtype) != kEtherTypeIpv4 || a[kArpHlen] != 6 ||
        a[kArpPlen] != 4 || get16be(a, kArpOp) != kArpRequest)
        return std::nullopt;
    if (!std::equal(address_.begin(), address_.end(), a.begin() + kArpTpa)) return std::nullopt;
    Mac requester{};
    std::copy_n(a.begin() + kArpSha, 6, requester.begin());
    // The reply goes to the sender address inside the ARP payload, not to the Ethernet source, so
    // it is this address that must name a single station.
    if (isGroup(requester)) return std::nullopt;

    EthernetFrame out;
    out.destination = requester;
    out.source = mac_;
    out.etherType = kEtherTypeArp;
    // Copying the request keeps the type and length fields already checked above; stopping at 28
    // bytes drops the padding.
    out.payload.assign(a.begin(), a.begin() + kArpLength);
    set16be(out.payload, kArpOp, kArpReply);
    std::copy(mac_.begin(), mac_.end(), out.payload.begin() + kArpSha);
    std::copy(address_.begin(), address_.end(), out.payload.begin() + kArpSpa);
    std::copy(requester.begin(), requester.end(), out.payload.begin() + kArpTha);
    // Read from the request, since the sender fields of the copy now hold the host's own
    // addresses.
    std::copy_n(a.begin() + kArpSpa, 4, out.payload.begin() + kArpTpa);
    return out;
}

std::optional<EthernetFrame> IpHost::answerIpv4(const EthernetFrame& in) {
    if (in.destination != mac_ || isGroup(in.source)) return std::nullopt;
    const std::span<const std::uint8_t> ip(in.payload);
    if (ip.size() < kIpMinHeader || (ip[0] >> 4) != 4) return std::nullopt;
    // The low nibble counts 32-bit words: 5 means 20 bytes, 6 means 24 with four bytes of options.
    const std::size_t headerLength = static_cast<std::size_t>(ip[0] & 0x0F) * 4;
    const std::size_t total = get16be(ip, kIpTotalLength);
    // These bounds make the spans taken below valid. A total smaller than the payload is fine: the
    // rest is Ethernet padding.
    if (headerLength < kIpMinHeader || total < headerLength || total > ip.size()) return std::nullopt;
    if (internetChecksum(ip.first(headerLength)) != 0) return std::nullopt;
    if (get16be(ip, kIpFlagsFragment) & (kMoreFragments | kFragmentOffset)) return std::nullopt;
    if (ip[kIpProtocol] != kProtocolIcmp) return std::nullopt;
    if (!std::equal(address_.begin(), address_.end(), ip.begin() + kIpDestination)) return std::nullopt;
    const std::uint8_t* source = ip.data() + kIpSource;
    if (!onSubnet(source) || std::equal(address_.begin(), address_.end(), source)) return std::nullopt;
    // Ends at the datagram's total length, so padding stays out of the ICMP checksum and the
    // reply.
    const std::span<const std::uint8_t> icmp = ip.subspan(headerLength, total - headerLength);
    if (icmp.size() < kIcmpMinLength || icmp[kIcmpType] != kIcmpEchoRequest || icmp[kIcmpCode] != 0)
        return std::nullopt;
    if (internetChecksum(icmp) != 0) return std::nullopt;

    // The size fits the 16-bit total length: the request's total is at most 65535 and its header
    // at least 20 bytes, so the reply is no longer than the request.
    std::vector<std::uint8_t> reply(kIpMinHeader + icmp.size(), 0);
    reply[0] = 0x45;
    reply[kIpTos] = ip[kIpTos];
    set16be(reply, kIpTotalLength, static_cast<std::uint16_t>(reply.size()));
    // The counter is the one member that answering changes; it wraps from 65535 to 0.
    set16be(reply, kIpIdentification, identification_++);
    reply[kIpTtl] = kReplyTtl;
    reply[kIpProtocol] = kProtocolIcmp;
    std::copy(address_.begin(), address_.end(), reply.begin() + kIpSource);
    std::copy_n(source, 4, reply.begin() + kIpDestination);
    // Must follow the other header fields, and needs the checksum field still zero as the vector
    // was created.
    set16be(reply, kIpChecksum, internetChecksum(std::span(reply).first(kIpMinHeader)));
    std::copy(icmp.begin(), icmp.end(), reply.begin() + kIpMinHeader);
    reply[kIpMinHeader + kIcmpType] = kIcmpEchoReply;
    // The copied ICMP message brought the request's checksum along. It must be zero while the new
    // sum is taken, or the result would be wrong.
    set16be(reply, kIpMinHeader + kIcmpChecksum, 0);
    set16be(reply, kIpMinHeader + kIcmpChecksum, internetChecksum(std::span(reply).subspan(kIpMinHeader)));

    EthernetFrame out;
    out.destination = in.source;
    out.source = mac_;
    out.etherType = kEtherTypeIpv4;
    out.payload = std::move(reply);
    return out;
}

}  // namespace vx::air
