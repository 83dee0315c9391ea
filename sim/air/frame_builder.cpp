// 802.11 frame building and header reading for the medium and its peers.
#include "sim/air/frame_builder.h"

#include <algorithm>

namespace vx::air {

// Builds 802.11 frames as byte vectors and reads header fields and elements back out of received
// ones. Writers append to the caller's vector, so call order is byte order: header first, then
// elements, then appendFcs() last, because the checksum covers what is already there. Readers work
// on spans without copying the frame and return nullopt when the bytes run out. No state is kept
// between calls.
std::uint32_t crc32(std::span<const std::uint8_t> bytes) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (std::uint8_t b : bytes) {
        crc ^= b;
        for (int i = 0; i < 8; ++i) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

void appendFcs(std::vector<std::uint8_t>& mpdu) {
    // Computed before the loop grows the vector, so the checksum does not cover its own bytes.
    const std::uint32_t fcs = crc32(mpdu);
    // Low byte first: a CRC of 0xCBF43926 is appended as 26 39 F4 CB, the order fcsValid()
    // reassembles.
    for (int i = 0; i < 4; ++i) mpdu.push_back(static_cast<std::uint8_t>(fcs >> (8 * i)));
}

bool fcsValid(std::span<const std::uint8_t> f) {
    if (f.size() < 4) return false;
    const std::size_t n = f.size() - 4;
    const std::uint32_t got = static_cast<std::uint32_t>(f[n]) | (static_cast<std::uint32_t>(f[n + 1]) << 8) |
                              (static_cast<std::uint32_t>(f[n + 2]) << 16) |
                              (static_cast<std::uint32_t>(f[n + 3]) << 24);
    return got == crc32(f.first(n));
}

void put16le(std::vector<std::uint8_t>& out, std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}

void put64le(std::vector<std::uint8_t>& out, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

std::vector<std::uint8_t> managementHeader(std::uint8_t fc0, const Mac& a1, const Mac& a2, const Mac& a3,
                                           std::uint16_t sequence) {
    std::vector<std::uint8_t> h;
    h.reserve(24);
    h.push_back(fc0);
    h.push_back(0);
    put16le(h, 0);  // duration
    h.insert(h.end(), a1.begin(), a1.end());
    h.insert(h.end(), a2.begin(), a2.end());
    h.insert(h.end(), a3.begin(), a3.end());
    // The low four bits are the fragment number and stay 0. Sequence 0x1234 is cut to 0x234 and
    // becomes 0x2340, sent as 40 23.
    put16le(h, static_cast<std::uint16_t>((sequence & 0x0FFF) << 4));
    return h;
}

std::vector<std::uint8_t> ackFrame(const Mac& ra, std::uint16_t duration) {
    std::vector<std::uint8_t> f{kFcAck, 0};
    put16le(f, duration);
    f.insert(f.end(), ra.begin(), ra.end());
    return f;
}

void appendElement(std::vector<std::uint8_t>& out, std::uint8_t id, std::span<const std::uint8_t> body) {
    // The length field is one byte, so the cut keeps it equal to the body bytes written: a
    // 300-byte body gives 255 for both.
    const std::size_t n = std::min<std::size_t>(body.size(), 255);
    out.push_back(id);
    out.push_back(static_cast<std::uint8_t>(n));
    out.insert(out.end(), body.begin(), body.begin() + static_cast<std::ptrdiff_t>(n));
}

void appendElement(std::vector<std::uint8_t>& out, std::uint8_t id, std::initializer_list<std::uint8_t> body) {
    appendElement(out, id, std::span<const std::uint8_t>(body.begin(), body.size()));
}

bool isGroup(const Mac& a) { return (a[0] & 0x01) != 0; }
// Bits 2 and 3 hold the frame type: 0xD4 >> 2 is 0x35, whose low two bits are 1.
bool isControl(std::uint8_t fc0) { return ((fc0 >> 2) & 0x03) == 1; }
bool isManagement(std::uint8_t fc0) { return ((fc0 >> 2) & 0x03) == 0; }

namespace {
// Does no length check; the caller must know that at + 6 bytes exist.
Mac macAt(std::span<const std::uint8_t> b, std::size_t at) {
    Mac m{};
    std::copy_n(b.begin() + static_cast<std::ptrdiff_t>(at), 6, m.begin());
    return m;
}
}  // namespace

std::optional<FrameHeader> readHeader(std::span<const std::uint8_t> mpdu) {
    // Ten bytes reach the end of address 1 (4 + 6).
    if (mpdu.size() < 10) return std::nullopt;
    FrameHeader h;
    h.fc0 = mpdu[0];
    h.fc1 = mpdu[1];
    if ((h.fc0 & 0x03) != 0) return std::nullopt;  // protocol version 0 only
    h.a1 = macAt(mpdu, 4);
    if (isControl(h.fc0)) {
        const std::uint8_t subtype = h.fc0 >> 4;
        // CTS (0xC) and ACK (0xD) carry one address; the others two.
        if (subtype == 0xC || subtype == 0xD) {
            h.headerLength = 10;
        } else {
            if (mpdu.size() < 16) return std::nullopt;
            h.a2 = macAt(mpdu, 10);
            h.headerLength = 16;
        }
        return h;
    }
    // Data frames come here too and need the same 24 bytes.
    if (mpdu.size() < 24) return std::nullopt;
    h.a2 = macAt(mpdu, 10);
    h.a3 = macAt(mpdu, 16);
    h.sequenceControl = static_cast<std::uint16_t>(mpdu[22] | mpdu[23] << 8);
    h.headerLength = 24;
    return h;
}

std::optional<std::span<const std::uint8_t>> findElement(std::span<const std::uint8_t> e, std::uint8_t id) {
    std::size_t at = 0;
    while (at + 2 <= e.size()) {
        const std::uint8_t eid = e[at];
        const std::size_t len = e[at + 1];
        // An element that claims more bytes than remain ends the search, even if its id matches.
        if (at + 2 + len > e.size()) return std::nullopt;
        // The result points into the caller's buffer, which must outlive it. An element of length
        // 0 gives an empty span, not nullopt.
        if (eid == id) return e.subspan(at + 2, len);
        at += 2 + len;
    }
    return std::nullopt;
}

}  // namespace vx::air
