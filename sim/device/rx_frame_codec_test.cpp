// The bulk-in reading against transfers laid out by hand, and against what
// the device's own framing and frame areas produce.
#include <gtest/gtest.h>

#include <deque>
#include <vector>

#include "sim/device/bulk_in_framing.h"
#include "sim/device/frame_check.h"
#include "sim/device/rx_frame_area.h"
#include "sim/device/rx_frame_codec.h"

namespace vx::sim {
namespace {

std::vector<std::uint8_t> filled(std::size_t n, std::uint8_t seed) {
    std::vector<std::uint8_t> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(seed + i);
    return v;
}

// Frames at the given offsets, then the tail {l0, l1, l2, 0x697E} at `end`.
std::vector<std::uint8_t> packed(const std::vector<std::vector<std::uint8_t>>& frames,
                                 const std::vector<std::size_t>& offsets, std::size_t end) {
    // The 0xEE filler marks the padding, so a frame split at a wrong offset fails its comparison.
    // At most three frames fit the lengths, and they must end by `end`; lengths not used stay 0
    // and close the list.
    std::vector<std::uint8_t> t(end + 8, 0xEE);
    std::uint16_t lengths[3] = {0, 0, 0};
    for (std::size_t j = 0; j < frames.size(); ++j) {
        std::copy(frames[j].begin(), frames[j].end(), t.begin() + static_cast<std::ptrdiff_t>(offsets[j]));
        lengths[j] = static_cast<std::uint16_t>(frames[j].size());
    }
    for (int j = 0; j < 3; ++j) {
        t[end + 2 * j] = static_cast<std::uint8_t>(lengths[j]);
        t[end + 2 * j + 1] = static_cast<std::uint8_t>(lengths[j] >> 8);
    }
    t[end + 6] = 0x7E;
    t[end + 7] = 0x69;
    return t;
}

TEST(RxFrameCodec, PackedTransfersSplitAtMultiplesOfFour) {
    const auto f0 = filled(101, 1), f1 = filled(50, 2), f2 = filled(60, 3);
    // 101 rises to 104, 104 + 50 = 154 to 156, and 156 + 60 = 216 is where the tail starts. The
    // whole is 224 bytes, well below 509, so it does not count as incomplete.
    RxBulkInReading r = readBulkInData(packed({f0, f1, f2}, {0, 104, 156}, 216), 512);
    ASSERT_EQ(r.kind, RxReadingKind::Packed);
    EXPECT_EQ(r.offsets, (std::vector<std::size_t>{0, 104, 156}));
    ASSERT_EQ(r.frames.size(), 3u);
    EXPECT_EQ(r.frames[0], f0);
    EXPECT_EQ(r.frames[1], f1);
    EXPECT_EQ(r.frames[2], f2);

    const auto g0 = filled(100, 4);
    // 100 is already a multiple of 4, so the second frame follows without padding; it ends at 150
    // and the tail starts at 152.
    r = readBulkInData(packed({g0, f1}, {0, 100}, 152), 512);
    ASSERT_EQ(r.frames.size(), 2u);
    EXPECT_EQ(r.offsets[1], 100u);
    EXPECT_EQ(r.frames[1], f1);

    // A length reaching into the tail cannot be read.
    std::vector<std::uint8_t> bad = packed({g0}, {0}, 100);
    // Changes the low byte of length 0, making it 240 instead of 100, with the tail starting at
    // 100.
    bad[100] = 0xF0;
    EXPECT_EQ(readBulkInData(bad, 512).kind, RxReadingKind::Malformed);
}

TEST(RxFrameCodec, IncompleteTransfersContinueAtTheNextPacket) {
    struct Row {
        std::size_t n;
        std::uint16_t m;
        bool incomplete;
    };
    // The limit m - 4 itself still ends a transfer: 1020 mod 512 = 508 is complete and 509 is not;
    // for 64 the pair is 60 and 62.
    for (const Row& row : {Row{1000, 512, false}, Row{1021, 512, true}, Row{1020, 512, false}, Row{62, 64, true},
                           Row{60, 64, false}})
        EXPECT_EQ(readBulkInData(filled(row.n, 0), row.m).kind == RxReadingKind::Incomplete, row.incomplete)
            << row.n << " / " << row.m;

    RxBulkInReader reader(512);
    const auto first = filled(1021, 7);
    EXPECT_EQ(reader.feed(first).kind, RxReadingKind::Incomplete);
    // The carried bytes count up to the packet boundary, not to 1021: 4800 - 1024 = 3776.
    EXPECT_EQ(reader.nextReadLength(), 3776u);
    const auto rest = filled(300, 9);
    const RxBulkInReading r = reader.feed(rest);
    ASSERT_EQ(r.kind, RxReadingKind::Single);
    // 1024 + 300. The three gap bytes at 1021 to 1023 belong to the frame but are not compared.
    ASSERT_EQ(r.frames[0].size(), 1324u);
    EXPECT_TRUE(std::equal(first.begin(), first.end(), r.frames[0].begin()));
    EXPECT_TRUE(std::equal(rest.begin(), rest.end(), r.frames[0].begin() + 1024));
    EXPECT_EQ(reader.nextReadLength(), 4096u);
}

TEST(RxFrameCodec, FrameAreaFieldsFromTheirOffsets) {
    std::vector<std::uint8_t> mpdu = {0x08, 0x02, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12,
                                      13, 14, 15, 16, 17, 18, 0x10, 0, 0xAB};
    // LENGTH says 31 although MPDU and FCS make 25 + 4 = 29: the decoder hands the field on
    // without comparing it.
    std::vector<std::uint8_t> area = {0xDD, 0x00, 0x1F, 0x00, 0x00};
    area.insert(area.end(), mpdu.begin(), mpdu.end());
    // The FCS low byte first, then signal A 0, strength 0x32 = 50, signal B 5, cipher 0 and status
    // 1, which is OFDM without an error.
    for (std::uint8_t b : {0x78, 0x56, 0x34, 0x12, 0x00, 0x32, 0x05, 0x00, 0x01}) area.push_back(b);
    const std::optional<RxFrameAreaFields> f = decodeRxFrameArea(area);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->mpdu, mpdu);
    EXPECT_EQ(f->plcpLength, 31);
    EXPECT_EQ(f->fcs, 0x12345678u);
    EXPECT_EQ(f->strength, 50);
    EXPECT_EQ(f->signalB, 5);
    EXPECT_TRUE(f->ofdm());
    EXPECT_FALSE(f->error());
    EXPECT_EQ(rxRateOfByte(f->rateByte), 72);  // RATE code 0xD: 36 Mb/s
    EXPECT_EQ(rxRateOfByte(0x37), 11);
    EXPECT_FALSE(rxRateOfByte(0xD7));
    EXPECT_FALSE(decodeRxFrameArea(std::span<const std::uint8_t>(area).first(13)));
}

TEST(RxFrameCodec, ReadsBackWhatTheDeviceFramingSends) {
    std::deque<std::vector<std::uint8_t>> fifo;
    std::vector<std::vector<std::uint8_t>> mpdus;
    // With 14 bytes of overhead the areas are 44, 91 and 55 bytes; 44 + 91 = 135 is no multiple of
    // 4, so the third one needs padding before it.
    for (std::size_t len : {30u, 77u, 41u}) {
        std::vector<std::uint8_t> m = filled(len, static_cast<std::uint8_t>(len));
        m[0] = 0x08;
        appendFrameCheck(m);
        mpdus.push_back(m);
        RxFrameFacts facts;
        // The span is needed only until buildRxFrameArea returns its own vector, so a later
        // push_back may move the elements of mpdus.
        facts.frame = mpdus.back();
        facts.rate = 22;
        facts.signal = 60;
        fifo.push_back(buildRxFrameArea(facts));
    }
    BulkInFramer framer(512);
    const std::optional<RxTransfer> t = framer.build(fifo, 4096);
    ASSERT_TRUE(t);
    const RxBulkInReading r = readBulkInData(t->bytes, 512);
    ASSERT_EQ(r.kind, RxReadingKind::Packed);
    ASSERT_EQ(r.frames.size(), 3u);
    for (std::size_t j = 0; j < 3; ++j) {
        EXPECT_EQ(r.frames[j], fifo[j]) << j;
        const std::optional<RxFrameAreaFields> f = decodeRxFrameArea(r.frames[j]);
        ASSERT_TRUE(f);
        EXPECT_EQ(f->rateByte, 0x6E);
        EXPECT_EQ(f->strength, 60);
        EXPECT_EQ(f->mpdu.size() + 4, mpdus[j].size());
        // Recomputed over the MPDU as decoded, so a split at the wrong byte between MPDU and
        // trailer would show here.
        EXPECT_EQ(f->fcs, frameCheckSequence(f->mpdu));
    }
}

}  // namespace
}  // namespace vx::sim
