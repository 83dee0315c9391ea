// VXWLAN: the survey fetch returns every whole record that fits, however
// many the driver has; calls on a closed record fail; the record's calls
// from two threads never meet inside the link.
#include "platform/vxwlan/vxwlan.h"

#include <gtest/gtest.h>

#include <thread>

#include "platform/vxwlan/fake_driver_link.h"

namespace vx::vxwlan {
namespace {

// A BSSID list of n records of 370 bytes each (Length first, then a mark).
Bytes bssidList(std::uint32_t n) {
    Bytes b(4 + 370 * n, 0);
    b[0] = static_cast<std::uint8_t>(n);
    b[1] = static_cast<std::uint8_t>(n >> 8);
    for (std::uint32_t k = 0; k < n; ++k) {
        const std::size_t at = 4 + 370 * k;
        b[at] = 370 & 0xFF;
        b[at + 1] = 370 >> 8;
        b[at + 4] = static_cast<std::uint8_t>(k);
    }
    return b;
}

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
        Bytes out(kSiteSurveyBufferBytes, 0xEE);
        ASSERT_EQ(WL_RetrieveSiteSurveyData(rec, out.data(), static_cast<int>(out.size())), 0);
        EXPECT_EQ(out[0] | out[1] << 8, static_cast<int>(c.expected));
        for (std::uint32_t k = 0; k < c.expected; ++k) EXPECT_EQ(out[4 + 370 * k + 4], static_cast<std::uint8_t>(k));
        // Nothing past the last whole record.
        EXPECT_EQ(out[4 + 370 * c.expected], 0xEE);
    }
}

TEST(Vxwlan, SurveyFetchStopsAtACutOrMalformedRecord) {
    WlanAdapter rec;
    auto d = test::openFake(rec, "survey-bad");
    Bytes list = bssidList(3);
    list[4 + 370] = 2;  // the second record claims 2 bytes
    list[4 + 370 + 1] = 0;
    d->answers[0x0D010217] = list;
    Bytes out(kSiteSurveyBufferBytes);
    ASSERT_EQ(WL_RetrieveSiteSurveyData(rec, out.data(), static_cast<int>(out.size())), 0);
    EXPECT_EQ(out[0], 1);
    EXPECT_EQ(WholeSurveyRecords(Bytes{1, 0, 0, 0, 200, 0, 0, 0}, 8, 24004), (Bytes{0, 0, 0, 0}));
    EXPECT_TRUE(WholeSurveyRecords(Bytes{1, 0}, 2, 24004).empty());
}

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
    EXPECT_EQ(QueryWL_VXWirelessMode(rec), -1);  // carried by the extension commands: not yet
    EXPECT_NE(SetWL_SSID(rec, reinterpret_cast<const std::uint8_t*>("x"), 33), 0);
    VxCloseAdapter(rec);
    EXPECT_EQ(QueryWL_ConnectState(rec), -1);
}

TEST(Vxwlan, TwoThreadsShareTheRecord) {
    WlanAdapter rec;
    auto d = test::openFake(rec, "threads");
    d->connected = true;
    auto hammer = [&] {
        for (int k = 0; k < 2000; ++k) {
            QueryWL_ConnectState(rec);
            SetWL_AuthenticationMode(rec, 7);
        }
    };
    std::thread a(hammer), b(hammer);
    a.join();
    b.join();
    EXPECT_FALSE(d->overlapped.load());
    EXPECT_EQ(d->sets.size(), 4000u);
}

}  // namespace
}  // namespace vx::vxwlan
