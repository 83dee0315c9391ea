// MD5: the RFC 1321 test suite and random messages in pieces against OpenSSL.
#include "driver/crypto/md5.h"

#include <gtest/gtest.h>

#include "driver/crypto/oracle_test_support.h"

namespace vx {
namespace {

using crypto_test::Bytes;
using crypto_test::fromText;
using crypto_test::toHex;

// Hashes messages through md5Init, md5Update and md5Final and compares the digests as lower-case
// hex. One test feeds fixed texts in a single update and checks them against a table; the other
// splits random messages over several updates of one context and asks OpenSSL for the expected
// digest. md5Final has to come last because it wipes the context.
std::string md5Hex(const Bytes& message) {
    Md5Context context;
    md5Init(&context);
    md5Update(&context, message.data(), message.size());
    std::uint8_t digest[kMd5DigestSize];
    md5Final(digest, &context);
    return toHex(digest, sizeof digest);
}

TEST(Md5, Rfc1321Suite) {
    struct Case {
        const char* text;
        const char* digest;
    };
    const Case cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(md5Hex(fromText(c.text)), c.digest);
    }
}

TEST(Md5, RandomMessagesInPiecesAgreeWithOpenSsl) {
    crypto_test::RandomBytes random(0x3D5);
    for (int n = 0; n < 300; ++n) {
        // The first 200 rounds take lengths 0 to 199 once each, which covers the padding edges at
        // 55, 56, 63 and 64 bytes; the other 100 draw from 200 to 5000.
        const std::size_t length = n < 200 ? std::size_t(n) : random.range(200, 5000);
        const Bytes message = random.bytes(length);
        Md5Context context;
        md5Init(&context);
        std::size_t at = 0;
        while (at < length) {
            // A draw of 0 makes an empty update and leaves at unchanged, while 130 can span two
            // full blocks; with 10 bytes left, a draw of 50 is cut to 10.
            const std::size_t piece = std::min(length - at, random.range(0, 130));
            md5Update(&context, message.data() + at, piece);
            at += piece;
        }
        std::uint8_t digest[kMd5DigestSize];
        md5Final(digest, &context);
        EXPECT_EQ(toHex(digest, 16), toHex(crypto_test::osslDigest("MD5", message))) << "length " << length;
    }
}

}  // namespace
}  // namespace vx
