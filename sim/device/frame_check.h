// The frame check sequence of IEEE 802.11 frames: CRC-32 (polynomial
// 0x04C11DB7, reflected, initial value and final XOR 0xFFFFFFFF) over the
// MPDU, sent little-endian after it.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace vx::sim {

std::uint32_t frameCheckSequence(std::span<const std::uint8_t> mpdu);
// True when `frame` is an MPDU followed by its correct 4-byte FCS.
bool frameCheckGood(std::span<const std::uint8_t> frame);
// Appends the FCS of `mpdu` to it.
void appendFrameCheck(std::vector<std::uint8_t>& mpdu);

}  // namespace vx::sim
