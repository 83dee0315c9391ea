// Signal averaging, the antenna switch per RF type and the antenna
// diversity's monitoring and trial periods.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "driver/core/pending_parts.h"
#include "driver/phy/antenna.h"
#include "driver/phy/phy_test_support.h"

namespace {

using phy_test::PhyRig;
using phy_test::RegWrite;

constexpr UCHAR kBssid[6] = {0x02, 0, 0, 0, 1, 1};
constexpr UCHAR kOtherBssid[6] = {0x02, 0, 0, 0, 9, 9};

// A received frame as the receive path hands it over: the frame buffer with
// its length at byte 4 and the frame area from byte 24 (rate byte, four
// device bytes, the 802.11 header from byte 5, the 9-byte trailer whose
// fourth-last byte is the signal).
struct RxFrame {
    std::vector<UCHAR> buffer = std::vector<UCHAR>(24 + 60, 0);
    RxDescriptor descriptor{};
    RxFrame(const UCHAR* address2, const UCHAR* address3, UCHAR signal) {
        const ULONG len = 60;
        buffer[4] = static_cast<UCHAR>(len);
        UCHAR* f = buffer.data() + 24;
        std::memcpy(f + 5 + 10, address2, 6);
        std::memcpy(f + 5 + 16, address3, 6);
        f[len - 4] = signal;
        f[len - 3] = 0x5A;
        descriptor.FrameBuffer = buffer.data();
    }
};

struct SignalRig {
    AdapterContext a{};
    SignalRig() {
        std::memset(&a, 0, sizeof a);
        a.MediaConnected = 1;
        a.OperatingMode = 1;
        a.AvgSignalWeightLog = 5;
        a.BandMode = 3;
        std::memcpy(a.CurrentBssid, kBssid, 6);
    }
    UCHAR feed(UCHAR signal, const UCHAR* bssid = kBssid) {
        RxFrame f(bssid, bssid, signal);
        return Rf_AverageRxSignal(&a, &f.descriptor);
    }
};

TEST(SignalAverage, SteadySignalReachesItsLevelAndNeverPassesIt) {
    SignalRig r;
    int first49 = 0;
    for (int n = 1; n <= 400; ++n) {
        EXPECT_EQ(r.feed(50), 50);
        EXPECT_LE(r.a.AvgSignal, 50);
        if (r.a.AvgSignal == 49 && first49 == 0) first49 = n;
    }
    EXPECT_EQ(first49, 111);
    EXPECT_EQ(r.a.AvgSignal, 50);
    EXPECT_EQ(r.a.SignalSamples, 400u);
    EXPECT_EQ(r.a.RxTrailerByte3Copy, 0x5A);
}

TEST(SignalAverage, OnlyTheOwnNetworksFramesCount) {
    SignalRig r;
    r.feed(60);
    const ULONG sum = r.a.AvgSignalSum;
    EXPECT_EQ(r.feed(90, kOtherBssid), 90);  // another network's beacon
    r.a.OperatingMode = 4;
    r.feed(90);
    r.a.OperatingMode = 1;
    r.a.MediaConnected = 0;
    r.feed(90);
    EXPECT_EQ(r.a.AvgSignalSum, sum);
    EXPECT_EQ(r.a.SignalSamples, 1u);
    // Ad hoc compares address 3; test beacon mode takes every frame.
    r.a.MediaConnected = 1;
    r.a.OperatingMode = 0;
    RxFrame adhoc(kOtherBssid, kBssid, 60);
    Rf_AverageRxSignal(&r.a, &adhoc.descriptor);
    r.a.OperatingMode = 3;
    r.feed(60, kOtherBssid);
    EXPECT_EQ(r.a.SignalSamples, 3u);
}

TEST(SignalAverage, LowReceiverGainAddsBackWhatTheFrontEndTookOff) {
    SignalRig r;
    r.a.RfType = 6;
    r.a.RxGainState = 1;
    EXPECT_EQ(r.feed(40), 70);
    r.a.BandMode = 2;
    EXPECT_EQ(r.feed(40), 50);
}

// A weight of 2^0 counts as 2; weights beyond what the 32-bit sum holds are
// capped: neither shifts by a negative or oversized amount.
TEST(SignalAverage, WeightOutsideItsRangeIsBounded) {
    for (UCHAR n : {UCHAR{0}, UCHAR{1}, UCHAR{40}, UCHAR{255}}) {
        SCOPED_TRACE(int(n));
        SignalRig r;
        r.a.AvgSignalWeightLog = n;
        for (int i = 0; i < 50; ++i) r.feed(80);
        EXPECT_LE(r.a.AvgSignal, 80);
        if (n <= 1) {
            EXPECT_EQ(r.a.AvgSignal, 80);
        }
    }
}

struct AntennaCase {
    ULONG rfType;
    ULONG before;
    std::vector<RegWrite> writes;
    ULONG after;
};

TEST(Antenna, TogglePerRfType) {
    const AntennaCase cases[] = {
        {4, 0, {{0x28, 0x8B}, {0x24, 0xE4}}, 1},
        {4, 1, {{0x28, 0x89}, {0x24, 0xE0}}, 0},
        {13, 0, {{0x28, 0x8B}, {0x24, 0xE4}}, 1},
        {5, 0, {{0x28, 0x89}, {0x24, 0xE0}}, 1},
        {6, 1, {{0x28, 0x8B}, {0x24, 0xE4}}, 0},
        {8, 0, {{0x28, 0x8B}, {0x24, 0xE4}}, 1},  // without AntennaFeature: as type 4
        // Other types flip bit 1 of 0x28 and bit 2 of 0x24.
        {7, 0, {{0x28, 0x83}, {0x24, 0xE4}}, 2},
        {7, 2, {{0x28, 0x81}, {0x24, 0xE0}}, 0},
    };
    for (const AntennaCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << c.rfType << " from " << c.before);
        PhyRig r;
        r.a->RfType = c.rfType;
        r.a->AntennaSwitchBaseband = 1;
        r.a->AntennaInUse = c.before;
        r.setRegister(0x28, c.before ? 0x83 : 0x81);
        r.setRegister(0x24, c.before ? 0xE4 : 0xE0);
        r.clear();
        Rf_ToggleAntenna(r.a);
        EXPECT_EQ(r.writes(), c.writes);
        EXPECT_EQ(r.a->AntennaInUse, c.after);
    }
}

TEST(Antenna, Types8And9WithTheAntennaFeatureLeave0x24Alone) {
    for (UCHAR mode : {UCHAR{1}, UCHAR{3}}) {
        PhyRig r;
        r.a->RfType = 9;
        r.a->AntennaFeature = 1;
        r.a->AntennaSwitchBaseband = 1;
        r.a->OperatingMode = mode;  // test beacon mode without ChannelAntennaEnable: the type-4 rule
        Rf_ToggleAntenna(r.a);
        EXPECT_EQ(r.writes(), mode == 1 ? (std::vector<RegWrite>{{0x28, 0x8B}})
                                        : (std::vector<RegWrite>{{0x28, 0x8B}, {0x24, 0xE4}}));
    }
}

struct DiversityRig : PhyRig {
    DiversityRig() {
        a->RfType = 4;
        a->AntennaSwitchBaseband = 1;
        a->Ant_MonitorDur1 = 100;
        a->Ant_MonitorDur2 = 1;
        a->MinDiversitySamples = 2;
        a->NiceSQThr = 48;
        a->OfdmQualityThreshold = 48;
        a->MediaConnected = 1;
    }
};

// No frames in a monitoring period: the other antenna is tried; a trial
// that sees nothing either keeps it while the link is up and goes back
// otherwise.
TEST(Antenna, DiversityTriesTheOtherAntennaWhenNothingIsHeard) {
    for (UCHAR connected : {UCHAR{1}, UCHAR{0}}) {
        SCOPED_TRACE(int(connected));
        DiversityRig r;
        Rf_AntennaDiversity(r.a, 99);  // not a multiple of the period
        EXPECT_EQ(r.a->AntennaInUse, 0u);
        Rf_AntennaDiversity(r.a, 100);
        EXPECT_EQ(r.a->DiversityState, 1);
        EXPECT_EQ(r.a->AntennaInUse, 1u);
        r.a->MediaConnected = connected;
        Rf_AntennaDiversity(r.a, 101);
        EXPECT_EQ(r.a->DiversityState, 0);
        EXPECT_EQ(r.a->AntennaInUse, connected ? 1u : 0u);
    }
}

TEST(Antenna, DiversityKeepsAGoodAntennaAndTheBetterOfTwo) {
    DiversityRig r;
    // A good OFDM average: no trial.
    r.a->OfdmSignalSum = 60 * 5;
    r.a->OfdmSignalCount = 5;
    Rf_AntennaDiversity(r.a, 200);
    EXPECT_EQ(r.a->DiversityState, 0);
    EXPECT_EQ(r.a->OfdmSignalCount, 0u);
    // A weak one: trial; the new antenna hears better and is kept.
    r.a->OfdmSignalSum = 30 * 5;
    r.a->OfdmSignalCount = 5;
    Rf_AntennaDiversity(r.a, 300);
    EXPECT_EQ(r.a->AntennaInUse, 1u);
    r.a->OfdmSignalSum = 40 * 3;
    r.a->OfdmSignalCount = 3;
    Rf_AntennaDiversity(r.a, 301);
    EXPECT_EQ(r.a->AntennaInUse, 1u);
    // Weak again; the other antenna is worse: back.
    r.a->OfdmSignalSum = 30 * 5;
    r.a->OfdmSignalCount = 5;
    Rf_AntennaDiversity(r.a, 400);
    EXPECT_EQ(r.a->AntennaInUse, 0u);
    r.a->OfdmSignalSum = 20 * 3;
    r.a->OfdmSignalCount = 3;
    Rf_AntennaDiversity(r.a, 401);
    EXPECT_EQ(r.a->AntennaInUse, 1u);
}

TEST(Antenna, MonitoringPeriodOfZeroDividesNothing) {
    DiversityRig r;
    r.a->Ant_MonitorDur1 = 0;  // the registry's 256 kept in 8 bits
    Rf_AntennaDiversity(r.a, 100);
    EXPECT_EQ(r.a->DiversityState, 0);
    Rf_AntennaDiversity(r.a, 256);
    EXPECT_EQ(r.a->DiversityState, 1);
}

}  // namespace
