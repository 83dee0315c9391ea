// Bulk-in framing checked against a host-side reader written from the host's
// rules (carried bytes, the incomplete window, the 0x697E tail), not from
// the device's code: every frame the device sends must come out of the
// reader byte for byte, and no complete transfer may end 1-3 bytes short of
// a full packet.
#include "sim/device/bulk_in_framing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <span>
#include <vector>

#include "sim/device/frame_check.h"
#include "sim/device/rx_frame_area.h"

namespace vx::sim {
namespace {

// The host's receive buffer and its split of each completed read.
struct HostReader {
    // The 0xEE fill marks bytes that no transfer has written, which lets the split test recognise
    // the gap.
    explicit HostReader(std::size_t m) : m(m), area(4800, 0xEE) {}

    std::size_t m;
    std::vector<std::uint8_t> area;
    std::size_t carried = 0;
    int partial = 0;
    int aggregate = 0;

    // A carried offset shortens the next read so that it can't run past the 4800-byte area: after
    // carrying 4096, only 704 bytes are asked for.
    std::size_t readLength() const { return std::min<std::size_t>(4096, 4800 - carried); }

    // Appends one transfer at the carried offset and returns the frames it completes. An empty
    // result means that the bytes were kept and the next transfer continues the same frame.
    std::vector<std::vector<std::uint8_t>> complete(std::span<const std::uint8_t> bytes) {
        EXPECT_LE(bytes.size(), readLength());
        std::copy(bytes.begin(), bytes.end(), area.begin() + static_cast<std::ptrdiff_t>(carried));
        const std::size_t n = bytes.size() + carried;
        carried = 0;
        if (n % m > m - 4) {
            ++partial;
            // Rounds up to the packet boundary instead of adding the byte count: 509 bytes with m
            // = 512 carry 512, so bytes 509 to 511 keep their old contents.
            carried = (n / m + 1) * m;
            return {};
        }
        std::vector<std::vector<std::uint8_t>> frames;
        // Drops an odd last byte, because the tag is looked for at an even offset. The n >= 8 test
        // below keeps end - 8 from wrapping.
        const std::size_t end = 2 * (n / 2);
        if (n >= 8 && area[end - 2] == 0x7E && area[end - 1] == 0x69) {
            ++aggregate;
            std::size_t o = 0;
            for (int j = 0; j < 3; ++j) {
                const std::size_t at = end - 8 + 2 * static_cast<std::size_t>(j);
                const std::size_t len = area[at] | (area[at + 1] << 8);
                if (len == 0) break;
                EXPECT_LE(o + len, end - 8) << "tail length beyond the data";
                // The expectation above doesn't stop the test, so this break keeps a bad length
                // from being copied out of the area.
                if (o + len > end - 8) break;
                frames.emplace_back(area.begin() + static_cast<std::ptrdiff_t>(o),
                                    area.begin() + static_cast<std::ptrdiff_t>(o + len));
                // The next frame starts at a multiple of 4: after 101 bytes at offset 0 it is read
                // from 104.
                o = (o + len + 3) & ~static_cast<std::size_t>(3);
            }
        } else {
            frames.emplace_back(area.begin(), area.begin() + static_cast<std::ptrdiff_t>(n));
        }
        return frames;
    }
};

// A frame area of `len` bytes (at least 24) as the receiver makes them.
std::vector<std::uint8_t> frameArea(std::size_t len, std::uint8_t seed) {
    // Takes off what appendFrameCheck() and buildRxFrameArea() add back, so the finished area has
    // exactly `len` bytes; the size check at the end confirms it. A `len` below the overhead would
    // wrap around.
    std::vector<std::uint8_t> mpdu(len - kRxAreaOverhead);
    // Steps of 7 repeat only after 256 bytes, so a shifted or misplaced piece shows up in a byte
    // comparison, and the seed sets frames apart.
    for (std::size_t i = 0; i < mpdu.size(); ++i) mpdu[i] = static_cast<std::uint8_t>(seed + i * 7);
    appendFrameCheck(mpdu);
    RxFrameFacts f;
    f.frame = mpdu;
    f.rate = (seed & 1) ? 108 : 22;
    f.signal = 40;
    std::vector<std::uint8_t> area = buildRxFrameArea(f);
    EXPECT_EQ(area.size(), len);
    return area;
}

// Runs the FIFO through the framer into the host until it is empty; the
// frames the host took, in order.
std::vector<std::vector<std::uint8_t>> drain(BulkInFramer& framer, std::deque<std::vector<std::uint8_t>> fifo,
                                             HostReader& host, std::vector<std::size_t>* sizes = nullptr) {
    std::vector<std::vector<std::uint8_t>> got;
    // A split's first part already empties the FIFO of its frame, so splitPending() has to keep
    // the loop going for the second. The guard ends the loop if the framer stops making progress.
    for (int guard = 0; guard < 100 && (!fifo.empty() || framer.splitPending()); ++guard) {
        std::optional<RxTransfer> t = framer.build(fifo, host.readLength());
        if (!t) break;
        EXPECT_NE(t->form, RxTransferForm::Undeliverable);
        if (t->form == RxTransferForm::Undeliverable) break;
        if (sizes) sizes->push_back(t->bytes.size());
        // Split mode ends its first part in the window on purpose, so this check holds only
        // without a gap.
        if (framer.splitGap() == 0) {
            EXPECT_FALSE(framer.inIncompleteWindow(t->bytes.size())) << t->bytes.size() << " bytes";
        }
        for (auto& f : host.complete(t->bytes)) got.push_back(std::move(f));
        // Called only after the host has the bytes, in the order the device follows: build,
        // transfer, taken.
        framer.taken(*t, fifo);
    }
    return got;
}

TEST(BulkInFraming, EverySingleFrameLengthArrivesWholeAtBothPacketSizes) {
    for (std::size_t m : {512u, 64u}) {
        // 4092 is the longest frame that a 4096-byte read can carry: it leaves 508 modulo 512 and
        // 60 modulo 64, just outside the window, while 4093 to 4095 fall inside it and have no
        // room for a tail.
        for (std::size_t len = 24; len <= 4092; ++len) {
            BulkInFramer framer(static_cast<std::uint16_t>(m));
            HostReader host(m);
            std::vector<std::uint8_t> area = frameArea(len, static_cast<std::uint8_t>(len));
            auto got = drain(framer, {area}, host);
            ASSERT_EQ(got.size(), 1u) << "m=" << m << " len=" << len;
            ASSERT_EQ(got[0], area) << "m=" << m << " len=" << len;
            EXPECT_EQ(host.partial, 0);
            // Lengths in the window go packed, all others alone.
            EXPECT_EQ(host.aggregate, framer.inIncompleteWindow(len) ? 1 : 0) << "m=" << m << " len=" << len;
        }
    }
}

TEST(BulkInFraming, WaitingFramesGoPackedUpToThreeAndNeverEndInTheWindow) {
    for (std::size_t m : {512u, 64u}) {
        // The steps of 13 and 29 vary the remainders of the lengths, so many alignments and packet
        // ends are met. The first three frames together stay under 2400 bytes, so they always fit
        // one read.
        for (std::size_t a = 24; a < 700; a += 13) {
            for (std::size_t b = 24; b < 700; b += 29) {
                BulkInFramer framer(static_cast<std::uint16_t>(m));
                HostReader host(m);
                std::deque<std::vector<std::uint8_t>> fifo = {frameArea(a, 1), frameArea(b, 2), frameArea(a + b / 3 + 24, 3),
                                                              frameArea(b + 1, 4)};
                std::vector<std::size_t> sizes;
                auto got = drain(framer, fifo, host, &sizes);
                ASSERT_EQ(got.size(), 4u) << "m=" << m << " a=" << a << " b=" << b;
                for (std::size_t j = 0; j < 4; ++j) EXPECT_EQ(got[j], fifo[j]) << "frame " << j;
                // Three packed, then the fourth (single or packed single).
                EXPECT_EQ(sizes.size(), 2u);
                EXPECT_EQ(host.partial, 0);
                // Only the packed transfer must be even; the fourth frame may go out alone with an
                // odd length.
                EXPECT_EQ(sizes[0] % 2, 0u);
                // One tail for the group of three, and a second only when the fourth frame's own
                // length is in the window.
                EXPECT_EQ(host.aggregate, framer.inIncompleteWindow(fifo[3].size()) ? 2 : 1);
            }
        }
    }
}

TEST(BulkInFraming, PackedLayoutMatchesTheTailAndAlignmentRules) {
    BulkInFramer framer(512);
    std::deque<std::vector<std::uint8_t>> fifo = {frameArea(101, 1), frameArea(50, 2), frameArea(60, 3)};
    std::optional<RxTransfer> t = framer.build(fifo, 4096);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->form, RxTransferForm::Packed);
    EXPECT_EQ(t->frames, 3u);
    // Frames at 0, 104 and 156; the last ends at 216; tail at 216.
    const std::vector<std::uint8_t>& b = t->bytes;
    // 224 is 216 + 8; it is already even and outside the window, so there is no filler.
    ASSERT_EQ(b.size(), 224u);
    EXPECT_TRUE(std::equal(fifo[0].begin(), fifo[0].end(), b.begin()));
    EXPECT_TRUE(std::equal(fifo[1].begin(), fifo[1].end(), b.begin() + 104));
    EXPECT_TRUE(std::equal(fifo[2].begin(), fifo[2].end(), b.begin() + 156));
    const std::vector<std::uint8_t> tail(b.end() - 8, b.end());
    EXPECT_EQ(tail, (std::vector<std::uint8_t>{101, 0, 50, 0, 60, 0, 0x7E, 0x69}));
}

TEST(BulkInFraming, PackingGivesUpTheLastFrameWhenTheReadIsTooShort) {
    BulkInFramer framer(512);
    std::deque<std::vector<std::uint8_t>> fifo = {frameArea(1500, 1), frameArea(1500, 2), frameArea(1500, 3)};
    std::optional<RxTransfer> t = framer.build(fifo, 4096);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->form, RxTransferForm::Packed);
    // Three frames need 4500 + 8 = 4508 bytes, over the 4096 of the read; two need 3008.
    EXPECT_EQ(t->frames, 2u);
    EXPECT_LE(t->bytes.size(), 4096u);
}

TEST(BulkInFraming, FramesNoFormCarriesAreUndeliverableOutsideTheSplitMode) {
    for (std::size_t m : {512u, 64u}) {
        BulkInFramer framer(static_cast<std::uint16_t>(m));
        // 4097 and 4800 exceed the read. The other three would fit bare but are in the window, and
        // a tail makes them too long: 4093 becomes 4094 + 8 = 4102.
        for (std::size_t len : {4097u, 4800u, 4093u, 4094u, 4095u}) {
            std::optional<RxTransfer> t = framer.build({frameArea(len, 1)}, 4096);
            ASSERT_TRUE(t);
            EXPECT_EQ(t->form, RxTransferForm::Undeliverable) << len;
        }
        // 4092 does not end in the window: it goes alone.
        EXPECT_EQ(framer.build({frameArea(4092, 1)}, 4096)->form, RxTransferForm::Single);
    }
}

TEST(BulkInFraming, SplitModeSendsTwoTransfersAndTheGapBytesStayStale) {
    struct Case {
        std::size_t m, len;
        int gap;
    };
    // 1021 with 512: the total lands in the window, so the rest goes packed.
    for (Case c : {Case{512, 1500, 1}, Case{512, 1500, 3}, Case{64, 1500, 2}, Case{512, 1021, 3}, Case{64, 4097, 1},
                   Case{512, 4800, 2}}) {
        BulkInFramer framer(static_cast<std::uint16_t>(c.m));
        framer.setSplitGap(c.gap);
        HostReader host(c.m);
        std::vector<std::uint8_t> area = frameArea(c.len, 5);
        std::vector<std::size_t> sizes;
        auto got = drain(framer, {area}, host, &sizes);
        ASSERT_EQ(got.size(), 1u) << c.m << " " << c.len;
        ASSERT_EQ(sizes.size(), 2u);
        // The same cut as the framer makes, worked out separately: 1500 with m = 512 gives min(2,
        // 8) x 512 = 1024.
        const std::size_t cut = std::min((c.len - 1) / c.m, 4096 / c.m) * c.m;
        EXPECT_EQ(sizes[0], cut - static_cast<std::size_t>(c.gap));
        EXPECT_TRUE(framer.inIncompleteWindow(sizes[0]));
        EXPECT_EQ(host.partial, 1);
        // The length is still right although the gap bytes were never sent, because the host
        // counts from the rounded-up offset.
        ASSERT_EQ(got[0].size(), area.size());
        for (std::size_t i = 0; i < area.size(); ++i) {
            const bool gap = i >= cut - static_cast<std::size_t>(c.gap) && i < cut;
            if (gap) {
                // This relies on a fresh HostReader for each case; an earlier frame in the area
                // would leave other stale values here.
                EXPECT_EQ(got[0][i], 0xEE) << "gap byte " << i;
            } else {
                ASSERT_EQ(got[0][i], area[i]) << "byte " << i << " m=" << c.m << " len=" << c.len;
            }
        }
    }
}

TEST(BulkInFraming, SplitModeLeavesFramesOfOnePacketAlone) {
    BulkInFramer framer(512);
    framer.setSplitGap(2);
    HostReader host(512);
    std::vector<std::uint8_t> area = frameArea(300, 1);
    // A frame of exactly 512 bytes isn't longer than one packet, so it isn't split either. Both
    // frames go out packed in 300 + 512 + 8 = 820 bytes.
    auto got = drain(framer, {area, frameArea(512, 2)}, host);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0], area);
    EXPECT_EQ(host.partial, 0);
}

}  // namespace
}  // namespace vx::sim
