// Receiver-gain check and baseband tuning: the register writes that the
// device receives for each signal, state and RF type.
#include <gtest/gtest.h>

#include <vector>

#include "driver/phy/phy_test_support.h"
#include "driver/phy/rx_tuning.h"

namespace {

using phy_test::PhyRig;
using phy_test::RegWrite;

// Defaults that let both the receiver-gain check and the tuning run, so a test changes just the
// fields it is about. The gain states start at 2, which is neither of the settled values 0 and 1,
// and TrafficMixState 4 keeps the traffic mix of type 13 quiet until a test sets another state.
struct TuningRig : PhyRig {
    explicit TuningRig(ULONG rfType, ULONG bandMode = 3) {
        a->RfType = rfType;
        a->BandMode = bandMode;
        a->MediaConnected = 1;
        a->RxGainEnable = 3;
        a->RxGainPeriod = 30;
        a->RxGainThreshold = 58;
        a->MinSignalSamples = 2;
        a->RxGainState = 2;
        a->RxGainState89 = 2;
        a->TrafficMixState = 4;
        a->TxRateCap = 11;
        a->ChannelTweakEnable = 1;
        a->CurrentChannel = 1;
    }
    // One receiver-gain check that is due, with `avg` and `samples`.
    std::vector<RegWrite> check(UCHAR avg, ULONG samples = 10) {
        a->AvgSignal = avg;
        a->SignalSamples = samples;
        // Ticks equal to the period make the check due on this very call. A check that runs must
        // restart both the tick count and the sample count, which is why the two expectations sit
        // in the helper.
        a->RxGainTicks = a->RxGainPeriod;
        clear();
        Rf_CheckRxGain(a);
        EXPECT_EQ(a->RxGainTicks, 0);
        EXPECT_EQ(a->SignalSamples, 0u);
        return writes();
    }
    // Clears the recorded writes but not the adapter's state, so a second call with the same
    // signal shows whether a level already set is written again.
    std::vector<RegWrite> tune(UCHAR avg) {
        a->AvgSignal = avg;
        clear();
        Rf_TuneBasebandBySignal(a);
        return writes();
    }
};

// The vectors are compared in order, so these lists pin the sequence of the register writes as
// well as their values.
const std::vector<RegWrite> kLowGain89 = {{0x44, 0x69}, {0x6C, 0x1F}, {0x8C, 0x6B},
                                          {0xB8, 0x12}, {0x1C4, 0x23}, {0x1FC, 0x01}};
const std::vector<RegWrite> kNormalGain89 = {{0x44, 0x28}, {0x6C, 0x15}, {0x8C, 0x43},
                                             {0xB8, 0x92}, {0x1C4, 0x27}, {0x1FC, 0x03}};

TEST(RxGainCheck, RunsOnlyWhenDueAndConnectedOnItsTypes) {
    struct Case {
        const char* what;
        ULONG rfType;
        UCHAR period;
        UCHAR enable;
        UCHAR testTx;
        UCHAR connected;
    } cases[] = {
        {"period 0 turns it off", 5, 0, 3, 0, 1},
        {"enable bit 0 clear", 5, 30, 2, 0, 1},
        {"transmit test running", 5, 30, 3, 1, 1},
        {"not connected", 5, 30, 3, 0, 0},
        {"RF type without the check", 4, 30, 3, 0, 1},
    };
    // Each row breaks a single condition and leaves the others fulfilled, so an empty write list
    // can be put down to that condition.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TuningRig r(c.rfType);
        r.a->RxGainPeriod = c.period;
        r.a->RxGainEnable = c.enable;
        r.a->TestTxActive = c.testTx;
        r.a->MediaConnected = c.connected;
        // 40 is past the period of 30, so being too early cannot be what holds the check back. The
        // tick still advances to 41 and the samples are kept for a later check.
        r.a->RxGainTicks = 40;
        r.a->AvgSignal = 90;
        r.a->SignalSamples = 10;
        r.clear();
        Rf_CheckRxGain(r.a);
        EXPECT_TRUE(r.writes().empty());
        EXPECT_EQ(r.a->RxGainTicks, 41);
        EXPECT_EQ(r.a->SignalSamples, 10u);
    }
}

TEST(RxGainCheck, WaitsOutThePeriodAndTicksDoNotWrap) {
    TuningRig r(5);
    r.a->AvgSignal = 90;
    r.a->SignalSamples = 10;
    // The count is compared before it is advanced: 30 calls bring it from 0 to 30 without a write,
    // and the 31st finds it equal to the period and runs.
    for (int i = 0; i < 30; ++i) Rf_CheckRxGain(r.a);
    EXPECT_TRUE(r.writes().empty());
    EXPECT_EQ(r.a->RxGainTicks, 30);
    Rf_CheckRxGain(r.a);
    EXPECT_EQ(r.writes(), (std::vector<RegWrite>{{0x32C, 8}}));

    r.a->MediaConnected = 0;
    // While not connected nothing resets the count, so it has to stop at 255. A wrap to 0 would
    // delay the next check by a whole period.
    r.a->RxGainTicks = 0xFF;
    Rf_CheckRxGain(r.a);
    EXPECT_EQ(r.a->RxGainTicks, 0xFF);
}

TEST(RxGainCheck, Types56FollowTheThresholdOfTheBand) {
    {
        TuningRig r(5);
        // From the undetermined state after a channel change a setting is
        // written whatever the signal.
        EXPECT_EQ(r.check(72), (std::vector<RegWrite>{{0x32C, 8}}));
        // The rig set 58; the check itself replaces it with 72 for band mode 3. A signal equal to
        // the threshold already selects 8, and 71 is the first value that selects 4.
        EXPECT_EQ(r.a->RxGainThreshold, 72);
        EXPECT_EQ(r.a->RxGainState, 1);
        EXPECT_TRUE(r.check(80).empty());
        EXPECT_EQ(r.check(71), (std::vector<RegWrite>{{0x32C, 4}}));
        EXPECT_EQ(r.a->RxGainState, 0);
        EXPECT_TRUE(r.check(50).empty());

        // A quiet period (fewer than 2 samples) returns to normal gain and
        // restarts the average.
        r.check(75);
        r.a->AvgSignalSum = 1234;
        EXPECT_EQ(r.check(75, 1), (std::vector<RegWrite>{{0x32C, 4}}));
        EXPECT_EQ(r.a->AvgSignalSum, 0u);
    }
    {
        TuningRig u(6);
        EXPECT_EQ(u.check(40), (std::vector<RegWrite>{{0x32C, 4}}));
        EXPECT_EQ(u.a->RxGainThreshold, 72);
    }
    // Band mode 2 has its own threshold of 58 and writes 12 instead of 8 for a strong signal; the
    // value for a weak one stays 4.
    TuningRig five(6, 2);
    EXPECT_EQ(five.check(58), (std::vector<RegWrite>{{0x32C, 12}}));
    EXPECT_EQ(five.a->RxGainThreshold, 58);
    EXPECT_EQ(five.check(57), (std::vector<RegWrite>{{0x32C, 4}}));
}

TEST(RxGainCheck, Types89KeepTheirSettingBetween63And67) {
    {
        TuningRig r(9);
        EXPECT_TRUE(r.check(65).empty());  // undetermined, inside the gap
        EXPECT_EQ(r.check(68), kLowGain89);
        EXPECT_EQ(r.a->RxGainState89, 1);
        // Both ends of the gap belong to it: from low gain 63 and 67 change nothing, and it takes
        // 62 to return to normal gain. From normal gain 67 is likewise not enough.
        EXPECT_TRUE(r.check(63).empty());
        EXPECT_TRUE(r.check(67).empty());
        EXPECT_EQ(r.check(62), kNormalGain89);
        EXPECT_EQ(r.a->RxGainState89, 0);
        EXPECT_TRUE(r.check(67).empty());
        EXPECT_EQ(r.a->RxGainState, 2);  // the types 5/6 state is not touched
    }
    TuningRig e(8);
    e.a->RxGainState89 = 1;
    e.a->AvgSignalSum = 99;
    // A signal of 66 lies inside the gap and would keep state 1, so it is the missing samples that
    // force normal gain here.
    EXPECT_EQ(e.check(66, 0), kNormalGain89);
    EXPECT_EQ(e.a->AvgSignalSum, 0u);
}

TEST(BasebandTuning, SignalLevelsWriteTheirValuesOncePerChange) {
    struct Case {
        ULONG rfType;
        UCHAR avg;
        UCHAR channel;
        UCHAR mode;
        std::vector<RegWrite> expected;
    } cases[] = {
        {4, 20, 1, 1, {{0x50, 16}, {0x1E8, 254}, {0x258, 14}}},
        {4, 21, 1, 1, {{0x50, 16}, {0x1E8, 240}, {0x258, 22}}},
        {4, 25, 1, 3, {{0x1E8, 240}, {0x258, 22}}},  // test beacon mode: no 0x50
        {7, 26, 1, 1, {{0x50, 18}, {0x1E8, 240}, {0x258, 26}}},
        {12, 31, 6, 1, {{0x50, 16}, {0x1E8, 240}, {0x258, 26}}},
        {12, 32, 6, 1, {{0x50, 20}, {0x1E8, 240}, {0x258, 26}}},
        {5, 10, 1, 1, {{0x258, 14}}},
        {6, 40, 1, 1, {{0x258, 26}}},
        {10, 40, 1, 1, {{0x50, 20}, {0x258, 26}}},
        {13, 20, 1, 1, {{0x258, 14}}},
        {13, 21, 1, 3, {{0x258, 26}}},
    };
    // The rows sit on the edges of the levels: 20 against 21 changes 0x1E8 and 0x258 on type 4,
    // and 31 against 32 changes 0x50 from 16 to 20 on type 12.
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "type " << c.rfType << " signal " << int(c.avg));
        TuningRig r(c.rfType);
        r.a->CurrentChannel = c.channel;
        r.a->OperatingMode = c.mode;
        // Keeps the channel adjustment of register 0x22C from adding writes to the expected lists.
        r.a->ChannelTweakEnable = 0;
        EXPECT_EQ(r.tune(c.avg), c.expected);
        EXPECT_TRUE(r.tune(c.avg).empty());
    }
}

TEST(BasebandTuning, LevelsSkippedWhenOffOrNotConnected) {
    for (int which = 0; which < 3; ++which) {
        TuningRig r(4);
        if (which == 0) r.a->TestTxActive = 1;
        if (which == 1) r.a->BasebandTuneOff = 1;
        if (which == 2) r.a->MediaConnected = 0;
        EXPECT_TRUE(r.tune(23).empty()) << which;
        // The level must not be recorded when its writes were skipped, or a later call would see
        // no change and never bring the device up to date.
        EXPECT_EQ(r.a->SignalLevel, 0);
    }
}

TEST(BasebandTuning, TrafficMixOfType13) {
    {
        TuningRig off(13);
        off.a->ChannelTweakEnable = 0;
        // Matches the level of signal 10, so no level write mixes in. With the mix held at state
        // 4, even 900000 received bytes leave the rate cap alone, yet the byte counters are still
        // emptied.
        off.a->SignalLevel = 1;
        off.a->TrafficRxBytes = 900000;
        off.a->TrafficTxBytes = 1000;
        EXPECT_TRUE(off.tune(10).empty());
        EXPECT_EQ(off.a->TxRateCap, 11);
        EXPECT_EQ(off.a->TrafficRxBytes, 0u);
        EXPECT_EQ(off.a->TrafficTxBytes, 0u);
    }

    // The steps run in order on one rig and the state carries over, so a row's expected writes
    // depend on the row before it. Inserting or moving a row changes what the next ones must
    // expect.
    struct Step {
        ULONGLONG rx;
        ULONGLONG tx;
        UCHAR avg;
        UCHAR mode;
        UCHAR state;
        std::vector<RegWrite> expected;
        UCHAR cap;
    } steps[] = {
        {60000, 1000, 10, 1, 1, {{0x15C, 10}, {0x164, 4}}, 8},  // receive-heavy
        {60000, 1000, 36, 1, 1, {}, 8},                          // stays: nothing written
        {60000, 1000, 37, 1, 2, {{0x15C, 16}, {0x164, 12}}, 9},  // strong signal: balanced
        {1000, 49000, 10, 1, 2, {}, 9},                          // 50000 bytes is not more than 50000
        {1000, 49001, 10, 1, 3, {{0x15C, 42}, {0x164, 36}}, 11}, // send-heavy
        {100, 100, 10, 1, 2, {{0x15C, 16}, {0x164, 12}}, 9},     // little traffic
        {0, 900000, 10, 3, 3, {{0x15C, 42}, {0x164, 36}}, 11},   // test beacon mode
    };
    TuningRig r(13);
    r.a->ChannelTweakEnable = 0;
    // Replaces the rig's 4 so that the mix is evaluated, and differs from the 1 of the first row
    // so that this row counts as a change.
    r.a->TrafficMixState = 0;
    r.a->SignalLevel = 1;
    r.a->MediaConnected = 0;  // no signal-level writes
    int i = 0;
    for (const Step& s : steps) {
        SCOPED_TRACE(i++);
        r.a->TrafficRxBytes = s.rx;
        r.a->TrafficTxBytes = s.tx;
        r.a->OperatingMode = s.mode;
        EXPECT_EQ(r.tune(s.avg), s.expected);
        EXPECT_EQ(r.a->TrafficMixState, s.state);
        EXPECT_EQ(r.a->TxRateCap, s.cap);
        EXPECT_EQ(r.a->TrafficRxBytes + r.a->TrafficTxBytes, 0u);
    }
}

TEST(BasebandTuning, Channel67AdjustmentOfType13) {
    TuningRig r(13);
    // Signals 21, 22 and 30 belong to level 2 on type 13, so presetting it leaves 0x22C as the one
    // register that can show up.
    r.a->SignalLevel = 2;
    r.a->ScanFillCount = 1;
    r.a->CurrentChannel = 6;
    // The edge lies between 21 and 22: from 22 up the register gets 186, at 21 it gets 180, and
    // repeating either side writes nothing.
    EXPECT_EQ(r.tune(22), (std::vector<RegWrite>{{0x22C, 186}}));
    EXPECT_TRUE(r.tune(30).empty());
    EXPECT_EQ(r.tune(21), (std::vector<RegWrite>{{0x22C, 180}}));
    EXPECT_EQ(r.a->ChannelTweakState, 2);
    EXPECT_TRUE(r.tune(21).empty());
    // An empty scan list leaves channel 7 alone.
    r.a->CurrentChannel = 7;
    r.a->ScanFillCount = 0;
    EXPECT_TRUE(r.tune(21).empty());
    // Leaving channels 6 and 7 puts 180 back once.
    r.a->CurrentChannel = 11;
    // Set by hand so that there is an adjustment to take back; the state then falls to 0, which
    // makes the next call silent.
    r.a->ChannelTweakState = 1;
    EXPECT_EQ(r.tune(21), (std::vector<RegWrite>{{0x22C, 180}}));
    EXPECT_EQ(r.a->ChannelTweakState, 0);
    EXPECT_TRUE(r.tune(21).empty());
    // Switched off: nothing.
    r.a->ChannelTweakEnable = 0;
    // The same state as before, but with the adjustment disabled even the write that restores 180
    // is left out.
    r.a->ChannelTweakState = 1;
    EXPECT_TRUE(r.tune(21).empty());
}

}  // namespace
