// The transfer header and header record codec against bytes laid out by
// hand from their tables.
#include <gtest/gtest.h>

#include <vector>

#include "sim/device/tx_header_codec.h"

namespace vx::sim {
namespace {

// Compares the codec with literal bytes in both directions, so an offset mistake shared by a
// reader and its writer still shows. The cases share no state: one covers the transfer header and
// payload, one takes a host record through decoding, encoding and conversion, and one goes through
// the rate codes. The 16-bit inputs have unequal high and low bytes, so a swap changes the result.
TEST(TxHeaderCodec, TransferHeaderReadsAndWritesEveryField) {
    // 6 Mb/s, MPDU 1552 (0x0610), encrypt + new access, queue 2 CCMP,
    // PLCP length 0x0203, SERVICE 0, next PLCP length 0x0405.
    const std::vector<std::uint8_t> bytes = {0x1B, 0x10, 0x06, 0x41, 0x8D, 0x00, 0x03, 0x02, 0x00, 0x05, 0x04,
                                             0xAA, 0xBB};
    const std::optional<TxTransferHeader> h = decodeTxTransferHeader(bytes);
    ASSERT_TRUE(h);
    EXPECT_EQ(h->rateCode, 0x1B);
    EXPECT_EQ(h->mpduLength, 1552);
    EXPECT_EQ(h->flags, kTxFlagEncrypt | kTxFlagNewAccess);
    // Byte 4 is 0x8D, binary 10001101: the top two bits give queue 2 and the low five give 0x0D.
    EXPECT_EQ(h->queue(), 2);
    EXPECT_EQ(h->protectionClass(), kTxClassCcmp);
    EXPECT_EQ(h->plcpLength, 0x0203);
    EXPECT_EQ(h->nextPlcpLength, 0x0405);
    const std::span<const std::uint8_t> payload = txTransferPayload(bytes);
    ASSERT_EQ(payload.size(), 2u);
    EXPECT_EQ(payload[0], 0xAA);
    // Comparing all 13 bytes also covers byte 5 and SERVICE, which have no expectation of their
    // own above.
    EXPECT_EQ(encodeTxTransfer(*h, payload), bytes);
    // Ten bytes is one short of the header, the longest input that must fail.
    EXPECT_FALSE(decodeTxTransferHeader(std::span<const std::uint8_t>(bytes).first(10)));
}

TEST(TxHeaderCodec, RecordGivesTheTransferHeaderFromItsBytes0To2_11_18And20To24) {
    std::vector<std::uint8_t> record(kTxHeaderRecordBytes, 0);
    record[0] = 0x23;                    // 11 Mb/s, short preamble
    record[1] = 0x00, record[2] = 0x06;  // 1536
    record[11] = 0x01;
    // Six different values, 0x10 to 0x15, make a shifted address offset visible.
    for (int k = 0; k < 6; ++k) record[12 + k] = static_cast<std::uint8_t>(0x10 + k);
    record[18] = 0x55;                    // queue 1, class 0x15
    record[20] = 0x5E, record[21] = 0x04;  // 1118
    record[22] = 0x80;
    record[23] = 0x5A, record[24] = 0x01;
    record[26] = 0x0C, record[27] = 0x02;
    const std::optional<TxHeaderRecord> r = decodeTxHeaderRecord(record);
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->reservedClear);
    EXPECT_EQ(r->rateAddress[5], 0x15);
    EXPECT_EQ(r->nextMpduLength, 0x020C);
    EXPECT_EQ(encodeTxHeaderRecord(*r), (std::array<std::uint8_t, kTxHeaderRecordBytes>{
                                            0x23, 0x00, 0x06, 0, 0, 0, 0, 0, 0, 0, 0, 0x01, 0x10, 0x11,
                                            0x12, 0x13, 0x14, 0x15, 0x55, 0, 0x5E, 0x04, 0x80, 0x5A, 0x01, 0,
                                            0x0C, 0x02}));
    // The address and 0x020C must not turn up in these 11 bytes, and byte 5 comes from the default
    // of the reserved field.
    const auto head = encodeTxTransferHeader(txTransferHeaderOf(*r));
    EXPECT_EQ(head, (std::array<std::uint8_t, kTxTransferHeaderBytes>{0x23, 0x00, 0x06, 0x01, 0x55, 0x00, 0x5E, 0x04,
                                                                       0x80, 0x5A, 0x01}));
    // A stray byte does not make decoding fail; it only clears the flag. It is set last because
    // encoding would not reproduce it.
    record[19] = 1;
    EXPECT_FALSE(decodeTxHeaderRecord(record)->reservedClear);
}

TEST(TxHeaderCodec, RateCodesNameTheRatesOfTheTable) {
    struct Row {
        std::uint8_t code;
        std::uint8_t rate;
        bool shortPreamble;
    };
    const Row rows[] = {{0x00, 2, false},  {0x01, 4, false},  {0x22, 11, true},  {0x03, 22, false},
                        {0x1B, 12, false}, {0x1F, 18, false}, {0x1A, 24, false}, {0x1E, 36, false},
                        {0x19, 48, false}, {0x1D, 72, false}, {0x18, 96, false}, {0x1C, 108, false}};
    for (const Row& row : rows) {
        const std::optional<TxRate> r = txRateOfCode(row.code);
        ASSERT_TRUE(r) << int(row.code);
        EXPECT_EQ(r->rate, row.rate) << int(row.code);
        EXPECT_EQ(r->shortPreamble, row.shortPreamble) << int(row.code);
        // The way back works because no row asks for a short preamble at a rate where txRateCodeOf
        // would ignore it.
        EXPECT_EQ(txRateCodeOf(row.rate, row.shortPreamble), row.code) << int(row.code);
        // Channel 14 and continuation bits do not change the rate.
        EXPECT_EQ(txRateOfCode(row.code | 0xC0)->rate, row.rate);
    }
    // In order: CCK index above 3, short preamble at 1 Mb/s, OFDM codes 0 and 7, and short
    // preamble with OFDM.
    for (std::uint8_t bad : {0x04, 0x20, 0x10, 0x17, 0x3B}) EXPECT_FALSE(txRateOfCode(bad)) << int(bad);
    EXPECT_FALSE(txRateCodeOf(3));
}

}  // namespace
}  // namespace vx::sim
