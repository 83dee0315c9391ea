// The device's statistics counters: 32-bit MAC registers that count events
// of the MAC engine and clear when read.
//
//   0x688  frames dropped because the receive FIFO was full (bits 0-15)
//   0x6A0  MPDUs aired successfully
//   0x6A4  frames heard with a bad FCS, CCK;  0x6A8 the same, OFDM
//   0x6AC  unicast frames that failed decryption;  0x6BC group-addressed
//   0x6B0  frames accepted by the receive filter (delivered or not)
//   0x6CC  retransmissions (each attempt after the first)
//   0x6E4  MPDUs dropped after their last attempt
//   0x6F4  frames aired plus frames received (activity)
//
// A read of the low-half word returns bits 0-15, latches bits 16-31 for the
// high-half word and clears the counter, so a read command that asks for
// the low half first gets one consistent value. A write stores the value
// (sets the counter). Not thread-safe: the device calls it under its lock.
#pragma once

#include <cstdint>
#include <map>

#include "sim/device/device_memory.h"

namespace vx::sim {

class StatisticsCounters {
public:
    explicit StatisticsCounters(DeviceMemory& memory) : memory_(memory) {}

    static bool isCounterRegister(std::uint16_t reg);
    // Words 0x9688/0x968A, 0x96A0/0x96A2 ...: both halves of the counters.
    static bool isCounterWord(std::uint16_t address);
    // A command read of one of the counter words, with its clear and latch.
    std::uint16_t readWord(std::uint16_t address);
    // Adds `n` events to counter `reg` (saturating at 32 bits).
    void count(std::uint16_t reg, std::uint32_t n = 1);
    std::uint32_t value(std::uint16_t reg) const;

private:
    DeviceMemory& memory_;
    std::map<std::uint16_t, std::uint16_t> latchedHigh_;
};

}  // namespace vx::sim
