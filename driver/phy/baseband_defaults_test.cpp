// Tests of the baseband defaults (order, count, the conditional register
// 0x274) and of the region tweaks by region code and RF type.
#include "driver/phy/baseband_defaults.h"

#include <gtest/gtest.h>

#include <vector>

#include "driver/phy/phy_test_support.h"

namespace {

using phy_test::PhyRig;
using phy_test::RegWrite;

// Runs both entry points on a PhyRig and compares the register writes and RF serial words it
// recorded with the expected ones. Each test first prepares image words or registers, then calls
// clear() so that only the function under test shows up in the record.
class BasebandDefaultsTest : public ::testing::Test {
protected:
    PhyRig rig;
    // Members are initialised in declaration order, so rig has to stay above this pointer taken
    // from it.
    AdapterContext* a = rig.a;
};

TEST_F(BasebandDefaultsTest, DefaultsInOrderWithoutRegister274) {
    rig.clear();
    Rf_InitBasebandDefaults(a);
    auto w = rig.writes();
    // Asserted rather than expected, because the checks below index up to w[137].
    ASSERT_EQ(w.size(), 138u);
    EXPECT_EQ(w[0], (RegWrite{0x000, 0x14}));
    EXPECT_EQ(w[1], (RegWrite{0x3EC, 0x7F}));
    EXPECT_EQ(w[2], (RegWrite{0x004, 0x06}));
    EXPECT_EQ(w[5], (RegWrite{0x020, 0x80}));
    EXPECT_EQ(w[41], (RegWrite{0x0B0, 0x33}));
    EXPECT_EQ(w[42], (RegWrite{0x0B8, 0xFF}));
    EXPECT_EQ(w[46], (RegWrite{0x100, 0xD0}));
    EXPECT_EQ(w[101], (RegWrite{0x1DC, 0x1E}));
    EXPECT_EQ(w[102], (RegWrite{0x1F4, 0x90}));
    EXPECT_EQ(w[122], (RegWrite{0x25C, 0x18}));
    EXPECT_EQ(w[123], (RegWrite{0x27C, 0x70}));
    EXPECT_EQ(w[135], (RegWrite{0x2AC, 0xBA}));
    EXPECT_EQ(w[136], (RegWrite{0x330, 0x7D}));
    EXPECT_EQ(w[137], (RegWrite{0x32C, 0x30}));
    for (const RegWrite& x : w) EXPECT_NE(x.reg, 0x274u);
    // Within each row the registers rise in steps of 4.
    for (std::size_t i = 2; i + 1 < 102; ++i) {
        // The three excluded registers start new rows, where the address jumps, as from 0x00C to
        // 0x020. The loop starts at 2 to pass over 0x000 and 0x3EC, and its last pair ends at
        // w[101], 0x1DC.
        if (w[i + 1].reg != 0x020 && w[i + 1].reg != 0x0B8 && w[i + 1].reg != 0x100) {
            EXPECT_EQ(w[i + 1].reg, w[i].reg + 4) << i;
        }
    }
}

TEST_F(BasebandDefaultsTest, Register274FromTheImageWhenConfigBit13IsSet) {
    rig.setImageWord(0x904, 1u << 13);
    rig.setImageWord(0x94A, 0x44332211);  // bytes 0x94A-0x94D
    rig.clear();
    Rf_InitBasebandDefaults(a);
    auto w = rig.writes();
    // The 138 table writes plus the one to 0x274, which takes index 102 and moves the second table
    // up by one.
    ASSERT_EQ(w.size(), 139u);
    EXPECT_EQ(w[101].reg, 0x1DCu);
    EXPECT_EQ(w[102], (RegWrite{0x274, 0x443322}));
    EXPECT_EQ(w[103].reg, 0x1F4u);
    EXPECT_EQ(rig.writes().back(), (RegWrite{0x32C, 0x30}));
}

TEST_F(BasebandDefaultsTest, RegionTweakByCodeAndRfType) {
    struct Case {
        const char* name;
        ULONG code;
        ULONG rfType;
        UCHAR mirrorAp;
        std::vector<ULONG> reg10;  // written values (register read as 0x81 or 0xC1)
        std::vector<ULONG> reg0BC;
        std::vector<ULONG> rfWords;
    };
    // An empty list means the register must not be written at all, not that its value stays equal.
    const Case cases[] = {
        {"0x40 type 12", 0x40, 12, 0, {0xC1}, {0x18}, {}},
        {"0x41 type 4", 0x41, 4, 0, {0xC1}, {0x18}, {}},
        {"0x49 type 13", 0x49, 13, 0, {0xC1}, {0x18}, {0x28252D}},
        {"0x40 type 7: bit only", 0x40, 7, 0, {0xC1}, {}, {}},
        {"0xCF mirror AP", 0xCF, 12, 1, {}, {0x15}, {}},
        {"0x74 without mirror AP", 0x74, 12, 0, {}, {}, {}},
        {"0 clears bit 6", 0, 12, 0, {0x81}, {}, {}},
        {"0 type 13 also the RF word", 0, 13, 0, {0x81}, {}, {0x28252D}},
        {"other code as 0", 0x10, 5, 1, {0x81}, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Bit 6 starts clear in one pass and set in the other; the expected value is the same for
        // both, so the result may not depend on what an earlier tuning left.
        for (ULONG initial : {0x81u, 0xC1u}) {
            a->RfType = c.rfType;
            // The rig is shared by all cases, so type and mirror AP state are set anew on each
            // pass.
            a->MirrorApStarted = c.mirrorAp;
            rig.setRegister(0x10, initial);
            // Without this, the second pass of a type 13 case would find 0x28252D recorded twice.
            rig.clear();
            Rf_ApplyRegionTweak(a, c.code);
            EXPECT_EQ(rig.writesOf(0x10), c.reg10);
            EXPECT_EQ(rig.writesOf(0xBC), c.reg0BC);
            EXPECT_EQ(rig.serialWords(), c.rfWords);
        }
    }
}

}  // namespace
