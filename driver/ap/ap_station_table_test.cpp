// The access point's station table: association ids, a full table,
// release and reuse, ageing on the clock, and the dispatcher's order.
#include "driver/ap/ap_test_support.h"
#include "driver/core/peer_report.h"

#include "driver/core/register_access.h"
#include "driver/mac/mac_mode_registers.h"
#include "driver/mac/mgmt_requests.h"

namespace {

using namespace ap_test;

class StationTable : public ApRig {};

TEST_F(StationTable, IdsAreTheLowestFreeAFullTableIsSilentAndAReusedRecordStartsClean) {
    for (unsigned n = 1; n <= 31; ++n) Auth(StationMac(n), 0, 1);
    for (unsigned n = 1; n <= 31; ++n) {
        ApStation* s = Find(StationMac(n));
        ASSERT_NE(s, nullptr) << n;
        EXPECT_EQ(s->Aid, n);
        EXPECT_EQ(s->AuthState, 2u);
    }
    // The 32nd station finds no id: no record, nothing answered.
    Auth(StationMac(32), 0, 1);
    EXPECT_EQ(Find(StationMac(32)), nullptr);
    EXPECT_EQ(a()->Ap.StationList.Count, 31u);
    EXPECT_EQ(a()->Ap.AidBitmap, 0xFFFFFFFEu);

    // Station 7 leaves with state a new station must not inherit.
    ApStation* seven = Find(StationMac(7));
    seven->PowerSave = 1;
    seven->LastSequenceControl[0] = 0x40;
    seven->LastSequenceControl[1] = 0x12;
    seven->RxTscLow = 9;
    seven->TxIvHigh = 3;
    seven->Activity = 1;
    seven->Capability = 0x0021;
    seven->AssociationTime = 1234;
    seven->Challenge[5] = 0x77;
    const std::size_t slot = static_cast<std::size_t>(seven - a()->Ap.Stations);
    a()->StationReplayClasses[slot].Class[0].Low = 5;
    Locked([&](KIRQL* irql) { Ap_DisassocStation(a(), seven, 8, irql); });
    EXPECT_EQ(Find(StationMac(7)), nullptr);
    EXPECT_EQ(a()->Ap.StationList.Count, 30u);

    Auth(StationMac(40), 0, 1);
    ApStation* fresh = Find(StationMac(40));
    ASSERT_EQ(fresh, seven);  // the one free record
    EXPECT_EQ(fresh->Aid, 7);
    EXPECT_EQ(fresh->PowerSave, 0u);
    EXPECT_EQ(fresh->LastSequenceControl[0], 0);
    EXPECT_EQ(fresh->LastSequenceControl[1], 0);
    EXPECT_EQ(fresh->RxTscLow, 0);
    EXPECT_EQ(fresh->TxIvHigh, 0u);
    EXPECT_EQ(fresh->Activity, 0);
    EXPECT_EQ(fresh->Capability, 0);
    EXPECT_EQ(fresh->AssociationTime, 0u);
    EXPECT_EQ(fresh->Challenge[5], 0);
    EXPECT_EQ(a()->StationReplayClasses[slot].Class[0].Low, 0);
    // Appended at the tail: the list keeps the order of first requests.
    EXPECT_EQ(a()->Ap.StationList.Tail, fresh);
}

TEST_F(StationTable, AgeingSendsNullDataThenDisassociatesWithReason4) {
    const Mac quiet = StationMac(1), busy = StationMac(2);
    Join(quiet);
    Join(busy);
    for (int step = 1; step <= 4; ++step) {
        Find(busy)->Inactivity = 0;  // the receive filter saw a frame from it
        Locked([&](KIRQL* irql) { Ap_AgeStations(a(), irql); });
        if (step < 4) {
            EXPECT_NE(Find(quiet), nullptr) << step;
        }
    }
    EXPECT_EQ(Find(quiet), nullptr);
    EXPECT_NE(Find(busy), nullptr);
    auto leaves = Notes(KxNoteStationLeave);
    ASSERT_EQ(leaves.size(), 1u);
    EXPECT_EQ(leaves[0].value, NoteValue(quiet));
    EXPECT_EQ(leaves[0].detail, NoteDetail(quiet, 4));
}

TEST_F(StationTable, CheckForHangAgesTheStationsOnTheClock) {
    const Mac quiet = StationMac(3);
    Join(quiet);
    a()->OperatingMode = kModeSoftAp;  // the dispatcher stays parked
    // Every 15th 2-s check is an ageing step. The null data frames the
    // steps send to the silent station complete, and each completion takes
    // a step back: after five steps it is still listed.
    rig.clock.sleepFor(160 * vx::kNanosPerSecond);
    ASSERT_NE(Find(quiet), nullptr);
    EXPECT_LE(Find(quiet)->Inactivity, 2u);
    // The device reports frames to it as failed, as for a station gone:
    // each report is a step forward, and the next step ends it.
    Locked([&](KIRQL*) {
        for (int i = 0; i < 3; ++i) Usb_HandlePeerReport(a(), quiet.data(), 1);
    });
    const vx::Nanos reported = rig.clock.now();
    for (int i = 0; i < 40 && Find(quiet); ++i) rig.clock.sleepFor(vx::kNanosPerSecond);
    EXPECT_EQ(Find(quiet), nullptr);
    EXPECT_LE(static_cast<double>(rig.clock.now() - reported) / vx::kNanosPerSecond, 31);
    auto leaves = Notes(KxNoteStationLeave);
    ASSERT_EQ(leaves.size(), 1u);
    EXPECT_EQ(leaves[0].detail, NoteDetail(quiet, 4));
    a()->OperatingMode = kModeInfrastructure;
}

// Requests posted together are served by priority: the start before the
// disassociation of all, that before the single-station requests and the
// deauthentication of all; station-mode bits are dropped.
TEST_F(StationTable, TheDispatcherServesByPriority) {
    const Mac s1 = StationMac(1), s2 = StationMac(2), s3 = StationMac(3), authOnly = StationMac(4);
    Join(s1);
    Join(s2);
    Join(s3);
    Auth(authOnly, 0, 1);
    a()->OperatingMode = kModeSoftAp;

    // Remove s2, deauthenticate s2 (gone by then) and all associated
    // stations with reason 3; the authenticated-only station stays.
    std::memcpy(a()->Ap.RequestStation, s2.data(), 6);
    a()->Ap.RequestReason = 3;
    a()->MgmtRequestFlags = RQ_AP_DEAUTH_ALL | RQ_AP_DEAUTH_STATION | RQ_AP_REMOVE_STATION | RQ_SCAN;
    Ap_EventDispatch(a());
    EXPECT_EQ(a()->MgmtRequestFlags, 0u);
    auto leaves = Notes(KxNoteStationLeave);
    ASSERT_EQ(leaves.size(), 3u);
    EXPECT_EQ(leaves[0].detail, NoteDetail(s2, 0));
    EXPECT_EQ(leaves[1].detail, NoteDetail(s1, 3));
    EXPECT_EQ(leaves[2].detail, NoteDetail(s3, 3));
    EXPECT_NE(Find(authOnly), nullptr);
    EXPECT_EQ(a()->Ap.RequestStation[0], 0);

    // The start comes first, then every station goes with reason 5.
    Join(s1);
    a()->MgmtRequestFlags = RQ_AP_DEAUTH_ALL | RQ_AP_DISASSOC_ALL | RQ_CONNECT;
    Ap_EventDispatch(a());
    auto all = AllNotes();
    ASSERT_GE(all.size(), 2u);
    EXPECT_EQ(all[all.size() - 2].note, KxNoteApStart);
    EXPECT_EQ(all.back().note, KxNoteStationLeave);
    EXPECT_EQ(all.back().detail, NoteDetail(s1, 5));
    EXPECT_EQ(a()->Ap.StationList.Count, 0u);
    EXPECT_EQ(a()->MgmtRequestFlags, 0u);
    a()->OperatingMode = kModeInfrastructure;
}

TEST_F(StationTable, TheStartProgramsBeaconingAndIndicatesMediaConnectOnce) {
    a()->OperatingMode = kModeSoftAp;
    a()->BeaconInterval = 100;
    a()->DtimPeriod = 0;
    const std::size_t before = rig.host.statusEvents().size();
    a()->MgmtRequestFlags = RQ_CONNECT;
    Ap_EventDispatch(a());
    ULONG control = 0;
    Hw_ReadRegister(a(), 0x520, &control);
    EXPECT_EQ(control & 0x0BFFFFFF, 100u | 3u << 16 | 1u << 24);
    EXPECT_EQ(a()->DtimPeriod, 3);
    EXPECT_EQ(a()->MediaConnected, 1);
    a()->MgmtRequestFlags = RQ_CONNECT;
    Ap_EventDispatch(a());
    int connects = 0;
    for (NDIS_STATUS s : rig.indications(before))
        if (s == NDIS_STATUS_MEDIA_CONNECT) ++connects;
    EXPECT_EQ(connects, 1);
    EXPECT_EQ(Notes(KxNoteApStart).size(), 2u);
    a()->OperatingMode = kModeInfrastructure;
}

}  // namespace
