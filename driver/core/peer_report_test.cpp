// Tests of the per-peer report: which counters a report about a MAC address
// moves in station and access-point modes (the rate adaptation's failed and
// delivered counts among them), and the stale power measurement.
#include "driver/core/peer_report.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

namespace {

const UCHAR kKnown[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
const UCHAR kBehindTable[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x66};
const UCHAR kUnknown[6] = {0x02, 0x99, 0x99, 0x99, 0x99, 0x99};

struct Case {
    const char* name;
    UCHAR mode;
    const UCHAR* peer;
    USHORT entry1Reports;  // report counter of entry 1 afterwards
    ULONG txFailed;        // TxFailedCount afterwards (the report carries 5)
    USHORT stationFailures;
    USHORT entry1Failed;     // FailedCount of entry 1 afterwards
    USHORT entry1Delivered;  // DeliveredCount of entry 1 afterwards (7 before)
};

class PeerReport : public ::testing::TestWithParam<Case> {
protected:
    PeerReport() {
        std::memset(a, 0, sizeof *a);
        // Entry 1 is in use with the known address; entry 2, past Count,
        // holds another address and must never match.
        a->PeerTable.Count = 2;
        a->PeerTable.Entries[1].DeliveredCount = 7;
        a->PeerTable.Entries[2].DeliveredCount = 7;
        std::memcpy(a->PeerTable.Entries[1].Mac, kKnown, 6);
        std::memcpy(a->PeerTable.Entries[2].Mac, kBehindTable, 6);
        std::memcpy(station.Mac, kKnown, 6);
        station.Aid = 1;
        a->Ap.StationList = {&station, &station, 1};
    }
    std::unique_ptr<AdapterContext> owner = std::make_unique<AdapterContext>();
    AdapterContext* a = owner.get();
    ApStation station{};
};

TEST_P(PeerReport, MovesTheCountersOfTheMatchingPeer) {
    const Case& c = GetParam();
    a->OperatingMode = c.mode;
    Usb_HandlePeerReport(a, c.peer, 5);
    EXPECT_EQ(a->PeerTable.Entries[1].ReportCounter, c.entry1Reports);
    EXPECT_EQ(a->PeerTable.Entries[2].ReportCounter, 0u);
    EXPECT_EQ(a->TxFailedCount, c.txFailed);
    EXPECT_EQ(station.Inactivity, c.stationFailures);
    EXPECT_EQ(a->PeerTable.Entries[1].FailedCount, c.entry1Failed);
    EXPECT_EQ(a->PeerTable.Entries[1].DeliveredCount, c.entry1Delivered);
    EXPECT_EQ(a->PeerTable.Entries[2].FailedCount, 0u);
    EXPECT_EQ(a->PeerTable.Entries[2].DeliveredCount, 7u);
}

// More failures than frames counted as delivered leave none delivered; the
// failed count stops at its 16-bit top.
TEST(PeerReportCounts, DeliveredStopsAtZeroAndFailedAtItsTop) {
    auto owner = std::make_unique<AdapterContext>();
    AdapterContext* a = owner.get();
    std::memset(a, 0, sizeof *a);
    a->OperatingMode = 1;
    a->PeerTable.Count = 1;
    std::memcpy(a->PeerTable.Entries[0].Mac, kKnown, 6);
    a->PeerTable.Entries[0].DeliveredCount = 2;
    a->PeerTable.Entries[0].FailedCount = 0xFFF0;
    Usb_HandlePeerReport(a, kKnown, 0x20);
    EXPECT_EQ(a->PeerTable.Entries[0].DeliveredCount, 0u);
    EXPECT_EQ(a->PeerTable.Entries[0].FailedCount, 0xFFFFu);
}

INSTANTIATE_TEST_SUITE_P(
    Modes, PeerReport,
    ::testing::Values(Case{"InfrastructureKnown", 1, kKnown, 1, 5, 0, 5, 2},
                      Case{"AdHocKnown", 0, kKnown, 1, 5, 0, 5, 2},
                      Case{"EntryPastTheCountIsNotSearched", 1, kBehindTable, 0, 0, 0, 0, 7},
                      Case{"InfrastructureUnknown", 1, kUnknown, 0, 0, 0, 0, 7},
                      Case{"AccessPointStation", 4, kKnown, 1, 0, 1, 5, 2},
                      Case{"AccessPointUnknown", 4, kUnknown, 0, 0, 0, 0, 7}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

TEST(PeerReportPower, UpperOfdmGroupsMakeTheMeasurementStale) {
    auto owner = std::make_unique<AdapterContext>();
    AdapterContext* a = owner.get();
    std::memset(a, 0, sizeof *a);
    for (UCHAR group : {2, 3, 4}) {
        a->OfdmRateGroup = group;
        a->OfdmFreshness = 7;
        Usb_HandlePeerReport(a, kUnknown, 1);
        EXPECT_EQ(a->OfdmFreshness, group >= 3 ? 0 : 7) << "group " << int(group);
    }
}

}  // namespace
