// SHA-1: FIPS 180-1 / RFC 3174 vectors, the RFC 3174 result codes, and random
// messages fed in random pieces against OpenSSL.
#include "driver/crypto/sha1.h"

#include <gtest/gtest.h>

#include <cstring>

#include "driver/crypto/oracle_test_support.h"

namespace vx {
namespace {

using crypto_test::Bytes;
using crypto_test::fromText;
using crypto_test::toHex;

std::string sha1Hex(const Bytes& message, std::size_t repeat = 1) {
    Sha1Context context;
    EXPECT_EQ(sha1Reset(&context), kSha1Success);
    for (std::size_t k = 0; k < repeat; ++k) {
        EXPECT_EQ(sha1Input(&context, message.data(), message.size()), kSha1Success);
    }
    std::uint8_t digest[kSha1DigestSize];
    EXPECT_EQ(sha1Result(&context, digest), kSha1Success);
    return toHex(digest, sizeof digest);
}

TEST(Sha1, PublishedVectors) {
    struct Case {
        const char* text;
        std::size_t repeat;
        const char* digest;
    };
    const Case cases[] = {
        // FIPS 180-1 appendices A and B, RFC 3174 TEST1/TEST2.
        {"abc", 1, "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", 1,
         "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
        // FIPS 180-1 appendix C, RFC 3174 TEST3: one million "a".
        {"a", 1000000, "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
        // RFC 3174 TEST4: 80 repetitions of the 8-byte string.
        {"01234567", 80, "dea356a2cddd90c7a7ecedc5ebb563934f460452"},
        {"", 1, "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(sha1Hex(fromText(c.text), c.repeat), c.digest);
    }
}

TEST(Sha1, ResultCodes) {
    Sha1Context context;
    std::uint8_t digest[kSha1DigestSize];
    const std::uint8_t abc[] = {'a', 'b', 'c'};
    EXPECT_EQ(sha1Reset(nullptr), kSha1Null);
    ASSERT_EQ(sha1Reset(&context), kSha1Success);
    EXPECT_EQ(sha1Input(&context, nullptr, 0), kSha1Success);  // length 0 first
    EXPECT_EQ(sha1Input(&context, nullptr, 3), kSha1Null);
    EXPECT_EQ(sha1Input(nullptr, abc, 3), kSha1Null);
    ASSERT_EQ(sha1Input(&context, abc, 3), kSha1Success);
    EXPECT_EQ(sha1Result(&context, nullptr), kSha1Null);
    ASSERT_EQ(sha1Result(&context, digest), kSha1Success);
    EXPECT_EQ(toHex(digest, 20), "a9993e364706816aba3e25717850c26c9cd0d89d");

    // The result may be read again, and the block and the length are wiped.
    std::uint8_t again[kSha1DigestSize];
    ASSERT_EQ(sha1Result(&context, again), kSha1Success);
    EXPECT_EQ(0, std::memcmp(digest, again, sizeof digest));
    EXPECT_EQ(context.lengthLow, 0u);
    for (auto b : context.messageBlock) EXPECT_EQ(b, 0);

    // Input after the result: 3, sticky, and no digest is written any more.
    EXPECT_EQ(sha1Input(&context, abc, 3), kSha1StateError);
    EXPECT_EQ(context.stateCode, kSha1StateError);
    std::memset(again, 0xEE, sizeof again);
    EXPECT_EQ(sha1Result(&context, again), kSha1StateError);
    for (auto b : again) EXPECT_EQ(b, 0xEE);
    EXPECT_EQ(sha1Input(&context, abc, 3), kSha1StateError);
}

TEST(Sha1, BitLengthOverflowIsTooLong) {
    Sha1Context context;
    sha1Reset(&context);
    const std::uint8_t byte = 0x61;
    context.lengthHigh = 0xFFFFFFFFu;
    context.lengthLow = 0xFFFFFFF0u;  // two bytes below 2^64 bits
    EXPECT_EQ(sha1Input(&context, &byte, 1), kSha1Success);
    EXPECT_EQ(context.lengthLow, 0xFFFFFFF8u);
    EXPECT_EQ(sha1Input(&context, &byte, 1), kSha1TooLong);
    EXPECT_EQ(context.stateCode, kSha1TooLong);
    std::uint8_t digest[kSha1DigestSize];
    EXPECT_EQ(sha1Result(&context, digest), kSha1TooLong);
    EXPECT_EQ(sha1Input(&context, &byte, 1), kSha1TooLong);
}

TEST(Sha1, RandomMessagesInPiecesAgreeWithOpenSsl) {
    crypto_test::RandomBytes random(0x5A1);
    for (int n = 0; n < 300; ++n) {
        // Lengths around the padding boundaries (55/56/63/64 mod 64) and longer.
        const std::size_t length = n < 200 ? std::size_t(n) : random.range(200, 5000);
        const Bytes message = random.bytes(length);
        Sha1Context context;
        sha1Reset(&context);
        std::size_t at = 0;
        while (at < length) {
            const std::size_t piece = std::min(length - at, random.range(0, 130));
            ASSERT_EQ(sha1Input(&context, message.data() + at, piece), kSha1Success);
            at += piece;
        }
        std::uint8_t digest[kSha1DigestSize];
        ASSERT_EQ(sha1Result(&context, digest), kSha1Success);
        EXPECT_EQ(toHex(digest, 20), toHex(crypto_test::osslDigest("SHA1", message))) << "length " << length;
    }
}

}  // namespace
}  // namespace vx
