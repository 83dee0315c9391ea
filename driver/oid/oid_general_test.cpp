// The general, 802.3 and PnP OIDs through the NDIS host, and a conformance
// sweep over the supported-OID list in the manner of the NDIS test suites.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "driver/oid/oid_dispatch.h"
#include "driver/oid/oid_supported_list.h"
#include "driver/oid/oid_test_support.h"
#include "driver/oid/oid_values.h"

namespace {

using oidtest::Le32;
using oidtest::ReadLe32;

// Drives the general OIDs through a simulated adapter and checks status, byte counts, buffer
// contents and device registers. The rig supplies query and set, which send a request the way the
// host would, a() for the live adapter context, and the device for register values. Tests often
// write context fields directly and then query, so the expected answer follows from known state.
// GoogleTest builds a new fixture for each test, so such changes do not carry over, and SetUp
// stops a test whose adapter did not initialise. The last test sweeps the complete supported list
// for rules that hold across OID families.
class GeneralOids : public ::testing::Test, public oidtest::OidRig {
protected:
    void SetUp() override { ASSERT_EQ(init, NDIS_STATUS_SUCCESS); }
};

// The size follows from 201 entries of four bytes. A change to the list must change the 804, the
// 201 and the last offset, 800, together.
TEST_F(GeneralOids, SupportedListIsTheFixed804ByteBlock) {
    auto r = query(OID_GEN_SUPPORTED_LIST, 804);
    ASSERT_EQ(r.status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(r.bytesDone, 804u);
    EXPECT_EQ(ReadLe32(r.buffer, 0), 0xFFA30001u);
    // Offset 12 is the fourth entry, which is the list's own OID.
    EXPECT_EQ(ReadLe32(r.buffer, 12), OID_GEN_SUPPORTED_LIST);
    EXPECT_EQ(ReadLe32(r.buffer, 800), OID_MRD_SIMPLE_CONFIG_CAP);
    std::set<std::uint32_t> unique;
    for (std::size_t i = 0; i < 201; ++i) unique.insert(ReadLe32(r.buffer, 4 * i));
    // A set drops repeats, so a size of 201 proves that no OID is listed twice.
    EXPECT_EQ(unique.size(), 201u);

    // One byte less than the list must give no partial copy: the count is zero and the buffer
    // keeps its zeros.
    auto shortOne = query(OID_GEN_SUPPORTED_LIST, 803);
    EXPECT_EQ(shortOne.status, NDIS_STATUS_BUFFER_TOO_SHORT);
    EXPECT_EQ(shortOne.bytesNeeded, 804u);
    EXPECT_EQ(shortOne.bytesDone, 0u);
    EXPECT_TRUE(std::all_of(shortOne.buffer.begin(), shortOne.buffer.end(), [](auto b) { return b == 0; }));
}

// Fixed answers, as the table gives them.
TEST_F(GeneralOids, FixedAnswers) {
    AdapterContext* x = a();
    struct Case {
        NDIS_OID oid;
        ULONG length;
        std::uint32_t value;
    };
    // The lengths are the exact answer sizes. The driver version is the one two-byte entry, and
    // the two buffer spaces are computed from the live descriptor counts.
    const Case cases[] = {
        {OID_GEN_HARDWARE_STATUS, 4, 0},
        {OID_GEN_MEDIA_SUPPORTED, 4, 0},
        {OID_GEN_MEDIA_IN_USE, 4, 0},
        {OID_GEN_MAXIMUM_LOOKAHEAD, 4, 1500},
        {OID_GEN_MAXIMUM_FRAME_SIZE, 4, 1500},
        {OID_GEN_CURRENT_LOOKAHEAD, 4, 1500},
        {OID_GEN_TRANSMIT_BUFFER_SPACE, 4, x->NumTcb * 1514},
        {OID_GEN_RECEIVE_BUFFER_SPACE, 4, x->NumRfd * 1514},
        {OID_GEN_TRANSMIT_BLOCK_SIZE, 4, 1514},
        {OID_GEN_RECEIVE_BLOCK_SIZE, 4, 1514},
        {OID_GEN_MAXIMUM_TOTAL_SIZE, 4, 1514},
        {OID_GEN_DRIVER_VERSION, 2, 0x0501},
        {OID_GEN_MAC_OPTIONS, 4, 0x024D},
        {OID_GEN_MEDIA_CONNECT_STATUS, 4, 1},
        {OID_GEN_MAXIMUM_SEND_PACKETS, 4, 8},
        {OID_GEN_VENDOR_DRIVER_VERSION, 4, 0x0107032D},
        {OID_GEN_PHYSICAL_MEDIUM, 4, 1},
        {OID_GEN_TRANSMIT_QUEUE_LENGTH, 4, x->NumTcb},
        {OID_802_3_MAXIMUM_LIST_SIZE, 4, 32},
        {OID_PNP_QUERY_POWER, 4, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.oid);
        // Sixteen bytes is more than any of these answers needs, so bytesDone shows the true
        // answer length and not the buffer size.
        auto r = query(c.oid, 16);
        ASSERT_EQ(r.status, NDIS_STATUS_SUCCESS);
        ASSERT_EQ(r.bytesDone, c.length);
        std::uint32_t v = 0;
        // Assembles only the bytes reported, low byte first, so the two-byte version works too: 01
        // 05 becomes 0x0501.
        for (ULONG i = 0; i < c.length; ++i) v |= static_cast<std::uint32_t>(r.buffer[i]) << (8 * i);
        EXPECT_EQ(v, c.value);
        // One byte short: too short, the full size needed, nothing written.
        auto s = query(c.oid, c.length - 1);
        EXPECT_EQ(s.status, NDIS_STATUS_BUFFER_TOO_SHORT);
        EXPECT_EQ(s.bytesNeeded, c.length);
        EXPECT_EQ(s.bytesDone, 0u);
    }
    // The addresses: the device's factory address (no NetworkAddress in
    // the registry, so the current one equals it), and the vendor id.
    const auto mac = vx::sim::DeviceProfile{}.mac;
    for (NDIS_OID oid : {OID_802_3_PERMANENT_ADDRESS, OID_802_3_CURRENT_ADDRESS}) {
        auto r = query(oid, 6);
        ASSERT_EQ(r.status, NDIS_STATUS_SUCCESS);
        EXPECT_TRUE(std::equal(mac.begin(), mac.end(), r.buffer.begin()));
        // Five bytes cannot hold an address, and the reply must ask for all six.
        EXPECT_EQ(query(oid, 5).bytesNeeded, 6u);
    }
    auto v = query(OID_GEN_VENDOR_ID, 4);
    // The vendor id is the first three address bytes in their original order, with a zero filling
    // the fourth.
    EXPECT_EQ(v.buffer, (std::vector<std::uint8_t>{mac[0], mac[1], mac[2], 0}));

    x->WHQLOn = 1;
    EXPECT_EQ(ReadLe32(query(OID_GEN_MAC_OPTIONS, 4).buffer), 0x000Du);
    // Cleared again so that the power query below is refused because of DtSystem alone.
    x->WHQLOn = 0;
    x->DtSystem = 1;
    EXPECT_EQ(query(OID_PNP_QUERY_POWER, 4).status, NDIS_STATUS_NOT_SUPPORTED);
    x->DtSystem = 0;
    // These have no query case and end in the range check. The packet filter and the multicast
    // list are among them although both can be set.
    for (NDIS_OID oid : {OID_GEN_SUPPORTED_GUIDS, OID_GEN_CURRENT_PACKET_FILTER, OID_GEN_PROTOCOL_OPTIONS,
                         OID_802_3_MULTICAST_LIST, OID_GEN_MEDIA_CAPABILITIES, OID_PNP_CAPABILITIES}) {
        // A roomy buffer rules out length as the reason for the refusal.
        auto r = query(oid, 64);
        EXPECT_EQ(r.status, NDIS_STATUS_NOT_SUPPORTED) << std::hex << oid;
        EXPECT_EQ(r.bytesDone, 0u);
    }
}

TEST_F(GeneralOids, LinkSpeedAndConnectStatus) {
    AdapterContext* x = a();
    // The start-up scan's probe requests choose a transmit rate of their
    // own: keep the transmitter quiet while the rates below are read.
    x->TxDisabled = 1;
    // Leaves time for work already under way to finish before the rate fields are overwritten.
    clock.sleepFor(50 * vx::kNanosPerMilli);
    x->DataRateIndex = 3;  // 11 Mb/s
    x->RxRateIndex = 11;   // 54 Mb/s
    x->TrafficMixState = 0;
    // Index 11 beats index 3, so the receive rate is reported: 54 Mb/s is 540000 units of 100 b/s.
    EXPECT_EQ(ReadLe32(query(OID_GEN_LINK_SPEED, 4).buffer), 540000u);
    x->TrafficMixState = 4;  // tuning at its start-up level: transmit rate alone
    EXPECT_EQ(ReadLe32(query(OID_GEN_LINK_SPEED, 4).buffer), 110000u);

    // The adapter is not connected here, so the answer of zero comes from the roaming fields
    // alone. Clearing RoamInProgress brings back one.
    x->EnableFastRoaming = 1;
    x->RoamInProgress = 1;
    EXPECT_EQ(ReadLe32(query(OID_GEN_MEDIA_CONNECT_STATUS, 4).buffer), 0u);
    x->RoamInProgress = 0;
    EXPECT_EQ(ReadLe32(query(OID_GEN_MEDIA_CONNECT_STATUS, 4).buffer), 1u);
    x->TxDisabled = 0;
}

TEST_F(GeneralOids, SixtyFourBitCountersAnswerWhatFits) {
    AdapterContext* x = a();
    // Every byte differs, so a swapped half or a wrong byte order would show in the checks below.
    x->TxNdisTransmitted = 0x1122334455667788ull;
    auto full = query(OID_GEN_XMIT_OK, 8);
    EXPECT_EQ(full.status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(full.bytesDone, 8u);
    // Offset 4 holds the upper half, because the counter is written little-endian.
    EXPECT_EQ(ReadLe32(full.buffer, 4), 0x11223344u);
    // Unlike the fixed answers, a short counter buffer succeeds, and bytesNeeded still tells the
    // caller that eight bytes exist.
    auto low = query(OID_GEN_XMIT_OK, 4);
    EXPECT_EQ(low.status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(low.bytesDone, 4u);
    EXPECT_EQ(low.bytesNeeded, 8u);
    EXPECT_EQ(ReadLe32(low.buffer), 0x55667788u);
    // Below four bytes the request is refused and the buffer stays untouched.
    auto tiny = query(OID_GEN_XMIT_OK, 2);
    EXPECT_EQ(tiny.status, NDIS_STATUS_INVALID_LENGTH);
    EXPECT_EQ(tiny.bytesDone, 0u);
    EXPECT_EQ(tiny.buffer, (std::vector<std::uint8_t>{0, 0}));
    x->RxErrorCounters[0] = 1;
    x->RxErrorCounters[2] = 2;
    x->RxErrorCounters[4] = 4;
    x->TxErrorCounters[2] = 7;
    // 1 + 2 + 4 = 7. The two slots not set here must still be zero for this to hold.
    EXPECT_EQ(ReadLe32(query(OID_GEN_RCV_ERROR, 4).buffer), 7u);
    EXPECT_EQ(ReadLe32(query(OID_GEN_RCV_NO_BUFFER, 4).buffer), 2u);
    // Lost carrier and heartbeat failure read the same slot, so one stored value answers both.
    EXPECT_EQ(ReadLe32(query(OID_802_3_XMIT_TIMES_CRS_LOST, 4).buffer), 7u);
    EXPECT_EQ(ReadLe32(query(OID_802_3_XMIT_HEARTBEAT_FAILURE, 4).buffer), 7u);
}

TEST_F(GeneralOids, PacketFilterSet) {
    AdapterContext* x = a();
    // The register is written only in this mode; without it the checks on 0x674 below would see no
    // change.
    x->PSPXLinkMode = 1;
    const std::uint32_t before = device->registerValue(0x674);
    // Three bytes are too few for a filter. The promiscuous bit in the first byte must not reach
    // the register.
    auto shortSet = set(OID_GEN_CURRENT_PACKET_FILTER, {0x20, 0, 0});
    EXPECT_EQ(shortSet.status, NDIS_STATUS_INVALID_LENGTH);
    EXPECT_EQ(device->registerValue(0x674), before);

    // 0x2B is directed, multicast, broadcast and promiscuous (0x01 + 0x02 + 0x08 + 0x20), all
    // allowed outside certification. The promiscuous bit becomes the 1 in the register.
    auto promiscuous = set(OID_GEN_CURRENT_PACKET_FILTER, Le32(0x2B));
    EXPECT_EQ(promiscuous.status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(promiscuous.bytesDone, 4u);
    EXPECT_EQ(device->registerValue(0x674), 1u + (x->GModeCapable ? 0u : 0x10000u));

    // 0x40 is outside the accepted mask. Its four bytes still count as read, unlike those of the
    // short set above.
    auto unknownBit = set(OID_GEN_CURRENT_PACKET_FILTER, Le32(0x40));
    EXPECT_EQ(unknownBit.status, NDIS_STATUS_NOT_SUPPORTED);
    EXPECT_EQ(unknownBit.bytesDone, 4u);
    x->WHQLOn = 1;
    // The promiscuous bit that was accepted in 0x2B is refused once WHQLOn is set.
    auto certified = set(OID_GEN_CURRENT_PACKET_FILTER, Le32(0x20));
    EXPECT_EQ(certified.status, NDIS_STATUS_NOT_SUPPORTED);
    EXPECT_EQ(certified.bytesDone, 4u);
}

TEST_F(GeneralOids, MulticastListSetsTheHashAndRefusesOverflow) {
    AdapterContext* x = a();
    // An empty list is a valid set that leaves just the broadcast bit.
    auto empty = set(OID_802_3_MULTICAST_LIST, {});
    EXPECT_EQ(empty.status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(device->registerValue(0x624), 0u);
    EXPECT_EQ(device->registerValue(0x628), 0x80000000u);

    // Only the last byte of each address matters to the hash. 0xFF >> 2 is 63, the broadcast bit
    // that is already set; 0x04 >> 2 is 1, which gives 0x2 in the low register.
    std::vector<std::uint8_t> two = {0x01, 0, 0x5E, 0, 0, 0xFF, 0x01, 0, 0x5E, 0, 0, 0x04};
    auto r = set(OID_802_3_MULTICAST_LIST, two);
    EXPECT_EQ(r.status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(r.bytesDone, 12u);
    EXPECT_EQ(device->registerValue(0x624), 0x2u);
    EXPECT_EQ(device->registerValue(0x628), 0x80000000u);
    EXPECT_EQ(x->MulticastHashLow, 0x2u);
    EXPECT_EQ(x->MulticastListCount, 2u);

    // Not a whole number of addresses, and more addresses than the list
    // holds: refused, nothing changed.
    for (std::size_t bytes : {7u, 33u * 6u}) {
        auto bad = set(OID_802_3_MULTICAST_LIST, std::vector<std::uint8_t>(bytes, 0xFC));
        EXPECT_EQ(bad.status, NDIS_STATUS_INVALID_LENGTH) << bytes;
        // The count and both registers still show the two-address list, so the refusal came before
        // the hash was cleared.
        EXPECT_EQ(x->MulticastListCount, 2u);
        EXPECT_EQ(device->registerValue(0x624), 0x2u);
        EXPECT_EQ(device->registerValue(0x628), 0x80000000u);
    }
    // Exactly 32 addresses is the largest list accepted. They are all the same, so they share one
    // hash bit.
    EXPECT_EQ(set(OID_802_3_MULTICAST_LIST, std::vector<std::uint8_t>(32 * 6, 0xFC)).status,
              NDIS_STATUS_SUCCESS);
    // 0xFC >> 2 is 63, so the expected bit is the broadcast bit again and the value stays
    // 0x80000000.
    EXPECT_EQ(device->registerValue(0x628), 0x80000000u | (1u << 31));
}

TEST_F(GeneralOids, OtherSets) {
    struct Case {
        NDIS_OID oid;
        std::size_t length;
        NDIS_STATUS status;
        // The count reported back for the set. Zero with a success status means the handler
        // accepted the request without claiming to have read the buffer.
        ULONG bytesRead;
    };
    // The lookahead rows check both sides of its exact length of four. The power rows show that
    // only an empty buffer is refused.
    const Case cases[] = {
        {OID_GEN_CURRENT_LOOKAHEAD, 4, NDIS_STATUS_SUCCESS, 4},
        {OID_GEN_CURRENT_LOOKAHEAD, 3, NDIS_STATUS_INVALID_LENGTH, 0},
        {OID_GEN_CURRENT_LOOKAHEAD, 8, NDIS_STATUS_INVALID_LENGTH, 0},
        {OID_GEN_PROTOCOL_OPTIONS, 4, NDIS_STATUS_SUCCESS, 0},
        {OID_GEN_NETWORK_LAYER_ADDRESSES, 20, NDIS_STATUS_SUCCESS, 0},
        {OID_GEN_MACHINE_NAME, 10, NDIS_STATUS_SUCCESS, 10},
        {OID_PNP_SET_POWER, 4, NDIS_STATUS_SUCCESS, 4},
        {OID_PNP_SET_POWER, 0, NDIS_STATUS_INVALID_LENGTH, 0},
        {OID_PNP_ADD_WAKE_UP_PATTERN, 8, NDIS_STATUS_NOT_SUPPORTED, 0},
        {OID_PNP_REMOVE_WAKE_UP_PATTERN, 8, NDIS_STATUS_NOT_SUPPORTED, 0},
        {OID_PNP_ENABLE_WAKE_UP, 4, NDIS_STATUS_NOT_SUPPORTED, 0},
        // Not a set: the default path reports the whole buffer read.
        {OID_GEN_SUPPORTED_LIST, 6, NDIS_STATUS_NOT_SUPPORTED, 6},
        {0x12345678, 9, NDIS_STATUS_NOT_SUPPORTED, 9},
    };
    for (const Case& c : cases) {
        // A zero-filled payload is enough, since the general handlers for these OIDs look at the
        // length and not at the contents.
        auto r = set(c.oid, std::vector<std::uint8_t>(c.length, 0));
        EXPECT_EQ(r.status, c.status) << std::hex << c.oid << " " << c.length;
        EXPECT_EQ(r.bytesDone, c.bytesRead) << std::hex << c.oid << " " << c.length;
    }
}

// Every OID of the supported list, as a query with a large buffer: it
// answers (or is not supported, from the table of families not carried
// yet), writes no more than it reports, and a buffer one byte shorter than
// a fixed answer is too short with the full size needed and nothing
// written.
TEST_F(GeneralOids, EverySupportedOidAnswersConsistently) {
    for (std::uint32_t oid : SupportedOidList) {
        SCOPED_TRACE(testing::Message() << "oid 0x" << std::hex << oid);
        // 2048 bytes is meant to exceed every fixed answer, so that the first query shows the full
        // size and the second can be one byte shorter.
        auto r = query(oid, 2048);
        if (Oid_NotBuiltQuery(oid)) {
            EXPECT_EQ(r.status, NDIS_STATUS_NOT_SUPPORTED);
            EXPECT_EQ(r.bytesDone, 0u);
            continue;
        }
        // Each query must finish within the call, because the checks below read its result at
        // once.
        EXPECT_NE(r.status, NDIS_STATUS_PENDING);
        // A failure is allowed here, for instance when the adapter's state does not suit the OID,
        // but it must not report any bytes.
        if (r.status != NDIS_STATUS_SUCCESS) {
            EXPECT_EQ(r.bytesDone, 0u);
            continue;
        }
        ASSERT_LE(r.bytesDone, 2048u);
        // The buffer starts as zeros, so a nonzero byte after the reported length means the
        // handler wrote more than it admitted.
        EXPECT_TRUE(std::all_of(r.buffer.begin() + r.bytesDone, r.buffer.end(), [](auto b) { return b == 0; }));
        // An empty answer has no shorter size to try, and bytesDone - 1 would wrap around.
        if (r.bytesDone == 0) continue;
        // The access point's station table fills whatever buffer it gets.
        if (oid == 0xFFF50001) continue;
        // The configuration block's query answers the highest version that fits.
        if (oid == 0xFF300001) continue;
        // These four go through the 64-bit path, where 4 to 7 bytes succeed with the low part.
        // Seven bytes is therefore a success here and not a short buffer.
        const bool counter = oid == OID_GEN_XMIT_OK || oid == OID_GEN_RCV_OK || oid == OID_GEN_DIRECTED_BYTES_XMIT ||
                             oid == OID_GEN_DIRECTED_BYTES_RCV;
        auto s = query(oid, r.bytesDone - 1);
        if (counter) {
            EXPECT_EQ(s.status, NDIS_STATUS_SUCCESS);
            EXPECT_EQ(s.bytesDone, 7u);
            EXPECT_EQ(s.bytesNeeded, 8u);
            continue;
        }
        // Other failure statuses are accepted too. Only a too-short status has to come with a
        // size, which must be at least what the full answer used.
        EXPECT_NE(s.status, NDIS_STATUS_SUCCESS);
        EXPECT_EQ(s.bytesDone, 0u);
        if (s.status == NDIS_STATUS_BUFFER_TOO_SHORT) {
            EXPECT_GE(s.bytesNeeded, r.bytesDone);
        }
    }
}

}  // namespace
