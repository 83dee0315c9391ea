// keyagent's primitives against published vectors (IEEE 802.11 annex PSK
// and PRF vectors, RFC 3394) and values computed with Python's hmac and
// hashlib modules for the PTK, PMKID and MICs.
#include "platform/keyagent/key_crypto.h"

#include <gtest/gtest.h>

#include "platform/keyagent/test_authenticator.h"

namespace vx::keyagent {
namespace {

using test::hex;
using test::toHex;

// Known-answer tests for the derivation, MIC, key unwrap and RC4 functions that the handshake code
// builds on. Inputs are fixed and results are compared as hex text, so a change in byte order,
// label or truncation shows up as a differing string. The pairwise case feeds the PTK it derives
// into the MIC checks, so a wrong expansion fails those too, while the other cases stand alone.
Bytes bytesOf(const std::string& s) { return Bytes(s.begin(), s.end()); }

TEST(KeyCrypto, PassphraseKeyIeeeVectors) {
    struct Row {
        const char* pass;
        const char* ssid;
        const char* psk;
    } rows[] = {
        {"password", "IEEE", "f4283b8e6940bc1d97d04814799eeff98ed1b904ac01079fbff2591de6862e91"},
        {"ThisIsAPassword", "ThisIsASSID", "0dc6e368c20ad8b091d39484626366da2481302443ee8419b473201c1b64a0b6"},
    };
    for (const Row& r : rows) {
        std::array<std::uint8_t, 32> out{};
        ASSERT_TRUE(derivePassphraseKey(r.pass, bytesOf(r.ssid), 4096, out));
        EXPECT_EQ(toHex(out), r.psk) << r.pass;
    }
}

TEST(KeyCrypto, PrfIeeeVectors) {
    EXPECT_EQ(toHex(prf(Bytes(20, 0x0b), "prefix", bytesOf("Hi There"), 64)),
              "bcd4c650b30b9684951829e0d75f9d54b862175ed9f00606e17d8da35402ffee"
              "75df78c3d31e0f889f012120c0862beb67753e7439ae242edb8373698356cf5a");
    EXPECT_EQ(toHex(prf(bytesOf("Jefe"), "prefix-2", bytesOf("what do ya want for nothing?"), 32)),
              "47c4908e30c947521ad20be9053450ecbea23d3aa604b77326d8b3825ff7475c");
}

// The pairwise expansion orders both address and nonce pairs; swapping the
// roles of the two sides gives the same PTK.
TEST(KeyCrypto, PairwiseExpansionPmkidAndMics) {
    // The nonces run 0x10 to 0x2f and 0x80 to 0x9f, so an sorts below sn. The second expansion
    // passes the larger one first and so exercises the ordering.
    Bytes an(32), sn(32);
    for (int k = 0; k < 32; ++k) {
        an[k] = static_cast<std::uint8_t>(0x10 + k);
        sn[k] = static_cast<std::uint8_t>(0x80 + k);
    }
    const std::string expected =
        "49c0a9e9482dfc6644c6b9c16d74f2bd5835febe41a5bee4dd1255f53d938c76"
        "db82c85412d52cc31f30a68b58d1438b6f195b188a1a003584a2c980579dddfc";
    const Bytes ptk = pairwiseKeyExpansion(test::kPmk, test::kAa, test::kSpa, an, sn, 64);
    EXPECT_EQ(toHex(ptk), expected);
    // A shorter request must be a prefix of a longer one: 48 bytes are 96 hex digits of the
    // 64-byte result.
    EXPECT_EQ(toHex(pairwiseKeyExpansion(test::kPmk, test::kSpa, test::kAa, sn, an, 48)), expected.substr(0, 96));
    EXPECT_EQ(toHex(pmkid(test::kPmk, test::kAa, test::kSpa)), "679ff005d2af45f99a91da10154e0e69");
    Bytes frame(121);
    for (int k = 0; k < 121; ++k) frame[k] = static_cast<std::uint8_t>(k);
    const auto kck = std::span(ptk).first(16);
    EXPECT_EQ(toHex(*eapolKeyMic(1, kck, frame)), "112306b6d752af75d8382d9b8d0b2020");
    EXPECT_EQ(toHex(*eapolKeyMic(2, kck, frame)), "eea17d4ec5c43afc533b1b786762f6d2");
    // Version 3 yields an empty result, which Supplicant::verifyMic treats as a failed check.
    EXPECT_FALSE(eapolKeyMic(3, kck, frame));
}

TEST(KeyCrypto, AesUnwrapRfc3394AndBadInput) {
    const Bytes kek = hex("000102030405060708090a0b0c0d0e0f");
    const Bytes wrapped = hex("1fa68b0a8112b447aef34bd8fb5a7b829d3e862371d2cfe5");
    EXPECT_EQ(toHex(*aesUnwrap(kek, wrapped)), "00112233445566778899aabbccddeeff");
    Bytes tampered = wrapped;
    tampered[5] ^= 1;
    EXPECT_FALSE(aesUnwrap(kek, tampered));                                        // integrity check
    EXPECT_FALSE(aesUnwrap(kek, Bytes(wrapped.begin(), wrapped.end() - 1)));       // not a multiple of 8
    // 16 bytes is a multiple of 8 but would hold only one 8-byte block of key after the integrity
    // block.
    EXPECT_FALSE(aesUnwrap(kek, Bytes(wrapped.begin(), wrapped.begin() + 16)));    // too short
}

// RFC 6229, key 0102030405 (40 bits): keystream at offsets 0 and 256.
TEST(KeyCrypto, Rc4SkipRfc6229) {
    const Bytes key = hex("0102030405");
    // The cipher works in place by XOR, so a zero buffer comes back as the keystream itself.
    Bytes zeros(16, 0);
    ASSERT_TRUE(rc4Skip(key, 0, zeros));
    EXPECT_EQ(toHex(zeros), "b2396305f03dc027ccc3524a0a1118a8");
    Bytes later(16, 0);
    // The skip counts from the start of the keystream, independent of the call above; 256 is also
    // the skip decryptKeyData uses.
    ASSERT_TRUE(rc4Skip(key, 256, later));
    EXPECT_EQ(toHex(later), "1cfcf62b03eddb641d77dfcf7f8d8c93");
}

}  // namespace
}  // namespace vx::keyagent
