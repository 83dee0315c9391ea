// Tests of the simulated adapter's TSF and the MAC engine registers it
// keeps, read as the driver reads them.
#include "sim/device/mac_engine_registers.h"

#include <gtest/gtest.h>

#include "sim/device/sim_adapter_test_rig.h"

namespace vx::sim {
namespace {

using test::AdapterRig;

std::uint64_t readTsf(AdapterRig& rig) {
    // Low half of 0x514 first: it latches the other three words.
    const std::vector<std::uint16_t> v = rig.read({0x9514, 0x9516, 0x9518, 0x951A});
    EXPECT_EQ(v.size(), 4u);
    if (v.size() != 4) return 0;
    return v[0] | (std::uint64_t{v[1]} << 16) | (std::uint64_t{v[2]} << 32) | (std::uint64_t{v[3]} << 48);
}

TEST(SimTsf, CountsMicrosecondsOfVirtualTime) {
    AdapterRig rig;
    rig.bootFirmware();
    const std::uint64_t t0 = readTsf(rig);
    rig.clock.sleepFor(7 * kNanosPerSecond);
    const std::uint64_t t1 = readTsf(rig);
    EXPECT_EQ(t1 - t0, 7'000'000u);
    // A long run carries into the high words; reading order keeps it consistent.
    rig.clock.sleepFor(5000 * kNanosPerSecond);
    const std::uint64_t t2 = readTsf(rig);
    EXPECT_EQ(t2 - t1, 5'000'000'000u);
    EXPECT_GT(t2 >> 32, 0u);
    // Writes do not set it.
    ASSERT_EQ(rig.command(test::writeCommand({{0x9516, 0}, {0x9514, 0}, {0x951A, 0}, {0x9518, 0}})), STATUS_SUCCESS);
    EXPECT_GE(readTsf(rig), t2);
    EXPECT_EQ(rig.device->macEngineState().tsf, t2);
}

TEST(SimTsf, HighWordsComeFromTheLatch) {
    AdapterRig rig;
    rig.bootFirmware();
    rig.clock.sleepFor(70'000 * kNanosPerMicro);  // 70,000 µs: bit 16 set
    std::vector<std::uint16_t> low = rig.read({0x9514});
    rig.clock.sleepFor(100'000 * kNanosPerMicro);
    // The high word still gives the value latched at the low read.
    std::vector<std::uint16_t> high = rig.read({0x9516});
    ASSERT_EQ(low.size(), 1u);
    ASSERT_EQ(high.size(), 1u);
    EXPECT_EQ((std::uint32_t{high[0]} << 16) | low[0], 70'000u);
}

TEST(SimMacEngine, StoredRegistersDecoded) {
    AdapterRig rig;
    rig.bootFirmware();
    ASSERT_EQ(rig.command(test::writeCommand({{0x9522, 0x0503}, {0x9520, 100},
                                              {0x961A, 0x3322}, {0x9618, 0x1100}, {0x961E, 0}, {0x961C, 0x5544},
                                              {0x951E, 0}, {0x951C, 3}, {0x9526, 0}, {0x9524, 95},
                                              {0x9632, 0}, {0x9630, 0x000F}})),
              STATUS_SUCCESS);
    ASSERT_EQ(rig.command(test::writeCommand({{0x9B02, 0x007F}, {0x9B00, 0x003F}, {0x9B12, 0x0032}, {0x9B10, 0x000A},
                                              {0x969A, 0x0A47}, {0x9698, 0xC000}, {0x96F2, 0}, {0x96F0, 0x400}})),
              STATUS_SUCCESS);
    const MacEngineState s = rig.device->macEngineState();
    EXPECT_EQ(s.beaconInterval, 100);
    EXPECT_EQ(s.dtimPeriod, 3);
    EXPECT_TRUE(s.apBeaconing);
    EXPECT_FALSE(s.ibssBeaconing);
    EXPECT_TRUE(s.powerSave);
    EXPECT_EQ(s.bssid, (std::array<std::uint8_t, 6>{0x00, 0x11, 0x22, 0x33, 0x44, 0x55}));
    EXPECT_EQ(s.atimWindow, 3u);
    EXPECT_EQ(s.preTbtt, 95u);
    EXPECT_EQ(s.basicRates, 0xFu);
    EXPECT_EQ(s.cwMin[0], 0x3F);
    EXPECT_EQ(s.cwMax[0], 0x7F);
    EXPECT_EQ(s.aifs[0], 0x0A);
    EXPECT_EQ(s.aifs[1], 0x32);
    EXPECT_EQ(s.slotTiming, 0x0A47C000u);
    EXPECT_EQ(s.backoff, 0x400u);
}

}  // namespace
}  // namespace vx::sim
