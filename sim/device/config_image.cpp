// Building the EEPROM image and its configuration image from a profile.
#include "sim/device/config_image.h"

#include <algorithm>

#include "sim/device/usb_descriptors.h"

namespace vx::sim {

namespace {

void put16(std::uint8_t* at, std::uint16_t v) {
    at[0] = static_cast<std::uint8_t>(v & 0xFF);
    at[1] = static_cast<std::uint8_t>(v >> 8);
}

// Low word first, so the four bytes land in little-endian order at any alignment: 0xFE66F000 is
// stored as 00 F0 66 FE.
void put32(std::uint8_t* at, std::uint32_t v) {
    put16(at, static_cast<std::uint16_t>(v & 0xFFFF));
    put16(at + 2, static_cast<std::uint16_t>(v >> 16));
}

// Both ends are inclusive, hence the + 1: fill(b, 16, 29, v) writes 14 bytes.
void fill(std::uint8_t* image, std::size_t from, std::size_t to, std::uint8_t value) {
    std::fill(image + from, image + to + 1, value);
}

// The parts are ORed together without masking, so configBits can set bits in the RF type and LED
// fields but never clear them. Type 10 with LED mode 2 and no extra bits gives 0x84 | 0x200000 =
// 0x00200084.
std::uint32_t configWord(const DeviceProfile& p) {
    // RF type 10 is written as nibble 4 with bit 7 (the form the factory
    // tool writes); every other type as its own nibble.
    std::uint32_t rf = p.rfType == 10 ? (4u | 0x80u) : static_cast<std::uint32_t>(p.rfType);
    return rf | (static_cast<std::uint32_t>(p.ledMode) << 20) | p.configBits;
}

// Packs the low byte first, so bytes 0x10 0x43 become word 0x4310. An odd last byte would be
// dropped; both areas passed here have even sizes.
void bytesToWords(const std::uint8_t* bytes, std::size_t count, std::uint16_t* words) {
    for (std::size_t k = 0; k < count / 2; ++k)
        words[k] = static_cast<std::uint16_t>(bytes[2 * k] | (bytes[2 * k + 1] << 8));
}

}  // namespace

std::array<std::uint8_t, kConfigImageBytes> buildConfigImage(const DeviceProfile& p) {
    // Zeroed up front, so the gaps between the ranges below read as 0.
    std::array<std::uint8_t, kConfigImageBytes> image{};
    std::uint8_t* b = image.data();
    put16(b + 0, p.imageVersion);
    put16(b + 2, p.region);
    put32(b + 4, configWord(p));
    std::copy(p.mac.begin(), p.mac.end(), b + 8);
    fill(b, 16, 29, 0x30);                                       // MaxPower24
    fill(b, 32, 45, (p.rfType == 8 || p.rfType == 9) ? 14 : 0x40);  // TxPower24
    const std::vector<std::uint8_t> descriptor = buildDeviceDescriptor(p);
    // The copy runs for the descriptor's own length. It has to be 18 bytes to end just before byte
    // 70, which is written next.
    std::copy(descriptor.begin(), descriptor.end(), b + 52);     // bytes 52-69
    b[70] = 0x04;
    b[71] = 0x03;
    b[72] = 0x09;
    b[73] = 0x04;
    b[74] = 0x18;
    fill(b, 80, 93, 0x2C);
    fill(b, 96, 110, 0x30);
    fill(b, 112, 125, 0x28);
    fill(b, 128, 142, 0x2C);
    fill(b, 144, 157, 0x24);
    fill(b, 160, 174, 0x28);
    return image;
}

std::array<std::uint8_t, kApSettingsBytes> buildApSettings(const DeviceProfile& p) {
    std::array<std::uint8_t, kApSettingsBytes> area;
    area.fill(0xFF);
    switch (p.apStrings) {
    case ApStrings::Blank:
        put32(area.data(), 0xFE66F000);
        break;
    case ApStrings::Unreadable:
        put32(area.data() + 4, 0xFE68FE67);
        break;
    case ApStrings::Valid:
        // The copies below go by string length, not field size, so the SSID must fit 32 bytes and
        // the passphrase 64. Each field is zeroed before its copy, which pads a short string with
        // 0 instead of the erased 0xFF.
        area[0] = static_cast<std::uint8_t>(p.apSsid.size());
        std::fill(area.begin() + 1, area.begin() + 33, 0);
        std::copy(p.apSsid.begin(), p.apSsid.end(), area.begin() + 1);
        area[33] = static_cast<std::uint8_t>(p.apPassphrase.size());
        std::fill(area.begin() + 34, area.begin() + 98, 0);
        std::copy(p.apPassphrase.begin(), p.apPassphrase.end(), area.begin() + 34);
        std::copy(p.apBssid.begin(), p.apBssid.end(), area.begin() + 98);
        break;
    }
    return area;
}

std::vector<std::uint16_t> buildEeprom(const DeviceProfile& p) {
    std::vector<std::uint16_t> eeprom(kEepromWords, 0xFFFF);
    // Ends at word 0x016, directly before the configuration image. Words that no step here writes
    // keep the erased value.
    std::fill(eeprom.begin(), eeprom.begin() + kEepromConfigImageWord, 0);  // boot data
    const auto image = buildConfigImage(p);
    bytesToWords(image.data(), image.size(), eeprom.data() + kEepromConfigImageWord);
    const auto ap = buildApSettings(p);
    bytesToWords(ap.data(), ap.size(), eeprom.data() + kEepromApSettingsWord);
    return eeprom;
}

}  // namespace vx::sim
