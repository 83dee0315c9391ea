// The test transmitter's ready report, the carrier tests' busy bit and the
// continuous-transmission state.
#include "sim/device/rf_test_modes.h"

namespace vx::sim {

// Follows the test registers as they are committed and answers from those copies whether the
// transmitter is ready, the carrier test is busy or transmission is continuous. There is no timer:
// registerCommit() stores clock times, and the read methods compare them with the caller's `now`,
// so both must use the same clock. The read methods patch only their own bits into the stored
// word.
std::string_view continuousModeName(ContinuousMode mode) {
    switch (mode) {
    case ContinuousMode::Carrier: return "carrier";
    case ContinuousMode::CarrierSuppressed: return "carrier-suppressed";
    case ContinuousMode::Modulated: break;
    }
    return "modulated";
}

bool RfTestModes::isTestRegister(std::uint16_t reg) {
    return reg == kTestArmRegister || reg == kTestModeRegister || reg == kCarrierTestRegister || reg == 0x24 ||
           reg == 0x80;
}

void RfTestModes::registerCommit(std::uint16_t reg, std::uint32_t value, Nanos now) {
    switch (reg) {
    case kTestArmRegister: {
        const bool arm = value == 0x20;
        // Only a change from disarmed to armed starts the wait; repeating 0x20 keeps the first
        // time.
        if (arm && !armed_) armedAt_ = now;
        armed_ = arm;
        break;
    }
    case kTestModeRegister: mode644_ = value; break;
    case kCarrierTestRegister:
        carrier464_ = value;
        if (value == 4) {
            busyUntil_ = now + kTestBusyFor;
            // Once set, this flag is not cleared by later writes, even when the fault no longer
            // fires.
            if (faults_.fire(Fault::TestBusyForever, trace_)) busyForever_ = true;
        }
        break;
    case 0x24: reg24_ = value; break;
    case 0x80: reg80_ = value; break;
    default: break;
    }
}

std::uint16_t RfTestModes::readyLowWord(std::uint16_t stored, Nanos now) {
    bool ready = armed_ && now - armedAt_ >= kTestReadyAfter;
    // The fault is consulted only when the report would be ready, so earlier polls do not use it
    // up.
    if (ready && faults_.fire(Fault::TestReadyNever, trace_)) ready = false;
    return static_cast<std::uint16_t>((stored & 0xFF00) | (ready ? 4 : 0));
}

std::uint16_t RfTestModes::busyHighWord(std::uint16_t stored, Nanos now) {
    const bool busy = busyForever_ || now < busyUntil_;
    // Bit 25 of the full register is bit 9 of its high word.
    const std::uint16_t bit = 1u << (25 - 16);
    return static_cast<std::uint16_t>(busy ? (stored | bit) : (stored & ~bit));
}

bool RfTestModes::continuous() const {
    const std::uint32_t low = mode644_ & 0xFF;
    // The carrier tests set register 0x24 bit 3 before 0x464 = 5; the RF
    // kick of type 7 writes 5 and 0 to 0x464 alone.
    return low == 3 || low == 7 || (carrier464_ == 5 && (reg24_ & 0x08));
}

ContinuousMode RfTestModes::mode() const {
    if ((reg80_ & 4) && (reg24_ & 0x18) == 0x08) return ContinuousMode::CarrierSuppressed;
    if ((reg24_ & 0x18) == 0x18) return ContinuousMode::Carrier;
    return ContinuousMode::Modulated;
}

}  // namespace vx::sim
