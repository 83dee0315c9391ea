// The simulated adapter's RF test modes: the test transmitter's arming and
// ready report, the carrier tests' busy bit, and whether the device is
// transmitting continuously (and in which mode).
//
// - Register 0x228 = 0x20 arms the test transmitter (any other value
//   disarms it); register 0xF0's low byte reads 4 once it has been armed
//   for 20 ms, else 0 (bits 8-31 as stored). Fault `test_ready_never`: it
//   never reads 4.
// - A write of 4 to register 0x464 sets bit 25 of register 0x6C8 for 10 us
//   (the other bits as stored). Fault `test_busy_forever`: the bit stays set.
// - The device transmits continuously while the low byte of register 0x644
//   is 3 or 7 (the continuous-transmission starts, and the modulated
//   transmit test) or register 0x464 is 5 with register 0x24 bit 3 set (the
//   carrier tests; RF type 7's kick of 0x464 leaves 0x24 alone). The mode:
//   carrier-suppressed while register 0x80 bit 2 is set with register 0x24
//   bit 3 (bit 4 clear), carrier while register 0x24 bits 3 and 4 are both
//   set, modulated otherwise.
//
// Not thread-safe: the device calls it under its own lock.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/clock/clock.h"
#include "sim/device/device_faults.h"
#include "sim/device/device_trace.h"

namespace vx::sim {

constexpr std::uint16_t kTestArmRegister = 0x228;
constexpr std::uint16_t kTestReadyRegister = 0xF0;
constexpr std::uint16_t kTestModeRegister = 0x644;
constexpr std::uint16_t kCarrierTestRegister = 0x464;
constexpr std::uint16_t kTestBusyRegister = 0x6C8;
constexpr Nanos kTestReadyAfter = 20 * kNanosPerMilli;
constexpr Nanos kTestBusyFor = 10 * kNanosPerMicro;

enum class ContinuousMode { Modulated, Carrier, CarrierSuppressed };
std::string_view continuousModeName(ContinuousMode mode);

class RfTestModes {
public:
    RfTestModes(DeviceTrace& trace, DeviceFaults& faults) : trace_(trace), faults_(faults) {}

    // The registers this model follows: 0x228, 0x644, 0x464, 0x24, 0x80.
    static bool isTestRegister(std::uint16_t reg);
    // A committed register at clock time `now`.
    void registerCommit(std::uint16_t reg, std::uint32_t value, Nanos now);

    // The value a read of 0xF0's low word, or of 0x6C8's high word, gives
    // in place of the stored `stored` at `now`.
    std::uint16_t readyLowWord(std::uint16_t stored, Nanos now);
    std::uint16_t busyHighWord(std::uint16_t stored, Nanos now);

    bool continuous() const;
    ContinuousMode mode() const;

private:
    DeviceTrace& trace_;
    DeviceFaults& faults_;
    bool armed_ = false;
    Nanos armedAt_ = 0;
    Nanos busyUntil_ = 0;
    bool busyForever_ = false;
    std::uint32_t mode644_ = 0;
    std::uint32_t carrier464_ = 0;
    std::uint32_t reg24_ = 0;
    std::uint32_t reg80_ = 0;
};

}  // namespace vx::sim
