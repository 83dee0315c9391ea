// Tests of the calibration data read from the configuration image: the
// 2.4-GHz tables, the calibration points and their interpolation, the board
// flags and nibbles, the 5-GHz power lookups and log10.
#include "driver/phy/calibration_data.h"

#include <gtest/gtest.h>

#include "driver/phy/phy_test_support.h"

namespace {

using phy_test::PhyRig;

class CalibrationDataTest : public ::testing::Test {
protected:
    // The rig must be declared before the pointer below it, because members are initialised in
    // declaration order and the pointer is taken from the rig.
    PhyRig rig;
    AdapterContext* a = rig.a;

    // Per-slot 5-GHz power of rate table t: 10 x (t + 1) + slot.
    void fillCalPoints() {
        // Tables start at 0x960, 0x980 and 0x9A0. At the same slot they differ by 10, so a read
        // from the wrong table shows up: slot 3 holds 13, 23 and 33.
        for (ULONG t = 0; t < 3; ++t)
            for (ULONG i = 0; i < 15; ++i)
                rig.setImageByte(0x960 + 0x20 * t + i, static_cast<std::uint8_t>(10 * (t + 1) + i));
    }
};

TEST_F(CalibrationDataTest, TwoPointFourGigahertzTablesTakeOneBytePerChannel) {
    for (ULONG n = 0; n < 14; ++n) {
        rig.setImageByte(0x910 + n, static_cast<std::uint8_t>(0x30 + n));
        rig.setImageByte(0x920 + n, static_cast<std::uint8_t>(0x40 + n));
        // The three tables start at 0x950, 0x970 and 0x990. A step of 16 is wider than the 14
        // channels, so no value occurs in two tables: 0x60-0x6D, 0x70-0x7D and 0x80-0x8D.
        for (ULONG g = 0; g < 3; ++g) rig.setImageByte(0x950 + 0x20 * g + n, static_cast<std::uint8_t>(0x60 + 16 * g + n));
    }
    // Bytes past channel 14 belong to other fields and stay out.
    rig.setImageByte(0x91E, 0x11);
    rig.setImageByte(0x92E, 0x22);
    Rf_ReadEepromCalibration(a);
    for (ULONG n = 0; n < 14; ++n) {
        SCOPED_TRACE(n);
        EXPECT_EQ(a->MaxPower24[n], 0x30 + n);
        EXPECT_EQ(a->TxPower24[n], 0x40 + n);
        for (ULONG g = 0; g < 3; ++g) EXPECT_EQ(a->RateGroupPower24[g][n], 0x60 + 16 * g + n);
    }
}

// The reduction is 16 and needs MirrorApStarted together with region code 0xCF: 40 becomes 24, 16
// becomes 0, and 10 stops at 0.
TEST_F(CalibrationDataTest, MirrorApRegionLowersRateGroupPowerWithoutWrapping) {
    rig.setImageByte(0x950, 40);
    rig.setImageByte(0x951, 16);
    rig.setImageByte(0x952, 10);  // 10 - 16 would wrap to 250: floors at 0
    rig.setImageByte(0x920, 10);  // the TX power register table is not lowered
    a->MirrorApStarted = 1;
    a->RegionCode = 0xCF;
    Rf_ReadEepromCalibration(a);
    EXPECT_EQ(a->RateGroupPower24[0][0], 24);
    EXPECT_EQ(a->RateGroupPower24[0][1], 0);
    EXPECT_EQ(a->RateGroupPower24[0][2], 0);
    EXPECT_EQ(a->TxPower24[0], 10);

    // With MirrorApStarted still set, another region code brings back the full 40. Each read
    // starts from the image byte, not from the 24 stored by the read before.
    a->RegionCode = 0x10;
    Rf_ReadEepromCalibration(a);
    EXPECT_EQ(a->RateGroupPower24[0][0], 40);
}

TEST_F(CalibrationDataTest, CalibrationPointsAndInterpolatedChannels) {
    fillCalPoints();
    // Slots 0 (184) and 1 (196): 40 and 31 in rate table 0.
    rig.setImageByte(0x960, 40);
    rig.setImageByte(0x961, 31);
    Rf_ReadEepromCalibration(a);

    // Slot order is not channel order, and slot 4 is a hole marked 255. Interpolation records and
    // lookups depend on these positions.
    const UCHAR slots[15] = {184, 196, 16, 36, 255, 40, 48, 52, 64, 100, 112, 128, 140, 149, 165};
    for (ULONG i = 0; i < 15; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(a->CalPointList[i], slots[i]);
        for (ULONG t = 0; t < 3; ++t) {
            // Slot 4 must read 255 in all three tables although fillCalPoints wrote 14, 24 and 34
            // there, so the image byte of the hole is ignored.
            UCHAR expected = i == 4 ? 255 : static_cast<UCHAR>(10 * (t + 1) + i);
            if (t == 0 && i < 2) expected = i == 0 ? 40 : 31;
            EXPECT_EQ(a->CalPointPower[t][i], expected);
        }
    }
    // 188: 40 + (-9 x 1) / 3; 192: 40 + (-9 x 2) / 3.
    EXPECT_EQ(a->InterpChannelList[0], 188);
    // 184 to 196 spans three steps of 4, hence the division by 3. The power falls from 40 to 31,
    // so the difference must be signed: -9 / 3 gives 37, then -18 / 3 gives 34.
    EXPECT_EQ(a->InterpChannelPower[0][0], 37);
    EXPECT_EQ(a->InterpChannelPower[0][1], 34);
    // 42 between 40 (slot 5) and 48 (slot 6), a quarter of the way, table 1.
    EXPECT_EQ(a->InterpChannelList[6], 42);
    // Integer division drops the quarter step: 1 * 1 / 4 is 0, so the expected power is 25, that
    // of slot 5.
    EXPECT_EQ(a->InterpChannelPower[1][6], 25 + (26 - 25) * 1 / 4);
    // 8 and 12 copy slot 2 (16); 34 and 38 copy slot 3 (36).
    for (ULONG t = 0; t < 3; ++t) {
        EXPECT_EQ(a->InterpChannelPower[t][2], 10 * (t + 1) + 2);
        EXPECT_EQ(a->InterpChannelPower[t][3], 10 * (t + 1) + 2);
        EXPECT_EQ(a->InterpChannelPower[t][5], 10 * (t + 1) + 3);
    }

    // Lookups: 36 reads slot 3, 38 the entry copied from it, 37 has none.
    EXPECT_EQ(Rf_CalibratedPower5(a, 36), 13);
    EXPECT_EQ(Rf_CalibratedPower5(a, 38), 13);
    EXPECT_EQ(Rf_CalibratedPower5(a, 37), 255);
    EXPECT_EQ(Rf_CalibratedPower5(a, 188), 37);
    // Group 2 reads the second table (20 + 3); groups 3 and 4 share the third (30 + 3).
    EXPECT_EQ(Rf_CalibratedPower5ForGroup(a, 36, 2), 23);
    EXPECT_EQ(Rf_CalibratedPower5ForGroup(a, 36, 3), 33);
    EXPECT_EQ(Rf_CalibratedPower5ForGroup(a, 36, 4), 33);
    EXPECT_EQ(Rf_CalibratedPower5ForGroup(a, 37, 2), 255);
}

TEST_F(CalibrationDataTest, InterpolationWithoutItsCalibrationPointLeavesTheOutputs) {
    fillCalPoints();
    Rf_ReadEepromCalibration(a);
    a->CalPointList[1] = 255;  // 196 gone
    // 99 cannot come from the filled points, where 184 and 196 have 10 and 11, so finding it
    // afterwards proves that nothing was written.
    a->InterpChannelPower[0][0] = 99;
    EXPECT_FALSE(Rf_InterpolateChannelPower5(a, 0));
    EXPECT_EQ(a->InterpChannelPower[0][0], 99);
    // Record 6 lies between slots 5 and 6, which are intact, so one lost point disables only the
    // records that use it.
    EXPECT_TRUE(Rf_InterpolateChannelPower5(a, 6));
}

TEST_F(CalibrationDataTest, BoardFlagsMasksRegionAndNibbles) {
    rig.setImageWord(0x900, 0x00470001);               // region 0x47 in bytes 0x902-0x903
    // The low four bits hold 12 and must survive in ConfigWord next to the flag bits.
    rig.setImageWord(0x904, (1u << 31) | (1u << 22) | (1u << 23) | (1u << 5) | 12);
    rig.setImageByte(0x91E, 0x09);
    rig.setImageByte(0x91F, 0x12);
    rig.setImageByte(0x94D, 0x02);                     // power-level reduction bit 1
    rig.setImageByte(0x94E, 0x05);                     // channels 1 and 3
    // 0x94E and 0x94F act as one 16-bit mask, low byte first. 0x20 in the upper byte is bit 13,
    // channel 14, and 0xC0 gives the two enable flags above the channels.
    rig.setImageByte(0x94F, 0xC0 | 0x20);              // channel 14, bits 14 and 15
    // Each byte yields its low nibble first: 0x21 gives 1, 2 and 0x0F gives 15, 0. Nibble k
    // therefore comes from byte k / 2 of the address list, which has gaps where other tables lie.
    const std::uint8_t nibbleBytes[10] = {0x21, 0x43, 0x65, 0x87, 0xA9, 0xCB, 0xED, 0x0F, 0x32, 0x54};
    const ULONG nibbleAddresses[10] = {0x92E, 0x92F, 0x930, 0x931, 0x932, 0x933, 0x95E, 0x95F, 0x97E, 0x97F};
    for (int i = 0; i < 10; ++i) rig.setImageByte(nibbleAddresses[i], nibbleBytes[i]);
    Rf_ReadEepromCalibration(a);

    EXPECT_EQ(a->EepromRegionCode, 0x47);
    EXPECT_EQ(a->ConfigWord & 0xF, 12u);
    EXPECT_EQ(a->SetReg24Bit0, 1);
    EXPECT_EQ(a->EdgeChannelTweak, 1);
    EXPECT_EQ(a->EdgeChannelTweakSel, 1);
    EXPECT_EQ(a->EepromRegionPower, 1);
    EXPECT_EQ(a->PassiveBandGroups, 0x09);
    EXPECT_EQ(a->AllowedBandGroups, 0x12);
    EXPECT_EQ(a->PowerLevelReduction, 2);
    const UCHAR antennaFlags[14] = {1, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    for (int n = 0; n < 14; ++n) EXPECT_EQ(a->ChannelAntennaFlags[n], antennaFlags[n]) << n;
    EXPECT_EQ(a->ChannelAntennaEnable, 1);
    EXPECT_EQ(a->AntennaFeature, 1);
    const UCHAR nibbles[20] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 0xA, 0xB, 0xC, 0xD, 0xE, 0xF, 0, 2, 3, 4, 5};
    for (int k = 0; k < 20; ++k) EXPECT_EQ(a->RegionPowerNibbles[k], nibbles[k]) << k;
}

// A read only raises these fields. After an image with the bits set, an all-zero image leaves 3
// and 1 in place, so a changed image needs a cleared adapter to show lower values.
TEST_F(CalibrationDataTest, PowerLevelReductionBothBitsAndFlagsAreNeverCleared) {
    rig.setImageByte(0x94D, 0x03);
    rig.setImageWord(0x904, 1u << 22);
    Rf_ReadEepromCalibration(a);
    EXPECT_EQ(a->PowerLevelReduction, 3);
    EXPECT_EQ(a->EdgeChannelTweak, 1);
    rig.setImageByte(0x94D, 0x00);
    rig.setImageWord(0x904, 0);
    Rf_ReadEepromCalibration(a);
    EXPECT_EQ(a->PowerLevelReduction, 3);
    EXPECT_EQ(a->EdgeChannelTweak, 1);
}

TEST(Log10LookupTest, EdgeValues) {
    // 125 gives 209.69 and must become 209, which tells floor from rounding. 182 would give 226
    // but is past the table's end, so it takes the fixed 225, as does a negative argument.
    const std::pair<LONG, USHORT> cases[] = {{0, 0},     {1, 0},     {2, 30},    {10, 100}, {100, 200},
                                             {103, 201}, {125, 209}, {181, 225}, {182, 225}, {-1, 225}};
    for (auto [n, expected] : cases) EXPECT_EQ(Rf_Log10Lookup(n), expected) << n;
}

}  // namespace
