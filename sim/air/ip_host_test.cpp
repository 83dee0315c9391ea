// The IP host behind an access point: what it answers and what it leaves
// alone, on Ethernet frames built by hand. The answers' wire form is
// dissected by tshark in scripted_ap_test.cpp.
#include "sim/air/ip_host.h"

#include <gtest/gtest.h>

#include <functional>

namespace vx::air {
namespace {

// Checks IpHost through its public calls. Helper functions build a well-formed ARP or echo
// request, checksums included, and the tests feed it to answer(). One test compares the fields of
// the replies, another spoils a request in one respect at a time and expects no reply. Frames are
// edited by fixed byte offsets, which hold for the layouts the helpers produce.
const Mac kBssid{0x02, 0x00, 0x00, 0x00, 0x01, 0x01};
const Mac kStation{0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
const Ipv4 kHostIp{198, 18, 0, 1};
// Shares the first three bytes with the host address, so it is on the subnet of the /24 host used
// below.
const Ipv4 kStationIp{198, 18, 0, 2};

void put16be(std::vector<std::uint8_t>& b, std::size_t at, std::uint16_t v) {
    b[at] = static_cast<std::uint8_t>(v >> 8);
    b[at + 1] = static_cast<std::uint8_t>(v);
}

// The payload adds up to 28 bytes: 8 fixed, 6 and 4 for the sender, 6 zeros for the target MAC
// that is being asked for, and 4 for the target address.
EthernetFrame arpRequest(const Ipv4& target, const Ipv4& sender = kStationIp) {
    // The eight bytes are hardware type 1, protocol type 0x0800, address lengths 6 and 4, and
    // operation 1, a request.
    EthernetFrame f{kBroadcast, kStation, kEtherTypeArp, {0, 1, 8, 0, 6, 4, 0, 1}};
    f.payload.insert(f.payload.end(), kStation.begin(), kStation.end());
    f.payload.insert(f.payload.end(), sender.begin(), sender.end());
    f.payload.insert(f.payload.end(), 6, 0);
    f.payload.insert(f.payload.end(), target.begin(), target.end());
    return f;
}

// An echo request with `options` bytes of IP options (a multiple of 4).
EthernetFrame echoRequest(const Mac& to, std::size_t options = 0, const Ipv4& source = kStationIp) {
    // Type 8, code 0, an empty checksum, identifier 0x1234, sequence number 7 and five data bytes.
    // The 13 bytes are an odd count, so the checksum's last-byte case is used too.
    const std::vector<std::uint8_t> icmp = {8, 0, 0, 0, 0x12, 0x34, 0x00, 0x07, 'p', 'i', 'n', 'g', '!'};
    std::vector<std::uint8_t> ip(20 + options, 0);
    // Version 4 in the high nibble, header words in the low one: no options give 0x45, four bytes
    // of options 0x46.
    ip[0] = static_cast<std::uint8_t>(0x40 | (5 + options / 4));
    // Not zero, so the reply test can tell a copied TOS from an unset one.
    ip[1] = 0x10;
    put16be(ip, 2, static_cast<std::uint16_t>(ip.size() + icmp.size()));
    put16be(ip, 4, 0x4242);
    // Shows that this flag alone does not make the host take the datagram for a fragment.
    put16be(ip, 6, 0x4000);  // don't fragment
    // Differs from the 64 expected in the reply, so a copied TTL would be noticed.
    ip[8] = 3;
    ip[9] = 1;
    std::copy(source.begin(), source.end(), ip.begin() + 12);
    std::copy(kHostIp.begin(), kHostIp.end(), ip.begin() + 16);
    for (std::size_t i = 0; i < options; ++i) ip[20 + i] = 1;  // no-operation options
    // At this point the vector holds just the header, with its checksum field still zero. Header
    // fields have to be set before this line, and the ICMP bytes added after it.
    put16be(ip, 10, internetChecksum(ip));
    std::vector<std::uint8_t> body = icmp;
    put16be(body, 2, internetChecksum(body));
    ip.insert(ip.end(), body.begin(), body.end());
    return EthernetFrame{to, kStation, kEtherTypeIpv4, ip};
}

// Fixes the IP header checksum after an edit.
void resum(EthernetFrame& f) {
    // Takes the header length from the frame as edited, so the first byte must still give a length
    // that fits the payload.
    const std::size_t ihl = static_cast<std::size_t>(f.payload[0] & 0x0F) * 4;
    put16be(f.payload, 10, 0);
    put16be(f.payload, 10, internetChecksum(std::span(f.payload).first(ihl)));
}

TEST(IpHost, MacIsLocallyAdministeredUnicastAndNotTheBssid) {
    // The first BSSID already has the right low bits in its first byte, so just the last byte can
    // make the result differ. The third has both bits set and a last byte that flips to 0.
    const Mac cases[] = {kBssid, {0x00, 0x0C, 0x41, 0x12, 0x34, 0xFF}, {0x03, 0, 0, 0, 0, 0x80}};
    for (const Mac& b : cases) {
        const Mac m = IpHost::macBehind(b);
        EXPECT_NE(m, b);
        EXPECT_EQ(m[0] & 0x03, 0x02);
        EXPECT_EQ(std::vector<std::uint8_t>(m.begin() + 1, m.begin() + 5), std::vector<std::uint8_t>(b.begin() + 1, b.begin() + 5));
    }
    // The first byte stays 0x02 and the last goes from 0x01 to 0x81.
    EXPECT_EQ(IpHost::macBehind(kBssid), (Mac{0x02, 0x00, 0x00, 0x00, 0x01, 0x81}));
}

TEST(IpHost, AnswersArpForItsAddressAndEchoWithTheRequestsData) {
    IpHost host(IpHost::macBehind(kBssid), kHostIp, 24);
    // An ARP probe (sender 0.0.0.0) with Ethernet padding is answered too.
    for (const Ipv4& sender : {kStationIp, Ipv4{0, 0, 0, 0}}) {
        EthernetFrame req = arpRequest(kHostIp, sender);
        // 46 bytes is the smallest Ethernet payload, so 18 zeros follow the 28 ARP bytes.
        req.payload.resize(46, 0);
        const auto a = host.answer(req);
        ASSERT_TRUE(a);
        EXPECT_EQ(a->destination, kStation);
        EXPECT_EQ(a->source, host.mac());
        EXPECT_EQ(a->etherType, kEtherTypeArp);
        ASSERT_EQ(a->payload.size(), 28u);
        EXPECT_EQ(a->payload[7], 2);  // reply
        EXPECT_TRUE(std::equal(host.mac().begin(), host.mac().end(), a->payload.begin() + 8));
        EXPECT_TRUE(std::equal(kHostIp.begin(), kHostIp.end(), a->payload.begin() + 14));
        EXPECT_TRUE(std::equal(kStation.begin(), kStation.end(), a->payload.begin() + 18));
        EXPECT_TRUE(std::equal(sender.begin(), sender.end(), a->payload.begin() + 24));
    }

    // IP options and trailing padding: the reply has a plain header.
    for (std::size_t options : {0u, 4u}) {
        SCOPED_TRACE(options);
        EthernetFrame req = echoRequest(host.mac(), options);
        // Taken before the padding is added, so it holds the 13 ICMP bytes alone.
        const std::vector<std::uint8_t> icmp(req.payload.begin() + 20 + options, req.payload.end());
        // These bytes lie beyond the IP total length. If the host counted them as ICMP data, its
        // checksum test would fail and no reply would come.
        req.payload.insert(req.payload.end(), 5, 0xEE);
        const auto a = host.answer(req);
        ASSERT_TRUE(a);
        EXPECT_EQ(a->destination, kStation);
        EXPECT_EQ(a->source, host.mac());
        ASSERT_EQ(a->payload.size(), 20 + icmp.size());
        const std::span<const std::uint8_t> ip(a->payload);
        EXPECT_EQ(ip[0], 0x45);
        EXPECT_EQ(ip[1], 0x10);                                 // TOS kept
        // 20 header bytes and 13 of ICMP make 33, with or without options in the request.
        EXPECT_EQ(ip[2] << 8 | ip[3], static_cast<int>(ip.size()));
        EXPECT_EQ(ip[8], 64);
        EXPECT_EQ(internetChecksum(ip.first(20)), 0);
        EXPECT_TRUE(std::equal(kStationIp.begin(), kStationIp.end(), ip.begin() + 16));
        EXPECT_EQ(ip[20], 0);                                   // echo reply
        EXPECT_EQ(internetChecksum(ip.subspan(20)), 0);
        // Starts at ICMP offset 4 because type and checksum, in the first four bytes, differ
        // between request and reply.
        EXPECT_TRUE(std::equal(icmp.begin() + 4, icmp.end(), ip.begin() + 24));  // identifier, sequence, data
    }
}

TEST(IpHost, LeavesAloneWhatIsNotARequestToIt) {
    const Mac mac = IpHost::macBehind(kBssid);
    struct Case {
        const char* what;
        // A function, so that the frame is built inside the loop, under the trace that names the
        // case.
        std::function<EthernetFrame()> make;
    };
    // Each entry departs from an answerable request in the respect it names. Edits to the IP
    // header are followed by resum() where a stale checksum would otherwise be the reason for the
    // silence. A header length of 4 words is 16 bytes and is refused before the checksum is looked
    // at.
    const Case cases[] = {
        {"ARP for another address", [] { return arpRequest({198, 18, 0, 9}); }},
        {"ARP reply", [] { auto f = arpRequest(kHostIp); f.payload[7] = 2; return f; }},
        {"ARP cut short", [] { auto f = arpRequest(kHostIp); f.payload.resize(27); return f; }},
        {"ARP for another hardware type", [] { auto f = arpRequest(kHostIp); f.payload[1] = 6; return f; }},
        {"ARP to another station", [] { auto f = arpRequest(kHostIp); f.destination = kStation; return f; }},
        {"echo to another MAC", [] { return echoRequest(kStation); }},
        {"echo to broadcast", [] { return echoRequest(kBroadcast); }},
        {"bad header checksum", [&] { auto f = echoRequest(mac); f.payload[10] ^= 1; return f; }},
        {"bad ICMP checksum", [&] { auto f = echoRequest(mac); f.payload[22] ^= 1; return f; }},
        {"IPv6 version", [&] { auto f = echoRequest(mac); f.payload[0] = 0x65; resum(f); return f; }},
        {"header length 4", [&] { auto f = echoRequest(mac); f.payload[0] = 0x44; return f; }},
        {"total length beyond the frame", [&] { auto f = echoRequest(mac); f.payload[3] += 1; resum(f); return f; }},
        {"first fragment", [&] { auto f = echoRequest(mac); f.payload[6] = 0x20; resum(f); return f; }},
        {"later fragment", [&] { auto f = echoRequest(mac); f.payload[7] = 0x01; resum(f); return f; }},
        {"UDP", [&] { auto f = echoRequest(mac); f.payload[9] = 17; resum(f); return f; }},
        {"to another address", [&] { auto f = echoRequest(mac); f.payload[19] = 7; resum(f); return f; }},
        {"from off the subnet", [&] { return echoRequest(mac, 0, {198, 18, 1, 2}); }},
        {"from its own address", [&] { return echoRequest(mac, 0, kHostIp); }},
        {"echo reply", [&] {
             auto f = echoRequest(mac);
             // The request has no options, so ICMP starts at 20 and its checksum is at 22. It is
             // computed anew to leave the type as the one reason to refuse.
             f.payload[20] = 0;
             put16be(f.payload, 22, 0);
             put16be(f.payload, 22, internetChecksum(std::span(f.payload).subspan(20)));
             return f;
         }},
        {"ICMP cut short", [&] {
             auto f = echoRequest(mac);
             // 20 header bytes plus 7 of ICMP, one short of the minimum of 8. The total length is
             // set to match, so the frame passes the IP length checks and fails at the ICMP one.
             f.payload.resize(27);
             put16be(f.payload, 2, 27);
             resum(f);
             return f;
         }},
        {"other EtherType", [&] { auto f = echoRequest(mac); f.etherType = 0x86DD; return f; }},
    };
    // One host serves the whole table; a refused frame leaves its state as it was.
    IpHost host(mac, kHostIp, 24);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(host.answer(c.make()));
    }
    // A /16 host does answer the off-subnet case of the /24 one.
    IpHost wide(mac, kHostIp, 16);
    // A /16 mask compares just 198.18, which both addresses share.
    EXPECT_TRUE(wide.answer(echoRequest(mac, 0, {198, 18, 1, 2})));
}

}  // namespace
}  // namespace vx::air
