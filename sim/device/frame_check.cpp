// CRC-32 of IEEE 802.11 frames, table-driven.
#include "sim/device/frame_check.h"

#include <array>

namespace vx::sim {

namespace {

// Computes CRC-32 a byte at a time from a 256-entry table built at compile time, where each entry
// holds the result of eight single-bit steps. Appending and checking share frameCheckSequence, so
// both use the same start value and final XOR.
constexpr std::array<std::uint32_t, 256> makeTable() {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t n = 0; n < 256; ++n) {
        std::uint32_t c = n;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        t[n] = c;
    }
    return t;
}

constexpr std::array<std::uint32_t, 256> kTable = makeTable();

}  // namespace

std::uint32_t frameCheckSequence(std::span<const std::uint8_t> mpdu) {
    std::uint32_t c = 0xFFFFFFFFu;
    for (std::uint8_t b : mpdu) c = kTable[(c ^ b) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

bool frameCheckGood(std::span<const std::uint8_t> frame) {
    // Fewer than 4 bytes cannot hold the checksum, and the subtraction below would wrap. Exactly 4
    // is an empty MPDU, whose checksum is 0.
    if (frame.size() < 4) return false;
    const std::size_t n = frame.size() - 4;
    const std::uint32_t sent = static_cast<std::uint32_t>(frame[n]) | (static_cast<std::uint32_t>(frame[n + 1]) << 8) |
                               (static_cast<std::uint32_t>(frame[n + 2]) << 16) |
                               (static_cast<std::uint32_t>(frame[n + 3]) << 24);
    return frameCheckSequence(frame.first(n)) == sent;
}

void appendFrameCheck(std::vector<std::uint8_t>& mpdu) {
    // Computed before the first push_back, so the new bytes are not summed.
    const std::uint32_t fcs = frameCheckSequence(mpdu);
    for (int k = 0; k < 4; ++k) mpdu.push_back(static_cast<std::uint8_t>(fcs >> (8 * k)));
}

}  // namespace vx::sim
