// The private status and diagnostic OIDs through the NDIS host: the records
// that carry state, their length checks, the radio switch and the
// simple-configuration window by OID, and the statistics reset.
#include <gtest/gtest.h>

#include "driver/oid/oid_request.h"
#include "driver/oid/oid_test_support.h"
#include "driver/oid/oid_values.h"
#include "driver/oid/statistics_clear.h"

namespace {

using oidtest::Le32;
using oidtest::ReadLe32;

// Sends query and set requests to the adapter and compares the status, the byte counts and the
// returned data with fixed values. Adapter fields are reached directly through a(): a test plants
// a value there and reads it back by a query, or sends a set and looks at the field it changed.
// The adapter keeps its state across the requests of a test, so their order counts, as in the
// radio and window checks.
class PrivateStatus : public ::testing::Test, public oidtest::OidRig {};

TEST_F(PrivateStatus, RecordsAnswerTheirSizesAndRefuseShorterBuffers) {
    ASSERT_EQ(init, NDIS_STATUS_SUCCESS);
    struct Case {
        NDIS_OID oid;
        ULONG size;
    };
    for (const Case c : {Case{OID_MRD_DEVICE_INFO, 32}, Case{OID_MRD_DIAG_STATISTICS, 168},
                         Case{0xFF100004 /* DIAG_EVERYTHING */, 328}, Case{OID_MRD_DIAG_STAT1, 56},
                         Case{OID_MRD_CONN_INFO, 12}, Case{OID_MRD_QOS_INFO, 12}, Case{OID_MRD_XMIT_RETRIES, 60}}) {
        SCOPED_TRACE(testing::Message() << std::hex << c.oid);
        auto exact = query(c.oid, c.size);
        EXPECT_EQ(exact.status, NDIS_STATUS_SUCCESS);
        EXPECT_EQ(exact.bytesDone, c.size);
        EXPECT_EQ(query(c.oid, c.size + 1).bytesDone, c.size);
        // The 0xAB fill makes a write into a refused buffer visible: for a 12-byte record all 11
        // bytes must come back as they went in, while the needed count names the full 12.
        auto shorter = query(c.oid, std::vector<std::uint8_t>(c.size - 1, 0xAB));
        EXPECT_EQ(shorter.status, NDIS_STATUS_BUFFER_TOO_SHORT);
        EXPECT_EQ(shorter.bytesNeeded, c.size);
        EXPECT_EQ(shorter.bytesDone, 0u);
        EXPECT_EQ(shorter.buffer, std::vector<std::uint8_t>(c.size - 1, 0xAB));
    }
    // A null buffer is refused for the two small configuration records.
    ULONG done = 0, needed = 0;
    // The length passed is 12, the full size of the QoS record in the table above, so for that
    // record the null pointer and not the length causes the refusal.
    for (NDIS_OID oid : {OID_MRD_QOS_INFO, OID_MRD_LONG_RANGE_CONFIG})
        EXPECT_EQ(Oid_ProcessQuery(a(), oid, nullptr, 12, &done, &needed), NDIS_STATUS_NOT_ACCEPTED);
    // Bytes 48-55 of the exchange counters are not the driver's.
    auto stat1 = query(OID_MRD_DIAG_STAT1, std::vector<std::uint8_t>(56, 0xEE));
    // Byte 47 is written as 0, while byte 48 keeps the caller's 0xEE although the byte count for
    // this record covers all 56.
    EXPECT_EQ(stat1.buffer[47], 0);
    EXPECT_EQ(stat1.buffer[48], 0xEE);
}

TEST_F(PrivateStatus, CountryLettersDeviceInfoBandAndConstants) {
    ASSERT_EQ(init, NDIS_STATUS_SUCCESS);
    a()->RegionCode = 0x30;
    // The first letter is the high byte: 'E' is 0x45 and 'R' is 0x52, so the buffer holds 52 45 00
    // 00.
    EXPECT_EQ(ReadLe32(query(OID_MRD_COUNTRY, 4).buffer), 0x4552u);  // "ER"
    a()->RegionCode = 0x7C;  // not in the table
    EXPECT_EQ(ReadLe32(query(OID_MRD_REGULATORY_DOMAIN, 4).buffer), 0u);

    // Before any everything-record the band bits are the 2.4-GHz ones.
    auto info = query(OID_MRD_DEVICE_INFO, 32);
    EXPECT_EQ(info.buffer[12] | info.buffer[13] << 8, 0);
    EXPECT_EQ(info.buffer[14] | info.buffer[15] << 8, 1);
    EXPECT_EQ(ReadLe32(info.buffer, 16), 12u);
    EXPECT_EQ(ReadLe32(info.buffer, 20), 1u);  // not ad hoc
    // Disconnected, the everything record reports 2412 MHz and 70.
    auto all = query(0xFF100004, 328);
    EXPECT_EQ(ReadLe32(all.buffer, 0x84), 2412u);
    EXPECT_EQ(ReadLe32(all.buffer, 0x60), 70u);
    EXPECT_EQ(ReadLe32(all.buffer, 0xD8), 1u);
    // Two in a row report the same last-received rate.
    a()->LastRxRateCode = 110;
    // A stored code of 110 is reported as 11, a tenth of it. Were the scaled value written back to
    // the adapter, the second query would answer 1.
    EXPECT_EQ(ReadLe32(query(0xFF100004, 328).buffer, 0x7C), 11u);
    EXPECT_EQ(ReadLe32(query(0xFF100004, 328).buffer, 0x7C), 11u);
    EXPECT_EQ(a()->LastRxRateCode, 110u);

    auto version = query(OID_MRD_GEN_DRIVER_VERSION, 8);
    EXPECT_EQ(version.bytesDone, 2u);
    EXPECT_EQ(version.buffer[0] | version.buffer[1] << 8, 0x0501);
    EXPECT_EQ(query(OID_MRD_SERIAL_NUMBER, 16).bytesDone, 13u);
    EXPECT_EQ(query(OID_MRD_SITE_SURVEY_INFO, 16).bytesDone, 0u);
    EXPECT_EQ(ReadLe32(query(OID_MRD_XMIT_DATA_RATE, 4).buffer), 34u);
    auto mac = query(OID_MRD_802_3_CURRENT_ADDRESS, 6);
    EXPECT_EQ(mac.bytesDone, 6u);
    EXPECT_TRUE(std::equal(mac.buffer.begin(), mac.buffer.end(), a()->PermanentAddress));
    for (NDIS_OID oid : {OID_MRD_SSID_LIST, 0xFF000024u, 0xFF100013u, 0xFFA0C902u, OID_KS_CCX_ADD_KRK})
        EXPECT_EQ(query(oid, 16).status, NDIS_STATUS_NOT_SUPPORTED) << std::hex << oid;
}

TEST_F(PrivateStatus, RadioSwitchAndSimpleConfigurationWindow) {
    ASSERT_EQ(init, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(ReadLe32(query(OID_MRD_RADIO_ENABLE, 4).buffer), 0u);
    // The set inverts its value and the query does not: 0 stores Radio as 1, which reads back as
    // 1, and 7 further down stores 0.
    EXPECT_EQ(set(OID_MRD_RADIO_ENABLE, Le32(0)).status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(a()->Radio, 1u);
    EXPECT_EQ(ReadLe32(query(OID_MRD_RADIO_ENABLE, 4).buffer), 1u);
    // A short buffer is never read: the switch stays off.
    auto shortSet = set(OID_MRD_RADIO_ENABLE, {1, 0});
    // The two bytes begin with 1; taken as a value they would have dropped Radio to 0, as 7 does
    // below.
    EXPECT_EQ(shortSet.status, NDIS_STATUS_INVALID_LENGTH);
    EXPECT_EQ(shortSet.bytesNeeded, 4u);
    EXPECT_EQ(a()->Radio, 1u);
    EXPECT_EQ(set(OID_MRD_RADIO_ENABLE, Le32(7)).status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(a()->Radio, 0u);
    EXPECT_EQ(ReadLe32(query(OID_MRD_RADIO_ENABLE, 4).buffer), 0u);

    // An empty set is enough to open the window. The query closes it again even though it answers
    // NDIS_STATUS_NOT_SUPPORTED, so a refusing status does not mean that nothing changed.
    EXPECT_EQ(set(OID_MRD_SIMPLE_CONFIG_CAP, {}).status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(a()->SimpleConfigWindowOpen, 1);
    EXPECT_EQ(query(OID_MRD_SIMPLE_CONFIG_CAP, 4).status, NDIS_STATUS_NOT_SUPPORTED);
    EXPECT_EQ(a()->SimpleConfigWindowOpen, 0);
}

// The first four bytes are the count, and a list needs 4 + 36 * count bytes: 40 for one entry, 76
// for two. A buffer too short for the count itself is told 4.
TEST_F(PrivateStatus, SsidListSetIsCheckedAgainstItsCount) {
    ASSERT_EQ(init, NDIS_STATUS_SUCCESS);
    struct Case {
        std::vector<std::uint8_t> buffer;
        NDIS_STATUS status;
        ULONG needed;
    };
    std::vector<std::uint8_t> two = Le32(2);
    two.resize(4 + 72);
    // In 32 bits 4 + 36 * 0xFFFFFFFF wraps to 0xFFFFFFE0; the needed size is reported as
    // 0xFFFFFFFF instead, and the four-byte buffer is refused.
    std::vector<std::uint8_t> huge = Le32(0xFFFFFFFF);
    const Case cases[] = {{{1, 0}, NDIS_STATUS_BUFFER_TOO_SHORT, 4},
                          {Le32(1), NDIS_STATUS_BUFFER_TOO_SHORT, 40},
                          {two, NDIS_STATUS_SUCCESS, 0},
                          {huge, NDIS_STATUS_BUFFER_TOO_SHORT, 0xFFFFFFFF}};
    for (const Case& c : cases) {
        auto r = set(OID_MRD_SSID_LIST, c.buffer);
        EXPECT_EQ(r.status, c.status) << c.buffer.size();
        EXPECT_EQ(r.bytesNeeded, c.needed) << c.buffer.size();
    }
}

// Every counter the reset covers, and counters it must keep.
TEST_F(PrivateStatus, ClearingZeroesExactlyTheStatisticsCounters) {
    ASSERT_EQ(init, NDIS_STATUS_SUCCESS);
    AdapterContext* x = a();
    constexpr ULONG kMark = 1234;
    // 64-bit and 32-bit counters stand in separate lists because a pointer must match its field's
    // width. A counter added to the reset belongs in one of the two cleared lists.
    ULONGLONG* cleared64[] = {&x->TxUnicastFrames, &x->TxUnicastBytes, &x->RxUnicastBytes, &x->RxAckFrames,
                              &x->MgmtFramesSkipped, &x->AssocFailureCount, &x->RxErrorFrames[0],
                              &x->RxErrorFrames[3]};
    // Of HwStatCounters, indices 1, 2, 3, 5 and 6 are expected to clear while 0, 4 and 9 below
    // must stay, so zeroing the whole array would fail the test.
    ULONG* cleared[] = {&x->TxUnicastFrameCount, &x->TxMulticastFrames, &x->TxMulticastBytes, &x->TxBroadcastFrames,
                        &x->TxBroadcastBytes, &x->TxNdisFrames[0], &x->TxNdisFrames[2], &x->TxInternalFrames,
                        &x->TxFailedCount, &x->RateDecreases, &x->HwStatCounters[1], &x->HwStatCounters[2],
                        &x->HwStatCounters[3], &x->HwStatCounters[5], &x->HwStatCounters[6],
                        &x->TxOutcomeCounters[1], &x->RxUnicastFrames, &x->RxMulticastFrames,
                        &x->RxMulticastBytes, &x->RxBroadcastFrames, &x->RxBroadcastBytes, &x->RxBadTransfers,
                        &x->RxBadLengthFrames, &x->RxFilteredFrames, &x->RxTooShort, &x->RxTooLong,
                        &x->RxMulticastMisses, &x->RxDuplicates, &x->RxDefragDrops, &x->RxFragmentsHeld,
                        &x->RxIndicatedPackets, &x->RxCckFrames, &x->RxOfdmFrames, &x->AuthTimeoutCount,
                        &x->AssocTimeoutCount};
    // Kept: the NDIS totals, the WMM traffic counters, the MIC failures and
    // the hardware counters outside the error pairs and the retries.
    ULONG* kept[] = {&x->WmmTrafficCounters[0], &x->MicFailureCount, &x->HwStatCounters[0], &x->HwStatCounters[4],
                     &x->HwStatCounters[9], &x->RxFramesSeen};
    ULONGLONG* kept64[] = {&x->TxNdisTransmitted, &x->RxBeacons};
    auto mark = [&] {
        for (auto* p : cleared64) *p = kMark;
        for (auto* p : cleared) *p = kMark;
        for (auto* p : kept) *p = kMark;
        for (auto* p : kept64) *p = kMark;
    };
    // Cleared counters must be exactly 0. Kept ones need only be at least the mark, which admits
    // counts added between the marking and the check.
    auto check = [&](const char* how) {
        for (auto* p : cleared64) EXPECT_EQ(*p, 0u) << how;
        for (auto* p : cleared) EXPECT_EQ(*p, 0u) << how;
        for (auto* p : kept) EXPECT_GE(*p, kMark) << how;
        for (auto* p : kept64) EXPECT_GE(*p, kMark) << how;
    };
    mark();
    Oid_ClearStatistics(x);
    check("direct");
    // The engineering statistics reset, as a request.
    mark();
    // The counters were marked again after the direct call; otherwise its zeros would pass the
    // next check even if the request did nothing.
    EXPECT_EQ(set(0xFF0201A7, Le32(0)).status, NDIS_STATUS_SUCCESS);
    check("OID_ENG_CLEAR_STATISTICS");
    // The statistics record shows the zeros.
    auto stats = query(OID_MRD_DIAG_STATISTICS, 168);
    for (ULONG at : {0x00u, 0x18u, 0x20u, 0x48u, 0x60u, 0x68u, 0x88u, 0x98u}) EXPECT_EQ(ReadLe32(stats.buffer, at), 0u);
}

}  // namespace
