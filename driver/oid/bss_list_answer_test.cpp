// Tests of the BSSID list answers: entry layout and exact sizing with long
// element lists, hidden SSIDs and many networks, the soft access point's
// own entry, the DtSystem and certification buffer rules, the fixed-record
// private list and the per-channel scan result.
#include "driver/oid/bss_list_answer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "driver/oid/oid_80211_test_support.h"

namespace {

using namespace oid80211_test;

// A scan-list record of an access point on 2.4 GHz.
BssEntry Network(UCHAR id, const char* ssid, UCHAR channel, UCHAR signal = 60) {
    BssEntry e{};
    const UCHAR bssid[6] = {0x00, 0x50, 0x43, 0x00, 0x00, id};
    std::memcpy(e.Bssid, bssid, 6);
    std::memcpy(e.TransmitterAddress, bssid, 6);
    e.BeaconInterval = 100;
    e.Capability = 0x0401;
    e.Timestamp = 0x0102030405060708ull;
    const std::size_t n = std::strlen(ssid);
    e.Ssid[1] = static_cast<UCHAR>(n);
    std::memcpy(e.Ssid + 2, ssid, n);
    const UCHAR rates[4] = {0x82, 0x84, 0x8B, 0x96};
    e.Rates[0] = 1;
    e.Rates[1] = 4;
    std::memcpy(e.Rates + 2, rates, 4);
    e.Channel = channel;
    e.NetworkType = 3;
    e.TimInfo[1] = 1;
    e.Signal = signal;
    return e;
}

// A whole element of `length` body bytes of `fill` in `field`.
template <std::size_t N>
void Fill(UCHAR (&field)[N], UCHAR id, UCHAR length, UCHAR fill) {
    field[0] = id;
    field[1] = length;
    std::memset(field + 2, fill, length);
}

// A record carrying every element the list reports, at full length.
BssEntry LongNetwork(UCHAR id) {
    BssEntry e = Network(id, "a-network-with-a-32-byte-ssid-xy", 11);
    e.Capability |= 0x0010;
    Fill(e.ExtRates, 50, 8, 0x30);
    Fill(e.Element99, 99, 98, 0x99);
    Fill(e.RsnElement, 48, 98, 0x48);
    Fill(e.WmmElement, 221, 98, 0xAA);
    e.WmmPresent = 1;
    Fill(e.Vendor00904CElement, 221, 98, 0xBB);
    // Two WPA elements in the WPA area; the second is the one reported.
    e.WpaElementArea[0] = 221;
    e.WpaElementArea[1] = 4;
    e.WpaElementArea[6] = 221;
    e.WpaElementArea[7] = 90;
    std::memset(e.WpaElementArea + 8, 0xCC, 90);
    e.WpaElementOffset = 6;
    e.WpaElementAreaLength = 98;
    return e;
}

struct ParsedEntry {
    ULONG Length;
    std::vector<UCHAR> Ids;
    std::vector<UCHAR> Lengths;
    ULONG IeLength;
};

// Walks the list the way a reader of NDIS_802_11_BSSID_LIST_EX does.
std::vector<ParsedEntry> Parse(const std::vector<UCHAR>& b, ULONG written) {
    std::vector<ParsedEntry> out;
    const ULONG items = Le32(b, 0);
    ULONG at = 4;
    for (ULONG i = 0; i < items; ++i) {
        ParsedEntry p{Le32(b, at), {}, {}, Le32(b, at + 112)};
        EXPECT_LE(at + p.Length, written);
        EXPECT_LE(116 + p.IeLength, p.Length);
        ULONG ie = at + 128;
        const ULONG end = at + 116 + p.IeLength;
        while (ie < end) {
            p.Ids.push_back(b[ie]);
            p.Lengths.push_back(b[ie + 1]);
            ie += 2u + b[ie + 1];
        }
        EXPECT_EQ(ie, end);
        out.push_back(p);
        at += p.Length;
    }
    EXPECT_EQ(at, written);
    return out;
}

class BssList : public ::testing::Test, public OidRig {
protected:
    void report(const BssEntry& e) { a->ReportedList[a->ReportedListCount++] = e; }
};

TEST_F(BssList, EntryLayout) {
    report(Network(1, "seven77", 6, 95));
    report(Network(2, "second", 1, 60));
    std::vector<UCHAR> b;
    const Result r = query(OID_802_11_BSSID_LIST, 4096, &b);
    ASSERT_EQ(r.Status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(r.Needed, 0u);
    EXPECT_EQ(Le32(b, 0), 2u);
    const std::size_t e = 4;
    // 12 fixed + SSID 9 + rates 6 + DS 3 + TIM 6 = 36; Length (36 + 122) & ~3.
    EXPECT_EQ(Le32(b, e + 112), 36u);
    EXPECT_EQ(Le32(b, e + 0), 156u);
    EXPECT_EQ(b[e + 9], 1);
    EXPECT_EQ(Le32(b, e + 12), 7u);
    EXPECT_EQ(std::memcmp(b.data() + e + 16, "seven77", 8), 0);  // with a zero behind
    EXPECT_EQ(Le32(b, e + 48), 0u);                                // no privacy
    EXPECT_EQ(static_cast<LONG>(Le32(b, e + 52)), -10);            // signal 95
    EXPECT_EQ(Le32(b, e + 56), 1u);                                // four rates: DS
    EXPECT_EQ(Le32(b, e + 60), 32u);
    EXPECT_EQ(Le32(b, e + 64), 100u);
    EXPECT_EQ(Le32(b, e + 72), 2437000u);
    EXPECT_EQ(Le32(b, e + 92), 1u);  // ESS
    EXPECT_EQ(std::vector<UCHAR>(b.begin() + e + 96, b.begin() + e + 101),
              (std::vector<UCHAR>{0x82, 0x84, 0x8B, 0x96, 0}));
    EXPECT_EQ(Le64(b, e + 116), 0x0102030405060708ull);
    EXPECT_EQ(b[e + 124], 100);
    EXPECT_EQ(b[e + 126], 0x01);
    const std::vector<UCHAR> ies(b.begin() + e + 128, b.begin() + e + 152);
    const std::vector<UCHAR> expected = {0, 7, 's', 'e', 'v', 'e', 'n', '7', '7', 1,    4, 0x82,
                                         0x84, 0x8B, 0x96, 3, 1, 6, 5, 4, 0, 1, 0, 0};
    EXPECT_EQ(ies, expected);
    EXPECT_EQ(static_cast<LONG>(Le32(b, e + 156 + 52)), -40);  // signal 60
    EXPECT_EQ(r.Done, 4u + 156 + Le32(b, 4 + 156));
    Parse(b, r.Done);
}

// An entry with every element at full length is far larger than 370 bytes:
// the bytes needed are the exact size of the list, one byte less is
// refused, and the exact size is written in full.
TEST_F(BssList, LongElementListsAreSizedExactly) {
    report(LongNetwork(1));
    report(LongNetwork(2));
    report(Network(3, "short", 1));
    const ULONG entry = Oid_BssidExLength(a->ReportedList[0]);
    // 12 + 34 + 6 + 3 + 6 + 10, four elements of 100 bytes, the WPA element of 92
    EXPECT_EQ(entry, ((12u + 34 + 6 + 3 + 6 + 10 + 400 + 92) + 122) & ~3u);
    EXPECT_GT(entry, 370u);
    const ULONG needed = 4 + 2 * entry + Oid_BssidExLength(a->ReportedList[2]);
    EXPECT_GT(needed, 3u * 370 + 4);

    std::vector<UCHAR> shortBuffer(needed - 1, 0xEE);
    const Result refused = query(OID_802_11_BSSID_LIST, shortBuffer);
    EXPECT_EQ(refused.Status, NDIS_STATUS_BUFFER_TOO_SHORT);
    EXPECT_EQ(refused.Needed, needed);
    EXPECT_EQ(refused.Done, 0u);
    EXPECT_EQ(shortBuffer, std::vector<UCHAR>(needed - 1, 0xEE));

    std::vector<UCHAR> exact(needed, 0xEE);
    const Result r = query(OID_802_11_BSSID_LIST, exact);
    ASSERT_EQ(r.Status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(r.Done, needed);
    const std::vector<ParsedEntry> parsed = Parse(exact, r.Done);
    ASSERT_EQ(parsed.size(), 3u);
    EXPECT_EQ(parsed[0].Ids, (std::vector<UCHAR>{0, 1, 3, 5, 50, 99, 48, 221, 221, 221}));
    EXPECT_EQ(parsed[0].Lengths, (std::vector<UCHAR>{32, 4, 1, 4, 8, 98, 98, 98, 98, 90}));
    EXPECT_EQ(parsed[2].Ids, (std::vector<UCHAR>{0, 1, 3, 5}));
    EXPECT_EQ(Le32(exact, 4 + 48), 1u);  // privacy
    EXPECT_EQ(Le32(exact, 4 + 56), 3u);  // OFDM: extended rates present
}

TEST_F(BssList, HiddenSsidsAndManyNetworks) {
    // A full reported list: hidden SSIDs, a repeated BSSID on the same band
    // (listed once) and on the other band (listed again), varied lengths.
    for (UCHAR i = 0; i < kBssListSlots; ++i) {
        BssEntry e = (i % 3 == 0) ? LongNetwork(i) : Network(i, (i % 3 == 1) ? "" : "cafe", 1 + i % 13);
        if (i == 50) e = Network(10, "again", 6);  // same as entry 10, same band
        if (i == 51) {
            e = Network(10, "again-5", 36);
            e.NetworkType = 2;
        }
        report(e);
    }
    ULONG needed = 4;
    for (ULONG i = 0; i < kBssListSlots; ++i)
        if (i != 50) needed += Oid_BssidExLength(a->ReportedList[i]);
    std::vector<UCHAR> tooShort(needed - 1, 0);
    EXPECT_EQ(query(OID_802_11_BSSID_LIST, tooShort).Needed, needed);

    std::vector<UCHAR> b(needed, 0);
    const Result r = query(OID_802_11_BSSID_LIST, b);
    ASSERT_EQ(r.Status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(r.Done, needed);
    const std::vector<ParsedEntry> parsed = Parse(b, r.Done);
    EXPECT_EQ(parsed.size(), kBssListSlots - 1);
    // Entry 1 is hidden: SSID length 0 in the record and in its element.
    const ULONG second = 4 + parsed[0].Length;
    EXPECT_EQ(Le32(b, second + 12), 0u);
    EXPECT_EQ(parsed[1].Ids[0], 0);
    EXPECT_EQ(parsed[1].Lengths[0], 0);
    EXPECT_EQ(Le32(b, second + 72), 2417000u);
}

// Length bytes that do not fit their fields are not followed: the entry
// reports only what its fields hold.
TEST_F(BssList, InconsistentRecordFieldsStayInsideTheRecord) {
    BssEntry e = Network(1, "x", 6);
    e.Ssid[1] = 200;
    e.Rates[1] = 50;
    Fill(e.ExtRates, 50, 8, 0x30);
    e.ExtRates[1] = 40;
    e.RsnElement[0] = 48;
    e.RsnElement[1] = 255;
    e.WpaElementArea[98] = 221;
    e.WpaElementArea[99] = 20;
    e.WpaElementOffset = 98;
    e.WpaElementAreaLength = 300;
    report(e);
    std::vector<UCHAR> b;
    const Result r = query(OID_802_11_BSSID_LIST, 4096, &b);
    ASSERT_EQ(r.Status, NDIS_STATUS_SUCCESS);
    const std::vector<ParsedEntry> parsed = Parse(b, r.Done);
    ASSERT_EQ(parsed.size(), 1u);
    EXPECT_EQ(Le32(b, 4 + 12), 32u);
    EXPECT_EQ(parsed[0].Ids, (std::vector<UCHAR>{0, 1, 3, 5}));
}

// While the soft access point started through the mirror runs, only its
// own entry is listed; it joins the reported list before the size check,
// so a short buffer learns the size that includes it.
TEST_F(BssList, SoftApOwnEntryIsCountedBeforeTheSizeCheck) {
    report(Network(1, "neighbour", 6));
    a->MirrorApStarted = 1;
    const UCHAR own[6] = {0x02, 0x00, 0x00, 0xAA, 0xBB, 0xCC};
    std::memcpy(a->SoftApConfig.Bssid, own, 6);
    a->SoftApConfig.SsidLength = 6;
    std::memcpy(a->SoftApConfig.Ssid, "softap", 6);
    a->CurrentChannel = 11;
    a->BandMode = 3;

    const Result refused = query(OID_802_11_BSSID_LIST, 4);
    EXPECT_EQ(refused.Status, NDIS_STATUS_BUFFER_TOO_SHORT);
    ASSERT_EQ(a->ReportedListCount, 2);
    const ULONG ownLength = Oid_BssidExLength(a->ReportedList[1]);
    EXPECT_EQ(refused.Needed, 4 + ownLength);

    std::vector<UCHAR> b;
    const Result r = query(OID_802_11_BSSID_LIST, refused.Needed, &b);
    ASSERT_EQ(r.Status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(a->ReportedListCount, 2);  // added once
    const std::vector<ParsedEntry> parsed = Parse(b, r.Done);
    ASSERT_EQ(parsed.size(), 1u);
    EXPECT_EQ(std::memcmp(b.data() + 8, own, 6), 0);
    EXPECT_EQ(Le32(b, 4 + 48), 1u);                     // privacy (capability 0x0431)
    EXPECT_EQ(static_cast<LONG>(Le32(b, 4 + 52)), -10);  // signal 100
    EXPECT_EQ(Le32(b, 4 + 72), 2462000u);
    EXPECT_EQ(parsed[0].Ids, (std::vector<UCHAR>{0, 1, 3, 5, 50, 48}));
    // The RSN element: WPA2-PSK with AES-CCMP.
    const std::size_t rsn = 4 + 128 + 8 + 6 + 3 + 6 + 10;
    const std::vector<UCHAR> body(b.begin() + rsn, b.begin() + rsn + 22);
    EXPECT_EQ(body, (std::vector<UCHAR>{48, 20, 1, 0, 0, 0x0F, 0xAC, 4, 1, 0, 0, 0x0F, 0xAC, 4, 1, 0, 0, 0x0F, 0xAC,
                                        2, 0, 0}));
}

TEST_F(BssList, BufferRulesOfDtSystemAndCertificationAdapters) {
    // DtSystem: a 123-byte buffer is refused even for an empty list.
    a->DtSystem = 1;
    Result r = query(OID_802_11_BSSID_LIST, 123);
    EXPECT_EQ(r.Status, NDIS_STATUS_BUFFER_TOO_SHORT);
    EXPECT_EQ(r.Needed, 4u);
    a->DtSystem = 0;
    EXPECT_EQ(query(OID_802_11_BSSID_LIST, 123).Status, NDIS_STATUS_SUCCESS);
    // Certification mode wants at least 124 bytes, and reports the list's size.
    a->WHQLOn = 1;
    r = query(OID_802_11_BSSID_LIST, 100);
    EXPECT_EQ(r.Status, NDIS_STATUS_BUFFER_TOO_SHORT);
    EXPECT_EQ(r.Needed, 4u);
}

TEST_F(BssList, DtSystemListsTheScanListOnceTheScanHasFinished) {
    a->DtSystem = 1;
    a->ScanList[0] = Network(1, "one", 1);
    a->ScanList[1] = Network(2, "two", 6);
    a->ScanListCount = 2;
    a->FirstScanPending = 1;
    a->ScanRequestKind = kScanRequestStation;
    std::vector<UCHAR> b;
    Result r = query(OID_802_11_BSSID_LIST, 1024, &b);
    EXPECT_EQ(r.Status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(r.Done, 4u);
    EXPECT_EQ(Le32(b, 0), 0u);
    a->FirstScanPending = 0;
    r = query(OID_802_11_BSSID_LIST, 1024, &b);
    EXPECT_EQ(Parse(b, r.Done).size(), 2u);
    EXPECT_EQ(a->ScanRequestKind, 0);  // no scan runs: the request record is cleared
    // The simple-configuration window lists only networks with a WPA element.
    a->SimpleConfigWindowOpen = 1;
    a->ScanList[1] = LongNetwork(2);
    r = query(OID_802_11_BSSID_LIST, 4096, &b);
    ASSERT_EQ(Parse(b, r.Done).size(), 1u);
    EXPECT_EQ(b[4 + 9], 2);
}

TEST_F(BssList, MrdListWritesFixedRecordsOfConfirmedEntries) {
    a->ScanList[0] = Network(1, "one", 1);
    a->ScanList[1] = Network(2, "two", 6);
    a->ScanList[1].Updating = 1;
    a->ScanList[2] = LongNetwork(3);
    a->ScanList[2].Capability = 0x0012;  // ad hoc with privacy
    a->ScanListCount = 3;
    Result r = query(OID_MRD_BSSID_LIST, 3 * 370 + 3);
    EXPECT_EQ(r.Status, NDIS_STATUS_BUFFER_TOO_SHORT);
    EXPECT_EQ(r.Needed, 3u * 370 + 4);
    std::vector<UCHAR> b;
    r = query(OID_MRD_BSSID_LIST, 3 * 370 + 4, &b);
    EXPECT_EQ(r.Done, 184u);
    EXPECT_EQ(b[5], 1);
    EXPECT_EQ(b[92 + 5], 0);  // the unconfirmed entry's slot is left alone
    const std::size_t c = 184;
    EXPECT_EQ(b[c + 5], 3);
    EXPECT_EQ(b[c + 8 + 31], 0);  // the 32-byte SSID is cut to stay terminated
    EXPECT_EQ(Le32(b, c + 40), 1u);
    EXPECT_EQ(Le32(b, c + 44), 60u);
    EXPECT_EQ(Le32(b, c + 56), 2462u);
    EXPECT_EQ(Le32(b, c + 60), 1u);
    EXPECT_EQ(Le32(b, c + 84), 0x1400u);
    EXPECT_EQ(Le32(b, 84), 0x1200u);
    // An empty list still wants 124 bytes.
    a->ScanListCount = 0;
    EXPECT_EQ(query(OID_MRD_BSSID_LIST, 123).Needed, 124u);
}

TEST_F(BssList, ChannelScanRequestAndResult) {
    std::vector<UCHAR> request(65, 0);
    request[0] = 2;
    request[1] = 1;
    request[2] = 6;
    Result r = set(OID_VX_CHANNEL_SCAN, request);
    EXPECT_EQ(r.Status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(a->SpecificScanPending, 1);
    EXPECT_TRUE(a->MgmtRequestFlags & RQ_LIST_SCAN);
    EXPECT_EQ(set(OID_VX_CHANNEL_SCAN, request).Status, NDIS_STATUS_ADAPTER_NOT_READY);
    // Asked at once: not ready until the scan has been served.
    EXPECT_EQ(query(OID_VX_CHANNEL_SCAN, 1024).Status, NDIS_STATUS_ADAPTER_NOT_READY);

    // The scan has run: calibration cache for channels 1, 6 and 11.
    a->SpecificScanPending = 0;
    a->ScanRequestKind = 0;
    const ULONG freqs[3] = {2412, 2437, 2462};
    for (int i = 0; i < 3; ++i) {
        a->ChannelCalCacheFrequency[i] = freqs[i];
        a->ChannelCalCacheValue[i] = 0x40 + i;
    }
    a->ChannelCalCacheCount = 3;
    a->ScanList[0] = Network(1, "on-6", 6);
    a->ScanList[1] = Network(2, "on-1", 1);
    a->ScanList[2] = Network(3, "on-11", 11);
    a->ScanList[3] = Network(4, "also-6", 6);
    a->ScanListCount = 4;
    const ULONG needed = 4 * 44 + 16 + 2 * 12;
    EXPECT_EQ(query(OID_VX_CHANNEL_SCAN, needed - 1).Needed, needed);
    std::vector<UCHAR> b;
    r = query(OID_VX_CHANNEL_SCAN, needed, &b);
    ASSERT_EQ(r.Status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(r.Done, 12 + 44 + 12 + 2 * 44 + 12u);
    EXPECT_EQ(Le32(b, 0), 2412u);
    EXPECT_EQ(Le32(b, 4), 0x40u);
    EXPECT_EQ(b[8], 1);
    EXPECT_STREQ(reinterpret_cast<const char*>(b.data() + 12), "on-1");
    EXPECT_EQ(b[12 + 32 + 5], 2);
    EXPECT_EQ(Le32(b, 12 + 40), 60u);
    const std::size_t g2 = 12 + 44;
    EXPECT_EQ(Le32(b, g2), 2437u);
    EXPECT_EQ(b[g2 + 8], 2);
    const std::size_t end = g2 + 12 + 88;
    EXPECT_EQ(Le32(b, end), 0u);
    EXPECT_EQ(Le32(b, end + 4), 0u);
    EXPECT_EQ(b[end + 8], 0);
    EXPECT_EQ(a->ChannelScanRequest[0], 0);
}

// A request shorter than its channel count says is taken only as far as
// the buffer goes.
TEST_F(BssList, ShortChannelScanRequestIsCut) {
    EXPECT_EQ(set(OID_VX_CHANNEL_SCAN, {40, 1, 6}).Status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(a->ChannelScanRequest[0], 2);
    EXPECT_EQ(a->ChannelScanRequest[2], 6);
    EXPECT_EQ(a->ChannelScanRequest[3], 0);
}

}  // namespace
