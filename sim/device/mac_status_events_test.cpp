// The device's queue reset, TBTT status, transmitter stall and statistics
// counters, seen from the host side of the USB bus in virtual time.
#include <gtest/gtest.h>

#include "sim/device/sim_adapter_test_rig.h"

namespace vx::sim::test {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A 32-bit register write as the driver makes it: high half, then low half.
std::vector<std::uint8_t> write32(std::uint16_t reg, std::uint32_t value) {
    return writeCommand({{static_cast<std::uint16_t>(macWord(reg) + 2), static_cast<std::uint16_t>(value >> 16)},
                         {macWord(reg), static_cast<std::uint16_t>(value)}});
}

Bytes notice(std::uint16_t status) {
    return {1, 0x90, 0x10, 0x95, static_cast<std::uint8_t>(status), static_cast<std::uint8_t>(status >> 8)};
}

struct StatusRig : AdapterRig {
    StatusRig() {
        bootFirmware();
        EXPECT_EQ(command(write32(0x510, 0x00480000)), STATUS_SUCCESS);
    }
    void rearm() { EXPECT_EQ(command(write32(0x510, 0x00480000)), STATUS_SUCCESS); }
};

TEST(MacStatusEvents, QueueResetIsAnsweredAfterAMillisecondAndEndsAStall) {
    StatusRig rig;
    rig.device->injectFault("tx_stuck");
    EXPECT_EQ(rig.read({0x9684}), (std::vector<std::uint16_t>{0x2000}));

    const Nanos asked = rig.clock.now();
    ASSERT_EQ(rig.command(write32(0x500, 0x10000001)), STATUS_SUCCESS);
    EXPECT_EQ(rig.report(), notice(0x08));
    EXPECT_GE(rig.clock.now() - asked, kQueueResetDelay);
    // Bit 0 reads 0 once handled, the other bits stay; the stall is over.
    EXPECT_EQ(rig.read({0x9500, 0x9502}), (std::vector<std::uint16_t>{0, 0x1000}));
    EXPECT_EQ(rig.read({0x9684}), (std::vector<std::uint16_t>{0}));

    // With interrupts disabled the status waits in the latch and comes with
    // the rewrite that enables them again.
    ASSERT_EQ(rig.command(write32(0x510, 0)), STATUS_SUCCESS);
    ASSERT_EQ(rig.command(write32(0x500, 1)), STATUS_SUCCESS);
    EXPECT_FALSE(rig.report(100).has_value());
    rig.device->injectFault("tx_stuck_3a00");
    EXPECT_EQ(rig.read({0x9684}), (std::vector<std::uint16_t>{0x3A00}));
    rig.rearm();
    EXPECT_EQ(rig.report(), notice(0x08));
}

TEST(MacStatusEvents, TbttRaisesThePowerSaveStatusOncePerBeaconIntervalWhileBeaconingOrInPowerSave) {
    StatusRig rig;
    // A beacon interval alone (no beaconing, no power save) raises nothing.
    ASSERT_EQ(rig.command(write32(0x520, 100)), STATUS_SUCCESS);
    EXPECT_FALSE(rig.report(300).has_value());

    struct Case {
        std::uint32_t control;
        const char* what;
    };
    for (const Case& c : {Case{(1u << 24) | 100, "access point"}, Case{(1u << 25) | 100, "IBSS"},
                          Case{(1u << 26) | 100, "power save"}}) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(rig.command(write32(0x520, c.control)), STATUS_SUCCESS);
        std::vector<Nanos> at;
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(rig.report(), notice(0x40));
            at.push_back(rig.clock.now());
            rig.rearm();
        }
        // 100 TU apart, on the TSF's multiples of 102.4 ms.
        for (int i = 1; i < 3; ++i) EXPECT_EQ(at[i] - at[i - 1], 102400 * kNanosPerMicro);
    }
    // Beacon interval 0: no TBTT at all.
    ASSERT_EQ(rig.command(write32(0x520, 1u << 24)), STATUS_SUCCESS);
    rig.rearm();
    EXPECT_FALSE(rig.report(300).has_value());
}

TEST(MacStatusEvents, TbttAndQueueResetInOneNoticeWhenBothFireBeforeTheRewrite) {
    StatusRig rig;
    ASSERT_EQ(rig.command(write32(0x520, (1u << 24) | 100)), STATUS_SUCCESS);
    EXPECT_EQ(rig.report(), notice(0x40));
    // The notice is outstanding: a queue reset and the next TBTT both latch,
    // and the rewrite brings them together.
    ASSERT_EQ(rig.command(write32(0x500, 1)), STATUS_SUCCESS);
    rig.clock.sleepFor(110 * kNanosPerMilli);
    EXPECT_EQ(rig.device->registerValue(0x510) & 0xFFFF, 0x48u);
    rig.rearm();
    EXPECT_EQ(rig.report(), notice(0x48));
}

TEST(MacStatusEvents, StatisticsCountersClearWhenRead) {
    StatusRig rig;
    rig.device->countStatistic(0x6B0, 0x12345);
    rig.device->countStatistic(0x688, 3);
    // Low half first: one consistent value, then the counter is 0.
    EXPECT_EQ(rig.read({0x96B0, 0x96B2, 0x9688}), (std::vector<std::uint16_t>{0x2345, 0x0001, 3}));
    EXPECT_EQ(rig.read({0x96B0, 0x96B2, 0x9688}), (std::vector<std::uint16_t>{0, 0, 0}));
    // A write sets the counter.
    ASSERT_EQ(rig.command(write32(0x6F4, 7)), STATUS_SUCCESS);
    EXPECT_EQ(rig.read({0x96F4}), (std::vector<std::uint16_t>{7}));
    EXPECT_EQ(rig.read({0x96F4}), (std::vector<std::uint16_t>{0}));
}

}  // namespace
}  // namespace vx::sim::test
