// Tests of the per-peer report: which counters a report about a MAC address
// moves in station and access-point modes, and the stale power measurement.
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
};

class PeerReport : public ::testing::TestWithParam<Case> {
protected:
    PeerReport() {
        std::memset(a, 0, sizeof *a);
        // Entry 1 is in use with the known address; entry 2, past Count,
        // holds another address and must never match.
        a->PeerTable.Count = 2;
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
    EXPECT_EQ(station.TxFailures, c.stationFailures);
}

INSTANTIATE_TEST_SUITE_P(
    Modes, PeerReport,
    ::testing::Values(Case{"InfrastructureKnown", 1, kKnown, 1, 5, 0},
                      Case{"AdHocKnown", 0, kKnown, 1, 5, 0},
                      Case{"EntryPastTheCountIsNotSearched", 1, kBehindTable, 0, 0, 0},
                      Case{"InfrastructureUnknown", 1, kUnknown, 0, 0, 0},
                      Case{"AccessPointStation", 4, kKnown, 1, 0, 1},
                      Case{"AccessPointUnknown", 4, kUnknown, 0, 0, 0}),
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
