// Transmit power: register 0x7C and its steps, the level words of RF types
// 8 and 9, the per-rate-group registers per channel and band from the
// calibration data and the back-off, the two back-off checks and the closed
// loop on measured power.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "driver/phy/phy_test_support.h"
#include "driver/phy/tx_power.h"

namespace {

using phy_test::PhyRig;
using phy_test::RegWrite;

struct PowerRig : PhyRig {
    explicit PowerRig(ULONG rfType) {
        a->RfType = rfType;
        a->RfSerialWidth = 24;
        a->BackoffState = 2;
        a->BackoffTableState = 2;
        a->RateGroupPowerRegs = 1;
        a->BandMode = 3;
        a->CurrentChannel = 6;
        std::memset(a->CalPointList, 255, sizeof a->CalPointList);
        std::memset(a->InterpChannelList, 255, sizeof a->InterpChannelList);
        // 2.4-GHz tables of channel 6: CCK 40, groups 2, 3, 4 = 30, 25, 20.
        a->MaxPower24[5] = 40;
        a->RateGroupPower24[0][5] = 30;
        a->RateGroupPower24[1][5] = 25;
        a->RateGroupPower24[2][5] = 20;
        a->TxPower24[5] = 60;
        clear();
    }
    // A 5-GHz calibration point: power of the rate-group tables 1, 2, 3.
    void calPoint(ULONG slot, UCHAR channel, UCHAR t1, UCHAR t2, UCHAR t3) {
        a->CalPointList[slot] = channel;
        a->CalPointPower[0][slot] = t1;
        a->CalPointPower[1][slot] = t2;
        a->CalPointPower[2][slot] = t3;
    }
};

TEST(TxPower, RegisterValueOfRfType7IsClamped) {
    for (auto [value, expected] : {std::pair<ULONG, ULONG>{300, 255}, {50, 96}, {150, 150}}) {
        PowerRig r(7);
        Rf_SetTxPowerReg(r.a, value);
        EXPECT_EQ(r.writesOf(0x7C), std::vector<ULONG>{expected});
        EXPECT_EQ(r.a->TxPowerRegValue, expected);
    }
    PowerRig other(4);
    Rf_SetTxPowerReg(other.a, 300);
    EXPECT_TRUE(other.writes().empty());
}

TEST(TxPower, StepsStayWithinTheRangeOfTheType) {
    struct Case {
        ULONG type;
        UCHAR start;
        bool up;
        UCHAR expected;
        bool written;
    };
    const Case cases[] = {
        {4, 125, true, 127, true},  {4, 126, true, 126, true},  {12, 0, true, 2, true},
        {4, 2, false, 0, true},     {4, 1, false, 1, true},     {13, 239, true, 240, true},
        {13, 240, true, 240, true}, {13, 97, false, 96, true},  {13, 96, false, 96, true},
        {7, 100, true, 100, false}, {8, 100, false, 100, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << c.type << " at " << int(c.start) << (c.up ? " up" : " down"));
        PowerRig r(c.type);
        r.a->TxPowerRegValue = c.start;
        if (c.up)
            Rf_TxPowerStepUp(r.a, 1);
        else
            Rf_TxPowerStepDown(r.a, 1);
        EXPECT_EQ(r.a->TxPowerRegValue, c.expected);
        EXPECT_EQ(r.writesOf(0x7C), c.written ? std::vector<ULONG>{c.expected} : std::vector<ULONG>{});
    }
}

TEST(TxPower, LevelWordsOfRfTypes8And9) {
    struct Case {
        ULONG type;
        UCHAR level;
        std::vector<ULONG> words;
    };
    const Case cases[] = {
        {8, 0, {0x707FDF}}, {8, 18, {0x73FFFF}}, {9, 0, {0x70E313}}, {9, 10, {0x71E6DB}},
        {8, 19, {}},        {9, 255, {}},        {4, 5, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << c.type << " level " << int(c.level));
        PowerRig r(c.type);
        r.a->TxPowerLevel = 7;
        Rf_SetTxPowerLevelWord(r.a, c.level);
        EXPECT_EQ(r.serialWords(), c.words);
        EXPECT_EQ(r.a->TxPowerLevel, c.words.empty() ? 7 : c.level);
    }
}

TEST(TxPower, BandPowerWordComesFromTheBlockOfTheKindsTable) {
    {
        PowerRig r(9);
        r.a->RfTableBlock = 0;
        r.a->CurrentChannel = 14;
        Rf_WriteBandPowerWord(r.a, 1, 0);  // the channel argument is not used
        Rf_WriteBandPowerWord(r.a, 1, 2);  // no such kind
        EXPECT_EQ(r.serialWords(), std::vector<ULONG>{0x346665});
    }
    PowerRig other(4);
    Rf_WriteBandPowerWord(other.a, 6, 0);
    EXPECT_TRUE(other.serialWords().empty());
}

// Per-rate-group registers on 2.4 GHz: the tables less TxPowerOffset, the
// backed-off form ((v - 16) x 7) >> 3, floored at 0; nothing but 0x114 in
// any other back-off state.
TEST(TxPower, ChannelPowerOn24GHz) {
    struct Case {
        UCHAR tableState;
        USHORT offset;
        UCHAR testTx;
        std::vector<RegWrite> expected;
    };
    const Case cases[] = {
        {2, 0, 0, {{0x104, 20}, {0x108, 25}, {0x10C, 30}, {0x110, 40}, {0x114, 0x28}, {0x114, 0x2A}}},
        {2, 22, 0, {{0x104, 0}, {0x108, 3}, {0x10C, 8}, {0x110, 18}, {0x114, 0x28}, {0x114, 0x2A}}},
        // Backed off: 20 -> 3, 25 -> 7, 30 -> 12, 40 -> 21.
        {1, 0, 1, {{0x104, 3}, {0x108, 7}, {0x10C, 12}, {0x110, 21}, {0x114, 0x28}, {0x114, 0x2B}}},
        {1, 10, 0, {{0x104, 0}, {0x108, 0}, {0x10C, 2}, {0x110, 11}, {0x114, 0x28}, {0x114, 0x2A}}},
        {0, 0, 0, {{0x114, 0x28}, {0x114, 0x2A}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "state " << int(c.tableState) << " offset " << c.offset);
        PowerRig r(4);
        r.a->BackoffTableState = c.tableState;
        r.a->TxPowerOffset = c.offset;
        r.a->TestTxActive = c.testTx;
        Rf_SetChannelTxPower(r.a, 6);
        EXPECT_EQ(r.writes(), c.expected);
    }
    {
        PowerRig single(4);
        single.a->RateGroupPowerRegs = 0;
        single.a->BackoffTableState = 0;
        Rf_SetChannelTxPower(single.a, 6);
        EXPECT_EQ(single.writes(), (std::vector<RegWrite>{{0x114, 0x28}}));
    }
    PowerRig level(8);
    Rf_SetChannelTxPower(level.a, 6);
    EXPECT_TRUE(level.writes().empty());
}

// 5 GHz: the calibrated power of each group less the channel's regulatory
// values (third for groups 4 and 3, first or second for group 2); a
// channel without calibration (255) gets 0 in every group.
TEST(TxPower, ChannelPowerOn5GHz) {
    PowerRig r(5);
    r.a->BandMode = 2;
    r.calPoint(0, 36, 50, 60, 70);
    r.a->ChannelList5[0] = {36, {4, 6, 9}};
    r.a->ChannelList5[1] = {40, {0, 0, 0}};
    r.a->ChannelCount5 = 2;
    Rf_SetChannelTxPower(r.a, 36);
    EXPECT_EQ(r.writes(), (std::vector<RegWrite>{{0x104, 61}, {0x108, 61}, {0x10C, 54}, {0x114, 0x28}, {0x114, 0x2A}}));
    r.clear();
    r.a->A6mSetpointRequest = 2;
    r.a->TxPowerOffset = 1;
    Rf_SetChannelTxPower(r.a, 36);
    EXPECT_EQ(r.writes(), (std::vector<RegWrite>{{0x104, 60}, {0x108, 60}, {0x10C, 55}, {0x114, 0x28}, {0x114, 0x2A}}));
    r.clear();
    Rf_SetChannelTxPower(r.a, 40);
    EXPECT_EQ(r.writes(), (std::vector<RegWrite>{{0x104, 0}, {0x108, 0}, {0x10C, 0}, {0x114, 0x28}, {0x114, 0x2A}}));
}

// The register-0x7C back-off: 8 off the channel power while the signal is
// above 40 in station modes, removed at 40 or less and in test beacon mode;
// the soft access point and adapters with rate-group registers keep theirs.
TEST(TxPower, BackoffBySignal) {
    PowerRig r(4);
    r.a->RateGroupPowerRegs = 0;
    r.a->OperatingMode = 1;
    r.a->AvgSignal = 41;
    Rf_TxPowerBackoff(r.a);
    EXPECT_EQ(r.a->BackoffState, 1);
    EXPECT_EQ(r.a->TxPowerBackoff, 8);
    EXPECT_EQ(r.writesOf(0x7C), std::vector<ULONG>{52});
    r.clear();
    Rf_TxPowerBackoff(r.a);  // still strong: no change
    EXPECT_TRUE(r.writes().empty());
    r.a->AvgSignal = 40;
    Rf_TxPowerBackoff(r.a);
    EXPECT_EQ(r.a->BackoffState, 2);
    EXPECT_EQ(r.a->TxPowerBackoff, 0);
    EXPECT_EQ(r.writesOf(0x7C), std::vector<ULONG>{60});

    r.a->AvgSignal = 60;
    r.a->OperatingMode = 4;
    r.clear();
    Rf_TxPowerBackoff(r.a);
    EXPECT_EQ(r.a->BackoffState, 2);
    r.a->OperatingMode = 0;
    Rf_TxPowerBackoff(r.a);
    EXPECT_EQ(r.a->BackoffState, 1);
    r.a->OperatingMode = 3;
    Rf_TxPowerBackoff(r.a);
    EXPECT_EQ(r.a->BackoffState, 2);

    r.a->RateGroupPowerRegs = 1;
    r.a->OperatingMode = 1;
    r.clear();
    Rf_TxPowerBackoff(r.a);
    EXPECT_EQ(r.a->BackoffState, 2);
    EXPECT_TRUE(r.writes().empty());
}

TEST(TxPower, BackoffTableRewritesTheRateGroupRegisters) {
    PowerRig r(4);
    r.a->OperatingMode = 1;
    r.a->AvgSignal = 45;
    Rf_TxPowerBackoffTable(r.a);
    EXPECT_EQ(r.a->BackoffTableState, 1);
    EXPECT_EQ(r.writesOf(0x104), std::vector<ULONG>{3});
    r.clear();
    r.a->AvgSignal = 30;
    r.a->TxPowerOverride = 1;
    Rf_TxPowerBackoffTable(r.a);
    EXPECT_EQ(r.a->BackoffTableState, 2);
    EXPECT_TRUE(r.writes().empty());
}

// The closed loop: sampling calls collect the device's power read-backs,
// the correction steps toward the calibrated target; an average of exactly
// target - 4 or target is left alone, and a target below 16 while backed
// off does not wrap into a very high one.
TEST(TxPower, ClosedLoopStepsTowardTheTarget) {
    struct Case {
        UCHAR measured;
        UCHAR tableState;
        int step;  // +1 up, -1 down, 0 none
    };
    const Case cases[] = {
        {35, 2, +1}, {36, 2, 0}, {40, 2, 0}, {41, 2, -1},
        // Backed off: target ((40 - 16) x 7) >> 3 = 21.
        {16, 1, +1}, {22, 1, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "measured " << int(c.measured) << " state " << int(c.tableState));
        PowerRig r(4);
        r.a->TxPowerControlOn = 1;
        r.a->MediaConnected = 1;
        r.a->OperatingMode = 1;
        r.a->BackoffTableState = c.tableState;
        r.a->TxPowerRegValue = 50;
        r.setRegister(0x644, 0x1);  // a CCK measurement waits
        r.setRegister(0xE8, c.measured);
        for (int i = 0; i < 11; ++i) Rf_TxPowerControl(r.a);
        EXPECT_EQ(r.a->CckPowerCount, 11);
        r.clear();
        Rf_TxPowerControl(r.a);  // the correction
        EXPECT_EQ(r.a->CckPowerCount, 0);
        EXPECT_EQ(r.a->PowerControlTicks, 0);
        EXPECT_EQ(r.a->TxPowerRegValue, 50 + 2 * c.step);
        EXPECT_EQ(r.writesOf(0x7C).size(), c.step ? 1u : 0u);
    }
}

TEST(TxPower, ClosedLoopWithOverrideStepsTheLevelWord) {
    PowerRig r(9);
    r.a->TxPowerControlOn = 1;
    r.a->MediaConnected = 1;
    r.a->TxPowerOverride = 1;
    r.a->TxPowerLevel = 18;
    r.setRegister(0x644, 0x5);  // an OFDM measurement, rate code 12: group 4
    r.setRegister(0x210, 12);
    r.setRegister(0xDC, 10);  // target 20: up, but already at the top level
    r.a->PowerControlTicks = 11;
    r.a->OfdmPowerSum = 10;
    r.a->OfdmPowerCount = 1;
    r.a->OfdmRateGroup = 4;
    Rf_TxPowerControl(r.a);
    EXPECT_TRUE(r.serialWords().empty());
    EXPECT_EQ(r.a->TxPowerLevel, 18);
    r.a->TxPowerLevel = 4;
    r.a->PowerControlTicks = 11;
    r.a->OfdmPowerSum = 10;
    r.a->OfdmPowerCount = 1;
    Rf_TxPowerControl(r.a);
    EXPECT_EQ(r.a->TxPowerLevel, 5);
    EXPECT_EQ(r.serialWords(), std::vector<ULONG>{0x71F093});
    // Not connected: the loop does nothing.
    r.a->MediaConnected = 0;
    r.a->PowerControlTicks = 3;
    Rf_TxPowerControl(r.a);
    EXPECT_EQ(r.a->PowerControlTicks, 3);
}

}  // namespace
