// The simulated adapter's word space: 65,536 16-bit words, every device
// address a word address, and the map of what lives where. The store itself
// has no side effects; the register model (mac_registers) and the vendor
// requests give words their meaning.
//
// Memory map (word addresses):
//   0x0000-0x7FFF  RAM; 0x1000-0x1FFF the extension image area
//   0x8400-0x88FF  raw control registers (EEPROM controller, GPIO, flash)
//   0x9000-0x9FFF  MAC register file: register r is words 0x9000 + r (low
//                  half) and 0x9000 + r + 2 (high half); words 0x9900-0x99FF
//                  and 0x9F00-0x9FFF are never addressed (the host
//                  translates them to the configuration image and the
//                  firmware variable page)
//   0xE000-0xE0FF  firmware variable page (FRB = word 0x1D of the main image)
//   0xEC00-0xEDFF  boot piece 1
//   0xEE00-0xF7FF  main firmware image (boot piece 2 during a boot update)
//   0xF800-0xFFF6  mirror of EEPROM words 0x000-0x7F6 made at power-on:
//                  0xF800-0xF816 boot data, 0xF817-0xF894 the configuration
//                  image (registers 0x900-0x9FC), 0xF895-0xFFD8 boot piece 3
#pragma once

#include <array>
#include <cstdint>

namespace vx::sim {

constexpr std::uint16_t kMacRegisterBase = 0x9000;
constexpr std::uint16_t kConfigWindowWord = 0xF817;  // register 0x900, low half
constexpr std::uint16_t kConfigWindowWords = 126;
constexpr std::uint16_t kEepromMirrorWord = 0xF800;
constexpr std::uint16_t kEepromMirrorWords = 0x7F7;  // EEPROM words 0x000-0x7F6
constexpr std::uint16_t kExtensionImageWord = 0x1000;
constexpr std::uint16_t kExtensionImageMaxWords = 0x1000;  // 8192 bytes, to 0x1FFF
constexpr std::uint16_t kBootPiece1Word = 0xEC00;
constexpr std::uint16_t kMainImageWord = 0xEE00;
constexpr std::uint16_t kBootBlockWord = 0xF800;
constexpr std::uint16_t kBootPiece3Word = 0xF895;
constexpr std::uint16_t kFrbWordInMainImage = 0x1D;  // device word 0xEE1D
constexpr std::uint16_t kVariablePageWords = 0x101;  // registers 0xF00-0xFFF, high half of 0xFFF

// Word address of the low half of MAC register `reg` (0x000-0xFFC) as the
// device sees it, before the host's translation of 0x900 and 0xF00 pages.
constexpr std::uint16_t macWord(std::uint16_t reg) {
    return static_cast<std::uint16_t>(kMacRegisterBase + reg);
}

class DeviceMemory {
public:
    std::uint16_t get(std::uint16_t address) const { return words_[address]; }
    void set(std::uint16_t address, std::uint16_t value) { words_[address] = value; }
    void clear() { words_.fill(0); }

private:
    std::array<std::uint16_t, 0x10000> words_{};
};

}  // namespace vx::sim
