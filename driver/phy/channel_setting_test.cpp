// Tests of channel setting: the allowed-list fallbacks, the band register,
// channel 14's 802.11b-only switch, the region tweaks, the passive-scan
// flag, centre frequencies and the calibration cache, the empty list, the
// hardware radio switch, the per-channel TX power and the access counter.
#include "driver/phy/channel_setting.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "driver/phy/channel_lists.h"
#include "driver/phy/phy_test_support.h"

namespace {

using phy_test::PhyRig;

// The tests drive the public channel functions against a simulated device and check both the
// adapter fields and the register writes the rig records. A typical test sets region and flags,
// rebuilds the allowed lists, clears the record, tunes, then compares. The lists must be rebuilt
// after a region change, because tuning reads the lists and not the regulatory table. The last
// tests leave tuning aside for TX power and the access counter, then return to it with a second
// thread to show that it waits for the lock.
constexpr ULONG kBand5 = 2;
constexpr ULONG kBand24 = 3;

class ChannelSettingTest : public ::testing::Test {
protected:
    // Must stay declared before the pointer below, which is initialised from it; members are
    // initialised in declaration order.
    PhyRig rig;
    AdapterContext* a = rig.a;

    // The record is cleared last, so that whatever the set-up causes is not counted as a test's
    // own writes.
    void SetUp() override {
        a->RfType = 12;
        a->BandCapability = 4;
        a->RegionCode = 0x10;
        a->BandMode = kBand24;
        Rf_BuildRegionChannelLists(a);
        rig.clear();
    }
    // Rebuilds for the BandCapability in force at the time, so a test that changes the capability
    // has to build the lists again.
    void useRegion(USHORT region) {
        a->RegionCode = region;
        Rf_BuildRegionChannelLists(a);
    }
    bool tune(ULONG channel, ULONG band) {
        // Set before the call because it decides which list the channel is checked against. The
        // final argument 1 asks for a channel change without the full initialisation.
        a->BandMode = band;
        return Rf_SetChannel(a, channel, static_cast<UCHAR>(a->RfType), 1);
    }
    // A write of register 0x440 serves as the sign that the RF programming ran; the fixture's RF
    // type is 12.
    bool rfProgrammed() { return !rig.writesOf(0x440).empty(); }
};

TEST_F(ChannelSettingTest, ChannelsOutsideTheListFallBack) {
    struct Case {
        const char* name;
        ULONG band;
        USHORT region;
        UCHAR openAAllow;
        ULONG requested;
        UCHAR expected;
    };
    // Each refused request shows which end of the list is used. The 0x32 row proves that the
    // fallback is the list's first entry, 10, and not channel 1; the two 0x21 rows differ only in
    // the open-A flag and move from 165 to 52.
    const Case cases[] = {
        {"2.4 GHz allowed", kBand24, 0x10, 0, 6, 6},
        {"2.4 GHz outside: first", kBand24, 0x10, 0, 13, 1},
        {"2.4 GHz region 10-13: first", kBand24, 0x32, 0, 1, 10},
        {"5 GHz allowed", kBand5, 0x10, 0, 149, 149},
        {"5 GHz outside: first", kBand5, 0x10, 0, 100, 36},
        {"5 GHz region 0x21: last", kBand5, 0x21, 0, 36, 165},
        {"5 GHz region 0x48: last", kBand5, 0x48, 0, 36, 161},
        {"5 GHz region 0x6F: last", kBand5, 0x6F, 0, 36, 165},
        {"5 GHz region 0x21 with open-A: first", kBand5, 0x21, 1, 36, 52},
        {"band other than 3 counts as 5 GHz", 7, 0x10, 0, 6, 36},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        useRegion(c.region);
        // Written for every row, so that a 1 from one row cannot carry over into the next.
        a->VXIBSSOpenAAllowChannel = c.openAAllow;
        EXPECT_TRUE(tune(c.requested, c.band));
        EXPECT_EQ(a->CurrentChannel, c.expected);
    }
}

TEST_F(ChannelSettingTest, BandRegisterAndChannelFourteen) {
    // This region's lists allow both 14 and 36, so neither request is replaced by a fallback.
    useRegion(0x00);
    EXPECT_TRUE(tune(14, kBand24));
    EXPECT_EQ(rig.writesOf(0x638), (std::vector<ULONG>{0x30000}));
    EXPECT_EQ(a->BOnlyMode, 1);
    EXPECT_TRUE(rfProgrammed());
    rig.clear();
    // Tuning away from 14 shows that the 802.11b-only flag is cleared again and not merely set
    // once.
    EXPECT_TRUE(tune(36, kBand5));
    EXPECT_EQ(rig.writesOf(0x638), (std::vector<ULONG>{0x01090109}));
    EXPECT_EQ(a->BOnlyMode, 0);
    // The band register comes before the RF programming.
    auto w = rig.writes();
    // Both iterators point into the same recorded sequence, so comparing them compares the order
    // of the writes.
    auto band = std::find_if(w.begin(), w.end(), [](auto& x) { return x.reg == 0x638; });
    auto rf = std::find_if(w.begin(), w.end(), [](auto& x) { return x.reg == 0x440; });
    EXPECT_LT(band, rf);
}

TEST_F(ChannelSettingTest, RegionTweakByRegionChannelAndBand) {
    struct Case {
        const char* name;
        USHORT region;
        UCHAR mirrorAp;
        ULONG band;
        ULONG channel;
        // Expected writes of register 0x10 (bit 6) and 0xBC after tuning.
        std::vector<ULONG> reg10;
        std::vector<ULONG> reg0BC;
    };
    // The vectors check the number of writes as well as their values: {0x00} means one write of
    // register 0x10 with bit 6 clear, while {} means no write at all. That separates a tweak of 0
    // from no tweak.
    const Case cases[] = {
        {"0x40 channel 14: region tweak", 0x40, 0, kBand24, 14, {0x40}, {0x18}},
        {"0x40 channel 1: tweak 0 clears bit 6", 0x40, 0, kBand24, 1, {0x00}, {}},
        {"0x49 on 5 GHz: tweak 0", 0x49, 0, kBand5, 36, {0x00}, {}},
        {"0xCF mirror AP on 2.4 GHz", 0xCF, 1, kBand24, 1, {}, {0x15}},
        {"0x74 without mirror AP: none", 0x74, 0, kBand24, 1, {}, {}},
        {"0x9F mirror AP on 5 GHz: none", 0x9F, 1, kBand5, 36, {}, {}},
        {"other regions: none", 0x10, 1, kBand24, 1, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        useRegion(c.region);
        a->MirrorApStarted = c.mirrorAp;
        a->PowerCalRegValid = 0;  // keep the power-calibration copy out of 0xBC
        // Cleared after the region's lists are rebuilt, so only the tuning call is recorded.
        rig.clear();
        EXPECT_TRUE(tune(c.channel, c.band));
        std::vector<ULONG> reg10;
        // Masked to bit 6, as the other bits of the register are not the subject here.
        for (ULONG v : rig.writesOf(0x10)) reg10.push_back(v & 0x40);
        EXPECT_EQ(reg10, c.reg10);
        // A type-12 channel change and the calibration copy (off) write
        // neither register: what is seen is the tweak's.
        EXPECT_EQ(rig.writesOf(0xBC), c.reg0BC);
    }
}

TEST_F(ChannelSettingTest, PassiveScanChannelByBandGroup) {
    struct Case {
        ULONG band;
        UCHAR passiveGroups;
        ULONG channel;
        UCHAR expected;
    };
    // Channels 8 and 184 share group bit 0x01. Channel 149 belongs to 0x20, which mask 0x1F lacks,
    // and 50 belongs to no group, so even 0x3F leaves it active. On 2.4 GHz the mask is not
    // consulted.
    const Case cases[] = {
        {kBand5, 0x01, 8, 1},    {kBand5, 0x01, 184, 1},  {kBand5, 0x01, 36, 0},   {kBand5, 0x02, 36, 1},
        {kBand5, 0x02, 34, 0},   {kBand5, 0x04, 46, 1},   {kBand5, 0x08, 60, 1},   {kBand5, 0x10, 100, 1},
        {kBand5, 0x10, 140, 1},  {kBand5, 0x20, 165, 1},  {kBand5, 0x1F, 149, 0},  {kBand5, 0x3F, 50, 0},
        {kBand5, 0x00, 36, 0},   {kBand24, 0x3F, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.channel << " groups " << int(c.passiveGroups));
        a->BandMode = c.band;
        a->PassiveBandGroups = c.passiveGroups;
        // Preset to 1, so that an expected 0 proves the function cleared the flag.
        a->PassiveScanChannel = 1;
        Rf_SetChannelGroupFlag(a, c.channel);
        EXPECT_EQ(a->PassiveScanChannel, c.expected);
    }
    // Rf_SetChannel recomputes the flag for the channel it settles on.
    useRegion(0x00);
    // 0x08 covers channels 52 to 64, so 52 sets the flag and the move to 36, in group 0x02, has to
    // clear it.
    a->PassiveBandGroups = 0x08;
    EXPECT_TRUE(tune(52, kBand5));
    EXPECT_EQ(a->PassiveScanChannel, 1);
    EXPECT_TRUE(tune(36, kBand5));
    EXPECT_EQ(a->PassiveScanChannel, 0);
}

TEST_F(ChannelSettingTest, CentreFrequenciesAndTheCalibrationCache) {
    const std::tuple<ULONG, ULONG, ULONG> frequencies[] = {
        {kBand5, 36, 5180}, {kBand5, 184, 4920}, {kBand5, 8, 5040},   {kBand5, 165, 5825},
        {kBand24, 1, 2412}, {kBand24, 13, 2472}, {kBand24, 14, 2484},
    };
    for (auto [band, channel, mhz] : frequencies) EXPECT_EQ(Rf_ChannelFrequency(band, channel), mhz) << channel;

    useRegion(0x00);
    // A value wider than a byte, so that storing more than the low byte would show up.
    rig.setRegister(0xF4, 0x1234);
    EXPECT_TRUE(tune(184, kBand5));
    EXPECT_TRUE(tune(1, kBand24));
    rig.setRegister(0xF4, 0x56);
    EXPECT_TRUE(tune(184, kBand5));  // the same frequency again: the newer value
    // Three tunings but two frequencies: the return to 184 overwrites slot 0 with 0x56 and leaves
    // slot 1 at 0x34.
    ASSERT_EQ(a->ChannelCalCacheCount, 2);
    EXPECT_EQ(a->ChannelCalCacheFrequency[0], 4920u);
    EXPECT_EQ(a->ChannelCalCacheValue[0], 0x56u);
    EXPECT_EQ(a->ChannelCalCacheFrequency[1], 2412u);
    EXPECT_EQ(a->ChannelCalCacheValue[1], 0x34u);  // the low byte only
}

TEST_F(ChannelSettingTest, CalibrationCacheStopsAtItsFiftyFiveEntries) {
    // Fills the slots in order with frequencies 5000 to 5054, each value equal to its index, so
    // 5054 sits in slot 54.
    for (ULONG i = 0; i < 55; ++i) EXPECT_TRUE(Rf_CacheChannelCalibration(a, 5000 + i, static_cast<UCHAR>(i)));
    ASSERT_EQ(a->ChannelCalCacheCount, 55);
    // The call reports true although nothing is stored, so the count and the scan below are what
    // show the entry was left out.
    EXPECT_TRUE(Rf_CacheChannelCalibration(a, 6000, 1));
    EXPECT_EQ(a->ChannelCalCacheCount, 55);
    for (ULONG i = 0; i < 55; ++i) EXPECT_NE(a->ChannelCalCacheFrequency[i], 6000u);
    // Known frequencies are still updated.
    EXPECT_TRUE(Rf_CacheChannelCalibration(a, 5054, 200));
    EXPECT_EQ(a->ChannelCalCacheValue[54], 200u);
}

TEST_F(ChannelSettingTest, EmptyListKeepsTheChannelAndReportsFailure) {
    useRegion(0x50);  // 2.4 GHz only
    // A known starting channel, so that any change made by the failing calls is visible.
    a->CurrentChannel = 6;
    rig.clear();
    EXPECT_FALSE(tune(36, kBand5));
    EXPECT_EQ(a->CurrentChannel, 6);
    // No command at all means the empty list was detected before the device was touched.
    EXPECT_TRUE(rig.device->commands().empty());
    // The opposite case: with this capability the 2.4-GHz list is the empty one.
    a->BandCapability = 2;
    Rf_BuildRegionChannelLists(a);
    EXPECT_FALSE(tune(6, kBand24));
    EXPECT_EQ(a->CurrentChannel, 6);
    EXPECT_TRUE(rig.device->commands().empty());
}

TEST_F(ChannelSettingTest, HardwareSwitchOffSkipsOnlyTheRfProgramming) {
    // Region 0x40 with channel 14 makes the tweak write register 0x10, which gives proof below
    // that the steps after the skipped programming still run.
    useRegion(0x40);
    a->RFSwitch = 1;
    a->RadioSwitchOff = 1;
    rig.setRegister(0xF4, 0x77);
    EXPECT_TRUE(tune(14, kBand24));
    EXPECT_FALSE(rfProgrammed());
    EXPECT_TRUE(rig.serialWords().empty());
    EXPECT_TRUE(rig.writesOf(0x3C8).empty());
    EXPECT_EQ(a->CurrentChannel, 14);
    EXPECT_EQ(a->BOnlyMode, 1);
    EXPECT_EQ(rig.writesOf(0x638), (std::vector<ULONG>{0x30000}));
    EXPECT_FALSE(rig.writesOf(0x10).empty());  // the region tweak
    ASSERT_EQ(a->ChannelCalCacheCount, 1);
    EXPECT_EQ(a->ChannelCalCacheFrequency[0], 2484u);
    EXPECT_EQ(a->ChannelCalCacheValue[0], 0x77u);

    // The switch polled but on, or off but not polled: programmed.
    for (auto [rfSwitch, off] : {std::pair{1, 0}, std::pair{0, 1}}) {
        a->RFSwitch = static_cast<UCHAR>(rfSwitch);
        a->RadioSwitchOff = static_cast<UCHAR>(off);
        // Drops the previous pass's writes, which would otherwise satisfy the check on their own.
        rig.clear();
        EXPECT_TRUE(tune(1, kBand24));
        EXPECT_TRUE(rfProgrammed());
    }
}

TEST_F(ChannelSettingTest, RadioSwitchedOffBySoftwareIsStillRetuned) {
    // The Radio flag plays no part in tuning; only RFSwitch together with RadioSwitchOff holds
    // back the RF programming.
    a->Radio = 1;
    EXPECT_TRUE(tune(11, kBand24));
    EXPECT_TRUE(rfProgrammed());
    EXPECT_EQ(a->CurrentChannel, 11);
}

TEST_F(ChannelSettingTest, TxPowerSaturatesAtTheLowestValue) {
    struct Case {
        const char* name;
        ULONG band;
        ULONG channel;
        USHORT txPower24;
        UCHAR cal5;  // calibration of slot 3 (channel 36)
        USHORT backoff;
        LONG limitPower;  // first power value of channel 36 (x 8 / 4)
        ULONG expected;
    };
    // In the 5-GHz rows the limit is 4 * 8 / 4 = 8 and the back-off 8, so 16 is taken off: 50
    // leaves 34, 16 leaves exactly 0, and 10 stays at 0 instead of wrapping round in the unsigned
    // byte.
    const Case cases[] = {
        {"2.4 GHz minus back-off", kBand24, 1, 40, 0, 8, 0, 32},
        {"2.4 GHz back-off above the value floors at 0", kBand24, 1, 5, 0, 8, 0, 0},
        {"5 GHz minus back-off and limit", kBand5, 36, 0, 50, 8, 4, 34},
        {"5 GHz exactly used up", kBand5, 36, 0, 16, 8, 4, 0},
        {"5 GHz below back-off and limit", kBand5, 36, 0, 10, 8, 4, 0},
        {"5 GHz uncalibrated channel: lowest power", kBand5, 37, 0, 50, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        a->RfType = 12;
        a->BandMode = c.band;
        a->TxPower24[0] = c.txPower24;
        // Slot 3 holds the channel here and its power in the line below, so the two indexes must
        // match. The row for channel 37 finds no slot of its own and must not borrow the 50 stored
        // for 36.
        a->CalPointList[3] = 36;
        a->CalPointPower[0][3] = c.cal5;
        a->TxPowerBackoff = c.backoff;
        a->PHY_A_1dBm_Value = 4;
        a->PowerLimits5Active = 1;
        // The list is written directly, bypassing the region build, so the limit comes from this
        // row alone.
        a->ChannelList5[0] = {36, {c.limitPower, 0, 0}};
        a->ChannelCount5 = 1;
        // Keeps the per-rate-group power registers out of this test.
        a->TxPowerOverride = 1;
        rig.clear();
        Rf_ApplyChannelTxPower(a, c.channel);
        EXPECT_EQ(rig.writesOf(0x7C), (std::vector<ULONG>{c.expected}));
    }
    // RF types 8 and 9 set their power through power levels.
    a->RfType = 8;
    rig.clear();
    Rf_ApplyChannelTxPower(a, 1);
    EXPECT_TRUE(rig.device->commands().empty());
}

TEST_F(ChannelSettingTest, RegisterAccessCountAtEveryLevel) {
    // Starts at PASSIVE_LEVEL, where the function has to raise the level itself and put it back.
    Rf_IncRegAccessCount(a);
    EXPECT_EQ(a->RegAccessCount, 1);
    EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    // The count goes 1, 2, 1 here; at DISPATCH_LEVEL neither call may lower the caller's level on
    // return.
    Rf_IncRegAccessCount(a);
    Rf_DecRegAccessCount(a);
    EXPECT_EQ(KeGetCurrentIrql(), DISPATCH_LEVEL);
    KeLowerIrql(old);
    Rf_DecRegAccessCount(a);
    EXPECT_EQ(a->RegAccessCount, 0);
    EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);
}

TEST_F(ChannelSettingTest, TuningWaitsForTheRadioControlLock) {
    struct Tuner {
        AdapterContext* a;
        volatile LONG done = 0;
        bool result = false;
    } tuner{a};
    // Taken before the thread exists, so the thread cannot tune first.
    Rf_AcquireRadioControl(a);
    HANDLE thread = nullptr;
    ASSERT_EQ(PsCreateSystemThread(&thread, THREAD_ALL_ACCESS, nullptr, nullptr, nullptr,
                                   [](void* c) {
                                       auto* t = static_cast<Tuner*>(c);
                                       // The result is stored before done is set, so the test
                                       // reads it only once done is 1.
                                       t->result = Rf_SetChannel(t->a, 6, 12, 1);
                                       InterlockedExchange(&t->done, 1);
                                       PsTerminateSystemThread(STATUS_SUCCESS);
                                   },
                                   &tuner),
              STATUS_SUCCESS);
    LARGE_INTEGER pause;
    // A negative value is a relative time in units of 100 ns.
    pause.QuadPart = -1'000'000;  // 100 ms
    KeDelayExecutionThread(KernelMode, FALSE, &pause);
    EXPECT_EQ(tuner.done, 0);
    // Shows that the thread waits at the lock before its first device access, not part-way through
    // tuning.
    EXPECT_TRUE(rig.device->commands().empty());
    Rf_ReleaseRadioControl(a);
    // Bounds the wait to about 100 pauses of 100 ms, so a tuner that stays blocked fails the test
    // instead of hanging it.
    for (int i = 0; i < 100 && tuner.done == 0; ++i) KeDelayExecutionThread(KernelMode, FALSE, &pause);
    ASSERT_EQ(tuner.done, 1) << "the tuning thread never finished";
    KeDelayExecutionThread(KernelMode, FALSE, &pause);  // lets the thread end
    EXPECT_TRUE(tuner.result);
    EXPECT_EQ(a->CurrentChannel, 6);
    // The lock is free again.
    EXPECT_TRUE(tune(1, kBand24));
}

}  // namespace
