// The frame area of one received frame, byte by byte.
#include "sim/device/rx_frame_area.h"

#include <gtest/gtest.h>

#include <vector>

#include "sim/device/frame_check.h"

namespace vx::sim {
namespace {

// A 24-byte header, `body` bytes counting up from 0xA0, then the 4-byte FCS, so dataFrame(4) is 32
// bytes long. The FCS goes on last because it covers what stands before it.
std::vector<std::uint8_t> dataFrame(std::size_t body) {
    std::vector<std::uint8_t> f = {0x08, 0x02, 0x00, 0x00, 0x02, 0x56, 0x58, 0x00, 0x00, 0x01,
                                   0x02, 0x00, 0x00, 0x00, 0x01, 0x01, 0x02, 0x00, 0x00, 0x00,
                                   0x01, 0x01, 0x30, 0x00};
    for (std::size_t i = 0; i < body; ++i) f.push_back(static_cast<std::uint8_t>(0xA0 + i));
    appendFrameCheck(f);
    return f;
}

TEST(RxFrameArea, CckFrameLayout) {
    const std::vector<std::uint8_t> heard = dataFrame(4);  // 28 + FCS = 32 bytes
    RxFrameFacts facts;
    facts.frame = heard;
    facts.rate = 22;  // 11 Mb/s: 256 bits, 256 mod 11 = 3: length 24 us with the extension bit
    facts.signal = rxSignalStrength(-60);
    facts.cipher = 2;
    const std::vector<std::uint8_t> a = buildRxFrameArea(facts);
    ASSERT_EQ(a.size(), 28u + 14u);
    EXPECT_EQ(a[0], 0x6E);
    EXPECT_EQ(a[1], 0x84);
    EXPECT_EQ(a[2], 24);
    EXPECT_EQ(a[3], 0);
    EXPECT_EQ(a[4], 0);
    // One comparison covers both, since no gap lies between them: 5 + 28 = 33 = 42 - 9.
    EXPECT_TRUE(std::equal(heard.begin(), heard.end(), a.begin() + 5));  // MPDU, then its FCS at len-9
    const std::size_t len = a.size();
    EXPECT_EQ(a[len - 5], 60);  // 100 - s
    EXPECT_EQ(a[len - 4], 40);  // s = -60 + 100
    EXPECT_EQ(a[len - 3], 0);
    EXPECT_EQ(a[len - 2], 2);
    EXPECT_EQ(a[len - 1], 0);
}

TEST(RxFrameArea, OfdmFrameLayoutAndStatusBits) {
    const std::vector<std::uint8_t> heard = dataFrame(200);
    RxFrameFacts facts;
    facts.frame = heard;
    facts.rate = 108;
    facts.signal = rxSignalStrength(-72);
    // Only bit 4 goes in; bit 0 has to come from the rate and bit 7 from the presence of an error.
    facts.errors = kRxStatusNoKey;
    const std::vector<std::uint8_t> a = buildRxFrameArea(facts);
    const std::size_t len = a.size();
    ASSERT_EQ(len, 224u + 14u);
    EXPECT_EQ(a[0], 0xCC);
    EXPECT_EQ(a[1], 0);
    EXPECT_EQ(a[2] | (a[3] << 8), 228);  // OFDM LENGTH in bytes, FCS included
    EXPECT_EQ(a[len - 5], 0);
    EXPECT_EQ(a[len - 4], 28);
    // s = -72 + 100 = 28, so this is 72 x 233 / 1000 = 16776 / 1000, which integer division cuts
    // to 16.
    EXPECT_EQ(a[len - 3], 72 * (len - 5) / 1000);
    EXPECT_EQ(a[len - 1], kRxStatusOfdm | kRxStatusNoKey | kRxStatusError);
}

TEST(RxFrameArea, RateBytesAndPlcpLengths) {
    struct Case {
        std::uint8_t rate, byte;
        std::uint16_t length;  // for a 32-byte MPDU with FCS
        std::uint8_t service;
    };
    // 32 bytes are 256 bits: 256 us at 1 Mb/s, 128 at 2, 46.5 raised to 47 at 5.5, and 23.3 raised
    // to 24 at 11. In 24 us 11 Mb/s would carry 33 bytes, one too many, which the extension bit
    // tells the receiver. OFDM counts bytes, so its LENGTH stays 32.
    for (Case c : {Case{2, 0x0A, 256, 0x04}, Case{4, 0x14, 128, 0x04}, Case{11, 0x37, 47, 0x04},
                   Case{22, 0x6E, 24, 0x84}, Case{12, 0xBB, 32, 0}, Case{18, 0xFF, 32, 0}, Case{24, 0xAA, 32, 0},
                   Case{36, 0xEE, 32, 0}, Case{48, 0x99, 32, 0}, Case{72, 0xDD, 32, 0}, Case{96, 0x88, 32, 0},
                   Case{108, 0xCC, 32, 0}}) {
        const std::vector<std::uint8_t> heard = dataFrame(4);
        RxFrameFacts facts;
        facts.frame = heard;
        facts.rate = c.rate;
        const std::vector<std::uint8_t> a = buildRxFrameArea(facts);
        ASSERT_FALSE(a.empty());
        EXPECT_EQ(a[0], c.byte) << int(c.rate);
        EXPECT_EQ(a[1], c.service) << int(c.rate);
        EXPECT_EQ(a[2] | (a[3] << 8), c.length) << int(c.rate);
        // The trailer never makes the last word look like the packed tag.
        EXPECT_FALSE(a[a.size() - 2] == 0x7E && a[a.size() - 1] == 0x69);
    }
    // The temporary frame lives until the full expression ends, so the span in the facts stays
    // valid throughout the call.
    EXPECT_TRUE(buildRxFrameArea({dataFrame(4), 3}).empty());  // no such rate
}

TEST(RxFrameArea, SignalStrengthClampsAndLowGain) {
    EXPECT_EQ(rxSignalStrength(-45), 55);
    EXPECT_EQ(rxSignalStrength(-120), 1);
    EXPECT_EQ(rxSignalStrength(10), 100);
    EXPECT_EQ(rxSignalStrength(-60, 30), 10);
    // The floor holds after the drop as well: 20 - 30 = -10 reads as 1.
    EXPECT_EQ(rxSignalStrength(-80, 30), 1);
}

}  // namespace
}  // namespace vx::sim
