// The private mirror families: which OIDs they mirror, their own answers,
// and the TKIP MIC-failure report.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "driver/oid/oid_80211_values.h"
#include "driver/oid/oid_test_support.h"
#include "driver/oid/oid_values.h"

namespace {

using oidtest::Le32;

class MirrorOids : public ::testing::Test, public oidtest::OidRig {
protected:
    void SetUp() override { ASSERT_EQ(init, NDIS_STATUS_SUCCESS); }
};

TEST_F(MirrorOids, UnmirroredValuesAndQueriesAreNotSupported) {
    // The twins of the scan, association-information and capability OIDs,
    // and a value inside the range that mirrors nothing.
    for (NDIS_OID oid : {0xEE01011Au, 0xEE01011Fu, 0xEE010122u, 0xEE010103u, 0xFF12FF03u, 0xFF0201B1u}) {
        auto r = set(oid, std::vector<std::uint8_t>(8, 0));
        EXPECT_EQ(r.status, NDIS_STATUS_NOT_SUPPORTED) << std::hex << oid;
        EXPECT_EQ(r.bytesDone, 8u) << std::hex << oid;
    }
    // Queries of the set-only families.
    for (NDIS_OID oid : {0xEE010102u, OID_VX_802_11_SSID, OID_VX_802_11_ADD_KEY, 0xFF0201B2u}) {
        auto r = query(oid, 64);
        EXPECT_EQ(r.status, NDIS_STATUS_NOT_SUPPORTED) << std::hex << oid;
        EXPECT_EQ(r.bytesDone, 0u);
    }
    // Sets of the own family that are answers only.
    for (NDIS_OID oid : {OID_MRD_802_11_RSSI, OID_MRD_802_11_SUPPORTED_RATES, OID_MRD_802_11_BSSID_LIST})
        EXPECT_EQ(set(oid, Le32(0)).status, NDIS_STATUS_NOT_SUPPORTED) << std::hex << oid;
}

TEST_F(MirrorOids, OwnAnswersOfTheMrdFamily) {
    auto addWep = query(OID_MRD_802_11_ADD_WEP, 8);
    EXPECT_EQ(addWep.status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(addWep.bytesDone, 4u);
    for (NDIS_OID oid : {OID_MRD_802_11_REMOVE_WEP, OID_MRD_802_11_DISASSOCIATE, OID_MRD_802_11_BSSID_LIST_SCAN,
                         OID_MRD_802_11_RELOAD_DEFAULTS}) {
        auto r = query(oid, 8);
        EXPECT_EQ(r.status, NDIS_STATUS_SUCCESS) << std::hex << oid;
        EXPECT_EQ(r.bytesDone, 0u);
    }
    // Supported rates: supported then extended set; the extended set alone
    // with DtSystem, whatever WHQLOn says.
    AdapterContext* x = a();
    const ULONG s = x->DefaultSupportedRates.Length, e = x->DefaultExtendedRates.Length;
    x->WHQLOn = 1;
    x->IBSSNetworkType = 3;  // 2.4 GHz
    auto rates = query(OID_MRD_802_11_SUPPORTED_RATES, 64);
    ASSERT_EQ(rates.status, NDIS_STATUS_SUCCESS);
    ASSERT_EQ(rates.bytesDone, s + e);
    EXPECT_TRUE(std::equal(rates.buffer.begin(), rates.buffer.begin() + s, x->DefaultSupportedRates.Rates));
    EXPECT_TRUE(std::equal(rates.buffer.begin() + s, rates.buffer.begin() + s + e, x->DefaultExtendedRates.Rates));
    auto shortRates = query(OID_MRD_802_11_SUPPORTED_RATES, s + e - 1);
    EXPECT_EQ(shortRates.status, NDIS_STATUS_BUFFER_TOO_SHORT);
    EXPECT_EQ(shortRates.bytesNeeded, x->SupportedRatesElement.Length + x->ExtendedRatesElement.Length);
    x->IBSSNetworkType = 2;  // 5 GHz: no supported-rate set
    EXPECT_EQ(query(OID_MRD_802_11_SUPPORTED_RATES, 64).bytesDone, e);
    x->DtSystem = 1;
    auto dt = query(OID_MRD_802_11_SUPPORTED_RATES, 64);
    EXPECT_EQ(dt.bytesDone, e);
    EXPECT_TRUE(std::equal(dt.buffer.begin(), dt.buffer.begin() + e, x->DefaultExtendedRates.Rates));
}

TEST_F(MirrorOids, MicFailureReportIsEmptiedOnlyOnceCopiedWhole) {
    AdapterContext* x = a();
    auto fill = [&] {
        x->GroupMicFailureSeen = 1;
        for (int i = 0; i < 13; ++i) x->MicFailureRecordRest[i] = static_cast<UCHAR>(0x10 + i);
    };
    fill();
    auto shortOne = query(OID_VX_MIC_FAILURE_REPORT, 13);
    EXPECT_EQ(shortOne.status, NDIS_STATUS_BUFFER_TOO_SHORT);
    EXPECT_EQ(shortOne.bytesNeeded, 14u);
    EXPECT_EQ(shortOne.buffer, std::vector<std::uint8_t>(13, 0));
    EXPECT_EQ(x->GroupMicFailureSeen, 1);  // kept for the next query

    auto whole = query(OID_VX_MIC_FAILURE_REPORT, 20);
    ASSERT_EQ(whole.status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(whole.bytesDone, 14u);
    EXPECT_EQ(whole.buffer[0], 1);
    EXPECT_EQ(whole.buffer[1], 0x10);
    EXPECT_EQ(whole.buffer[13], 0x1C);
    auto again = query(OID_VX_MIC_FAILURE_REPORT, 14);
    EXPECT_EQ(again.status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(again.buffer, std::vector<std::uint8_t>(14, 0));
}

// The own SSID set of the 0xFF21 family, against the standard one.
TEST_F(MirrorOids, MrdSsidSetHasItsOwnRules) {
    AdapterContext* x = a();
    std::vector<std::uint8_t> record(36, 0);
    record[0] = 32;
    record[4] = 0x01;  // an unprintable 32-byte SSID
    std::fill(record.begin() + 5, record.end(), 'a');
    x->MirrorApStarted = 1;  // does not stop the mirror
    x->DtJoinBudget = 0;
    auto r = set(OID_MRD_802_11_SSID, record);
    EXPECT_EQ(r.status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(r.bytesDone, 36u);
    EXPECT_EQ(x->DesiredSsid[1], 32);  // kept as it is
    EXPECT_EQ(x->DtJoinBudget, 4);
    x->MirrorApStarted = 0;
    EXPECT_EQ(set(OID_802_11_SSID, record).status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(x->DesiredSsid[1], 0);  // the standard set counts it as none

    record[0] = 33;
    EXPECT_EQ(set(OID_MRD_802_11_SSID, record).status, NDIS_STATUS_INVALID_DATA);
    EXPECT_EQ(set(OID_MRD_802_11_SSID, std::vector<std::uint8_t>(35, 0)).status, NDIS_STATUS_INVALID_LENGTH);
}

TEST_F(MirrorOids, VxSetsWithoutBodies) {
    EXPECT_EQ(set(OID_VX_802_11_ASSOCIATION_INFORMATION, std::vector<std::uint8_t>(40)).status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(set(OID_VX_802_11_TEST, {}).status, NDIS_STATUS_SUCCESS);
}

// The two list-scan sets of the private families each make the adapter
// scan: the device is tuned through every allowed 2.4-GHz channel.
TEST_F(MirrorOids, ListScanSetsScanTheChannels) {
    AdapterContext* x = a();
    auto tunings = [&] { return device->trace(vx::sim::TraceKind::Tuned).size(); };
    // Let the start-up scan finish: two quiet seconds.
    for (int i = 0; i < 30; ++i) {
        const std::size_t before = tunings();
        clock.sleepFor(2 * vx::kNanosPerSecond);
        if (tunings() == before) break;
    }
    ASSERT_GT(x->ChannelCount24, 1u);
    // Full scans (the quick form visits only channels networks were heard
    // on, and none is on the air here), and none the reconnect attempts of
    // a disconnected station would post on their own.
    x->ShortDwellScans = 0;
    x->ReconnectBlocked = 1;
    for (NDIS_OID oid : {static_cast<NDIS_OID>(OID_VX_802_11_BSSID_LIST_SCAN), static_cast<NDIS_OID>(0xFF0201B0)}) {
        SCOPED_TRACE(::testing::Message() << std::hex << oid);
        // One scan post at a time: the last one's record runs out with the
        // hang checks.
        for (int i = 0; i < 100 && x->ScanRequestKind != 0; ++i) clock.sleepFor(100 * vx::kNanosPerMilli);
        const std::size_t before = tunings();
        const ULONG scans = x->ScanCounter;
        auto scan = set(oid, {});
        EXPECT_EQ(scan.status, NDIS_STATUS_SUCCESS);
        EXPECT_EQ(scan.bytesDone, 0u);
        // Until the scan has run and tuned back home.
        for (int i = 0; i < 100 && (x->ScanCounter == scans || x->ScanBusy || x->Scanning); ++i)
            clock.sleepFor(100 * vx::kNanosPerMilli);
        EXPECT_EQ(x->ScanCounter, scans + 1);
        EXPECT_GE(tunings() - before, x->ChannelCount24);
    }
}

}  // namespace
