// Tests of the link supervision on a running machine in virtual time: NDIS
// calls MiniportCheckForHang every 2 s and the one-second timer runs; the
// management thread is parked so that what they post stays visible.
#include "driver/core/check_for_hang.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "driver/core/driver_timers.h"
#include "driver/core/interrupt_pipe.h"
#include "driver/mac/mac_mode_registers.h"
#include "driver/mac/mlme_test_support.h"
#include "platform/usb/usb_irp.h"

namespace {

using mlme_test::MachineRig;
using mlme_test::SetSsid;

constexpr vx::Nanos kMs = vx::kNanosPerMilli;

struct SupervisionRig : MachineRig {
    using MachineRig::MachineRig;

    // Sleeps until MiniportCheckForHang has run `count` times in all (and
    // the last of them has returned: the count moves early in the call).
    void untilCheck(ULONG count) {
        while (a()->HangCheckCount < count) clock.sleepFor(100 * kMs);
        clock.sleepFor(1 * kMs);
    }
    void nextCheck() { untilCheck(a()->HangCheckCount + 1); }
    bool posted(ULONG bits) { return (a()->MgmtRequestFlags & bits) == bits; }
};

class CheckForHang : public ::testing::Test, public SupervisionRig {};

// A disconnected station whose network is in the reported list.
void prepareReconnect(AdapterContext* x) {
    x->OperatingMode = kModeInfrastructure;
    x->MediaConnected = 0;
    SetSsid(x->DesiredSsid, "cafe");
    SetSsid(x->ReportedList[0].Ssid, "cafe");
    x->ReportedListCount = 1;
}

TEST(CheckForHangReconnect, FirstAttemptAtThe16thCallOrThe6thWithAutoSecurity) {
    for (UCHAR autoSecurity : {0, 1}) {
        SCOPED_TRACE(autoSecurity ? "auto security" : "plain");
        SupervisionRig rig;
        AdapterContext* x = rig.a();
        rig.parkThread();
        prepareReconnect(x);
        x->ProfileAutoSecurity = autoSecurity;
        const ULONG first = autoSecurity ? 6 : 16;
        rig.untilCheck(first - 1);
        EXPECT_FALSE(rig.posted(RQ_CONNECT));
        rig.untilCheck(first);
        EXPECT_TRUE(rig.posted(RQ_CONNECT));
        EXPECT_EQ(x->ReconnectAttempts, 1);
        EXPECT_NEAR(static_cast<double>(rig.clock.now() - rig.startedAt) / vx::kNanosPerSecond, 2.0 * first, 1.0);
    }
}

// Five posts that lead nowhere are followed by a list scan, and the count
// starts again.
TEST_F(CheckForHang, FiveReconnectPostsThenAListScan) {
    AdapterContext* x = a();
    parkThread();
    prepareReconnect(x);
    untilCheck(16);
    for (int post = 1; post <= 5; ++post) {
        SCOPED_TRACE(post);
        EXPECT_TRUE(posted(RQ_CONNECT));
        EXPECT_FALSE(posted(RQ_LIST_SCAN));
        EXPECT_EQ(x->ReconnectAttempts, post);
        Mgt_ClearNotification(x, RQ_CONNECT);  // the connect failed
        nextCheck();
    }
    EXPECT_TRUE(posted(RQ_LIST_SCAN | RQ_CONNECT));
    EXPECT_EQ(x->ReconnectAttempts, 1);
}

TEST_F(CheckForHang, NoReconnectWithoutTheNetworkInTheReportedList) {
    AdapterContext* x = a();
    parkThread();
    prepareReconnect(x);
    SetSsid(x->ReportedList[0].Ssid, "cafe2");
    untilCheck(18);
    EXPECT_FALSE(posted(RQ_CONNECT));
}

// Periods without a frame from the own BSS until the disconnect and
// reconnect: 3, 30 with fast roaming, 1 in DtSystem mode.
TEST(CheckForHangBeaconLoss, SilentPeriodsUntilTheRoam) {
    struct Case {
        UCHAR fastRoaming, dtSystem;
        ULONG periods;
    } cases[] = {{0, 0, 3}, {1, 0, 30}, {0, 1, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.periods);
        SupervisionRig rig;
        AdapterContext* x = rig.a();
        rig.parkThread();
        x->EnableFastRoaming = c.fastRoaming;
        x->DtSystem = c.dtSystem;
        x->OperatingMode = kModeInfrastructure;
        rig.nextCheck();
        x->MediaConnected = 1;
        const ULONG start = x->HangCheckCount;
        rig.untilCheck(start + c.periods - 1);
        EXPECT_FALSE(rig.posted(RQ_DISCONNECT));
        EXPECT_EQ(x->BeaconLossEvents, 0u);
        rig.untilCheck(start + c.periods);
        EXPECT_TRUE(rig.posted(RQ_DISCONNECT | RQ_CONNECT));
        EXPECT_EQ(x->ConnectAfterDisconnect, 1);
        EXPECT_EQ(x->BeaconLossEvents, 1u);
        EXPECT_EQ(x->BeaconLossCount, 0);
        EXPECT_EQ(x->MediaConnected, 0);
        EXPECT_EQ(x->DtJoinBudget, 4);
    }
}

TEST_F(CheckForHang, AFrameFromTheOwnBssResetsTheBeaconLossCount) {
    AdapterContext* x = a();
    parkThread();
    x->EnableFastRoaming = 0;
    x->OperatingMode = kModeInfrastructure;
    nextCheck();
    x->MediaConnected = 1;
    untilCheck(x->HangCheckCount + 2);
    EXPECT_EQ(x->BeaconLossCount, 2);
    x->OwnBssSeen = 1;
    nextCheck();
    EXPECT_EQ(x->BeaconLossCount, 0);
    EXPECT_EQ(x->OwnBssSeen, 0);
    untilCheck(x->HangCheckCount + 2);
    EXPECT_FALSE(posted(RQ_DISCONNECT));
}

// The ad-hoc link is lost after ceil(n / 2) silent periods (3 for n = 0).
TEST(CheckForHangAdHoc, LinkLossAfterHalfTheLimitRoundedUp) {
    struct Case {
        ULONG limit, periods;
    } cases[] = {{6, 3}, {7, 4}, {0, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.limit);
        SupervisionRig rig;
        AdapterContext* x = rig.a();
        rig.parkThread();
        x->OperatingMode = kModeAdHoc;
        x->ImmDiscAfterRFOff = 1;
        x->IbssLossLimit = c.limit;
        rig.nextCheck();
        x->MediaConnected = 1;
        const int before = rig.statusCount(NDIS_STATUS_MEDIA_DISCONNECT);
        const ULONG start = x->HangCheckCount;
        rig.untilCheck(start + c.periods - 1);
        EXPECT_EQ(x->MediaConnected, 1);
        rig.untilCheck(start + c.periods);
        EXPECT_EQ(x->MediaConnected, 0);
        EXPECT_EQ(x->IbssLossCount, 0);
        EXPECT_EQ(rig.statusCount(NDIS_STATUS_MEDIA_DISCONNECT), before + 1);
    }
}

// The one-second countdowns, set half-way between two timer ticks.
TEST_F(CheckForHang, LinkLostCountdownPostsADisconnectUnlessConnectedUnderWhql) {
    AdapterContext* x = a();
    for (UCHAR whql : {0, 1}) {
        SCOPED_TRACE(whql);
        parkThread();
        runUntil(std::ceil(static_cast<double>(clock.now() - startedAt) / vx::kNanosPerSecond) + 0.5);
        x->WHQLOn = whql;
        x->MediaConnected = 1;
        x->LinkLostCountdown = 3;
        clock.sleepFor(2000 * kMs);
        EXPECT_EQ(x->LinkLostCountdown, 1u);
        EXPECT_FALSE(posted(RQ_DISCONNECT));
        clock.sleepFor(1000 * kMs);
        EXPECT_EQ(x->LinkLostCountdown, 0u);
        EXPECT_EQ(posted(RQ_DISCONNECT), whql == 0);
    }
}

// A second Michael failure: 2 s later deauthentication with reason 14 and a
// 60-s block on the SSID; the failure window clears the count after 60 s.
TEST_F(CheckForHang, CountermeasuresStartTwoSecondsAfterTheSecondMicFailure) {
    AdapterContext* x = a();
    parkThread();
    runUntil(std::ceil(static_cast<double>(clock.now() - startedAt) / vx::kNanosPerSecond) + 0.5);
    SetSsid(x->DesiredSsid, "cafe");
    x->PortOpen = 1;
    x->GroupKeySet = 1;
    x->MicFailureCount = 2;
    x->MicFailureWindow = 60;
    x->CountermeasureDelay = 2;
    clock.sleepFor(1000 * kMs);
    EXPECT_FALSE(posted(RQ_DEAUTHENTICATE));
    clock.sleepFor(1000 * kMs);
    EXPECT_TRUE(posted(RQ_DEAUTHENTICATE | RQ_DISCONNECT));
    EXPECT_EQ(x->DeauthReason, 14);
    EXPECT_EQ(x->CountermeasureHoldoff, 60u);
    EXPECT_EQ(x->RescanAfterDisconnect, 1);
    EXPECT_EQ(x->PortOpen, 0);
    EXPECT_EQ(x->GroupKeySet, 0);
    EXPECT_EQ(x->BlockedSsid.Length, 4);
    EXPECT_EQ(std::memcmp(x->BlockedSsid.Bytes, "cafe", 4), 0);
    clock.sleepFor(58000 * kMs);
    EXPECT_EQ(x->MicFailureCount, 0u);
    EXPECT_EQ(x->CountermeasureHoldoff, 2u);
    x->TxDisabled = 1;  // set meanwhile by another cause (radio off, say)
    clock.sleepFor(2000 * kMs);
    EXPECT_EQ(x->CountermeasureHoldoff, 0u);
    EXPECT_EQ(x->TxDisabled, 1);  // the end of the hold-off does not clear it
}

// With the interrupt pipe down the waiting sends cannot go out: they are
// completed as failed and counted.
TEST_F(CheckForHang, SendsWaitingWithTheInterruptPipeDownFailAndAreCounted) {
    AdapterContext* x = a();
    vx::ndis::TestBinding binding(host);
    host.bind(binding);
    // Link up with a queue reset being decided while the sends arrive:
    // they wait on the wait lists (the link is taken down again before
    // anything supervises it).
    x->MediaConnected = 1;
    x->TxResetHold = 1;
    for (int i = 0; i < 3; ++i) binding.send(std::vector<std::uint8_t>(60, 0x11));
    clock.sleepFor(10 * kMs);
    x->MediaConnected = 0;
    x->TxResetHold = 0;
    ASSERT_EQ(x->TxWaitList[0].Count, 3u);
    nextCheck();
    EXPECT_EQ(x->TxWaitList[0].Count, 3u);  // the pipe runs: they wait
    Usb_StopInterruptPipe(x);
    ASSERT_EQ(x->InterruptPipeRunning, 0);
    nextCheck();
    clock.sleepFor(10 * kMs);
    EXPECT_EQ(x->TxWaitList[0].Count, 0u);
    EXPECT_EQ(x->TxUnsentPackets, 3u);
    auto completed = binding.completed();
    ASSERT_EQ(completed.size(), 3u);
    for (auto& c : completed) EXPECT_EQ(c.status, NDIS_STATUS_FAILURE);
    EXPECT_EQ(host.halt().leaks, 0);
    host.unbind(binding);
}

// A bulk-out transfer is cancelled once it is more than 2 s old, measured on
// the 64-bit interrupt time: the low 32 bits wrapping in between do not make
// a young transfer look old.
TEST(CheckForHangStuckTransfer, AgeIsTakenOnTheFullInterruptTime) {
    // The low 32 bits of the interrupt time wrap 20 s after boot.
    constexpr std::uint64_t kBase = 0x0000000200000000ull - 200000000ull;
    SupervisionRig rig(kBase);
    AdapterContext* x = rig.a();
    rig.parkThread();
    rig.runUntil(17.0);
    rig.nextCheck();  // the last check before the wrap
    ASSERT_LT(KeQueryInterruptTime() & 0xFFFFFFFFull, 0xFFFFFFFFull - 15000000ull);
    ASSERT_GT(KeQueryInterruptTime() & 0xFFFFFFFFull, 0xFFFFFFFFull - 25000000ull);
    IRP* irp = IoAllocateIrp(2, FALSE);
    ASSERT_NE(irp, nullptr);
    KIRQL irql;
    KeAcquireSpinLock(&x->AdapterLock, &irql);
    x->TxBulkOutIrp = irp;
    x->TxTransferStartTime = KeQueryInterruptTime();
    KeReleaseSpinLock(&x->AdapterLock, irql);
    rig.nextCheck();  // just after the wrap, under 2 s old
    EXPECT_LT(KeQueryInterruptTime() & 0xFFFFFFFFull, 10000000ull);
    EXPECT_FALSE(irp->Cancel);
    rig.nextCheck();  // about 4 s old
    EXPECT_TRUE(irp->Cancel);
    KeAcquireSpinLock(&x->AdapterLock, &irql);
    x->TxBulkOutIrp = nullptr;
    x->TxTransferStartTime = 0;
    KeReleaseSpinLock(&x->AdapterLock, irql);
    IoFreeIrp(irp);
}

TEST_F(CheckForHang, AnswersFalseAndCountsEveryCall) {
    AdapterContext* x = a();
    EXPECT_FALSE(MiniportCheckForHang(x));
    const ULONG before = x->HangCheckCount;
    clock.sleepFor(10000 * kMs);
    EXPECT_EQ(x->HangCheckCount - before, 5u);
    EXPECT_EQ(host.hangChecks(), x->HangCheckCount - 1);
}

}  // namespace
