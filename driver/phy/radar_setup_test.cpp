// Radar detection set-up on channel changes: the 802.11h channel flags, the
// detector armed or disarmed with its interrupt enable, and the quiet state
// through normal changes and scans.
#include <gtest/gtest.h>

#include <vector>

#include "driver/phy/phy_test_support.h"
#include "driver/phy/radar_setup.h"

namespace {

using phy_test::PhyRig;
using phy_test::RegWrite;

struct RadarRig : PhyRig {
    RadarRig() {
        a->VX80211HSupport = 1;
        a->BandMode = 2;
        a->InterruptMask = 0x4F;
        a->OperatingMode = 1;
        setRegister(0x150, 0x81);
        setRegister(0x4C, 0x67);
        clear();
    }
};

TEST(RadarSetup, ChannelFlagsByChannelAndSupport) {
    struct Case {
        UCHAR support;
        ULONG band;
        ULONG channel;
        UCHAR spectrum;
        UCHAR radar;
    };
    const Case cases[] = {
        {1, 2, 36, 1, 0}, {1, 2, 44, 1, 0}, {1, 2, 52, 1, 1},  {1, 2, 64, 1, 1},  {1, 2, 100, 1, 1},
        {1, 2, 140, 1, 1}, {1, 2, 149, 0, 0}, {1, 2, 34, 0, 0}, {1, 3, 56, 0, 0}, {0, 2, 56, 0, 0},
        {0, 2, 44, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "support " << int(c.support) << " channel " << c.channel);
        RadarRig r;
        r.a->VX80211HSupport = c.support;
        r.a->BandMode = c.band;
        Rf_SetupRadarDetection(r.a, c.channel);
        EXPECT_EQ(r.a->SpectrumMgmtChannel, c.spectrum);
        EXPECT_EQ(r.a->RadarChannel, c.radar);
    }
}

TEST(RadarSetup, RadarChannelArmsTheDetectorAndOthersDisarmIt) {
    RadarRig r;
    r.a->RadarPending = 1;
    r.a->ActiveRadarDetect = 1;
    Rf_SetupRadarDetection(r.a, 56);
    EXPECT_EQ(r.a->RadarPending, 0);
    EXPECT_EQ(r.writes(), (std::vector<RegWrite>{{0x48, 0x60},
                                                 {0x90, 0x14},
                                                 {0x94, 0x20},
                                                 {0xC8, 0x10},
                                                 {0x4C, 0x87},
                                                 {0x148, 0x30},
                                                 {0x150, 0x81},
                                                 {0x510, 0x10480000}}));
    EXPECT_EQ(r.a->InterruptMask, 0x104Fu);

    r.clear();
    Rf_SetupRadarDetection(r.a, 44);
    EXPECT_EQ(r.writes(), (std::vector<RegWrite>{{0x150, 0x01},
                                                 {0x48, 0x60},
                                                 {0x90, 0},
                                                 {0x94, 0},
                                                 {0xC8, 0},
                                                 {0x4C, 0x80},
                                                 {0x148, 0},
                                                 {0x510, 0x00480000}}));
    EXPECT_EQ(r.a->InterruptMask, 0x4Fu);

    // Certification mode keeps the interrupt mask as it is.
    r.a->WHQLOn = 1;
    r.clear();
    Rf_SetupRadarDetection(r.a, 60);
    EXPECT_TRUE(r.writesOf(0x510).empty());
    EXPECT_EQ(r.a->InterruptMask, 0x4Fu);
}

// A quieted channel: a normal change lifts the quiet state; a scan allows
// transmission away from home and stops it again back home. The register
// access count is the same before and after each write of 0x60.
TEST(RadarSetup, QuietStateThroughChangesAndScans) {
    RadarRig r;
    r.a->HomeChannel = 56;
    r.a->HomeBand = 2;
    r.a->TxQuieted = 1;
    r.a->RadarChannel = 1;
    r.a->Scanning = 1;
    Rf_SetupRadarDetection(r.a, 36);
    EXPECT_EQ(r.writes(), (std::vector<RegWrite>{{0x150, 0x01}, {0x60, 0x20}}));
    r.clear();
    Rf_SetupRadarDetection(r.a, 56);
    EXPECT_EQ(r.writes(), (std::vector<RegWrite>{{0x60, 0}}));
    EXPECT_EQ(r.a->TxQuieted, 1);
    EXPECT_EQ(r.a->RegAccessCount, 0);

    r.a->Scanning = 0;
    r.a->ActiveRadarDetect = 1;
    r.a->TxDisabled = 1;
    r.a->CsaWaitCount = 3;
    r.clear();
    Rf_SetupRadarDetection(r.a, 100);
    EXPECT_EQ(r.writesOf(0x60), std::vector<ULONG>{0x20});
    EXPECT_EQ(r.a->TxQuieted, 0);
    EXPECT_EQ(r.a->TxDisabled, 0);
    EXPECT_EQ(r.a->CsaWaitCount, 0);
    EXPECT_EQ(r.a->RegAccessCount, 0);
}

TEST(RadarSetup, SoftAccessPointQuietsThroughTxDisabled) {
    RadarRig r;
    r.a->OperatingMode = 4;
    r.a->HomeChannel = 52;
    r.a->HomeBand = 2;
    r.a->TxQuieted = 1;
    r.a->TxDisabled = 1;
    r.a->Scanning = 1;
    Rf_SetupRadarDetection(r.a, 149);
    EXPECT_EQ(r.a->TxDisabled, 0);
    Rf_SetupRadarDetection(r.a, 52);
    EXPECT_EQ(r.a->TxDisabled, 1);
    EXPECT_TRUE(r.writesOf(0x60).empty());
    r.a->Scanning = 0;
    r.clear();
    Rf_SetupRadarDetection(r.a, 52);
    EXPECT_EQ(r.a->TxDisabled, 0);
    EXPECT_EQ(r.a->TxQuieted, 0);
    // The soft access point runs its own detector on a radar channel.
    EXPECT_EQ(r.writesOf(0x150), std::vector<ULONG>{0x81});
}

}  // namespace
