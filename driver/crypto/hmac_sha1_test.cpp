// HMAC-SHA1: RFC 2202 cases, the hashed long key, and random keys and texts
// against OpenSSL.
#include "driver/crypto/hmac_sha1.h"

#include <gtest/gtest.h>

#include "driver/crypto/oracle_test_support.h"
#include "driver/crypto/sha1.h"

namespace vx {
namespace {

using crypto_test::Bytes;
using crypto_test::fromHex;
using crypto_test::fromText;
using crypto_test::toHex;

// Checks hmacSha1 in three ways, through a helper that turns the digest into hex: fixed vectors,
// the switch between direct and hashed keys at the 64-byte block size, and random comparison with
// OpenSSL. The middle test hashes a long key itself with the plain SHA-1 calls, which must run in
// the order reset, input, result, and expects the same MAC from that digest used as the key.
std::string hmacSha1Hex(const Bytes& key, const Bytes& text) {
    std::uint8_t digest[kSha1DigestSize];
    // The text goes first in this call, although the helper takes the key first.
    hmacSha1(text.data(), text.size(), key.data(), key.size(), digest);
    return toHex(digest, sizeof digest);
}

TEST(HmacSha1, Rfc2202) {
    struct Case {
        Bytes key;
        Bytes text;
        const char* mac;
    };
    const Case cases[] = {
        {Bytes(20, 0x0b), fromText("Hi There"), "b617318655057264e28bc0b6fb378c8ef146be00"},
        {fromText("Jefe"), fromText("what do ya want for nothing?"), "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
        {Bytes(20, 0xaa), Bytes(50, 0xdd), "125d7342b9ac11cd91a39af48aa17b4f63f175d3"},
        {fromHex("0102030405060708090a0b0c0d0e0f10111213141516171819"), Bytes(50, 0xcd),
         "4c9007f4026250c6bc8414f9bf50c86c2d7235da"},
        {Bytes(20, 0x0c), fromText("Test With Truncation"), "4c1a03424b55e07fe7f27be1d58bb9324a9a5a04"},
        {Bytes(80, 0xaa), fromText("Test Using Larger Than Block-Size Key - Hash Key First"),
         "aa4ae5e15272d00e95705637ce8a3b55ed402112"},
        {Bytes(80, 0xaa), fromText("Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data"),
         "e8e99d0f45237d786d6bbaa7965c7808bbff1a91"},
    };
    int number = 1;
    for (const auto& c : cases) {
        SCOPED_TRACE(number++);
        EXPECT_EQ(hmacSha1Hex(c.key, c.text), c.mac);
    }
}

TEST(HmacSha1, KeyLongerThanBlockIsHashedAndLeftAlone) {
    crypto_test::RandomBytes random(65);
    // 65 bytes is the shortest key that gets hashed, one past the block size.
    const Bytes key = random.bytes(65);
    const Bytes copy = key;
    const Bytes text = fromText("message");
    Sha1Context context;
    std::uint8_t hashed[kSha1DigestSize];
    sha1Reset(&context);
    sha1Input(&context, key.data(), key.size());
    sha1Result(&context, hashed);
    // The 20-byte digest is below the block size, so the right-hand call uses it directly. The
    // MACs match only if the left-hand call reduced the long key to the same digest.
    EXPECT_EQ(hmacSha1Hex(key, text), hmacSha1Hex(Bytes(hashed, hashed + 20), text));
    EXPECT_EQ(key, copy);
    // 64 bytes is still used as it is.
    const Bytes key64(key.begin(), key.begin() + 64);
    // Compared with OpenSSL because hashing a 64-byte key by mistake would give a different MAC;
    // this pins the boundary from below.
    EXPECT_EQ(hmacSha1Hex(key64, text), toHex(crypto_test::osslHmac(EVP_sha1(), key64, text)));
}

TEST(HmacSha1, RandomAgreesWithOpenSsl) {
    crypto_test::RandomBytes random(0x4AC1);
    for (int n = 0; n < 300; ++n) {
        // The range crosses the 64-byte limit and includes the empty key, for which the pads
        // consist of the constants alone.
        const Bytes key = random.bytes(random.range(0, 150));
        const Bytes text = random.bytes(random.range(0, 600));
        EXPECT_EQ(hmacSha1Hex(key, text), toHex(crypto_test::osslHmac(EVP_sha1(), key, text)))
            << "key " << key.size() << " text " << text.size();
    }
}

}  // namespace
}  // namespace vx
