// The MAC engine's timing and identity registers as the simulated adapter
// keeps them: the TSF counter (registers 0x514/0x518) and the registers the
// driver programs for the station's role, BSSID, beacon timing, basic rates,
// slot timing and back-off, stored for the MAC engine and readable by tests
// and the lab through macEngineState().
//
// TSF: a 64-bit microsecond counter, 0 at power-on, advancing with the
// clock. Writes of 0x514/0x518 are ignored. A read of word 0x9514 returns
// bits 0-15 and latches bits 16-31, 32-47 and 48-63 into words 0x9516,
// 0x9518 and 0x951A, which then return the latched values (read 0x514
// before 0x518 for a consistent value). The host never sets it; the
// device itself does when it takes another station's time (setTsf(), the
// beacon engine's synchronisation, beacon_engine.h).
//
// Stored registers (plain store in the register file; decoded here):
//   0x520  bits 0-15 beacon interval (TU), 16-23 DTIM period, 24 access-point
//          beaconing, 25 IBSS beaconing, 26 power save, 27 stored
//   0x51C  ATIM window (TU); 0x524 pre-TBTT time (TU, not used by the device)
//   0x618/0x61C  BSSID (bytes 0-3 in 0x618, byte 0 lowest; 4-5 in 0x61C)
//   0x630  basic-rate bitmap
//   0x698  slot-timing word; 0xB10/0xB14 AIFS (µs) of queues 0-1 / 2-3
//   0xB00-0xB0C  contention window of queues 0-3: bits 0-15 CWmin, 16-31 CWmax
//   0x6F0  back-off word
#pragma once

#include <array>
#include <cstdint>

#include "platform/clock/clock.h"
#include "sim/device/device_memory.h"

namespace vx::sim {

struct MacEngineState {
    std::uint64_t tsf = 0;  // µs
    std::uint16_t beaconInterval = 0;
    std::uint8_t dtimPeriod = 0;
    bool apBeaconing = false;
    bool ibssBeaconing = false;
    bool powerSave = false;
    bool bit27 = false;
    std::uint32_t atimWindow = 0;
    std::uint32_t preTbtt = 0;
    std::array<std::uint8_t, 6> bssid{};
    std::uint32_t basicRates = 0;
    std::uint32_t slotTiming = 0;
    std::array<std::uint16_t, 4> aifs{};
    std::array<std::uint16_t, 4> cwMin{};
    std::array<std::uint16_t, 4> cwMax{};
    std::uint32_t backoff = 0;
};

// Not thread-safe: the device calls it under its own lock.
class MacEngineRegisters {
public:
    // `clock` may be null (the TSF then stays 0).
    MacEngineRegisters(const DeviceMemory& memory, Clock* clock);

    std::uint64_t tsf() const;
    // From now on the TSF counts on from `value` (µs).
    void setTsf(std::uint64_t value);
    // Words 0x9514-0x951A, whose reads come from the TSF.
    static bool isTsfWord(std::uint16_t address);
    static bool isTsfRegister(std::uint16_t reg) { return reg == 0x514 || reg == 0x518; }
    // A command read of one of the TSF words, with the latch.
    std::uint16_t readTsfWord(std::uint16_t address);

    MacEngineState state() const;

private:
    std::uint32_t reg(std::uint16_t r) const;

    const DeviceMemory& memory_;
    Clock* clock_;
    Nanos powerOn_;
    std::uint64_t offset_ = 0;  // added (modulo 2^64) to the time since power-on
    std::array<std::uint16_t, 3> latched_{};
};

}  // namespace vx::sim
