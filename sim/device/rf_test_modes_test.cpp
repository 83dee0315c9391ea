// The RF test modes: the ready report after arming, the carrier tests' busy
// bit and its fault, and which register states count as transmitting
// continuously (RF type 7's kick of 0x464 does not).
#include "sim/device/rf_test_modes.h"

#include <gtest/gtest.h>

namespace vx::sim {
namespace {

// Checks RfTestModes by committing registers at chosen clock times and reading back the ready
// word, the busy word and the continuous state. Time is just an argument, so nothing sleeps and
// the edges of the 20 ms and 10 us windows can be hit exactly. Faults are set midway through a
// test to show the same reads with and without them.
TEST(RfTestModes, ReadyTwentyMillisecondsAfterArmingAndNeverUnderTheFault) {
    DeviceTrace trace(nullptr);
    DeviceFaults faults;
    RfTestModes t(trace, faults);
    EXPECT_EQ(t.readyLowWord(0x1200, 0), 0x1200);
    t.registerCommit(kTestArmRegister, 0x20, kNanosPerMilli);
    // Armed at 1 ms, so only 19 ms have passed here; the next read, at 21 ms, is exactly 20 ms
    // after arming and already counts as ready.
    EXPECT_EQ(t.readyLowWord(0x1200, 20 * kNanosPerMilli), 0x1200);
    EXPECT_EQ(t.readyLowWord(0x1200, 21 * kNanosPerMilli), 0x1204);
    // Armed again: the time does not start over.
    t.registerCommit(kTestArmRegister, 0x20, 30 * kNanosPerMilli);
    // Had the second write restarted the wait at 30 ms, only 1 ms would have passed and this would
    // read 0.
    EXPECT_EQ(t.readyLowWord(0, 31 * kNanosPerMilli), 4);
    t.registerCommit(kTestArmRegister, 0xA8, 40 * kNanosPerMilli);
    // 0xA8 is not 0x20, so it disarms, and no amount of waiting makes the report ready.
    EXPECT_EQ(t.readyLowWord(0, 80 * kNanosPerMilli), 0);
    t.registerCommit(kTestArmRegister, 0x20, 100 * kNanosPerMilli);
    faults.set(Fault::TestReadyNever, -1);
    // 900 ms after the new arming the wait is long over, so only the fault holds the byte at 0.
    EXPECT_EQ(t.readyLowWord(0, kNanosPerSecond), 0);
}

TEST(RfTestModes, CarrierTestBusyBitForTenMicrosecondsOrForeverUnderTheFault) {
    DeviceTrace trace(nullptr);
    DeviceFaults faults;
    RfTestModes t(trace, faults);
    constexpr std::uint16_t kBit25 = 1u << 9;
    t.registerCommit(kCarrierTestRegister, 4, kNanosPerMilli);
    EXPECT_EQ(t.busyHighWord(0x0001, kNanosPerMilli + 9 * kNanosPerMicro), 0x0001 | kBit25);
    // The window excludes its end: at exactly 10 us the bit is off, and it is removed even though
    // the stored word has it set.
    EXPECT_EQ(t.busyHighWord(0x0001 | kBit25, kNanosPerMilli + 10 * kNanosPerMicro), 0x0001);
    faults.set(Fault::TestBusyForever, 1);
    t.registerCommit(kCarrierTestRegister, 4, 2 * kNanosPerMilli);
    // Almost a second past the 10 us window, the bit is still set because the fault fired on the
    // second write.
    EXPECT_EQ(t.busyHighWord(0, kNanosPerSecond), kBit25);
}

TEST(RfTestModes, ContinuousStatesAndTheirModes) {
    struct Write {
        std::uint16_t reg;
        std::uint32_t value;
    };
    struct Case {
        const char* what;
        std::vector<Write> writes;
        bool continuous;
        ContinuousMode mode;
    };
    const Case cases[] = {
        {"OFDM modulated", {{kTestModeRegister, 7}}, true, ContinuousMode::Modulated},
        {"CCK modulated, LED bits kept", {{kTestModeRegister, 0x203}}, true, ContinuousMode::Modulated},
        {"LEDs only", {{kTestModeRegister, 0x300}}, false, ContinuousMode::Modulated},
        {"carrier", {{0x24, 0x18}, {kTestModeRegister, 3}}, true, ContinuousMode::Carrier},
        {"carrier suppressed", {{0x24, 0x08}, {0x80, 4}, {kTestModeRegister, 3}}, true,
         ContinuousMode::CarrierSuppressed},
        {"carrier test of 0x464", {{0x24, 0x18}, {kCarrierTestRegister, 4}, {kCarrierTestRegister, 5}}, true,
         ContinuousMode::Carrier},
        {"RF type 7's kick", {{kCarrierTestRegister, 5}}, false, ContinuousMode::Modulated},
        {"stopped", {{kTestModeRegister, 7}, {kTestModeRegister, 0}}, false, ContinuousMode::Modulated},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DeviceTrace trace(nullptr);
        DeviceFaults faults;
        RfTestModes t(trace, faults);
        // All writes can share time 0, since neither continuous() nor mode() looks at the clock.
        for (const Write& w : c.writes) t.registerCommit(w.reg, w.value, 0);
        EXPECT_EQ(t.continuous(), c.continuous);
        // mode() falls back to Modulated when nothing is being sent, so its value is compared only
        // for continuous cases.
        if (c.continuous) {
            EXPECT_EQ(t.mode(), c.mode);
        }
    }
}

}  // namespace
}  // namespace vx::sim
