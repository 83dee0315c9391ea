// The simulated adapter's EEPROM contents as its profile makes them: the
// 252-byte configuration image (MAC address, RF type, region, calibration
// defaults, the USB device descriptor with bcdDevice), the boot data and
// boot-code area, and the access-point settings area.
//
// EEPROM layout (4096 words, erased value 0xFFFF):
//   0x000-0x016  boot data (46 bytes; zero on a factory device)
//   0x017-0x094  configuration image (252 bytes), mirrored at device words
//                0xF817-0xF894 at power-on
//   0x095-0x7F6  boot-code area (erased)
//   0x800-0x837  access-point settings (112 bytes)
//   0x838-0xFFF  unused (erased)
//
// Configuration image bytes filled here (all others 0):
//   0-1 image version, 2-3 region, 4-7 ConfigWord (RF type in bits 0-3, type
//   10 as nibble 4 with bit 7, LED mode in bits 20-21, profile extra bits),
//   8-13 MAC address, 16-29 MaxPower24 0x30, 32-45 TxPower24 0x40 (RF types
//   8 and 9: level 14), 52-69 the device descriptor, 70-73 04 03 09 04,
//   74 0x18 (baseband 0xBC value), 80-93 0x2C, 96-110 0x30, 112-125 0x28,
//   128-142 0x2C, 144-157 0x24, 160-174 0x28.
// Access-point area: blank = bytes 0-3 00 F0 66 FE, the rest 0xFF;
// unreadable = bytes 0-3 FF, bytes 4-7 67 FE 68 FE, the rest 0xFF; valid =
// SSID length and SSID at 0-32, passphrase length and passphrase at 33-97,
// BSSID at 98-103, the rest 0xFF.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "sim/device/device_profile.h"

namespace vx::sim {

constexpr std::size_t kEepromWords = 4096;
constexpr std::uint16_t kEepromConfigImageWord = 0x017;
constexpr std::uint16_t kEepromApSettingsWord = 0x800;
constexpr std::size_t kConfigImageBytes = 252;
constexpr std::size_t kApSettingsBytes = 112;

std::array<std::uint8_t, kConfigImageBytes> buildConfigImage(const DeviceProfile& profile);
std::array<std::uint8_t, kApSettingsBytes> buildApSettings(const DeviceProfile& profile);
// The whole EEPROM (kEepromWords words).
std::vector<std::uint16_t> buildEeprom(const DeviceProfile& profile);

}  // namespace vx::sim
