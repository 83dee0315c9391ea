// The TKIP Michael message integrity code, as the scripted access point
// computes and checks it on the frames it exchanges with stations. Written
// apart from the driver's own so that each checks the other.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "sim/air/frame_builder.h"

namespace vx::air {

// Michael over a raw message: the 64-bit key as two little-endian words,
// the message padded with 0x5A and zeros to a whole number of words.
std::array<std::uint8_t, 8> michael(std::span<const std::uint8_t, 8> key, std::span<const std::uint8_t> message);

// The MIC of an MSDU: Michael over DA || SA || priority || 0 0 0 || payload.
std::array<std::uint8_t, 8> michaelMic(std::span<const std::uint8_t, 8> key, const Mac& da, const Mac& sa,
                                       std::uint8_t priority, std::span<const std::uint8_t> payload);

}  // namespace vx::air
