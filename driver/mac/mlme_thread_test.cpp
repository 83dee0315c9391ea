// Tests of the management thread on a running machine in virtual time: the
// serving order and its one-bit-per-pass rule, the disconnect and connect
// pair, the transmit drain of RQ_DISCONNECT, the roam choice and the
// handling of received deauthentication frames.
#include "driver/mac/mlme_thread.h"

#include <gtest/gtest.h>

#include <cstring>

#include "driver/mac/mac_mode_registers.h"
#include "driver/mac/mlme_test_support.h"

namespace {

using mlme_test::MachineRig;
using mlme_test::QueuedFrame;
using mlme_test::SetSsid;

constexpr vx::Nanos kMs = vx::kNanosPerMilli;

class MlmeThreadTest : public ::testing::Test, public MachineRig {};

// A scan dwells on every channel: waits until the one running has ended and
// what it posted has been served.
void waitForScanEnd(MachineRig& rig) {
    for (int i = 0; i < 300 && rig.a()->ScanBusy; ++i) rig.clock.sleepFor(10 * kMs);
    rig.clock.sleepFor(50 * kMs);
}

ULONGLONG nowMs() {
    LARGE_INTEGER now{};
    KeQuerySystemTime(&now);
    return static_cast<ULONGLONG>(now.QuadPart) / 10000;
}

// RQ_HALT comes first: the thread ends and nothing else of the same wake-up
// is served.
TEST_F(MlmeThreadTest, HaltIsServedBeforeEverythingElse) {
    AdapterContext* x = a();
    parkThread();
    const UCHAR channel = x->CurrentChannel;
    x->RequestedChannel = static_cast<UCHAR>(channel == 6 ? 11 : 6);
    x->RequestedBand = x->BandMode;
    const int disconnects = statusCount(NDIS_STATUS_MEDIA_DISCONNECT);
    Mgt_SendNotification(x, RQ_SET_CHANNEL | RQ_DISCONNECT | RQ_HALT);
    releaseThread();
    clock.sleepFor(50 * kMs);
    EXPECT_EQ(x->MlmeThreadHandle, nullptr);
    EXPECT_EQ(x->MgmtRequestFlags, RQ_SET_CHANNEL | RQ_DISCONNECT);
    EXPECT_EQ(x->CurrentChannel, channel);
    EXPECT_EQ(statusCount(NDIS_STATUS_MEDIA_DISCONNECT), disconnects);
}

// In the test-beacon mode a connect sets the link up at once, so the order
// of the indications shows the order of service.
TEST_F(MlmeThreadTest, ConnectPostedAfterADisconnectSurvivesItAndOneBeforeIsWithdrawn) {
    struct Case {
        ULONG first, second;
        std::vector<NDIS_STATUS> indicated;
        UCHAR connected;
    } cases[] = {
        {RQ_DISCONNECT, RQ_CONNECT, {NDIS_STATUS_MEDIA_DISCONNECT, NDIS_STATUS_MEDIA_CONNECT}, 1},
        {RQ_CONNECT, RQ_DISCONNECT, {NDIS_STATUS_MEDIA_DISCONNECT}, 0},
        {RQ_CONNECT | RQ_DISCONNECT, 0, {NDIS_STATUS_MEDIA_DISCONNECT}, 0},
    };
    AdapterContext* x = a();
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << std::hex << c.first << " then " << c.second);
        parkThread();
        x->OperatingMode = kModeTestBeacon;
        x->MediaConnected = 0;
        const std::size_t from = host.statusEvents().size();
        Mgt_SendNotification(x, c.first);
        if (c.second) Mgt_SendNotification(x, c.second);
        releaseThread();
        clock.sleepFor(50 * kMs);
        EXPECT_EQ(indications(from), c.indicated);
        EXPECT_EQ(x->MediaConnected, c.connected);
        EXPECT_EQ(x->ConnectAfterDisconnect, 0);
        EXPECT_EQ(x->MgmtRequestFlags, 0u);
    }
}

// Bits that no item of the station loop serves are dropped once the order
// is exhausted.
TEST_F(MlmeThreadTest, UnservedBitsAreDroppedAfterThePass) {
    AdapterContext* x = a();
    parkThread();
    InterlockedOr(&x->MgmtRequestFlags, RQ_AP_BEACON | RQ_AP_INDICATE | 0x1u);
    Mgt_SendNotification(x, RQ_PS_NULL);
    releaseThread();
    clock.sleepFor(20 * kMs);
    EXPECT_EQ(x->MgmtRequestFlags, 0u);
}

// With a transmit descriptor that never drains, RQ_DISCONNECT waits 100 ms
// in 1-ms steps and then flushes.
TEST_F(MlmeThreadTest, DisconnectWaitsAbout100msForTheQueuesThenFlushes) {
    AdapterContext* x = a();
    parkThread();
    x->OperatingMode = kModeTestBeacon;
    // A built fragment that the pipe never carries: one of queue 1's own
    // descriptors, moved to its pending list.
    KIRQL irql;
    KeAcquireSpinLock(&x->AdapterLock, &irql);
    TxDescriptor* stuck = Tx_TakeHead(x->TxFreeList[1]);
    ASSERT_NE(stuck, nullptr);
    Tx_AppendTail(x->TxPendingList[1], stuck);
    KeReleaseSpinLock(&x->AdapterLock, irql);
    const int before = statusCount(NDIS_STATUS_MEDIA_DISCONNECT);
    Mgt_SendNotification(x, RQ_DISCONNECT);
    releaseThread();
    clock.sleepFor(95 * kMs);
    EXPECT_EQ(statusCount(NDIS_STATUS_MEDIA_DISCONNECT), before);
    EXPECT_EQ(x->TxPendingList[1].Head, stuck);
    clock.sleepFor(30 * kMs);
    EXPECT_EQ(statusCount(NDIS_STATUS_MEDIA_DISCONNECT), before + 1);
    EXPECT_EQ(x->TxPendingList[1].Head, nullptr);
    EXPECT_EQ(x->TxFreeList[1].Count, x->TxDescriptorsPerQueue);
    EXPECT_EQ(x->MgmtRequestFlags & RQ_DISCONNECT, 0u);
}

// The roam check over the scan list: the link is 40 with a margin of 10.
// Only entries heard in the roam scan count; one kept from an earlier scan
// (marked stale by the scan's ageing) is passed over.
TEST(MlmeRoam, RoamsOnlyToABetterOrMissingCurrentBss) {
    const UCHAR current[6] = {2, 0, 0, 0, 1, 1};
    const UCHAR other[6] = {2, 0, 0, 0, 1, 2};
    struct Entry {
        const UCHAR* bssid;
        const char* ssid;
        USHORT capability;
        UCHAR signal;
        bool heard = true;
    };
    struct Case {
        const char* what;
        std::vector<Entry> entries;
        bool roams;
        UCHAR sameSsid;
    } cases[] = {
        {"best is the current BSS", {{current, "home", 1, 60}, {other, "home", 1, 55}}, false, 2},
        {"equal to link plus margin", {{current, "home", 1, 30}, {other, "home", 1, 50}}, false, 2},
        {"above link plus margin", {{current, "home", 1, 30}, {other, "home", 1, 51}}, true, 2},
        {"current BSS not listed", {{other, "home", 1, 20}}, true, 1},
        {"no ESS entry", {{other, "home", 2, 90}}, false, 1},
        {"first of equal signals wins", {{current, "home", 1, 70}, {other, "home", 1, 70}}, false, 2},
        {"stronger network of another SSID", {{current, "home", 1, 40}, {other, "away", 1, 90}}, false, 1},
        {"current BSS not heard in this scan", {{current, "home", 1, 60, false}, {other, "home", 1, 20}}, true, 1},
        {"nothing heard in this scan", {{current, "home", 1, 60, false}, {other, "home", 1, 70, false}}, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MachineRig rig;
        AdapterContext* x = rig.a();
        rig.parkThread();
        x->OperatingMode = kModeInfrastructure;
        x->EnableFastRoaming = 0;
        x->MediaConnected = 1;
        x->AvgSignal = 40;
        x->Roaming_Diff_Thr = 10;
        std::memcpy(x->CurrentBssid, current, 6);
        SetSsid(x->DesiredSsid, "home");
        for (std::size_t i = 0; i < c.entries.size(); ++i) {
            BssEntry& e = x->ScanList[i];
            std::memcpy(e.Bssid, c.entries[i].bssid, 6);
            SetSsid(e.Ssid, c.entries[i].ssid);
            e.Capability = c.entries[i].capability;
            e.Signal = c.entries[i].signal;
            e.Channel = x->CurrentChannel;
            e.NetworkType = x->BandMode;
            e.LastSeenMs = nowMs();  // young: the roam scan's ageing keeps it
            // No access point is on the air here: an entry the scan hears is
            // one it is filling (the ageing leaves it fresh); the others
            // become stale.
            e.Updating = c.entries[i].heard ? 1 : 0;
        }
        x->ScanListCount = x->ScanFillCount = static_cast<USHORT>(c.entries.size());
        x->RoamInProgress = 1;
        const int before = rig.statusCount(NDIS_STATUS_MEDIA_DISCONNECT);
        Mgt_SendNotification(x, RQ_ROAM);
        rig.releaseThread();
        rig.clock.sleepFor(50 * kMs);
        waitForScanEnd(rig);
        EXPECT_EQ(x->SameSsidCount, c.sameSsid);
        EXPECT_EQ(rig.statusCount(NDIS_STATUS_MEDIA_DISCONNECT), before + (c.roams ? 1 : 0));
        if (!c.roams) {
            EXPECT_EQ(x->RoamInProgress, 0);
        }
    }
}

// A deauthentication counts only from the own BSSID in infrastructure mode.
TEST_F(MlmeThreadTest, DeauthenticationFromAnotherBssidIsIgnored) {
    AdapterContext* x = a();
    const UCHAR own[6] = {2, 0, 0, 0, 1, 1};
    const UCHAR stranger[6] = {2, 0, 0, 0, 9, 9};
    x->OperatingMode = kModeInfrastructure;
    x->EnableFastRoaming = 0;
    std::memcpy(x->CurrentBssid, own, 6);
    x->MediaConnected = 1;
    x->PortOpen = 1;
    const int before = statusCount(NDIS_STATUS_MEDIA_DISCONNECT);

    QueuedFrame foreign(0xC0, x->PermanentAddress, stranger, 3);
    Mgt_EnqueueRxFrame(x, &foreign.record);
    clock.sleepFor(20 * kMs);
    EXPECT_EQ(x->MgmtRxQueue.Count, 0u);
    EXPECT_EQ(x->PortOpen, 1);
    EXPECT_EQ(statusCount(NDIS_STATUS_MEDIA_DISCONNECT), before);

    QueuedFrame mine(0xC0, x->PermanentAddress, own, 3);
    Mgt_EnqueueRxFrame(x, &mine.record);
    clock.sleepFor(50 * kMs);
    EXPECT_EQ(x->PortOpen, 0);
    EXPECT_EQ(x->MediaConnected, 0);
    EXPECT_EQ(statusCount(NDIS_STATUS_MEDIA_DISCONNECT), before + 1);
}

// A disassociation counts only from the own BSS: a neighbouring network's
// broadcast disassociation leaves the link up.
TEST_F(MlmeThreadTest, DisassociationCountsOnlyFromTheOwnBss) {
    AdapterContext* x = a();
    const UCHAR own[6] = {2, 0, 0, 0, 1, 1};
    const UCHAR neighbour[6] = {2, 0, 0, 0, 7, 7};
    const UCHAR broadcast[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    x->OperatingMode = kModeInfrastructure;
    x->EnableFastRoaming = 0;
    std::memcpy(x->CurrentBssid, own, 6);
    x->MediaConnected = 1;
    x->PortOpen = 1;
    const int before = statusCount(NDIS_STATUS_MEDIA_DISCONNECT);

    QueuedFrame foreign(0xA0, broadcast, neighbour, 8);
    Mgt_EnqueueRxFrame(x, &foreign.record);
    clock.sleepFor(20 * kMs);
    EXPECT_EQ(x->PortOpen, 1);
    EXPECT_EQ(x->MediaConnected, 1);
    EXPECT_EQ(statusCount(NDIS_STATUS_MEDIA_DISCONNECT), before);

    QueuedFrame mine(0xA0, x->PermanentAddress, own, 8);
    Mgt_EnqueueRxFrame(x, &mine.record);
    clock.sleepFor(50 * kMs);
    EXPECT_EQ(x->PortOpen, 0);
    EXPECT_EQ(statusCount(NDIS_STATUS_MEDIA_DISCONNECT), before + 1);
}

// Under WHQLOn a deauthentication with a low reason keeps trying the same
// network for 8 s without indicating the loss.
TEST_F(MlmeThreadTest, CertificationDeauthenticationStartsTheLinkLostCountdown) {
    AdapterContext* x = a();
    const UCHAR own[6] = {2, 0, 0, 0, 1, 1};
    parkThread();
    x->OperatingMode = kModeInfrastructure;
    x->WHQLOn = 1;
    std::memcpy(x->CurrentBssid, own, 6);
    x->MediaConnected = 1;
    QueuedFrame frame(0xC0, x->PermanentAddress, own, 7);
    Mgt_EnqueueRxFrame(x, &frame.record);
    releaseThread();
    clock.sleepFor(20 * kMs);
    EXPECT_GE(x->LinkLostCountdown, 7u);
    EXPECT_EQ(x->MediaConnected, 0);
}

// While the countermeasure hold-off runs, the blocked SSID is not joined.
TEST_F(MlmeThreadTest, ConnectSkipsTheJoinOfABlockedSsid) {
    AdapterContext* x = a();
    for (bool holdoff : {true, false}) {
        SCOPED_TRACE(holdoff ? "hold-off running" : "hold-off over");
        parkThread();
        x->OperatingMode = kModeTestBeacon;
        x->MediaConnected = 0;
        SetSsid(x->DesiredSsid, "cafe");
        SetSsid(x->RequestedSsid, "cafe");
        x->BlockedSsid.Length = 4;
        std::memcpy(x->BlockedSsid.Bytes, "cafe", 4);
        x->CountermeasureHoldoff = holdoff ? 60 : 0;
        Mgt_SendNotification(x, RQ_CONNECT);
        releaseThread();
        clock.sleepFor(20 * kMs);
        EXPECT_EQ(x->MediaConnected, holdoff ? 0 : 1);
        EXPECT_EQ(x->MgmtRequestFlags & RQ_CONNECT, 0u);
    }
}

// RQ_SET_CHANNEL tunes to the requested channel.
TEST_F(MlmeThreadTest, SetChannelTunesToTheRequestedChannel) {
    AdapterContext* x = a();
    x->BandMode = 3;
    x->RequestedBand = 3;
    x->RequestedChannel = static_cast<UCHAR>(x->CurrentChannel == 11 ? 6 : 11);
    Mgt_SendNotification(x, RQ_SET_CHANNEL);
    clock.sleepFor(50 * kMs);
    EXPECT_EQ(x->CurrentChannel, x->RequestedChannel);
    EXPECT_EQ(x->MgmtRequestFlags & RQ_SET_CHANNEL, 0u);
}

// RQ_RETUNE writes the beacon interval back (the requested one when the
// configuration OID asked for one) and tunes to the requested channel.
TEST_F(MlmeThreadTest, RetuneRewritesTheBeaconIntervalAndTunes) {
    AdapterContext* x = a();
    x->BeaconInterval = 200;
    x->AtimWindow = 0;
    x->BandMode = 3;
    x->RequestedBand = 3;
    x->RequestedChannel = static_cast<UCHAR>(x->CurrentChannel == 3 ? 9 : 3);
    Mgt_SendNotification(x, RQ_RETUNE);
    clock.sleepFor(50 * kMs);
    EXPECT_EQ(device->word(0x9520), 200);
    EXPECT_EQ(x->CurrentChannel, x->RequestedChannel);
    EXPECT_EQ(x->MgmtRequestFlags & RQ_RETUNE, 0u);
    // A beacon interval requested by the configuration OID is programmed
    // once, and becomes the one in force.
    x->RequestedBeaconInterval = 300;
    x->RequestedAtimWindow = 0;
    x->RequestedTimingPending = 1;
    Mgt_SendNotification(x, RQ_RETUNE);
    clock.sleepFor(50 * kMs);
    EXPECT_EQ(device->word(0x9520), 300);
    EXPECT_EQ(x->BeaconInterval, 300);
    EXPECT_EQ(x->RequestedTimingPending, 0);
}

// In certification (DtSystem) mode a scan while disconnected posts a
// connect, at most three times however often scans follow the failed joins.
TEST_F(MlmeThreadTest, CertificationScansPostAtMostThreeConnects) {
    AdapterContext* x = a();
    x->DtSystem = 1;
    x->OperatingMode = kModeInfrastructure;
    x->MediaConnected = 0;
    x->ConnectAttempts = 0;
    SetSsid(x->DesiredSsid, "cafe");
    for (int scan = 1; scan <= 5; ++scan) {
        SCOPED_TRACE(scan);
        x->ScanRequestKind = 0;  // as check-for-hang clears it
        Mgt_SendNotification(x, RQ_SCAN);
        clock.sleepFor(50 * kMs);
        waitForScanEnd(*this);
        EXPECT_EQ(x->ConnectAttempts, static_cast<ULONG>(scan < 3 ? scan : 3));
        EXPECT_EQ(x->MgmtRequestFlags & (RQ_SCAN | RQ_CONNECT), 0u);
    }
}

}  // namespace
