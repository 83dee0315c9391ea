// HMAC-MD5: RFC 2202 cases and random keys and texts against OpenSSL.
#include "driver/crypto/hmac_md5.h"

#include <gtest/gtest.h>

#include "driver/crypto/md5.h"
#include "driver/crypto/oracle_test_support.h"

namespace vx {
namespace {

using crypto_test::Bytes;
using crypto_test::fromHex;
using crypto_test::fromText;
using crypto_test::toHex;

// Checks hmacMd5 through a helper that returns the digest as lower-case hex. Fixed cases cover
// short keys, keys beyond the 64-byte block and texts of several sizes, and also confirm that the
// key is unchanged afterwards. Random inputs, including empty ones, are then compared with
// OpenSSL's HMAC.
std::string hmacMd5Hex(const Bytes& key, const Bytes& text) {
    std::uint8_t digest[kMd5DigestSize];
    // hmacMd5 takes the text before the key, the reverse of this helper's order; both are byte
    // pointers with lengths, so the compiler would not catch a swap.
    hmacMd5(text.data(), text.size(), key.data(), key.size(), digest);
    return toHex(digest, sizeof digest);
}

TEST(HmacMd5, Rfc2202) {
    struct Case {
        Bytes key;
        Bytes text;
        const char* mac;
    };
    const Case cases[] = {
        {Bytes(16, 0x0b), fromText("Hi There"), "9294727a3638bb1c13f48ef8158bfc9d"},
        {fromText("Jefe"), fromText("what do ya want for nothing?"), "750c783e6ab0b503eaa86e310a5db738"},
        {Bytes(16, 0xaa), Bytes(50, 0xdd), "56be34521d144c88dbb8c733f0e8b3f6"},
        {fromHex("0102030405060708090a0b0c0d0e0f10111213141516171819"), Bytes(50, 0xcd),
         "697eaf0aca3a3aea3a75164746ffaa79"},
        {Bytes(16, 0x0c), fromText("Test With Truncation"), "56461ef2342edc00f9bab995690efd4c"},
        {Bytes(80, 0xaa), fromText("Test Using Larger Than Block-Size Key - Hash Key First"),
         "6b1ab7fe4bd7bf8f0b62e6ce61b9d0cd"},
        {Bytes(80, 0xaa), fromText("Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data"),
         "6f630fad67cda0ee1fb1f562db3aa53e"},
    };
    int number = 1;
    for (const auto& c : cases) {
        SCOPED_TRACE(number++);
        // The 80-byte keys take the path that replaces the key with its digest, so the copy shows
        // that the replacement stays inside hmacMd5.
        const Bytes keyCopy = c.key;
        EXPECT_EQ(hmacMd5Hex(c.key, c.text), c.mac);
        EXPECT_EQ(c.key, keyCopy);
    }
}

TEST(HmacMd5, RandomAgreesWithOpenSsl) {
    crypto_test::RandomBytes random(0x4AC5);
    for (int n = 0; n < 300; ++n) {
        // Lengths on both sides of 64 exercise keys used directly and keys hashed first; zero
        // exercises the skipped copy.
        const Bytes key = random.bytes(random.range(0, 150));
        const Bytes text = random.bytes(random.range(0, 600));
        EXPECT_EQ(hmacMd5Hex(key, text), toHex(crypto_test::osslHmac(EVP_md5(), key, text)))
            << "key " << key.size() << " text " << text.size();
    }
}

}  // namespace
}  // namespace vx
