// VXWLAN: the survey fetch returns every whole record that fits, however
// many the driver has; calls on a closed record fail; the record's calls
// from two threads never meet inside the link; the extension-command
// records each call sends and what it makes of the answers; the access
// point's shadow and its start.
#include "platform/vxwlan/vxwlan.h"

#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "platform/vxwlan/fake_driver_link.h"
#include "tools/ctl/ap_records.h"

namespace vx::vxwlan {
namespace {

// A BSSID list of n records of 370 bytes each (Length first, then a mark).
Bytes bssidList(std::uint32_t n) {
    // Layout: a 4-byte count, then the records back to back, so three records make 4 + 3 * 370 =
    // 1114 bytes. Only the low two count bytes are written, which is enough for the largest case,
    // 170.
    Bytes b(4 + 370 * n, 0);
    b[0] = static_cast<std::uint8_t>(n);
    b[1] = static_cast<std::uint8_t>(n >> 8);
    for (std::uint32_t k = 0; k < n; ++k) {
        const std::size_t at = 4 + 370 * k;
        // 370 is 0x172, stored low byte first as 0x72, 0x01. The mark at offset 4 is the record's
        // index, so a test can see which records came through and in what order.
        b[at] = 370 & 0xFF;
        b[at + 1] = 370 >> 8;
        b[at + 4] = static_cast<std::uint8_t>(k);
    }
    return b;
}

// 64 records take 4 + 64 * 370 = 23684 bytes and a 65th would need 24054. The cases therefore sit
// on both sides of that limit, and every longer list must still give 64.
TEST(Vxwlan, SurveyFetchKeepsEveryWholeRecordThatFits) {
    struct Case {
        std::uint32_t records;
        std::uint32_t expected;
    } cases[] = {{3, 3}, {64, 64}, {65, 64}, {100, 64}, {170, 64}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.records);
        WlanAdapter rec;
        auto d = test::openFake(rec, "survey");
        ASSERT_TRUE(d);
        d->answers[0x0D010217] = bssidList(c.records);
        // The 0xEE fill makes a write behind the last whole record visible; a zeroed buffer would
        // hide trailing zero bytes.
        Bytes out(kSiteSurveyBufferBytes, 0xEE);
        ASSERT_EQ(WL_RetrieveSiteSurveyData(rec, out.data(), static_cast<int>(out.size())), 0);
        // The count handed out has to match the records kept, not the driver's own count: 100 in
        // the list must read 64 here.
        EXPECT_EQ(out[0] | out[1] << 8, static_cast<int>(c.expected));
        for (std::uint32_t k = 0; k < c.expected; ++k) EXPECT_EQ(out[4 + 370 * k + 4], static_cast<std::uint8_t>(k));
        // Nothing past the last whole record.
        EXPECT_EQ(out[4 + 370 * c.expected], 0xEE);
    }
}

// The length field is what leads from one record to the next, so a bad one ends the walk. The
// fetch itself still succeeds and returns the records before it.
TEST(Vxwlan, SurveyFetchStopsAtACutOrMalformedRecord) {
    WlanAdapter rec;
    auto d = test::openFake(rec, "survey-bad");
    Bytes list = bssidList(3);
    list[4 + 370] = 2;  // the second record claims 2 bytes
    // Both bytes have to change: with the high byte left at 1 the length would read 258 instead of
    // 2.
    list[4 + 370 + 1] = 0;
    d->answers[0x0D010217] = list;
    Bytes out(kSiteSurveyBufferBytes);
    ASSERT_EQ(WL_RetrieveSiteSurveyData(rec, out.data(), static_cast<int>(out.size())), 0);
    // The third record is intact but lies behind the bad one, so only the first is counted.
    EXPECT_EQ(out[0], 1);
    // The record claims 200 bytes where only 4 follow the count, so it is dropped and a bare zero
    // count remains. Two bytes cannot hold even the count, and then the result is empty.
    EXPECT_EQ(WholeSurveyRecords(Bytes{1, 0, 0, 0, 200, 0, 0, 0}, 8, 24004), (Bytes{0, 0, 0, 0}));
    EXPECT_TRUE(WholeSurveyRecords(Bytes{1, 0}, 2, 24004).empty());
}

// Walks one record through never opened, failed open, open and closed. VxOpenAdapter returns 0 for
// failure and 1 for success, the reverse of the calls around it, where 0 is success.
TEST(Vxwlan, ClosedRecordFailsAndScalarsAnswer) {
    WlanAdapter rec;
    std::uint8_t mac[6];
    EXPECT_EQ(QueryWL_ConnectState(rec), -1);
    EXPECT_EQ(GetNICAdapterMAC(rec, mac), -1);
    EXPECT_NE(SetWL_SSID(rec, reinterpret_cast<const std::uint8_t*>("x"), 1), 0);
    EXPECT_EQ(VxOpenAdapter(rec), 0);  // no adapter of that name
    auto d = test::openFake(rec, "scalars");
    d->connected = true;
    d->mac = {2, 0, 0, 0, 0, 9};
    EXPECT_EQ(QueryWL_ConnectState(rec), 0);
    ASSERT_EQ(GetNICAdapterMAC(rec, mac), 0);
    EXPECT_EQ(mac[5], 9);
    EXPECT_EQ(QueryWL_MultiDomainCapability(rec), -1);  // the driver has no OID for it
    // 32 bytes is the longest SSID that 802.11 allows. The literal holds only two bytes, so the
    // length must be refused before the name is read.
    EXPECT_NE(SetWL_SSID(rec, reinterpret_cast<const std::uint8_t*>("x"), 33), 0);
    VxCloseAdapter(rec);
    // The fake driver still says it is connected; the failure comes from the closed record alone.
    EXPECT_EQ(QueryWL_ConnectState(rec), -1);
}

TEST(Vxwlan, TwoThreadsShareTheRecord) {
    WlanAdapter rec;
    auto d = test::openFake(rec, "threads");
    d->connected = true;
    auto hammer = [&] {
        // Each round makes one query and one set, so the two threads together leave 2 * 2000 =
        // 4000 entries in sets.
        for (int k = 0; k < 2000; ++k) {
            QueryWL_ConnectState(rec);
            SetWL_AuthenticationMode(rec, 7);
        }
    };
    std::thread a(hammer), b(hammer);
    a.join();
    b.join();
    // Read only after both joins, when neither thread can still be adding to the driver's lists.
    EXPECT_FALSE(d->overlapped.load());
    EXPECT_EQ(d->sets.size(), 4000u);
}

// ---- extension commands ------------------------------------------------------

constexpr std::uint32_t kExt = 0xFF129901;

// Low byte first whatever the host's byte order: 80 becomes 80, 0, 0, 0.
Bytes le32(std::uint32_t v) { return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
                                      static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 24)}; }
// The record of a set: length, code, data.
Bytes ext(std::uint32_t code, const Bytes& data) {
    // The length counts its own 8-byte header: 12 for a single 32-bit value, 8 for an empty
    // channel list.
    Bytes b = le32(8 + static_cast<std::uint32_t>(data.size()));
    const Bytes c = le32(code);
    b.insert(b.end(), c.begin(), c.end());
    b.insert(b.end(), data.begin(), data.end());
    return b;
}

// 192 bytes are 16 entries of 12, each with an in-use byte followed by a six-byte address. The
// entries get 0x10 to 0x15 and 0xB0 to 0xB5. The eleventh matters because it lies beyond the nine
// entries an access point start record can hold.
Bytes filterList() {
    Bytes l(192, 0);
    for (int i : {0, 10}) {  // the first and the eleventh entry in use
        l[12 * i] = 1;
        for (int k = 0; k < 6; ++k) l[12 * i + 1 + k] = static_cast<std::uint8_t>(0x10 * (i + 1) + k);
    }
    return l;
}

// Runs each call against a fresh fake driver and compares everything it sent, byte for byte and in
// order. Values are not always passed through: protection mode 2 goes out as 1.
TEST(VxwlanExtension, EachSetSendsItsRecord) {
    // Static, so the lambdas below can use these arrays without a capture.
    static const std::uint8_t kChannels[] = {1, 6, 11, 0xFF, 36};
    static const std::uint8_t kRates[] = {0x02, 0x04, 0x0C};
    static const Bytes kFilter = filterList();
    struct Case {
        const char* call;
        // Returns the call's own result, 0 for success. The refused cases turn any non-zero result
        // into 7, so the loop can expect one value without fixing the error code.
        std::function<int(WlanAdapter&)> run;
        std::vector<Bytes> records;  // the sets of OID_EXT_CONFIG, in order
    } cases[] = {
        {"preamble", [](WlanAdapter& r) { return SetWL_PreambleMode(r, 2); }, {ext(48, le32(2))}},
        {"region", [](WlanAdapter& r) { return SetWL_OperationRegionCode(r, 80); }, {ext(50, le32(80))}},
        {"channel lists", [](WlanAdapter& r) { return SetWL_SupportChannel(r, kChannels, 5); },
         {ext(51, {1, 6, 11, 0xFF, 36})}},
        {"no channels", [](WlanAdapter& r) { return SetWL_SupportChannel(r, nullptr, 0); }, {ext(51, {})}},
        {"region, then its channels", [](WlanAdapter& r) { return SetWL_RegionAndSupportChannel(r, 16, kChannels, 3); },
         {ext(50, le32(16)), ext(51, {1, 6, 11})}},
        {"basic rates", [](WlanAdapter& r) { return SetWL_BasicRate(r, kRates, 3); }, {ext(85, {2, 4, 12})}},
        {"band", [](WlanAdapter& r) { return SetWL_VXWirelessMode(r, 4); }, {ext(121, le32(4))}},
        {"PSPX", [](WlanAdapter& r) { return SetWL_VXPSPXLinkMode(r, 1); }, {ext(133, le32(1))}},
        {"WMM", [](WlanAdapter& r) { return SetWL_VXWMMQosMode(r, 1); }, {ext(134, le32(1))}},
        {"radio owner", [](WlanAdapter& r) { return SetWL_VXUseVXXOidState(r, 1); }, {ext(113, le32(1))}},
        {"transmit power", [](WlanAdapter& r) { return SetWLAP_TxPowerLevel(r, 3); }, {ext(116, le32(3))}},
        {"protection", [](WlanAdapter& r) { return SetWL_ApProtectionMode(r, 2); }, {ext(136, le32(1))}},
        {"no protection", [](WlanAdapter& r) { return SetWL_ApProtectionMode(r, 0); }, {ext(136, le32(0))}},
        {"filter mode", [](WlanAdapter& r) { return SetWLAP_FilterMode(r, 2); }, {ext(81, le32(2))}},
        {"filter list", [](WlanAdapter& r) { return SetWLAP_FilterList(r, kFilter.data()); }, {ext(82, kFilter)}},
        {"hidden SSID", [](WlanAdapter& r) { return SetWLAP_HideSSIDState(r, 1); }, {ext(83, le32(1))}},
        // Refused before anything is sent.
        {"preamble 3", [](WlanAdapter& r) { return SetWL_PreambleMode(r, 3) == 0 ? 0 : 7; }, {}},
        {"power level 4", [](WlanAdapter& r) { return SetWLAP_TxPowerLevel(r, 4) == 0 ? 0 : 7; }, {}},
        {"13 basic rates", [](WlanAdapter& r) { return SetWL_BasicRate(r, kFilter.data(), 13) == 0 ? 0 : 7; }, {}},
        {"5-GHz access point", [](WlanAdapter& r) { return SetWL_ApWirelessMode(r, 4) == 0 ? 0 : 7; }, {}},
        {"multi-domain", [](WlanAdapter& r) { return SetWL_MultiDomainCapability(r, 1) == 0 ? 0 : 7; }, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.call);
        // A new record and driver for each case keep the sets of one call out of the next
        // comparison.
        WlanAdapter rec;
        auto d = test::openFake(rec, "ext-set");
        EXPECT_EQ(c.run(rec), c.records.empty() ? 7 : 0);
        std::vector<Bytes> sent;
        for (auto& s : d->sets) {
            EXPECT_EQ(s.oid, kExt);
            sent.push_back(s.data);
        }
        // For a refused case both lists are empty, which proves the check came before the first
        // set.
        EXPECT_EQ(sent, c.records);
    }
}

TEST(VxwlanExtension, RefusedSetsFail) {
    WlanAdapter rec;
    auto d = test::openFake(rec, "ext-refused");
    d->setStatus[kExt] = 0xC0010015;  // INVALID_DATA
    static const std::uint8_t kChannels[] = {15};
    EXPECT_EQ(SetWL_VXWirelessMode(rec, 3), -1);
    // The fake records a set even when it answers with an error, so the attempt above has to be
    // cleared before counting.
    d->sets.clear();
    EXPECT_EQ(SetWL_RegionAndSupportChannel(rec, 16, kChannels, 1), -1);
    EXPECT_EQ(d->sets.size(), 1u) << "the channel list is not sent after a refused region";
    EXPECT_EQ(SetWLAP_FilterMode(rec, 1), -1);
}

// The answers are keyed by extension code. Each query is checked twice: for the value it returns
// and for the record it sent to ask.
TEST(VxwlanExtension, QueriesAskWithTheirCodeAndReadTheAnswer) {
    WlanAdapter rec;
    auto d = test::openFake(rec, "ext-query");
    d->extAnswers[50] = le32(16);
    d->extAnswers[117] = le32(2);
    d->extAnswers[121] = le32(4);
    d->extAnswers[51] = {1, 6, 11, 0xFF, 36, 40};
    d->extAnswers[130] = {0x82, 0x84, 0x0B, 0x16, 0x0C, 0x12};
    Bytes stations(192, 0);
    stations[0] = 1;
    stations[1] = 0xAA;
    stations[6] = 0x55;
    d->extAnswers[80] = stations;
    // Five 32-bit words, 20 bytes in all, so the word 4 lands at offset 12 and the answer ends at
    // offset 20.
    Bytes version = le32(5);
    for (std::uint32_t v : {0x0107032Du, 0x20090606u, 4u, 3u}) {
        const Bytes w = le32(v);
        version.insert(version.end(), w.begin(), w.end());
    }
    d->extAnswers[132] = version;

    EXPECT_EQ(QueryWL_OperationRegionCode(rec), 16);
    EXPECT_EQ(QueryWL_VXAdhocMode(rec), 2);
    EXPECT_EQ(QueryWL_VXWirelessMode(rec), 4);
    // The records: the buffer's length, then the code.
    ASSERT_EQ(d->queries.size(), 3u);
    // 12 is the 8-byte header plus room for one 32-bit answer; the station list below asks with 8
    // + 192 = 200 in the same way.
    EXPECT_EQ(d->queries[0].length, 12u);
    EXPECT_EQ(d->queries[0].input, (Bytes{12, 0, 0, 0, 50, 0, 0, 0}));
    EXPECT_EQ(d->queries[2].input, (Bytes{12, 0, 0, 0, 121, 0, 0, 0}));

    std::uint8_t list[100] = {};
    // In and out: the room in the list going in, the bytes written coming back, here 100 and then
    // 6.
    int count = 100;
    ASSERT_EQ(QueryWL_SupportChannel(rec, list, &count), 0);
    EXPECT_EQ(Bytes(list, list + count), d->extAnswers[51]);
    count = 5;  // one byte short: fails, nothing cut
    EXPECT_EQ(QueryWL_SupportChannel(rec, list, &count), -1);
    std::uint8_t rates[16] = {};
    count = 16;
    ASSERT_EQ(QueryWL_UISupportTxRate(rec, rates, &count), 0);
    EXPECT_EQ(Bytes(rates, rates + count), d->extAnswers[130]);

    std::uint8_t table[192] = {};
    ASSERT_EQ(WL_RetrieveStationList(rec, table, 192), 0);
    EXPECT_EQ(d->queries.back().length, 200u);
    EXPECT_EQ(d->queries.back().input, (Bytes{200, 0, 0, 0, 80, 0, 0, 0}));
    EXPECT_EQ(Bytes(table, table + 192), stations);

    // Left uninitialised on purpose for the check of byte 20: the answer stops there, so that zero
    // must come from the call.
    std::uint8_t info[32];
    ASSERT_EQ(Query_VXDriverInfo(rec, info, sizeof info), 0);
    EXPECT_EQ(info[12], 4) << "the chip type";
    EXPECT_EQ(info[4] | info[5] << 8 | info[6] << 16 | info[7] << 24, 0x0107032D);
    EXPECT_EQ(info[20], 0);

    // Codes the driver does not answer.
    d->extAnswers.clear();
    EXPECT_EQ(QueryWL_OperationRegionCode(rec), -1);
    EXPECT_EQ(QueryWL_VXWirelessMode(rec), -1);
    // The rates query left count at 6. Set back to 100, the failure can only come from the missing
    // answer, not from a short buffer.
    count = 100;
    EXPECT_EQ(QueryWL_SupportChannel(rec, list, &count), -1);
    EXPECT_EQ(WL_RetrieveStationList(rec, table, 192), -1);
    EXPECT_EQ(Query_VXDriverInfo(rec, info, sizeof info), -1);
}

// ---- the access point ------------------------------------------------------------

std::uint32_t at32(const Bytes& b, std::size_t at) {
    // The top byte is widened before the shift, since as a promoted int a value of 0x80 or more
    // would be shifted into the sign bit.
    return static_cast<std::uint32_t>(b[at]) | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

// Keeps the order of the sets, so comparing the result checks the sequence as well as the
// selection.
std::vector<std::uint32_t> oidsOf(const std::vector<test::FakeDriver::Set>& sets) {
    std::vector<std::uint32_t> out;
    for (auto& s : sets) out.push_back(s.oid);
    return out;
}

// A start sends the configuration first and the start record second; a stop sends the
// configuration alone.
constexpr std::uint32_t kApConfig = 0xFFA30001, kApStart = 0xFFF50004;

// Skips the entry's in-use byte: entry 10 starts at 120, so its address is bytes 121 to 126.
ctl::Mac macOf(const Bytes& list, int entry) {
    ctl::Mac m;
    std::copy_n(list.begin() + 12 * entry + 1, 6, m.begin());
    return m;
}

// Follows one record through start, changes while running, restart by name, hiding and stop. The
// driver's sets are cleared before each stage, so each comparison sees that stage only.
TEST(VxwlanAccessPoint, TheShadowStartsTheAccessPointAndItsNameRestartsIt) {
    WlanAdapter rec;
    auto d = test::openFake(rec, "ap-shadow");
    // Not named yet: open on channel 6, and hidden.
    ASSERT_EQ(SetWL_OperationMode_STA_AP(rec, 1), 0);
    ASSERT_EQ(oidsOf(d->sets), (std::vector<std::uint32_t>{kApConfig, kApStart}));
    EXPECT_EQ(at32(d->sets[0].data, 0x2C), 0u) << "start word";
    // Channel 6 as its centre frequency in kHz, 2437 MHz.
    EXPECT_EQ(at32(d->sets[1].data, 0), 2437000u);
    EXPECT_EQ(at32(d->sets[1].data, 0x28), 0u);
    EXPECT_EQ(d->sets[1].data[0x34], 1);

    // While it runs, the station calls change the shadow only.
    d->sets.clear();
    static const std::uint8_t kKey[5] = {1, 2, 3, 4, 5};
    const Bytes filter = filterList();
    EXPECT_EQ(SetWL_Channel(rec, 11), 0);
    EXPECT_EQ(SetWL_AuthenticationMode(rec, 1), 0);
    EXPECT_EQ(SetWL_WriteKey(rec, 2, 0, 1, kKey), 0);
    EXPECT_EQ(SetWL_WEPStatus(rec, 0), 0);
    EXPECT_TRUE(d->sets.empty());
    // Unlike the calls above, these four reach the driver at once, one set each. The shadow keeps
    // them too, because a restart has to send them again.
    EXPECT_EQ(SetWLAP_FilterList(rec, filter.data()), 0);
    EXPECT_EQ(SetWLAP_FilterMode(rec, 1), 0);
    EXPECT_EQ(SetWL_PreambleMode(rec, 1), 0);
    EXPECT_EQ(SetWL_RTS_CTS_Threshold(rec, 500), 0);
    EXPECT_EQ(d->sets.size(), 4u);

    // The name restarts it with all of that.
    d->sets.clear();
    const std::uint8_t name[] = {'l', 'a', 'b'};
    ASSERT_EQ(SetWL_SSID(rec, name, 3), 0);
    ASSERT_EQ(oidsOf(d->sets), (std::vector<std::uint32_t>{kApConfig, kApStart, kExt, kExt, 0xEE01020A}));
    // What the station calls above add up to: channel 11, authentication mode 1 as shared key, and
    // the five key bytes in use because WEP status 0 turns WEP on.
    const ctl::ApSettings want{.ssid = "lab", .channel = 11, .wepKey = {1, 2, 3, 4, 5}, .sharedKey = true};
    EXPECT_EQ(d->sets[0].data, ctl::apConfigStartRecord(want));
    EXPECT_EQ(d->sets[1].data, ctl::apStartRecord(want, {ctl::ApFilterMode::Allow, {macOf(filter, 0), macOf(filter, 10)}}));
    EXPECT_EQ(d->sets[2].data, ext(82, filter)) << "the whole list: the start record holds nine entries";
    EXPECT_EQ(d->sets[3].data, ext(48, le32(1)));
    EXPECT_EQ(d->sets[4].data, le32(500));

    // A changed hidden flag restarts it so the beacon follows; the same one does not.
    d->sets.clear();
    ASSERT_EQ(SetWLAP_HideSSIDState(rec, 1), 0);
    // The flag's own set comes first and the five sets of a full restart follow, which puts the
    // start record at index 2.
    ASSERT_EQ(oidsOf(d->sets), (std::vector<std::uint32_t>{kExt, kApConfig, kApStart, kExt, kExt, 0xEE01020A}));
    EXPECT_EQ(d->sets[2].data[0x34], 1);
    d->sets.clear();
    ASSERT_EQ(SetWLAP_HideSSIDState(rec, 1), 0);
    EXPECT_EQ(oidsOf(d->sets), (std::vector<std::uint32_t>{kExt}));

    // Stopped, the calls are the station's again.
    d->sets.clear();
    ASSERT_EQ(SetWL_OperationMode_STA_AP(rec, 0), 0);
    ASSERT_EQ(oidsOf(d->sets), (std::vector<std::uint32_t>{kApConfig}));
    // The same word was 0 for the start; 1 stops it.
    EXPECT_EQ(at32(d->sets[0].data, 0x2C), 1u);
    ASSERT_EQ(SetWL_SSID(rec, name, 3), 0);
    // With the access point stopped, the name goes out under the station's SSID OID and starts
    // nothing.
    EXPECT_EQ(d->sets.back().oid, 0xFF12FF02u);
    EXPECT_EQ(SetWL_OperationMode_STA_AP(rec, 2), -1);
}

// What the driver cannot start is refused, never started as something
// weaker: no WPA (no passphrase reaches the access point), no 5-GHz
// channel, no 256-bit WEP key.
TEST(VxwlanAccessPoint, WhatTheDriverCannotStartIsRefused) {
    WlanAdapter rec;
    auto d = test::openFake(rec, "ap-refused");
    // 0 is the running state here, as in the start word of the configuration record, and the query
    // turns it into 1.
    d->answers[0xFFA30002] = le32(0);  // it runs already
    ASSERT_EQ(QueryWL_OperationMode_STA_AP(rec), 1);
    EXPECT_EQ(SetWL_WEPStatus(rec, 4), -1);
    EXPECT_EQ(SetWL_WEPStatus(rec, 6), -1);
    EXPECT_EQ(SetWL_Channel(rec, 36), -1);
    EXPECT_EQ(SetWL_AuthenticationMode(rec, 7), -1);
    Bytes key29(29, 0x29);
    // The 29-byte key and WEP itself are accepted into the shadow. The refusal comes only with the
    // name, when a start would have to be built from them, and still before any set.
    EXPECT_EQ(SetWL_WriteKey(rec, 0, 2, 1, key29.data()), 0);
    EXPECT_EQ(SetWL_WEPStatus(rec, 0), 0);
    const std::uint8_t name[] = {'x'};
    EXPECT_EQ(SetWL_SSID(rec, name, 1), -1);
    EXPECT_TRUE(d->sets.empty());
    // Found running: the name goes out as a start.
    EXPECT_EQ(SetWL_WEPStatus(rec, 1), 0);
    ASSERT_EQ(SetWL_SSID(rec, name, 1), 0);
    EXPECT_EQ(d->sets.front().oid, kApConfig);
    d->setStatus[kApStart] = 0xC0000001;
    EXPECT_EQ(SetWL_OperationMode_STA_AP(rec, 1), -1);
    // Opened again, the record knows nothing of an access point until it asks.
    VxCloseAdapter(rec);
    ASSERT_EQ(VxOpenAdapter(rec), 1);
    // The driver still refuses kApStart, so this success also shows that no start was tried.
    ASSERT_EQ(SetWL_SSID(rec, name, 1), 0);
    EXPECT_EQ(d->sets.back().oid, 0xFF12FF02u);
}

}  // namespace
}  // namespace vx::vxwlan
