// Device constants supplied with the driver and built into the simulated
// adapter alike: the four words that unlock the adapter's configuration
// EEPROM controller, in the order they are written (to raw device words
// 0x863A, 0x8685, 0x861B and 0x8666).
#pragma once

#include <cstdint>

namespace vx::device_constants {

constexpr std::uint16_t kEepromUnlockWords[4] = {0x5A3C, 0xC35A, 0x3CA5, 0xA5C3};

}  // namespace vx::device_constants
