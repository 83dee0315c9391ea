// The simulated adapter's radio state: whether its radio is on, derived
// from what the host wrote; the antenna in use; the transmit power in force.
//
// Radio on = the RF control part is on for the RF type, and register 0x3EC
// is not 0x20 (the power-down value), and not (LED mode 1 and the last
// write of raw 0x85C0 has bits 0x0101 set: the PHY power word "off"), and a
// channel is tuned (the RF words match a channel of the type).
//
// | RF types (effective)       | RF control part on when                       |
// |----------------------------|-----------------------------------------------|
// | 0, 1, 4, 5, 6, 8, 9, 10, 12 | register 0x2C low byte = 0                    |
// | 13                         | 0x2C low byte = 0 and register 0x28 bit 3 set |
// | 2, 3, 7, 11, 14, 15        | always (these types have no radio register)   |
//
// Choices of the device model: the short retuning after each channel change
// does not count as the radio switching (only a tuning that matches no
// channel does), so channel changes report no radio events; the hardware
// switch is only an input (bit 0 of raw 0x85C0 reads it, 1 = on) and does
// not act on the radio. The fault `rf_ctrl_stuck` makes each read of
// register 0x2C return its last non-zero value (0xFF until one was
// written) in place of the stored one.
#pragma once

#include <cstdint>
#include <optional>

#include "sim/device/device_faults.h"
#include "sim/device/device_profile.h"
#include "sim/device/device_trace.h"

namespace vx::sim {

constexpr std::uint16_t kRfControlRegister = 0x2C;
constexpr std::uint16_t kType13ControlRegister = 0x28;
constexpr std::uint16_t kRadioPowerRegister = 0x3EC;
constexpr std::uint16_t kPhyPowerWord = 0x85C0;  // raw word

enum class PowerRate { Rate54, Rate48, OtherOfdm, Cck };

struct TxPower {
    std::optional<int> code;           // register 0x7C's low byte
    std::optional<int> rateGroupCode;  // the rate's group register, when not 0
    std::optional<int> level;          // RF types 8 and 9
};

// Not thread-safe: the device calls it under its own lock.
class RadioState {
public:
    // `rfType`: the effective RF type (RfTuning::effectiveRfType).
    RadioState(int rfType, const DeviceProfile& profile, DeviceTrace& trace);

    // A committed MAC register (the ones of the radio: 0x2C, 0x28, 0x3EC,
    // and the power registers 0x7C, 0x104-0x110).
    void registerCommit(std::uint16_t reg, std::uint32_t value);
    // An RF word as it reached the device (source as RfWordSource).
    void rfWord(RfWordSource source, std::uint32_t bits, std::uint32_t value);
    // A write of a raw word (the PHY power word 0x85C0).
    void rawWrite(std::uint16_t address, std::uint16_t value);
    // The faults that can make register 0x2C stick.
    void setFaults(DeviceFaults* faults) { faults_ = faults; }
    // The value a read of register 0x2C's low word returns in place of the
    // stored one (the fault `rf_ctrl_stuck` fires); nullopt: the stored one.
    std::optional<std::uint16_t> rfControlRead();

    // Re-derives the state with the tuning as it stands; true when the
    // radio switched (on() is the new state). Traced.
    bool update(bool channelTuned);
    bool on() const { return on_; }

    // The RF control part alone (for tests).
    bool rfControlOn() const;

    // 0 = antenna A, 1 = antenna B.
    int antenna() const { return static_cast<int>((reg28_ >> 1) & 1); }
    TxPower txPower(PowerRate rate) const;

private:
    const int type_;
    const int ledMode_;
    DeviceTrace& trace_;
    DeviceFaults* faults_ = nullptr;
    std::uint32_t rfControl_ = 0;
    std::uint16_t lastNonZeroControl_ = 0xFF;
    std::uint32_t reg28_ = 0;
    std::uint32_t radioPower_ = 0;
    std::uint32_t powerRegister_ = 0;
    std::uint32_t rateGroupRegisters_[4] = {};  // 0x104, 0x108, 0x10C, 0x110
    int powerLevel_ = -1;
    std::uint16_t phyPower_ = 0;
    bool on_ = false;
};

}  // namespace vx::sim
