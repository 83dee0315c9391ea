// AES encryption: FIPS-197 appendix A key expansions and appendix C examples,
// invalid key lengths, in-place use, and random keys and blocks against
// OpenSSL's AES-ECB.
#include "driver/crypto/aes.h"

#include <gtest/gtest.h>

#include "driver/crypto/oracle_test_support.h"

namespace vx {
namespace {

using crypto_test::Bytes;
using crypto_test::fromHex;
using crypto_test::toHex;

// Tests key expansion and block encryption as a pair: aesSetEncryptKey fills a schedule and
// returns the round count, which aesEncryptBlock then needs along with that schedule. Known
// answers cover the three key sizes, selected schedule words are read directly, and unsupported
// bit lengths must return 0. The last test encrypts several blocks one by one under a single
// schedule and compares the joined result with OpenSSL.
TEST(Aes, Fips197AppendixC) {
    struct Case {
        const char* key;
        int rounds;
        const char* cipher;
    };
    const Case cases[] = {
        {"000102030405060708090a0b0c0d0e0f", 10, "69c4e0d86a7b0430d8cdb78070b4c55a"},
        {"000102030405060708090a0b0c0d0e0f1011121314151617", 12, "dda97ca4864cdfe06eaf70a0ec0d7191"},
        {"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f", 14,
         "8ea2b7ca516745bfeafc49904b496089"},
    };
    const Bytes plain = fromHex("00112233445566778899aabbccddeeff");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        const Bytes key = fromHex(c.key);
        AesKeySchedule schedule;
        // The length is passed in bits, so 16, 24 and 32 bytes become 128, 192 and 256. A wrong
        // round count stops the test here, before it is used for encryption.
        ASSERT_EQ(aesSetEncryptKey(&schedule, key.data(), std::uint32_t(key.size() * 8)), c.rounds);
        std::uint8_t out[16];
        aesEncryptBlock(&schedule, c.rounds, plain.data(), out);
        // The expected strings are already lower case without spaces, so they can be compared with
        // toHex directly.
        EXPECT_EQ(toHex(out, 16), c.cipher);
        // In place.
        Bytes block = plain;
        aesEncryptBlock(&schedule, c.rounds, block.data(), block.data());
        EXPECT_EQ(toHex(block), c.cipher);
    }
}

TEST(Aes, Fips197AppendixAKeyExpansion) {
    struct Case {
        const char* key;
        // Index of the final schedule word, 4 * (rounds + 1) - 1: 43 for 10 rounds, 51 for 12 and
        // 59 for 14.
        int lastWord;
        std::uint32_t first;  // first word after the key
        std::uint32_t last;
    };
    const Case cases[] = {
        {"2b7e151628aed2a6abf7158809cf4f3c", 43, 0xa0fafe17u, 0xb6630ca6u},
        {"8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7b", 51, 0xfe0c91f7u, 0x01002202u},
        {"603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4", 59, 0x9ba35411u, 0x706c631eu},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        const Bytes key = fromHex(c.key);
        AesKeySchedule schedule;
        aesSetEncryptKey(&schedule, key.data(), std::uint32_t(key.size() * 8));
        // The key itself fills words 0 to size / 4 - 1, so the first derived word is at index 4, 6
        // or 8. Comparing whole integers also fixes the byte order within a word: the leading byte
        // is the most significant.
        EXPECT_EQ(schedule.roundKey[key.size() / 4], c.first);
        EXPECT_EQ(schedule.roundKey[c.lastWord], c.last);
    }
}

TEST(Aes, OtherKeyLengthsAreRefused) {
    const Bytes key(32, 1);
    AesKeySchedule schedule;
    // The list includes neighbours of valid sizes (127, 129, 255) and 160, a whole number of words
    // that is still no AES key size. The buffer holds 256 bits, so 512 must be refused before the
    // key is read to that length.
    for (std::uint32_t bits : {0u, 64u, 127u, 129u, 160u, 255u, 512u}) {
        EXPECT_EQ(aesSetEncryptKey(&schedule, key.data(), bits), 0) << bits;
    }
}

TEST(Aes, RandomAgreesWithOpenSsl) {
    crypto_test::RandomBytes random(0xAE5);
    const char* names[] = {"AES-128-ECB", "AES-192-ECB", "AES-256-ECB"};
    for (int n = 0; n < 150; ++n) {
        const int kind = n % 3;
        const Bytes key = random.bytes(16 + 8 * std::size_t(kind));
        const Bytes plain = random.bytes(16 * random.range(1, 8));
        AesKeySchedule schedule;
        const int rounds = aesSetEncryptKey(&schedule, key.data(), std::uint32_t(key.size() * 8));
        // kind 0, 1 and 2 expect 10, 12 and 14 rounds.
        ASSERT_EQ(rounds, 10 + 2 * kind);
        Bytes out(plain.size());
        // ECB blocks don't depend on one another, so one schedule serves them in turn; the
        // plaintext is a multiple of 16 bytes, so no partial block remains.
        for (std::size_t at = 0; at < plain.size(); at += 16) {
            aesEncryptBlock(&schedule, rounds, plain.data() + at, out.data() + at);
        }
        EXPECT_EQ(toHex(out), toHex(crypto_test::osslCipher(names[kind], key, plain))) << names[kind];
    }
}

}  // namespace
}  // namespace vx
