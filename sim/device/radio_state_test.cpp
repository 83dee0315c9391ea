// The device's radio state per RF type: the RF control registers, the
// power-down value, the PHY power word in LED mode 1 and the tuning.
#include "sim/device/radio_state.h"

#include <gtest/gtest.h>

namespace vx::sim {
namespace {

// Drives RadioState directly with register and raw-word writes, then checks the on/off result, the
// trace, the stuck register read, the antenna bit and the transmit power. The on/off tests go
// through apply(), which commits a list of steps and then calls update() once. State carries over
// between apply() calls on the same object, so each expectation builds on the writes before it.
struct Step {
    std::uint16_t reg;  // MAC register, or kPhyPowerWord for the raw word
    std::uint32_t value;
};

// An empty list re-derives the state from earlier writes, which lets a test change the tuning
// alone. Steps within one call are not seen separately, since update() runs after the last one.
bool apply(RadioState& r, std::initializer_list<Step> steps, bool tuned = true) {
    for (const Step& s : steps) {
        if (s.reg == kPhyPowerWord)
            r.rawWrite(s.reg, static_cast<std::uint16_t>(s.value));
        else
            r.registerCommit(s.reg, s.value);
    }
    r.update(tuned);
    return r.on();
}

TEST(RadioState, OnAndOffPerRfType) {
    DeviceProfile profile;
    profile.ledMode = 2;
    for (int type : {0, 1, 4, 5, 6, 8, 9, 10, 12}) {
        SCOPED_TRACE(type);
        DeviceTrace trace(nullptr);
        RadioState r(type, profile, trace);
        EXPECT_FALSE(apply(r, {}, false));  // not tuned yet
        EXPECT_TRUE(apply(r, {{0x2C, 0}, {0x3EC, 127}}));
        // 47 is not the power-down value, so the non-zero low byte of 0x2C alone turns the radio
        // off.
        EXPECT_FALSE(apply(r, {{0x2C, type == 8 || type == 9 ? 4u : 20u}, {0x3EC, 47}}));
        // 0x100 & 0xFF is 0, and 0x3EC still holds 47, so the radio comes back on.
        EXPECT_TRUE(apply(r, {{0x2C, 0x100}}));  // only the low byte counts
        EXPECT_FALSE(apply(r, {{0x3EC, 0x20}}));  // powered down
    }
    for (int type : {2, 3, 7, 11, 14, 15}) {
        SCOPED_TRACE(type);
        DeviceTrace trace(nullptr);
        RadioState r(type, profile, trace);
        // These types ignore 0x2C, so the 20 that turns other types off has no effect here.
        EXPECT_TRUE(apply(r, {{0x2C, 20}, {0x28, 0x81}}));
        EXPECT_FALSE(apply(r, {}, false));  // retuned to no channel
        EXPECT_FALSE(apply(r, {{0x3EC, 0x20}}));
    }
}

TEST(RadioState, Type13NeedsTheRfOnBitToo) {
    DeviceProfile profile;
    profile.ledMode = 2;
    DeviceTrace trace(nullptr);
    RadioState r(13, profile, trace);
    // 0x81 has bit 3 clear; 0x8B below sets it, and 0x83 at the end clears it again while 0x2C is
    // 0.
    EXPECT_FALSE(apply(r, {{0x2C, 0}, {0x28, 0x81}}));
    EXPECT_TRUE(apply(r, {{0x28, 0x8B}}));
    EXPECT_FALSE(apply(r, {{0x2C, 21}}));
    EXPECT_FALSE(apply(r, {{0x2C, 0}, {0x28, 0x83}}));
}

TEST(RadioState, PhyPowerWordCountsInLedModeOneOnlyAndSwitchesAreTraced) {
    for (int mode : {1, 2}) {
        DeviceProfile profile;
        profile.ledMode = mode;
        DeviceTrace trace(nullptr);
        RadioState r(7, profile, trace);
        EXPECT_TRUE(apply(r, {{kPhyPowerWord, 0x100}}));
        // Only mode 1 reads the word as off, so with mode 2 the radio stays on.
        EXPECT_EQ(apply(r, {{kPhyPowerWord, 0x101}}), mode != 1);
        // 0x1F00 & 0x0101 is 0x0100: one of the two off bits is missing, so the PHY counts as on.
        EXPECT_TRUE(apply(r, {{kPhyPowerWord, 0x1F00}}));
        std::size_t switches = 0;
        for (const TraceEntry& e : trace.entries()) switches += e.kind == TraceKind::Radio;
        // Mode 1 goes on, off, on; mode 2 only makes the first switch, because unchanged updates
        // are not traced.
        EXPECT_EQ(switches, mode == 1 ? 3u : 1u);
    }
}

TEST(RadioState, StuckRfControlReadsItsLastNonZeroValue) {
    DeviceProfile profile;
    DeviceTrace trace(nullptr);
    DeviceFaults faults;
    RadioState r(4, profile, trace);
    r.setFaults(&faults);
    // The optional is empty while the fault is not set, meaning the stored value should be used.
    EXPECT_FALSE(r.rfControlRead());
    faults.set(Fault::RfCtrlStuck, 2);
    EXPECT_EQ(r.rfControlRead(), 0xFF);
    r.registerCommit(0x2C, 20);
    r.registerCommit(0x2C, 0);
    // The write of 0 did not replace the remembered 20.
    EXPECT_EQ(r.rfControlRead(), 20);
    EXPECT_FALSE(r.rfControlRead());  // the two stuck reads are used up
}

TEST(RadioState, AntennaIsBit1OfRegister28) {
    DeviceProfile profile;
    DeviceTrace trace(nullptr);
    RadioState r(4, profile, trace);
    r.registerCommit(0x28, 0x89);
    EXPECT_EQ(r.antenna(), 0);
    r.registerCommit(0x28, 0x8B);
    EXPECT_EQ(r.antenna(), 1);
}

TEST(RadioState, TransmitPowerInForce) {
    DeviceProfile profile;
    {
        DeviceTrace trace(nullptr);
        RadioState r(12, profile, trace);
        // Only the low byte counts as the code: 0x134 gives 0x34.
        r.registerCommit(0x7C, 0x134);
        r.registerCommit(0x104, 21);
        EXPECT_EQ(r.txPower(PowerRate::Rate54).code, 0x34);
        EXPECT_EQ(r.txPower(PowerRate::Rate54).rateGroupCode, 21);
        // Cck maps to register 0x110, which was not written and so is 0, reported as no group
        // code.
        EXPECT_FALSE(r.txPower(PowerRate::Cck).rateGroupCode);
        EXPECT_FALSE(r.txPower(PowerRate::Cck).level);
    }
    for (int type : {8, 9}) {
        SCOPED_TRACE(type);
        DeviceTrace trace(nullptr);
        RadioState r(type, profile, trace);
        EXPECT_FALSE(r.txPower(PowerRate::Cck).level);
        r.rfWord(RfWordSource::Serial, 24, 0x73FFFF);  // level 18 for both types
        EXPECT_EQ(r.txPower(PowerRate::Cck).level, 18);
        EXPECT_FALSE(r.txPower(PowerRate::Cck).code);
        // The top four of its 24 bits are 0 rather than 7, so the level stays at 18.
        r.rfWord(RfWordSource::Serial, 24, 0x25F94);  // not a power word
        EXPECT_EQ(r.txPower(PowerRate::Cck).level, 18);
        // Level 0 as a three-byte word (the serial word bit-reversed).
        const std::uint32_t serial = type == 8 ? 0x707FDF : 0x70E313;
        std::uint32_t reversed = 0;
        for (int i = 0; i < 24; ++i) reversed |= ((serial >> i) & 1u) << (23 - i);
        // rfWord() reverses the bits back to the serial word before the table lookup.
        r.rfWord(RfWordSource::ThreeByte, 24, reversed);
        EXPECT_EQ(r.txPower(PowerRate::Rate48).level, 0);
    }
    DeviceTrace trace(nullptr);
    RadioState none(2, profile, trace);
    // Type 2 has no case in txPower(), so even a written 0x7C gives no code.
    none.registerCommit(0x7C, 50);
    EXPECT_FALSE(none.txPower(PowerRate::Cck).code);
}

}  // namespace
}  // namespace vx::sim
