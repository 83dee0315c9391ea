// Tests of the rate adaptation: the 20-report minimum, the ratio
// classification at its thresholds, steps up after a good run and straight
// back down after one bad evaluation, the skipped position 1 of RF types
// 8/9, the jump check by signal, and the soft-AP walk.
#include "driver/phy/rate_adaptation.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "driver/core/driver_services.h"
#include "driver/mac/peer_entry.h"
#include "platform/kernel/machine.h"

namespace {

class RateAdaptationTest : public ::testing::Test {
protected:
    RateAdaptationTest() {
        std::memset(a, 0, sizeof *a);
        Drv_InitSpinLock(&a->AdapterLock);
        a->OperatingMode = 1;
        a->ERThresholdAt36M = 24;
        a->ERThresholdAt24M = 21;
        a->ERThresholdAt18M = 16;
        a->RiseConditionThreshold = 5;
        a->DownConditionThreshold = 3;
        a->IdleConditionThreshold = 25;
        a->IdleFrameCountThreshold = 100;
        a->ERRssiThreshold1 = 44;
        a->ERRssiThreshold2 = 32;
        a->PeerTable.Count = 1;
        // 1, 2, 5.5, 6, 9, 11, 12, 18, 24, 36, 48, 54 Mb/s
        const UCHAR rates[] = {0, 1, 2, 4, 5, 3, 6, 7, 8, 9, 10, 11};
        std::memcpy(peer().UsableRates, rates, sizeof rates);
        peer().UsableCount = sizeof rates;
        peer().TopRatePosition = sizeof rates - 1;
    }
    PeerEntry& peer() { return a->PeerTable.Entries[0]; }
    void Report(USHORT delivered, USHORT failed) {
        peer().DeliveredCount = delivered;
        peer().FailedCount = failed;
        Rf_RateAdaptSlot(a, 0);
    }

    vx::Clock clock{vx::ClockMode::Virtual};
    vx::Machine machine{clock, "sta"};
    vx::PlatformThreadScope scope{machine};
    std::unique_ptr<AdapterContext> owner = std::make_unique<AdapterContext>();
    AdapterContext* a = owner.get();
};

TEST_F(RateAdaptationTest, FewerThanTwentyReportsCarryOver) {
    peer().CurrentRatePosition = 5;
    Report(10, 9);
    EXPECT_EQ(peer().DeliveredCount, 10);
    EXPECT_EQ(peer().FailedCount, 9);
    EXPECT_EQ(peer().GoodRunCount + peer().BadRunCount, 0);
    Report(10, 10);  // 20 reports: evaluated; a ratio of 1 is bad at any rate
    EXPECT_EQ(peer().DeliveredCount, 0);
    EXPECT_EQ(peer().FailedCount, 0);
    EXPECT_EQ(peer().BadRunCount, 1);
}

TEST_F(RateAdaptationTest, RatioClassificationAtThresholds) {
    struct Case {
        UCHAR position;  // rate at it
        USHORT s, f;
        USHORT good, bad;
    } cases[] = {
        {9, 240, 10, 0, 0},   // 36 Mb/s, ratio exactly 24: neutral
        {10, 240, 10, 0, 1},  // 48 Mb/s, ratio 24: bad
        {8, 240, 10, 1, 0},   // 24 Mb/s, ratio 24: good
        {8, 210, 10, 0, 0},   // 24 Mb/s, ratio 21: neutral
        {7, 160, 10, 0, 0},   // 18 Mb/s, ratio 16: neutral
        {7, 150, 10, 0, 1},   // ratio 15: bad at any rate
        {11, 301, 2, 1, 0},   // many deliveries, two failures: good
        {11, 20, 0, 1, 0},    // no failures: good
    };
    for (const Case& c : cases) {
        peer().CurrentRatePosition = c.position;
        peer().GoodRunCount = peer().BadRunCount = 0;
        peer().RateChanged = 0;
        Report(c.s, c.f);
        EXPECT_EQ(peer().GoodRunCount, c.good) << int(c.position) << " " << c.s << "/" << c.f;
        EXPECT_EQ(peer().BadRunCount, c.bad) << int(c.position) << " " << c.s << "/" << c.f;
        EXPECT_EQ(peer().CurrentRatePosition, c.position);
    }
}

TEST_F(RateAdaptationTest, StepDownUnderLossThenRecover) {
    peer().CurrentRatePosition = 11;
    // Loss at 54 Mb/s: three bad evaluations step down once each time.
    for (int i = 0; i < 3; ++i) Report(100, 50);
    EXPECT_EQ(peer().CurrentRatePosition, 10);
    EXPECT_EQ(a->RateDecreases, 1u);
    for (int i = 0; i < 6; ++i) Report(100, 50);
    EXPECT_EQ(peer().CurrentRatePosition, 8);
    EXPECT_EQ(a->RateDecreases, 3u);
    // The loss ends: five good evaluations step up by one.
    for (int i = 0; i < 4; ++i) Report(100, 0);
    EXPECT_EQ(peer().CurrentRatePosition, 8);
    Report(100, 0);
    EXPECT_EQ(peer().CurrentRatePosition, 9);
    EXPECT_EQ(peer().RateChanged, 1);
    // Right after the step a single bad evaluation steps straight back.
    Report(100, 50);
    EXPECT_EQ(peer().CurrentRatePosition, 8);
    EXPECT_EQ(peer().RateChanged, 0);
    // Recovery continues to the top and stays there.
    for (int i = 0; i < 40; ++i) Report(100, 0);
    EXPECT_EQ(peer().CurrentRatePosition, 11);
    EXPECT_EQ(peer().GoodRunCount, 0);
}

TEST_F(RateAdaptationTest, SkippedPositionOneOnRf89NeverPassesTheTop) {
    a->AntennaFeature = 1;
    a->RfType = 8;
    peer().CurrentRatePosition = 2;
    for (int i = 0; i < 3; ++i) Report(10, 50);
    EXPECT_EQ(peer().CurrentRatePosition, 0);
    EXPECT_EQ(a->RateDecreases, 2u);
    for (int i = 0; i < 5; ++i) Report(100, 0);
    EXPECT_EQ(peer().CurrentRatePosition, 2);

    // A two-rate list: the skip would land past the top; it stops at 1.
    peer().UsableCount = 2;
    peer().TopRatePosition = 1;
    peer().CurrentRatePosition = 0;
    peer().RateChanged = 0;
    for (int i = 0; i < 5; ++i) Report(100, 0);
    EXPECT_EQ(peer().CurrentRatePosition, 1);
    for (int i = 0; i < 20; ++i) Report(100, 0);
    EXPECT_EQ(peer().CurrentRatePosition, 1);
}

TEST_F(RateAdaptationTest, JumpCheckBySignal) {
    // 100 frames over 25 periods; 4 per period stay below the 20 minimum.
    auto run = [&](UCHAR signal) {
        a->AvgSignal = signal;
        for (int i = 0; i < 25; ++i) Report(4, 0);
    };
    peer().CurrentRatePosition = 2;
    run(45);
    EXPECT_EQ(peer().CurrentRatePosition, 11);
    EXPECT_EQ(a->DataRateIndex, 11);
    EXPECT_EQ(peer().PeriodCount, 0);

    peer().CurrentRatePosition = 2;
    run(40);
    EXPECT_EQ(peer().CurrentRatePosition, 8);  // the 24 Mb/s position
    EXPECT_EQ(a->DataRateIndex, 8);
    peer().CurrentRatePosition = 10;
    run(40);
    EXPECT_EQ(peer().CurrentRatePosition, 10);  // already above it
    peer().CurrentRatePosition = 2;
    run(20);
    EXPECT_EQ(peer().CurrentRatePosition, 2);
    EXPECT_EQ(peer().FrameTotal, 0u);
}

TEST_F(RateAdaptationTest, SoftApWalksStationsWithoutJumpCheck) {
    a->OperatingMode = 4;
    a->AvgSignal = 60;
    ApStation& station = a->Ap.Stations[0];
    station.Aid = 3;
    a->Ap.StationList.Head = a->Ap.StationList.Tail = &station;
    a->Ap.StationList.Count = 1;
    PeerEntry& entry = a->PeerTable.Entries[3];
    entry = peer();
    entry.CurrentRatePosition = 11;
    for (int i = 0; i < 30; ++i) {
        entry.DeliveredCount = 4;
        Rf_RateAdaptTimer(nullptr, a, nullptr, nullptr);
    }
    EXPECT_EQ(entry.PeriodCount, 0);
    EXPECT_EQ(entry.CurrentRatePosition, 11);
    for (int i = 0; i < 3; ++i) {
        entry.DeliveredCount = 100;
        entry.FailedCount = 50;
        Rf_RateAdaptTimer(nullptr, a, nullptr, nullptr);
    }
    EXPECT_EQ(entry.CurrentRatePosition, 10);
}

}  // namespace
