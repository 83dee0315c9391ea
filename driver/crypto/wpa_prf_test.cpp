// The IEEE 802.11i PRF: annex H vectors, output lengths and block counts, the
// input layout and the input bound, against a PRF built on OpenSSL's HMAC.
#include "driver/crypto/wpa_prf.h"

#include <gtest/gtest.h>

#include "driver/crypto/crypto_status.h"
#include "driver/crypto/oracle_test_support.h"

namespace vx {
namespace {

using crypto_test::Bytes;
using crypto_test::fromText;
using crypto_test::toHex;

// label || 0 || data || i, HMAC-SHA1 per block, with OpenSSL.
Bytes referencePrf(const Bytes& key, const Bytes& label, const Bytes& data, std::size_t length) {
    Bytes out;
    for (std::uint8_t i = 0; out.size() < length; ++i) {
        Bytes input = label;
        input.push_back(0);
        input.insert(input.end(), data.begin(), data.end());
        input.push_back(i);
        const Bytes block = crypto_test::osslHmac(EVP_sha1(), key, input);
        out.insert(out.end(), block.begin(), block.end());
    }
    out.resize(length);
    return out;
}

Bytes prf(const Bytes& key, const Bytes& label, const Bytes& data, std::size_t length) {
    Bytes out(length + 8, 0xEE);  // guard bytes past the output
    EXPECT_EQ(wpaPrf(key.data(), key.size(), label.data(), label.size(), data.data(), data.size(),
                     out.data(), length),
              kCryptoSuccess);
    for (std::size_t k = length; k < out.size(); ++k) EXPECT_EQ(out[k], 0xEE) << "wrote past " << length;
    out.resize(length);
    return out;
}

TEST(WpaPrf, Ieee80211iAnnexH) {
    EXPECT_EQ(toHex(prf(Bytes(20, 0x0b), fromText("prefix"), fromText("Hi There"), 64)),
              "bcd4c650b30b9684951829e0d75f9d54b862175ed9f00606e17d8da35402ffee"
              "75df78c3d31e0f889f012120c0862beb67753e7439ae242edb8373698356cf5a");
    EXPECT_EQ(toHex(prf(fromText("Jefe"), fromText("prefix-2"), fromText("what do ya want for nothing?"), 32)),
              "47c4908e30c947521ad20be9053450ecbea23d3aa604b77326d8b3825ff7475c");
}

TEST(WpaPrf, LengthsAndPairwiseLayout) {
    crypto_test::RandomBytes random(0x9F);
    const Bytes key = random.bytes(32);
    const Bytes label = fromText("Pairwise key expansion");
    const Bytes data = random.bytes(76);  // two addresses and two nonces
    // 16, 32, 48 and 64 bytes take 1, 2, 3 and 4 blocks; each is a prefix of
    // the longer ones, and block 3 (counter byte 3) ends the 64-byte output.
    const Bytes full = referencePrf(key, label, data, 80);
    for (std::size_t length : {1u, 16u, 20u, 21u, 32u, 48u, 64u, 80u}) {
        SCOPED_TRACE(length);
        EXPECT_EQ(prf(key, label, data, length), Bytes(full.begin(), full.begin() + length));
    }
    EXPECT_TRUE(prf(key, label, data, 0).empty());
}

TEST(WpaPrf, InputBound) {
    const Bytes key(16, 1);
    const Bytes label = fromText("Group key expansion");
    // label + data + 2 = 1024 exactly is taken.
    const Bytes data(kWpaPrfMaxInput - 2 - label.size(), 0x5A);
    EXPECT_EQ(prf(key, label, data, 32), referencePrf(key, label, data, 32));
    // One byte more is refused and nothing is written.
    const Bytes tooLong(data.size() + 1, 0x5A);
    Bytes out(32, 0xEE);
    EXPECT_EQ(wpaPrf(key.data(), key.size(), label.data(), label.size(), tooLong.data(), tooLong.size(),
                     out.data(), out.size()),
              kCryptoInvalidParameter);
    EXPECT_EQ(out, Bytes(32, 0xEE));
    EXPECT_EQ(wpaPrf(key.data(), key.size(), label.data(), std::size_t(-1), tooLong.data(), 4, out.data(),
                     out.size()),
              kCryptoInvalidParameter);
}

TEST(WpaPrf, RandomAgreesWithOpenSslHmac) {
    crypto_test::RandomBytes random(0x9F2);
    for (int n = 0; n < 100; ++n) {
        const Bytes key = random.bytes(random.range(1, 80));
        const Bytes label = random.bytes(random.range(0, 40));
        const Bytes data = random.bytes(random.range(0, 200));
        const std::size_t length = random.range(0, 130);
        EXPECT_EQ(toHex(prf(key, label, data, length)), toHex(referencePrf(key, label, data, length)));
    }
}

}  // namespace
}  // namespace vx
