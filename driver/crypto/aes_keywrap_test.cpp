// AES key wrap: the RFC 3394 section 4 vectors, refused lengths, in-place use,
// and random KEKs and key data against OpenSSL's AES-WRAP.
#include "driver/crypto/aes_keywrap.h"

#include <gtest/gtest.h>

#include "driver/crypto/crypto_status.h"
#include "driver/crypto/oracle_test_support.h"

namespace vx {
namespace {

using crypto_test::Bytes;
using crypto_test::fromHex;
using crypto_test::toHex;

// Checks the wrap against fixed vectors, against refused and accepted length pairs, and against
// OpenSSL. Output buffers in the first two tests are prefilled with 0xEE, so a write past the
// promised inputLength + 8 bytes, or a write during a refusal, shows up as a changed byte. The XOR
// helper is tested separately with its output laid over its first input.
TEST(AesKeyWrap, Rfc3394Section4) {
    struct Case {
        const char* kek;
        const char* data;
        const char* wrapped;
    };
    const char* kek128 = "000102030405060708090A0B0C0D0E0F";
    const char* kek192 = "000102030405060708090A0B0C0D0E0F1011121314151617";
    const char* kek256 = "000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F";
    const Case cases[] = {
        {kek128, "00112233445566778899AABBCCDDEEFF", "1FA68B0A8112B447 AEF34BD8FB5A7B82 9D3E862371D2CFE5"},
        {kek192, "00112233445566778899AABBCCDDEEFF", "96778B25AE6CA435 F92B5B97C050AED2 468AB8A17AD84E5D"},
        {kek256, "00112233445566778899AABBCCDDEEFF", "64E8C3F9CE0F5BA2 63E9777905818A2A 93C8191E7D6E8AE7"},
        {kek192, "00112233445566778899AABBCCDDEEFF0001020304050607",
         "031D33264E15D332 68F24EC260743EDC E1C6C7DDEE725A93 6BA814915C6762D2"},
        {kek256, "00112233445566778899AABBCCDDEEFF0001020304050607",
         "A8F9BC1612C68B3F F6E6F4FBE30E71E4 769C8B80A32CB895 8CD5D17D6B254DA1"},
        {kek256, "00112233445566778899AABBCCDDEEFF000102030405060708090A0B0C0D0E0F",
         "28C9F404C4B810F4 CBCCB35CFB87F826 3F5786E2D80ED326 CBC7F0E71A99F43B FB988B9B7A02DD21"},
    };
    for (const auto& c : cases) {
        // The wrapped text labels the case because KEKs and data repeat between rows.
        SCOPED_TRACE(c.wrapped);
        const Bytes kek = fromHex(c.kek);
        const Bytes data = fromHex(c.data);
        // Room for the result plus four guard bytes, which must still be 0xEE after the call.
        Bytes out(data.size() + 8 + 4, 0xEE);
        ASSERT_EQ(aesKeyWrap(out.data(), data.data(), data.size(), kek.data(), kek.size()), kCryptoSuccess);
        EXPECT_EQ(Bytes(out.end() - 4, out.end()), Bytes(4, 0xEE));
        out.resize(data.size() + 8);
        // Passing the expected text through fromHex and toHex removes its spaces and upper case
        // before the comparison.
        EXPECT_EQ(toHex(out), toHex(fromHex(c.wrapped)));
        // In place: the input sits at the start of the output buffer.
        Bytes inPlace = data;
        // Grows the buffer by the 8 bytes the wrap adds; the call still gets the original data
        // size as its input length.
        inPlace.resize(data.size() + 8);
        ASSERT_EQ(aesKeyWrap(inPlace.data(), inPlace.data(), data.size(), kek.data(), kek.size()), kCryptoSuccess);
        EXPECT_EQ(inPlace, out);
    }
}

TEST(AesKeyWrap, BadLengthsAreRefusedUntouched) {
    struct Case {
        std::size_t data;
        std::size_t kek;
        int result;
    };
    // Each refused row breaks one rule: 8 and 0 are multiples of 8 but too short, 20 is long
    // enough but no multiple, and 10 and 33 are bad KEK sizes beside valid data sizes. The last
    // row shows that the smallest valid pair is accepted.
    const Case cases[] = {{8, 16, kCryptoInvalidParameter},  {20, 16, kCryptoInvalidParameter},
                          {16, 10, kCryptoInvalidParameter}, {0, 16, kCryptoInvalidParameter},
                          {24, 33, kCryptoInvalidParameter}, {16, 16, kCryptoSuccess}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.data << "/" << c.kek);
        const Bytes data(c.data, 0x11);
        const Bytes kek(c.kek, 0x22);
        Bytes out(48, 0xEE);
        EXPECT_EQ(aesKeyWrap(out.data(), data.data(), data.size(), kek.data(), kek.size()), c.result);
        // The accepted row writes 16 + 8 = 24 bytes, so bytes 24 to 47 must keep the fill; after a
        // refusal the check starts at byte 0.
        const std::size_t written = c.result == kCryptoSuccess ? c.data + 8 : 0;
        for (std::size_t k = written; k < out.size(); ++k) EXPECT_EQ(out[k], 0xEE) << k;
        if (written != 0) {
            // Guards against a success code returned without output.
            EXPECT_NE(Bytes(out.begin(), out.begin() + 8), Bytes(8, 0xEE));
        }
    }
}

TEST(AesKeyWrap, Xor8MayWriteOverItsInput) {
    Bytes a = fromHex("0123456789abcdef");
    // The mask inverts the first four bytes (01 becomes fe) and leaves the last four as they were.
    const Bytes b = fromHex("ffffffff00000000");
    aesKeyWrapXor8(a.data(), b.data(), a.data());
    EXPECT_EQ(toHex(a), "fedcba9889abcdef");
}

TEST(AesKeyWrap, RandomAgreesWithOpenSsl) {
    crypto_test::RandomBytes random(0x3394);
    const char* names[] = {"AES-128-WRAP", "AES-192-WRAP", "AES-256-WRAP"};
    for (int n = 0; n < 60; ++n) {
        const int kind = n % 3;
        // kind 0, 1 and 2 give 16, 24 and 32 bytes, matching the order of names.
        const Bytes kek = random.bytes(16 + 8 * std::size_t(kind));
        // The factor 8 and the lower bound 2 keep the length within what aesKeyWrap accepts.
        const Bytes data = random.bytes(8 * random.range(2, 12));
        Bytes out(data.size() + 8);
        ASSERT_EQ(aesKeyWrap(out.data(), data.data(), data.size(), kek.data(), kek.size()), kCryptoSuccess);
        EXPECT_EQ(toHex(out), toHex(crypto_test::osslCipher(names[kind], kek, data, true))) << names[kind];
    }
}

}  // namespace
}  // namespace vx
