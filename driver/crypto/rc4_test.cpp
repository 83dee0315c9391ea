// RC4: RFC 6229 keystreams (the rows at and past offset 256 check the skip),
// the skip call's properties, and random keys and data against OpenSSL's RC4
// (legacy provider).
#include "driver/crypto/rc4.h"

#include <gtest/gtest.h>

#include "driver/crypto/oracle_test_support.h"

namespace vx {
namespace {

using crypto_test::Bytes;
using crypto_test::fromHex;
using crypto_test::toHex;

Bytes keystream(const Bytes& key, std::size_t length) {
    Rc4State state;
    rc4SetKey(&state, key.data(), key.size());
    Bytes out(length);
    for (auto& b : out) b = rc4Byte(&state);
    return out;
}

TEST(Rc4, Rfc6229Keystreams) {
    struct Row {
        const char* key;
        std::size_t offset;
        const char* stream;
    };
    const char* key40 = "0102030405";
    const char* key128 = "0102030405060708090a0b0c0d0e0f10";
    const Row rows[] = {
        {key40, 0, "b2396305f03dc027ccc3524a0a1118a8"},
        {key40, 16, "6982944f18fc82d589c403a47a0d0919"},
        {key40, 240, "28cb1132c96ce286421dcaadb8b69eae"},
        {key40, 256, "1cfcf62b03eddb641d77dfcf7f8d8c93"},
        {key40, 496, "42b7d0cdd918a8a33dd51781c81f4041"},
        {key40, 512, "6459844432a7da923cfb3eb4980661f6"},
        {key40, 752, "ec10327bde2beefd18f9277680457e22"},
        {key128, 0, "9ac7cc9a609d1ef7b2932899cde41b97"},
        {key128, 16, "5248c4959014126a6e8a84f11d1a9e1c"},
        {key128, 240, "065902e4b620f6cc36c8589f66432f2b"},
        {key128, 256, "d39d566bc6bce3010768151549f3873f"},
        {key128, 496, "b6d1e6c4a5e4771cad79538df295fb11"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::Message() << row.key << " @" << row.offset);
        const Bytes key = fromHex(row.key);
        const Bytes stream = keystream(key, row.offset + 16);
        EXPECT_EQ(toHex(stream.data() + row.offset, 16), row.stream);
        // rc4Crypt with skip = offset yields the same row over a zero input.
        if (row.offset <= 256) {
            std::uint8_t scratch[256];
            const Bytes zeros(16, 0);
            Bytes out(16);
            rc4Crypt(out.data(), zeros.data(), 16, key.data(), key.size(), scratch, row.offset);
            EXPECT_EQ(toHex(out), row.stream);
        }
    }
}

TEST(Rc4, CryptSkipsAndInverts) {
    crypto_test::RandomBytes random(0x6229);
    const Bytes key = random.bytes(32);  // key IV || KEK
    const Bytes data = random.bytes(100);
    const Bytes stream = keystream(key, 256 + data.size());
    std::uint8_t scratch[256];
    for (std::size_t skip : {std::size_t(0), std::size_t(256)}) {
        SCOPED_TRACE(skip);
        Bytes out(data.size());
        rc4Crypt(out.data(), data.data(), data.size(), key.data(), key.size(), scratch, skip);
        for (std::size_t k = 0; k < data.size(); ++k) {
            ASSERT_EQ(out[k], data[k] ^ stream[skip + k]) << k;
        }
        // Twice with the same key and skip, in place, gives the input back.
        rc4Crypt(out.data(), out.data(), out.size(), key.data(), key.size(), scratch, skip);
        EXPECT_EQ(out, data);
    }
    for (auto b : scratch) EXPECT_EQ(b, 0);  // the skipped keystream is not left behind
}

TEST(Rc4, RandomAgreesWithOpenSsl) {
    crypto_test::RandomBytes random(0x6C4);
    for (int n = 0; n < 120; ++n) {
        const Bytes key = random.bytes(random.range(1, 256));
        const Bytes data = random.bytes(random.range(1, 3000));
        Rc4State state;
        rc4SetKey(&state, key.data(), key.size());
        Bytes out(data.size());
        // Two calls, so the indices carry over between them.
        const std::size_t split = random.below(data.size() + 1);
        rc4Stream(&state, out.data(), data.data(), split);
        rc4Stream(&state, out.data() + split, data.data() + split, data.size() - split);
        EXPECT_EQ(toHex(out), toHex(crypto_test::osslCipher("RC4", key, data))) << "key " << key.size();
    }
    // Calls of every length from 0 to 130 in a row: both the byte loop and the
    // eight-byte loop, starting at every position of i.
    const Bytes key = random.bytes(16);
    const Bytes data = random.bytes(131 * 130 / 2);
    Rc4State state;
    rc4SetKey(&state, key.data(), key.size());
    Bytes out(data.size());
    std::size_t at = 0;
    for (std::size_t length = 0; length <= 130; ++length) {
        rc4Stream(&state, out.data() + at, data.data() + at, length);
        at += length;
    }
    EXPECT_EQ(toHex(out), toHex(crypto_test::osslCipher("RC4", key, data)));
}

}  // namespace
}  // namespace vx
