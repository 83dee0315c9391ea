// Tests of the RF programming dispatcher: register 0x440 first, the serial
// word width per RF type, the register framing of type 15, the per-channel
// TX power only for the types that have it, and the power-calibration copy
// last for every type.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "driver/phy/phy_test_support.h"
#include "driver/phy/rf_program.h"

namespace {

using phy_test::PhyRig;
using phy_test::RegWrite;

bool IsRateGroupRegister(ULONG reg) { return reg == 0x104 || reg == 0x108 || reg == 0x10C || reg == 0x110; }

TEST(RfDispatchTest, WidthTxPowerAndCalibrationCopyPerType) {
    struct Case {
        UCHAR type;
        UCHAR width;  // 0: left as it was
        bool txPower;
    };
    const Case cases[] = {
        {0, 24, false}, {1, 24, false}, {2, 24, false}, {3, 16, false}, {4, 24, true},   {5, 24, true},
        {6, 24, true},  {7, 24, true},  {8, 24, false}, {9, 24, false}, {10, 24, true},  {11, 24, true},
        {12, 24, true}, {13, 24, true}, {14, 18, false}, {15, 0, false}, {16, 24, false}, {200, 24, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.type));
        PhyRig rig;
        AdapterContext* a = rig.a;
        a->RfType = c.type;
        a->BandMode = 3;
        a->BackoffTableState = 2;
        a->TxPowerOverride = 0;
        a->PowerCalRegValid = 1;
        a->RfSerialWidth = 7;
        a->TxPower24[0] = 0x20;
        rig.setImageWord(0x94A, 0x00005A00 | 0x3C);  // byte 0x94A = 0x3C
        rig.clear();
        Rf_ProgramRfChannel(a, 1, 1, c.type);

        EXPECT_EQ(a->RfSerialWidth, c.width ? c.width : 7);
        auto w = rig.writes();
        ASSERT_FALSE(w.empty());
        EXPECT_EQ(w.front(), (RegWrite{0x440, 0}));
        EXPECT_EQ(w.back(), (RegWrite{0xBC, 0x3C}));
        bool rateGroups = std::any_of(w.begin(), w.end(), [](const RegWrite& x) { return IsRateGroupRegister(x.reg); });
        EXPECT_EQ(rateGroups, c.txPower);
    }
}

TEST(RfDispatchTest, TypeFifteenIsFramedByItsRegisterWordControls) {
    PhyRig rig;
    AdapterContext* a = rig.a;
    a->RfType = 15;
    a->BandMode = 3;
    rig.clear();
    Rf_ProgramRfChannel(a, 6, 1, 15);
    auto w = rig.writes();
    ASSERT_GE(w.size(), 7u);
    EXPECT_EQ(w[0], (RegWrite{0x440, 0}));
    EXPECT_EQ(w[1], (RegWrite{0x464, 2}));
    EXPECT_EQ(w[2], (RegWrite{0x440, 3}));
    EXPECT_EQ(w[w.size() - 2], (RegWrite{0x43C, 1}));
    EXPECT_EQ(w[w.size() - 1], (RegWrite{0x464, 0}));
    EXPECT_TRUE(std::any_of(w.begin(), w.end(), [](const RegWrite& x) { return x.reg == 0x444; }));
}

}  // namespace
