// The device's ciphers against published IEEE 802.11 vectors, an RC4 and
// CRC-32 computed here apart from the device code, and tshark decrypting a
// capture of the device's frames.
#include "sim/device/frame_cipher.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/provider.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "sim/air/air_test_support.h"

namespace vx::sim {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Reads the hex digits and skips every other character, so the vectors below can be spaced into
// fields. An odd digit at the end is dropped, and a letter a to f in stray text would count as a
// digit.
Bytes hexBytes(const std::string& text) {
    Bytes out;
    std::string digits;
    for (char ch : text)
        if (std::isxdigit(static_cast<unsigned char>(ch))) digits += ch;
    for (std::size_t i = 0; i + 1 < digits.size(); i += 2)
        out.push_back(static_cast<std::uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
    return out;
}

// Gives lowercase digits without separators. The tests compare these texts rather than the
// vectors, so a mismatch prints as readable hex.
std::string hexText(std::span<const std::uint8_t> b) {
    std::string s;
    char buf[4];
    for (std::uint8_t v : b) {
        std::snprintf(buf, sizeof buf, "%02x", v);
        s += buf;
    }
    return s;
}

// ---- TKIP key mixing: the vectors of the IEEE 802.11 TKIP annex ----------
// (phase 1 with a non-zero IV32 is checked by tshark below)

struct MixCase {
    const char* tk;
    const char* ta;
    // iv32 holds TSC2-5 and iv16 holds TSC0-1; phase 1 takes the first and phase 2 the second.
    std::uint32_t iv32;
    std::uint16_t iv16;
    TkipTtak ttak;
    const char* rc4Key;
};

TEST(FrameCipher, TkipKeyMixingMatchesPublishedVectors) {
    const MixCase cases[] = {
        {"000102030405060708090A0B0C0D0E0F", "102233445566", 0x00000000, 0x0000,
         {0x3DD2, 0x016E, 0x76F4, 0x8697, 0xB2E8}, "00200033EA8D2F60CA6D1374234A660B"},
        {"000102030405060708090A0B0C0D0E0F", "102233445566", 0x00000000, 0x0001,
         {0x3DD2, 0x016E, 0x76F4, 0x8697, 0xB2E8}, "00200190FFDC314389A9D9D074FD20AA"},
    };
    for (const MixCase& c : cases) {
        const Bytes tk = hexBytes(c.tk), ta = hexBytes(c.ta);
        // The fixed-extent spans need a pointer and a matching length, so tk must hold 16 bytes
        // and ta 6. They only view the vectors, which therefore have to outlive the calls.
        const TkipTtak ttak = tkipPhase1(std::span<const std::uint8_t, 16>(tk.data(), 16),
                                         std::span<const std::uint8_t, 6>(ta.data(), 6), c.iv32);
        EXPECT_EQ(ttak, c.ttak) << "IV32 " << std::hex << c.iv32;
        // Both cases share one TTAK because only iv16 differs. The low counter shows in the first
        // three key bytes: iv16 0x0001 gives 00 20 01, that is TSC1, (TSC1 | 0x20) & 0x7F, TSC0.
        const auto key = tkipPhase2(ttak, std::span<const std::uint8_t, 16>(tk.data(), 16), c.iv16);
        // The expected key goes through hexBytes and back so that its uppercase digits compare
        // equal to the lowercase output.
        EXPECT_EQ(hexText(key), hexText(hexBytes(c.rc4Key))) << "IV16 " << std::hex << c.iv16;
    }
}

// ---- CCMP: the MPDU vector of the IEEE 802.11 CCMP annex -------------------

const char* kCcmpTk = "c97c1f67ce371185514a8a19f2bdd52f";
// 24 header bytes, 8 of CCMP header and 20 of body make 52 bytes, so the body starts at offset 32.
// Encryption adds the 8-byte MIC, which gives the 60 bytes of the vector below.
const char* kCcmpPlainMpdu =
    "08 48 c3 2c 0f d2 e1 28 a5 7c 50 30 f1 84 44 08 ab ae a5 b8 fc ba 80 33"  // header
    "0c e7 00 20 76 97 03 b5"                                                  // CCMP header, PN 0xB5039776E70C
    "f8 ba 1a 55 d0 2f 85 ae 96 7b b6 2f b6 cd a8 eb 7e 78 a0 50";
const char* kCcmpCipherMpdu =
    "08 48 c3 2c 0f d2 e1 28 a5 7c 50 30 f1 84 44 08 ab ae a5 b8 fc ba 80 33"
    "0c e7 00 20 76 97 03 b5"
    "f3 d0 a2 fe 9a 3d bf 23 42 a6 43 e4 32 46 e8 0c 3c 04 d0 19"
    "78 45 ce 0b 16 f9 76 23";  // MIC

TEST(FrameCipher, CcmpMatchesPublishedMpduVector) {
    const Bytes tk = hexBytes(kCcmpTk);
    Bytes mpdu = hexBytes(kCcmpPlainMpdu);
    ASSERT_EQ(encryptMpdu(kCipherCcmp, tk, mpdu), CipherResult::Ok);
    EXPECT_EQ(hexText(mpdu), hexText(hexBytes(kCcmpCipherMpdu)));

    // Received: the body decrypted in place, header and MIC kept; the
    // sequence number and Retry bit are outside the MIC, a flipped body bit
    // is not.
    Bytes heard = hexBytes(kCcmpCipherMpdu);
    heard[1] |= 0x08;
    // The low four bits of byte 22 are the fragment number. Going from 80 33 to 50 66 changes the
    // sequence number from 0x338 to 0x665 and leaves the fragment at 0, so the AAD is the same.
    heard[22] = 0x50;  // sequence number changed, fragment number kept
    heard[23] = 0x66;
    ASSERT_EQ(decryptMpdu(kCipherCcmp, tk, heard), CipherResult::Ok);
    const Bytes plain = hexBytes(kCcmpPlainMpdu);
    // Starts after the 802.11 header, which was altered above, and so covers the CCMP header as
    // well as the decrypted body.
    EXPECT_TRUE(std::equal(plain.begin() + 24, plain.end(), heard.begin() + 24));
    EXPECT_TRUE(std::equal(heard.end() - 8, heard.end(), hexBytes(kCcmpCipherMpdu).end() - 8));

    Bytes bad = hexBytes(kCcmpCipherMpdu);
    // Offset 40 is the ninth ciphertext byte, past the 32 bytes of headers, so the nonce and AAD
    // stay right and only the body is damaged.
    bad[40] ^= 0x01;
    const Bytes before = bad;
    EXPECT_EQ(decryptMpdu(kCipherCcmp, tk, bad), CipherResult::Integrity);
    EXPECT_EQ(bad, before);
    Bytes wrongFragment = hexBytes(kCcmpCipherMpdu);
    // Turns fragment 0 into fragment 1. Those bits stay in the AAD, so the MIC no longer matches
    // although the body is intact.
    wrongFragment[22] ^= 0x01;
    EXPECT_EQ(decryptMpdu(kCipherCcmp, tk, wrongFragment), CipherResult::Integrity);
}

// ---- WEP: against RC4 and CRC-32 computed here ------------------------------

// Bitwise CRC-32 (reflected 0xEDB88320), written apart from the device's.
std::uint32_t bitwiseCrc32(std::span<const std::uint8_t> b) {
    // The register starts as all ones and is complemented at the end, as the usual CRC-32
    // requires; leaving out either step gives another ICV.
    std::uint32_t crc = 0xFFFFFFFFu;
    for (std::uint8_t v : b) {
        crc ^= v;
        // Bits leave at the low end, and the polynomial is XORed in when the bit shifted out was
        // 1.
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ ((crc & 1) ? 0xEDB88320u : 0);
    }
    return ~crc;
}

Bytes opensslRc4(const Bytes& key, const Bytes& data) {
    // A library context of its own keeps the legacy provider out of the process-wide OpenSSL
    // state. Loading a provider explicitly stops the automatic loading of the default one, so that
    // is loaded by name too.
    OSSL_LIB_CTX* ctx = OSSL_LIB_CTX_new();
    OSSL_PROVIDER* legacy = OSSL_PROVIDER_load(ctx, "legacy");
    OSSL_PROVIDER* def = OSSL_PROVIDER_load(ctx, "default");
    EVP_CIPHER* rc4 = EVP_CIPHER_fetch(ctx, "RC4", nullptr);
    EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
    Bytes out(data.size());
    int n = 0;
    // The cipher is set first without a key, because the key length must be changed before the key
    // goes in: RC4 defaults to 16 bytes, while the WEP seeds here are 8, 16 and 32. The chain
    // stops at the first failure, including a cipher that could not be fetched.
    const bool ok = rc4 && EVP_EncryptInit_ex2(c, rc4, nullptr, nullptr, nullptr) == 1 &&
                    EVP_CIPHER_CTX_set_key_length(c, static_cast<int>(key.size())) == 1 &&
                    EVP_EncryptInit_ex2(c, nullptr, key.data(), nullptr, nullptr) == 1 &&
                    EVP_EncryptUpdate(c, out.data(), &n, data.data(), static_cast<int>(data.size())) == 1;
    // The cipher objects are released before the providers and the context they came from; both
    // free calls accept null.
    EVP_CIPHER_CTX_free(c);
    EVP_CIPHER_free(rc4);
    if (def) OSSL_PROVIDER_unload(def);
    if (legacy) OSSL_PROVIDER_unload(legacy);
    OSSL_LIB_CTX_free(ctx);
    // The ASSERT macros need a function returning void, so the failure is recorded here and the
    // caller still gets a buffer of the right size.
    if (!ok) ADD_FAILURE() << "OpenSSL RC4 unavailable";
    return out;
}

TEST(FrameCipher, WepMatchesRc4AndCrc32ComputedApart) {
    struct Case { std::uint8_t cipher; const char* key; };
    const Case cases[] = {{kCipherWep40, "0102030405"},
                          {kCipherWep104, "0102030405060708090a0b0c0d"},
                          {kCipherWep232, "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c"}};
    const Bytes body = hexBytes("aaaa030000000800 450000 1c0001 0000 4001");
    for (const Case& c : cases) {
        const Bytes key = hexBytes(c.key);
        Bytes mpdu = hexBytes("0841000002000000010100112233445502000000 01fe0000");
        const Bytes iv = hexBytes("a1b2c380");  // key id 2
        mpdu.insert(mpdu.end(), iv.begin(), iv.end());
        mpdu.insert(mpdu.end(), body.begin(), body.end());
        ASSERT_EQ(encryptMpdu(c.cipher, key, mpdu), CipherResult::Ok);

        // The seed takes only the three IV bytes; the fourth, 0x80 for key id 2, travels in the
        // clear and is not part of the key.
        Bytes seed = {iv[0], iv[1], iv[2]};
        seed.insert(seed.end(), key.begin(), key.end());
        Bytes plain = body;
        const std::uint32_t icv = bitwiseCrc32(body);
        // The ICV is appended low byte first and before encryption, so RC4 covers body and ICV as
        // one stream.
        for (int k = 0; k < 4; ++k) plain.push_back(static_cast<std::uint8_t>(icv >> (8 * k)));
        const Bytes expected = opensslRc4(seed, plain);
        // Fatal on a mismatch, since subspan(28) below needs the 24 header bytes and 4 IV bytes to
        // be there.
        ASSERT_EQ(mpdu.size(), 24 + 4 + expected.size());
        EXPECT_EQ(hexText(std::span(mpdu).subspan(28)), hexText(expected)) << int(c.cipher);

        Bytes heard = mpdu;
        ASSERT_EQ(decryptMpdu(c.cipher, key, heard), CipherResult::Ok);
        EXPECT_TRUE(std::equal(body.begin(), body.end(), heard.begin() + 28));
        heard = mpdu;
        // Offset 30 is the third encrypted body byte. RC4 is a stream cipher, so the flip reaches
        // the same plaintext bit and the CRC-32 no longer agrees with the ICV.
        heard[30] ^= 0x80;
        EXPECT_EQ(decryptMpdu(c.cipher, key, heard), CipherResult::Integrity);
    }
}

TEST(FrameCipher, RefusesFramesTooShortOrWithTheWrongKeyLength) {
    // These 26 bytes hold a full header but only two more, while CCMP needs at least 24 + 8 + 8 =
    // 40.
    Bytes shortFrame = hexBytes("0841 0000 020000000101 001122334455 0200000001fe 0000 0000");
    EXPECT_EQ(decryptMpdu(kCipherCcmp, hexBytes(kCcmpTk), shortFrame), CipherResult::Malformed);
    Bytes mpdu = hexBytes(kCcmpPlainMpdu);
    EXPECT_EQ(encryptMpdu(kCipherCcmp, hexBytes("0102"), mpdu), CipherResult::Malformed);
    // A WEP IV (no Ext IV) offered to the CCMP key.
    Bytes wep = hexBytes(kCcmpCipherMpdu);
    // Byte 27 is the fourth byte of the IV header; zeroing it clears the 0x20 Ext IV bit that a
    // CCMP header must carry.
    wep[27] = 0x00;
    EXPECT_EQ(decryptMpdu(kCipherCcmp, hexBytes(kCcmpTk), wep), CipherResult::Malformed);
}

// ---- tshark decrypts what the device encrypted ----------------------------

void writePcap(const std::string& path, const std::vector<Bytes>& frames) {
    // The stream closes when the function returns, so the capture is complete on disk before
    // tshark opens it.
    std::ofstream f(path, std::ios::binary);
    auto put32 = [&](std::uint32_t v) {
        for (int k = 0; k < 4; ++k) f.put(static_cast<char>(v >> (8 * k)));
    };
    auto put16 = [&](std::uint16_t v) {
        f.put(static_cast<char>(v));
        f.put(static_cast<char>(v >> 8));
    };
    // The magic also tells the reader the byte order: put32 writes D4 C3 B2 A1, which marks the
    // file as little-endian, so each later field must go through the same helpers.
    put32(0xA1B2C3D4);
    put16(2);
    put16(4);
    put32(0);
    put32(0);
    put32(65535);
    put32(105);  // IEEE 802.11 without radiotap, no FCS
    std::uint32_t t = 1;
    for (const Bytes& b : frames) {
        put32(t++);
        put32(0);
        // The captured length and the original length are equal because no frame is cut.
        put32(static_cast<std::uint32_t>(b.size()));
        put32(static_cast<std::uint32_t>(b.size()));
        f.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
    }
}

TEST(FrameCipher, TsharkDecryptsWepTkipAndCcmpFrames) {
    if (!air::testing::haveTshark()) GTEST_SKIP() << "tshark not installed";
    // An LLC/SNAP IPv4 UDP datagram tshark can show once decrypted.
    const Bytes msdu = hexBytes(
        "aaaa03000000 0800"
        "4500002000010000 4011 0000 c6120002 c6120001"  // IPv4, checksum left 0
        "30393039000c0000 74657374");                   // UDP 12345 -> 12345, "test"
    // Frame control byte 0x41 sets To DS and Protected. Protected must be set already for tshark
    // to treat the body as encrypted. Address 2 is the transmitter address that enters the TKIP
    // mixing and the CCMP nonce.
    const Bytes header = hexBytes("0841 0000 020000000101 001122334455 020000000101 0000");
    const Bytes wepKey = hexBytes("0102030405060708090a0b0c0d");
    const Bytes tkipTk = hexBytes("000102030405060708090a0b0c0d0e0f");
    const Bytes ccmpTk = hexBytes(kCcmpTk);

    auto frame = [&](std::uint8_t cipher, const Bytes& key, const Bytes& iv, const Bytes& body) {
        Bytes m = header;
        m.insert(m.end(), iv.begin(), iv.end());
        m.insert(m.end(), body.begin(), body.end());
        EXPECT_EQ(encryptMpdu(cipher, key, m), CipherResult::Ok);
        return m;
    };
    // TKIP: the body ends in the Michael MIC (the host's); tshark does not
    // need it to be right to show the decrypted datagram.
    Bytes tkipBody = msdu;
    for (int k = 0; k < 8; ++k) tkipBody.push_back(0);
    // The order matters: the loop below picks the key by index, with WEP at 0, TKIP at 1 and CCMP
    // at 2. The TKIP counter has a non-zero upper part, 0x20DCFD43, to exercise phase 1.
    const std::vector<Bytes> frames = {
        frame(kCipherWep104, wepKey, hexBytes("01020300"), msdu),
        frame(kCipherTkip, tkipTk, hexBytes("00200120 43fddc20"), tkipBody),  // TSC 0x20DCFD430001
        frame(kCipherCcmp, ccmpTk, hexBytes("01000020 00000000"), msdu),      // PN 1
    };
    const std::string pcap = air::testing::tempPath("frame_cipher.pcap");
    writePcap(pcap, frames);
    for (std::size_t i = 0; i < frames.size(); ++i) {
        // Each run gets just the key of its own frame. The backslashes keep the inner quotes
        // literal within the double-quoted uat argument.
        const std::string keyEntry =
            i == 0 ? "\\\"wep\\\",\\\"" + hexText(wepKey) + "\\\""
                   : "\\\"tk\\\",\\\"" + hexText(i == 1 ? tkipTk : ccmpTk) + "\\\"";
        // Frame numbers in tshark start at 1, hence i + 1.
        const std::vector<std::string> lines = air::testing::tshark(
            pcap, "-o wlan.enable_decryption:TRUE -o \"uat:80211_keys:" + keyEntry +
                      "\" -Y 'frame.number == " + std::to_string(i + 1) + "' -T fields -e udp.srcport -e data.data");
        ASSERT_EQ(lines.size(), 1u) << "frame " << i + 1;
        // Fields are separated by a tab, and 74657374 is the payload "test" in hex. Neither field
        // could be read from the frame without decryption.
        EXPECT_EQ(lines[0], "12345\t74657374") << "frame " << i + 1;
    }
    std::remove(pcap.c_str());
}

}  // namespace
}  // namespace vx::sim
