// Counting of received test frames (the 0xF0 flood's byte and length counts,
// the 0xE0 sweep's good, bad and missed counts, open and protected) and the
// limits the engineering operations hold the lengths to. Sending and
// receiving between two machines is in tests/test_traffic_lab_test.cpp.
#include "driver/mac/test_traffic.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "driver/core/rx_records.h"

namespace {

// A received test frame in a record of its own: frame area at byte 24 of
// the buffer, header at 5, body at 29 (33 behind the IV when protected),
// the 9-byte trailer (and the ICV when protected) after the body.
struct TestFrame {
    std::vector<UCHAR> buffer = std::vector<UCHAR>(4832, 0);
    RxDescriptor descriptor{};
    RxPacketRecord record{};

    TestFrame(UCHAR frameControl, ULONG bodyLength, bool protectedFrame = false, UCHAR fill = kTestFillByte) {
        UCHAR* area = buffer.data() + kRxFrameAreaOffset;
        area[5] = frameControl;
        area[6] = protectedFrame ? 0x40 : 0;
        const ULONG body = 29 + (protectedFrame ? 4 : 0);
        std::memset(area + body, fill, bodyLength);
        const ULONG length = bodyLength + (protectedFrame ? 46 : 38);
        for (int i = 0; i < 4; ++i) buffer[4 + i] = static_cast<UCHAR>(length >> (8 * i));
        descriptor.FrameBuffer = buffer.data();
        record.DescriptorHead = &descriptor;
        record.DescriptorTail = &descriptor;
        record.DescriptorCount = 1;
    }
};

std::unique_ptr<AdapterContext> freshAdapter() {
    auto a = std::make_unique<AdapterContext>();
    Mgt_ResetSweepCounters(a.get());
    return a;
}

TEST(TestTrafficCounting, SweepCountsGoodBadAndMissedLengths) {
    struct Case {
        const char* what;
        std::vector<ULONG> lengths;
        bool protectedFrames;
        USHORT good, bad, missed;
    };
    std::vector<ULONG> withoutFourteen;
    for (ULONG n = 10; n < 20; ++n)
        if (n != 14) withoutFourteen.push_back(n);
    const Case cases[] = {
        // The first frame after a reset counts the lengths below it as missed.
        {"10 to 19 without 14", withoutFourteen, false, 9, 0, 11},
        {"protected: 8 bytes shorter, body behind the IV", withoutFourteen, true, 9, 0, 11},
        {"from 0, nothing missed", {0, 1, 2, 3}, false, 4, 0, 0},
        {"the largest test body", {2313, 2314}, false, 2, 0, 2313},
        // A length seen again wraps the 16-bit missed count as it would.
        {"a repeat", {5, 5}, false, 2, 0, static_cast<USHORT>(5 + 0xFFFF)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto a = freshAdapter();
        for (ULONG n : c.lengths) {
            TestFrame f(kTestSweepFrameControl, n, c.protectedFrames);
            Mgt_CountSweepFrame(a.get(), &f.record);
        }
        EXPECT_EQ(a->SweepGoodCount, c.good);
        EXPECT_EQ(a->SweepBadCount, c.bad);
        EXPECT_EQ(a->SweepMissedCount, c.missed);
        EXPECT_EQ(a->SweepLastLength, c.lengths.back());
    }
}

TEST(TestTrafficCounting, SweepBodiesNotAllFillAreBadAndOtherFramesAreNotCounted) {
    auto a = freshAdapter();
    TestFrame bad(kTestSweepFrameControl, 3, false, 0x54);
    Mgt_CountSweepFrame(a.get(), &bad.record);
    // A protected frame's IV is not part of its body: a body of fill
    // behind a non-fill IV is good.
    TestFrame good(kTestSweepFrameControl, 4, true);
    std::memset(good.buffer.data() + kRxFrameAreaOffset + 29, 0x00, 4);
    Mgt_CountSweepFrame(a.get(), &good.record);
    TestFrame flood(kTestFloodFrameControl, 5);
    Mgt_CountSweepFrame(a.get(), &flood.record);
    EXPECT_EQ(a->SweepBadCount, 1);
    EXPECT_EQ(a->SweepGoodCount, 1);
    EXPECT_EQ(a->SweepLastLength, 4);
}

TEST(TestTrafficCounting, FloodFramesCountBytesOfTheExpectedLengthAndMismatchesOtherwise) {
    auto a = freshAdapter();
    a->TestFrameLength = 100;
    const struct {
        ULONG length;
        bool protectedFrame;
        UCHAR frameControl;
    } frames[] = {{100, false, kTestFloodFrameControl}, {100, true, kTestFloodFrameControl},
                  {99, false, kTestFloodFrameControl},  {108, false, kTestFloodFrameControl},
                  {100, false, kTestSweepFrameControl}};
    for (const auto& f : frames) {
        TestFrame frame(f.frameControl, f.length, f.protectedFrame);
        Mgt_CountTestFrame(a.get(), &frame.record);
    }
    EXPECT_EQ(a->TestByteTotal, 200u);
    EXPECT_EQ(a->TestLengthMismatches, 2u);
}

TEST(TestTrafficLimits, BodiesAboveTheCopyBufferAndSweepEndsPastItAreRefused) {
    auto a = freshAdapter();
    EXPECT_TRUE(Mgt_SetTestFrameLength(a.get(), kTestFrameMaxBody));
    EXPECT_EQ(a->TestFrameLength, kTestFrameMaxBody);
    EXPECT_FALSE(Mgt_SetTestFrameLength(a.get(), kTestFrameMaxBody + 1));
    EXPECT_FALSE(Mgt_SetTestFrameLength(a.get(), 0x10000 + 5));  // not taken as its low half
    EXPECT_EQ(a->TestFrameLength, kTestFrameMaxBody);

    EXPECT_TRUE(Mgt_SetSweepEndLength(a.get(), 2315));
    EXPECT_EQ(a->SweepEndLength, 2315);
    for (ULONG end : {2316ul, 4059ul, 65535ul, 0x10000ul + 10}) {
        EXPECT_FALSE(Mgt_SetSweepEndLength(a.get(), end)) << end;
        EXPECT_EQ(a->SweepEndLength, 2315) << end;
    }
}

}  // namespace
