// The radio state derived from the radio registers, the PHY power word and
// the tuning.
#include "sim/device/radio_state.h"

namespace vx::sim {

namespace {

#include "sim/device/rf_power_levels.inc"

// Keeps copies of what the host last wrote to the radio registers, the PHY power word and the RF
// words, and derives the radio's on/off state and transmit power from them. The write methods only
// change these copies; on() moves only in update(), which must therefore follow the writes.
// txPower() works from the copies afresh on each call and needs no update().
constexpr std::uint32_t kPowerDownValue = 0x20;
constexpr std::uint32_t kType13RfOnBit = 0x08;
constexpr std::uint16_t kPhyOffBits = 0x0101;

bool controlledBy2C(int type) {
    switch (type) {
        case 0: case 1: case 4: case 5: case 6: case 8: case 9: case 10: case 12: case 13: return true;
        default: return false;
    }
}

}  // namespace

RadioState::RadioState(int rfType, const DeviceProfile& profile, DeviceTrace& trace)
    : type_(rfType), ledMode_(profile.ledMode), trace_(trace) {}

void RadioState::registerCommit(std::uint16_t reg, std::uint32_t value) {
    switch (reg) {
        case kRfControlRegister:
            rfControl_ = value;
            // Only the low half is tested and kept, so a write of zero leaves the earlier value
            // for rfControlRead() to return.
            if (value & 0xFFFF) lastNonZeroControl_ = static_cast<std::uint16_t>(value);
            break;
        case kType13ControlRegister: reg28_ = value; break;
        case kRadioPowerRegister: radioPower_ = value; break;
        case 0x7C: powerRegister_ = value; break;
        // The index is the PowerRate order that txPower() relies on: 0x10C gives (0x10C - 0x104) /
        // 4 = 2, OtherOfdm.
        case 0x104: case 0x108: case 0x10C: case 0x110: rateGroupRegisters_[(reg - 0x104) / 4] = value; break;
        default: break;
    }
}

void RadioState::rawWrite(std::uint16_t address, std::uint16_t value) {
    if (address == kPhyPowerWord) phyPower_ = value;
}

std::optional<std::uint16_t> RadioState::rfControlRead() {
    if (!faults_ || !faults_->fire(Fault::RfCtrlStuck, trace_)) return std::nullopt;
    return lastNonZeroControl_;
}

bool RadioState::rfControlOn() const {
    if (!controlledBy2C(type_)) return true;
    if ((rfControl_ & 0xFF) != 0) return false;
    if (type_ == 13) return (reg28_ & kType13RfOnBit) != 0;
    return true;
}

void RadioState::rfWord(RfWordSource source, std::uint32_t bits, std::uint32_t value) {
    if (type_ != 8 && type_ != 9) return;
    std::uint32_t word = value & 0xFFFFFF;
    if (source == RfWordSource::ThreeByte) {  // the bit reversal of the serial word
        word = 0;
        // Bit 0 moves to bit 23 and so on: 0xFBFE0E becomes 0x707FDF.
        for (int i = 0; i < 24; ++i) word |= ((value >> i) & 1u) << (23 - i);
    } else if (source != RfWordSource::Serial || bits != 24) {
        return;
    }
    // Words whose top four bits are not 7 leave the level alone; a power word missing from the
    // table resets it to -1, which txPower() reports as no level.
    if ((word >> 20) != 0x7) return;
    powerLevel_ = -1;
    const auto& levels = kRfPowerLevelWords[type_ == 9 ? 0 : 1];
    for (int level = 0; level < 19; ++level)
        if (levels[level] == word) powerLevel_ = level;
}

TxPower RadioState::txPower(PowerRate rate) const {
    TxPower p;
    switch (type_) {
        case 4: case 5: case 6: case 7: case 10: case 12: case 13: {
            p.code = static_cast<int>(powerRegister_ & 0xFF);
            const std::uint32_t group = rateGroupRegisters_[static_cast<int>(rate)];
            if (group != 0) p.rateGroupCode = static_cast<int>(group);
            break;
        }
        case 8: case 9:
            if (powerLevel_ >= 0) p.level = powerLevel_;
            break;
        default:
            break;
    }
    return p;
}

bool RadioState::update(bool channelTuned) {
    // Both bits must be set: 0x0100 alone keeps the PHY on.
    const bool phyOff = ledMode_ == 1 && (phyPower_ & kPhyOffBits) == kPhyOffBits;
    const bool on = rfControlOn() && radioPower_ != kPowerDownValue && !phyOff && channelTuned;
    // Returning before the trace call keeps repeated updates from adding entries.
    if (on == on_) return false;
    on_ = on;
    TraceEntry& e = trace_.add(TraceKind::Radio);
    e.value = on ? 1 : 0;
    e.text = on ? "on" : "off";
    return true;
}

}  // namespace vx::sim
