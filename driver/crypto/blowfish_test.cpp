// Blowfish: the published ECB and variable-key-length vectors, key cycling,
// decryption, and random keys and blocks against OpenSSL's BF-ECB (legacy
// provider).
#include "driver/crypto/blowfish.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "driver/crypto/oracle_test_support.h"

namespace vx {
namespace {

using crypto_test::Bytes;
using crypto_test::fromHex;
using crypto_test::toHex;

// Blocks as bytes: left = bytes 0-3, right = bytes 4-7, most significant first.
using BlockFunction = void (*)(const BlowfishKeySchedule*, std::uint32_t*, std::uint32_t*);

// Drives the Blowfish block functions over byte strings so that results can be compared with
// published vectors and OpenSSL. runBlocks packs 8 bytes into two 32-bit halves, calls the
// function it was given, and unpacks the halves; encryptBlocks and decryptBlocks just choose that
// function. The schedule helper must run first, since both directions read the same expanded key.
// Other tests compare whole schedules byte for byte to show how key bytes are consumed.
Bytes runBlocks(BlockFunction function, const BlowfishKeySchedule& schedule, const Bytes& in) {
    Bytes out(in.size());
    // The bound admits whole blocks only; trailing bytes of a shorter remainder would stay zero in
    // the output. The tests pass multiples of 8.
    for (std::size_t at = 0; at + 8 <= in.size(); at += 8) {
        std::uint32_t l = 0, r = 0;
        for (std::size_t k = 0; k < 4; ++k) {
            // Shift binds tighter than OR, so this appends one byte at the low end: FE DC BA 98
            // becomes 0xFEDCBA98.
            l = l << 8 | in[at + k];
            r = r << 8 | in[at + 4 + k];
        }
        // Both halves are updated in place, so l and r hold the result from here on.
        function(&schedule, &l, &r);
        for (std::size_t k = 0; k < 4; ++k) {
            // k = 0 takes the top byte (shift 24) and k = 3 the lowest (shift 0), the reverse of
            // the packing above.
            out[at + k] = std::uint8_t(l >> (24 - 8 * k));
            out[at + 4 + k] = std::uint8_t(r >> (24 - 8 * k));
        }
    }
    return out;
}

Bytes encryptBlocks(const BlowfishKeySchedule& s, const Bytes& in) { return runBlocks(blowfishEncrypt, s, in); }
// Takes the same schedule as encryptBlocks; decryption walks the P array backwards and needs no
// key setup of its own.
Bytes decryptBlocks(const BlowfishKeySchedule& s, const Bytes& in) { return runBlocks(blowfishDecrypt, s, in); }

// Expands a key into a heap-allocated schedule of 4168 bytes (1042 words) owned by the caller. The
// key must not be empty, because blowfishSetKey reads its first byte before comparing the index
// with the length.
std::unique_ptr<BlowfishKeySchedule> schedule(const Bytes& key) {
    auto s = std::make_unique<BlowfishKeySchedule>();
    blowfishSetKey(s.get(), key.data(), key.size());
    return s;
}

TEST(Blowfish, PublishedEcbVectors) {
    struct Case {
        const char* key;
        const char* plain;
        const char* cipher;
    };
    // The keys here are 8 bytes long, so each is repeated nine times to fill the 72 key bytes of
    // the P array.
    const Case cases[] = {
        {"0000000000000000", "0000000000000000", "4EF997456198DD78"},
        {"FFFFFFFFFFFFFFFF", "FFFFFFFFFFFFFFFF", "51866FD5B85ECB8A"},
        {"3000000000000000", "1000000000000001", "7D856F9A613063F2"},
        {"1111111111111111", "1111111111111111", "2466DD878B963C9D"},
        {"0123456789ABCDEF", "1111111111111111", "61F9C3802281B096"},
        {"1111111111111111", "0123456789ABCDEF", "7D0CC630AFDA1EC7"},
        {"FEDCBA9876543210", "0123456789ABCDEF", "0ACEAB0FC6A0A28D"},
        {"7CA110454A1A6E57", "01A1D6D039776742", "59C68245EB05282B"},
        {"0131D9619DC1376E", "5CD54CA83DEF57DA", "B1B8CC0B250F09A0"},
        {"07A1133E4A0B2686", "0248D43806F67172", "1730E5778BEA1DA4"},
        {"3849674C2602319E", "51454B582DDF440A", "A25E7856CF2651EB"},
        {"04B915BA43FEB5B6", "42FD443059577FA2", "353882B109CE8F1A"},
        {"0113B970FD34F2CE", "059B5E0851CF143A", "48F4D0884C379918"},
        {"0170F175468FB5E6", "0756D8E0774761D2", "432193B78951FC98"},
        {"43297FAD38E373FE", "762514B829BF486A", "13F04154D69D1AE5"},
        {"07A7137045DA2A16", "3BDD119049372802", "2EEDDA93FFD39C79"},
        {"04689104C2FD3B2F", "26955F6835AF609A", "D887E0393C2DA6E3"},
        {"37D06BB516CB7546", "164D5E404F275232", "5F99D04F5B163969"},
        {"1F08260D1AC2465E", "6B056E18759F5CCA", "4A057A3B24D3977B"},
        {"584023641ABA6176", "004BD6EF09176062", "452031C1E4FADA8E"},
        {"025816164629B007", "480D39006EE762F2", "7555AE39F59B87BD"},
        {"49793EBC79B3258F", "437540C8698F3CFA", "53C55F9CB49FC019"},
        {"4FB05E1515AB73A7", "072D43A077075292", "7A8E7BFA937E89A3"},
        {"49E95D6D4CA229BF", "02FE55778117F12A", "CF9C5D7A4986ADB5"},
        {"018310DC409B26D6", "1D9D5C5018F728C2", "D1ABB290658BC778"},
        {"1C587F1C13924FEF", "305532286D6F295A", "55CB3774D13EF201"},
        {"0101010101010101", "0123456789ABCDEF", "FA34EC4847B268B2"},
        {"1F1F1F1F0E0E0E0E", "0123456789ABCDEF", "A790795108EA3CAE"},
        {"E0FEE0FEF1FEF1FE", "0123456789ABCDEF", "C39E072D9FAC631D"},
        {"0000000000000000", "FFFFFFFFFFFFFFFF", "014933E0CDAFF6E4"},
        {"FFFFFFFFFFFFFFFF", "0000000000000000", "F21E9A77B71C49BC"},
        {"0123456789ABCDEF", "0000000000000000", "245946885754369A"},
        {"FEDCBA9876543210", "FFFFFFFFFFFFFFFF", "6B5C5A9C5D9E0A5A"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        // A fresh schedule for each row, since the key changes from row to row.
        const auto s = schedule(fromHex(c.key));
        const Bytes plain = fromHex(c.plain);
        const Bytes cipher = encryptBlocks(*s, plain);
        EXPECT_EQ(toHex(cipher), toHex(fromHex(c.cipher)));
        // Decrypts the computed ciphertext rather than the expected one, so this checks that the
        // two functions are inverses even if the vector comparison above fails.
        EXPECT_EQ(toHex(decryptBlocks(*s, cipher)), toHex(plain));
    }
}

TEST(Blowfish, PublishedVariableKeyLengthVectors) {
    // One 24-byte key supplies the whole test: row n uses its first n bytes, while the plaintext
    // stays fixed.
    const Bytes fullKey = fromHex("F0E1D2C3B4A5968778695A4B3C2D1E0F0011223344556677");
    const char* ciphers[] = {
        "F9AD597C49DB005E", "E91D21C1D961A6D6", "E9C2B70A1BC65CF3", "BE1E639408640F05", "B39E44481BDB1E6E",
        "9457AA83B1928C0D", "8BB77032F960629D", "E87A244E2CC85E82", "15750E7A4F4EC577", "122BA70B3AB64AE0",
        "3A833C9AFFC537F6", "9409DA87A90F6BF2", "884F80625060B8B4", "1F85031C19E11968", "79D9373A714CA34F",
        "93142887EE3BE15C", "03429E838CE2D14B", "A4299E27469FF67B", "AFD5AED1C1BC96A8", "10851C0E3858DA9F",
        "E6F51ED79B9DB21F", "64A6E14AFD36B46F", "80C7D7D45A5479AD", "05044B62FA52D080",
    };
    const Bytes plain = fromHex("FEDCBA9876543210");
    for (std::size_t length = 1; length <= fullKey.size(); ++length) {
        SCOPED_TRACE(length);
        const Bytes key(fullKey.begin(), fullKey.begin() + std::ptrdiff_t(length));
        // ciphers starts with the one-byte key, hence length - 1. The temporary schedule lives
        // until the full expression ends, so dereferencing it here is valid.
        EXPECT_EQ(toHex(encryptBlocks(*schedule(key), plain)), toHex(fromHex(ciphers[length - 1])));
    }
}

TEST(Blowfish, ShortKeyIsCycledOverTheKeyBytes) {
    // Five does not divide 72, so the key is repeated 14 times and then cut after two bytes; the
    // wrap therefore also falls inside P words, not just between them.
    const Bytes key = fromHex("0102030405");
    Bytes cycled;
    while (cycled.size() < 72) cycled.push_back(key[cycled.size() % key.size()]);
    const auto a = schedule(key);
    const auto b = schedule(cycled);
    // Comparing raw bytes is sound because the header asserts that the struct is exactly 1042
    // words, leaving no padding. Equal schedules mean equal results for every block.
    EXPECT_EQ(0, std::memcmp(a.get(), b.get(), sizeof(BlowfishKeySchedule)));
    // A longer key than 72 bytes adds nothing.
    Bytes longer = cycled;
    // This becomes byte 73. Key setup takes 18 words of 4 bytes, so it stops before reaching it.
    longer.push_back(0x99);
    EXPECT_EQ(0, std::memcmp(a.get(), schedule(longer).get(), sizeof(BlowfishKeySchedule)));
}

TEST(Blowfish, RandomAgreesWithOpenSsl) {
    crypto_test::RandomBytes random(0xB1F);
    for (int n = 0; n < 100; ++n) {
        // The lower bound avoids the empty key that blowfishSetKey cannot take; 56 bytes is
        // Blowfish's standard 448-bit maximum.
        const Bytes key = random.bytes(random.range(1, 56));
        const Bytes plain = random.bytes(8 * random.range(1, 8));
        const auto s = schedule(key);
        EXPECT_EQ(toHex(encryptBlocks(*s, plain)), toHex(crypto_test::osslCipher("BF-ECB", key, plain)))
            << "key " << key.size();
        // Checks the round trip over several blocks, independently of OpenSSL.
        EXPECT_EQ(decryptBlocks(*s, encryptBlocks(*s, plain)), plain);
    }
}

}  // namespace
}  // namespace vx
