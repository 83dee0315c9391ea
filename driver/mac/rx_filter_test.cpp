// The receive filter's decisions and counters, and its conversions.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "driver/mac/rx_filter.h"
#include "driver/mac/rx_frame.h"
#include "fuzz/rx_path_harness.h"

namespace {

using rxharness::Frame;
using rxharness::kBssid;
using rxharness::kOwnAddress;

constexpr UCHAR kOther[6] = {0x00, 0x99, 0x99, 0x99, 0x99, 0x99};
constexpr UCHAR kBroadcast[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

struct FilterRig {
    std::unique_ptr<AdapterContext> adapter = std::make_unique<AdapterContext>();
    std::vector<UCHAR> buffer = std::vector<UCHAR>(kRxFrameBufferStride, 0);
    RxDescriptor d{};
    AdapterContext* a = adapter.get();
    FilterRig() {
        std::memset(a, 0, sizeof(AdapterContext));
        std::memcpy(a->PermanentAddress, kOwnAddress, 6);
        std::memcpy(a->CurrentBssid, kBssid, 6);
        a->OperatingMode = 1;
        d.FrameBuffer = buffer.data();
    }
    bool filter(const std::vector<UCHAR>& f) {
        std::memcpy(buffer.data() + kRxFrameAreaOffset, f.data(), f.size());
        Rx_WriteLe32(buffer.data() + kRxLengthOffset, static_cast<ULONG>(f.size()));
        KIRQL irql = PASSIVE_LEVEL;
        return Rx_FilterFrame(a, &d, &irql);
    }
};

TEST(RxFilter, ShortFramesAreCountedAndRefused) {
    FilterRig r;
    // An ACK to the own address is counted, then refused as too short.
    EXPECT_FALSE(r.filter(Frame(24, 0xD4, 0, kOwnAddress, kOther, kOther)));
    EXPECT_EQ(r.a->RxAckFrames, 1u);
    EXPECT_EQ(r.a->RxTooShort, 0u);
    // A PS-Poll needs 30 bytes, other frames 36: 30 bytes of PS-Poll reach
    // the length limits (and count there), 30 bytes of anything else do not.
    EXPECT_FALSE(r.filter(Frame(30, 0xA4, 0, kBssid, kOther, kOther)));
    EXPECT_EQ(r.a->RxTooShort, 1u);
    EXPECT_FALSE(r.filter(Frame(29, 0xA4, 0, kBssid, kOther, kOther)));
    EXPECT_FALSE(r.filter(Frame(30, 0x08, 0, kOwnAddress, kBssid, kOther)));
    EXPECT_FALSE(r.filter(Frame(35, 0x08, 0, kOwnAddress, kBssid, kOther)));
    EXPECT_EQ(r.a->RxTooShort, 1u);
    // 38 bytes: an empty management body passes, a data frame does not.
    EXPECT_TRUE(r.filter(Frame(38, 0xB0, 0, kOwnAddress, kBssid, kBssid)));
    r.a->MediaConnected = 1;
    EXPECT_FALSE(r.filter(Frame(38, 0x08, 0x02, kOwnAddress, kBssid, kOther)));
    EXPECT_EQ(r.a->RxTooShort, 2u);
    EXPECT_TRUE(r.filter(Frame(39, 0x08, 0x02, kOwnAddress, kBssid, kOther)));
    // Protected: 46 bytes is the management minimum and too short for data.
    EXPECT_TRUE(r.filter(Frame(46, 0xB0, 0x40, kOwnAddress, kBssid, kBssid)));
    EXPECT_FALSE(r.filter(Frame(46, 0x08, 0x42, kOwnAddress, kBssid, kOther)));
    EXPECT_EQ(r.a->RxTooShort, 3u);
    // A length beyond the frame area is refused before its trailer is read.
    r.buffer.assign(r.buffer.size(), 0);
    Rx_WriteLe32(r.buffer.data() + kRxLengthOffset, 5000);
    KIRQL irql = PASSIVE_LEVEL;
    EXPECT_FALSE(Rx_FilterFrame(r.a, &r.d, &irql));
    EXPECT_EQ(r.a->RxTooLong, 1u);
}

TEST(RxFilter, ReceptionErrorsAreCountedByStatusBit) {
    FilterRig r;
    auto f = Frame(60, 0x08, 0x02, kOwnAddress, kBssid, kOther);
    f[59] = 0x80 | 0x10;
    EXPECT_FALSE(r.filter(f));
    EXPECT_EQ(r.a->RxErrorFrames[0], 1u);
    EXPECT_EQ(r.a->RxErrorFrames[1], 0u);
    EXPECT_EQ(r.a->RxErrorFrames[2], 1u);
    EXPECT_EQ(r.a->RxErrorFrames[3], 0u);
}

TEST(RxFilter, BeaconsOfOtherNetworks) {
    struct Case {
        const char* what;
        UCHAR mode, scanning;
        bool accepted;
    };
    for (const Case& c : {Case{"infrastructure", 1, 0, false}, Case{"infrastructure, scanning", 1, 1, true},
                          Case{"ad hoc", 0, 0, true}, Case{"soft AP", 4, 0, true}}) {
        SCOPED_TRACE(c.what);
        FilterRig r;
        r.a->MediaConnected = 1;
        r.a->OperatingMode = c.mode;
        r.a->Scanning = c.scanning;
        EXPECT_EQ(r.filter(Frame(80, 0x80, 0, kBroadcast, kOther, kOther)) != 0, c.accepted);
    }
}

TEST(RxFilter, Conversions) {
    EXPECT_EQ(Rx_QualityFromRatio(0, 11), 24);
    EXPECT_EQ(Rx_QualityFromRatio(716, 8), 19);
    EXPECT_EQ(Rx_QualityFromRatio(100, 3), 0);
    EXPECT_EQ(Mgt_RateToRateIndex(0x82, 0), 100);
    EXPECT_EQ(Mgt_RateToRateIndex(108, 0), 11);
    EXPECT_EQ(Mgt_RateIndexToRate(2), 11);
    EXPECT_EQ(Mgt_RateIndexToRate(12), 0);
    EXPECT_EQ(Rx_PlcpRateToIndex(0x37, 1), 2);
    EXPECT_EQ(Rx_PlcpRateToIndex(0x6E, 1), 3);
    EXPECT_EQ(Rx_PlcpRateToIndex(12, 0), 11);
    EXPECT_EQ(Rx_PlcpRateToIndex(3, 0), 3);
}

}  // namespace
