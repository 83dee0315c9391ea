// The frame area the adapter hands the host for one received frame: the
// rate byte and three further PLCP bytes, the MPDU as heard, and a 9-byte
// trailer with the FCS, the signal bytes, the cipher code and the status.
//
// | offset           | content                                                    |
// |------------------|------------------------------------------------------------|
// | 0                | rate byte: CCK 0x0A, 0x14, 0x37, 0x6E (1, 2, 5.5, 11 Mb/s); |
// |                  | OFDM the RATE code c in both nibbles (c x 0x11)            |
// | 1                | SERVICE: CCK 0x04, | 0x80 length extension; OFDM 0         |
// | 2-3              | PLCP LENGTH, little-endian: CCK in us, OFDM in bytes       |
// | 4                | 0                                                          |
// | 5 .. len-10      | the MPDU without its FCS                                   |
// | len-9 .. len-6   | the FCS as heard, little-endian                            |
// | len-5            | signal A (CCK quality): clamp(100 - s, 1, 255); OFDM 0     |
// | len-4            | signal strength s                                          |
// | len-3            | signal B (OFDM): clamp((100 - s) x (len - 5) / 1000, 0,    |
// |                  | 255); CCK 0                                                |
// | len-2            | cipher code the frame was decrypted with (0: none)         |
// | len-1            | status: bit 0 OFDM; bit 3 integrity failure, bit 4 no key, |
// |                  | bit 6 FCS error, bit 7 any error                           |
//
// s = clamp(level dBm + 100, 1, 100), lowered by the receiver's low gain
// (floored at 1). So len = MPDU without FCS + 14: 24 for an ACK, 38 for an
// empty management frame. The host takes the frame's rate from the low
// nibble of byte 0 and the last OFDM rate code from its high nibble, hence
// the code in both nibbles (the device model's choice, as the FCS in the
// trailer's first four bytes is).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace vx::sim {

constexpr std::size_t kRxMpduOffset = 5;
constexpr std::size_t kRxTrailerBytes = 9;
// Frame area bytes beyond the MPDU without its FCS.
constexpr std::size_t kRxAreaOverhead = kRxMpduOffset + kRxTrailerBytes;

constexpr std::uint8_t kRxStatusOfdm = 0x01;
constexpr std::uint8_t kRxStatusIntegrity = 0x08;
constexpr std::uint8_t kRxStatusNoKey = 0x10;
constexpr std::uint8_t kRxStatusFcsError = 0x40;
constexpr std::uint8_t kRxStatusError = 0x80;

struct RxFrameFacts {
    std::span<const std::uint8_t> frame;  // the MPDU followed by its FCS, as heard
    std::uint8_t rate = 2;                // 500-kb/s units
    int signal = 1;                       // s, 1-100
    std::uint8_t cipher = 0;              // key-cache cipher code used (0: none)
    std::uint8_t errors = 0;              // status bits 3, 4, 6 (bit 7 follows from them)
};

// The rate byte of a rate in 500-kb/s units; 0 for a rate that does not exist.
std::uint8_t rxRateByte(std::uint8_t rate);
bool rxRateIsOfdm(std::uint8_t rate);
// s from the link level and the receiver's low-gain drop (dB).
int rxSignalStrength(int levelDbm, int lowGainDrop = 0);
// The frame area; empty when the rate does not exist or the frame is
// shorter than its FCS.
std::vector<std::uint8_t> buildRxFrameArea(const RxFrameFacts& facts);

}  // namespace vx::sim
