// The simulated adapter's USB descriptors, built from its profile: the
// device descriptor (18 bytes), the configuration descriptor (one interface,
// four endpoints in pipe order) and the string descriptors.
//
// Choices the device model makes here (written down where no text fixes
// them): vendor-specific class codes 0xFF; bcdUSB 2.00 and a 64-byte control
// endpoint at either speed; both bulk endpoints use the profile's maximum
// packet size (the bus speed decides both); the command endpoint 0x04 is an
// interrupt OUT endpoint of 64 bytes, interval 1, like the report endpoint
// 0x83; bus powered, 500 mA; strings in US English (0x0409) only, served for
// any language id asked.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "sim/device/device_profile.h"

namespace vx::sim {

// Endpoint addresses in pipe order: frames out, frames in, reports in,
// commands out.
constexpr std::uint8_t kEndpointBulkOut = 0x01;
constexpr std::uint8_t kEndpointBulkIn = 0x82;
constexpr std::uint8_t kEndpointReportIn = 0x83;
constexpr std::uint8_t kEndpointCommandOut = 0x04;
constexpr std::uint8_t kConfigurationValue = 1;
constexpr std::uint16_t kLanguageUsEnglish = 0x0409;

std::vector<std::uint8_t> buildDeviceDescriptor(const DeviceProfile& profile);
std::vector<std::uint8_t> buildConfigurationDescriptor(const DeviceProfile& profile);
// String descriptor `index` (0 = the language list), or nothing for an
// index the device has no string for.
std::optional<std::vector<std::uint8_t>> buildStringDescriptor(const DeviceProfile& profile,
                                                               std::uint8_t index);

}  // namespace vx::sim
