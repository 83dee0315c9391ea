// The device profile: what a scenario says about one simulated adapter (RF
// type, factory address, region, USB identity and speed, radio switch,
// configuration-image values, access-point strings, image-check knob), with
// the device model's defaults for every key a scenario leaves out.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace vx::sim {

enum class RadioSwitch { On, Off };
// Contents of the EEPROM's access-point string area.
enum class ApStrings { Blank, Unreadable, Valid };
// The external flash chip: none, or its command family (flash_memory.h).
enum class FlashFamily { None, Jedec, SingleCycle, JedecLarge };

struct DeviceProfile {
    int rfType = 7;  // 0..15
    // Factory MAC address; the lab gives machine n the default address that
    // ends in n + 1 as a 16-bit number (defaultMac).
    std::array<std::uint8_t, 6> mac = defaultMac(0);
    std::uint16_t region = 0x0010;
    std::uint16_t bcdDevice = 0x4314;  // the boot-code version the device reports
    // Maximum packet size of the two bulk endpoints: 512 (high-speed bus) or
    // 64 (full-speed bus).
    std::uint16_t bulkInMaxPacket = 512;
    RadioSwitch radioSwitch = RadioSwitch::On;
    ApStrings apStrings = ApStrings::Blank;
    std::uint16_t vendorId = 0xFFFF;  // test values, no registered vendor
    std::uint16_t productId = 0x7100;
    // Knob: when non-zero, vendor-specific descriptors follow the endpoints
    // so that wTotalLength is this many bytes (at least 48).
    std::uint16_t configPadding = 0;

    // Configuration image (EEPROM words 0x17-0x94).
    std::uint16_t imageVersion = 0x4310;  // image bytes 0-1
    int ledMode = 1;                      // ConfigWord bits 20-21: 1 none, 2 LED bar, 3 LED bits
    std::uint32_t configBits = 0;         // further ConfigWord bits, ORed in
    // Access-point settings (EEPROM words 0x800-0x837), used when apStrings
    // is Valid: SSID up to 32 bytes, passphrase up to 64, BSSID.
    std::string apSsid = "vxsoftap";
    std::string apPassphrase = "vx7100 soft ap";
    std::array<std::uint8_t, 6> apBssid = {0x02, 0x56, 0x58, 0x00, 0x01, 0x00};

    // The file the EEPROM is kept in (absent: not kept). Read at device
    // creation when it exists, rewritten after every EEPROM store.
    std::optional<std::string> eepromFile;

    // The external flash, and the file its contents are kept in (absent:
    // not kept; flash_memory.h).
    FlashFamily flash = FlashFamily::None;
    std::optional<std::string> flashFile;

    // Knob: the device accepts every downloaded image without checking it
    // (FRB is then word 0x1D of whatever lies at 0xEE00).
    bool acceptAnyImage = false;

    // 02:56:58:00:00:NN with NN = machineIndex + 1.
    static constexpr std::array<std::uint8_t, 6> defaultMac(int machineIndex) {
        const int n = machineIndex + 1;
        return {0x02, 0x56, 0x58, 0x00, static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)};
    }

    // Throws std::invalid_argument naming the first bad field.
    void validate() const;
};

}  // namespace vx::sim
