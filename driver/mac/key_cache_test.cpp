// The hardware key cache writes of the access point's staged install and
// the clear of every key, read back from the simulated adapter's key cache;
// the decipher of enciphered WEP keys against OpenSSL's Blowfish.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "driver/core/register_access.h"
#include "driver/crypto/oracle_test_support.h"
#include "driver/mac/key_cache.h"
#include "driver/mac/key_cache_test_support.h"
#include "driver/oid/oid_80211_values.h"
#include "driver/oid/oid_test_support.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Drives the staged key write, the clear of every key and the blob decipher on a simulated
// adapter, and checks the outcome in the device's own registers and memory rather than in the
// driver's copies alone. Writes go through a helper that arms ApKeyInstallState and expects the
// install to have ended. Reads go through the keytest functions, which write the control, address
// and data-select registers themselves, so a count of register writes must be taken before any
// readback. Rule violations traced by the device fail a test even when its own checks pass.
class KeyCache : public ::testing::Test, public oidtest::OidRig {
protected:
    AdapterContext* x = nullptr;
    // The device model flags key-cache accesses that break its rules.
    void TearDown() override {
        for (const auto& e : device->trace(vx::sim::TraceKind::Violation)) ADD_FAILURE() << e.text;
    }
    void SetUp() override {
        // A fatal failure in SetUp makes GoogleTest skip the test body, so the tests use x without
        // a null check. TearDown still runs, and does not touch x.
        ASSERT_EQ(init, NDIS_STATUS_SUCCESS);
        x = a();
    }
    ULONG reg(ULONG r) { return keytest::readRegister(x, r); }
    std::vector<ULONG> words(ULONG first, ULONG count) { return keytest::readKeyCacheWords(x, first, count); }
    ULONG word(ULONG w) { return words(w, 1)[0]; }
    // A staged write as the housekeeping thread makes it.
    void write(UCHAR cipher, const Bytes& key, ULONG index, const UCHAR* peer, UCHAR mode = 0) {
        // The writer acts only in state 2 and ends the install itself, so the state has to be
        // armed again before each write.
        x->ApKeyInstallState = 2;
        Hw_WriteKeyCacheEntry(x, cipher, key.data(), index, peer, mode);
        EXPECT_EQ(x->ApKeyInstallState, 0);
    }
    std::size_t keyRegisterWrites() {
        std::size_t n = 0;
        // Traced addresses are the register number plus 0x9000, and 0x9712 is the high half of
        // 0x710. The range thus covers the control, valid, address and data registers, counted
        // since the last clearTrace.
        for (const auto& e : device->trace(vx::sim::TraceKind::WordWrite))
            if (e.address >= 0x9700 && e.address <= 0x9712) ++n;
        return n;
    }
};

// Consecutive byte values make a byte stored in the wrong place visible: key(16, 0x40) is 0x40 to
// 0x4F.
Bytes key(std::size_t length, std::uint8_t first) {
    Bytes k(length);
    for (std::size_t i = 0; i < length; ++i) k[i] = static_cast<std::uint8_t>(first + i);
    return k;
}

// Byte i goes to lane i % 4 of word i / 4, and lanes past the key stay 0. key(13, 0x70) packs to
// 0x73727170 first and 0x0000007C as its fourth word. `count` must be large enough for the whole
// key.
std::vector<ULONG> packed(const Bytes& k, std::size_t count) {
    std::vector<ULONG> out(count, 0);
    for (std::size_t i = 0; i < k.size(); ++i) out[i / 4] |= ULONG(k[i]) << (8 * (i % 4));
    return out;
}

TEST_F(KeyCache, PairwiseEntriesChangeOnlyTheirOwnLanesNibblesAndBits) {
    const UCHAR peer4[6] = {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5};
    const UCHAR peer5[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
    const UCHAR peer6[6] = {0xC0, 0xC1, 0xC2, 0xC3, 0xC4, 0xC5};
    write(kKeyCipherCcmp, key(16, 0x40), 4, peer4);
    write(kKeyCipherCcmp, key(16, 0x60), 6, peer6);
    const Bytes k5 = key(16, 0x50);
    // Entry 5 is written last, between two neighbours that share its address words 6-11 and cipher
    // word 60, so a write that replaced whole words would wipe theirs.
    write(kKeyCipherTkip, k5, 5, peer5);
    for (ULONG k = 0; k < 6; ++k)
        EXPECT_EQ(word(6 + k), ULONG(peer4[k]) | ULONG(peer5[k]) << 8 | ULONG(peer6[k]) << 16) << k;
    EXPECT_EQ(word(60), 0x04240000u);  // nibbles 4, 5, 6: CCMP, TKIP, CCMP
    // Key 5 starts at word 66 + 8 * 5 = 106.
    EXPECT_EQ(words(106, 4), packed(k5, 4));
    EXPECT_EQ(reg(kKeyCacheValidLow), 0x70u);
    EXPECT_EQ(reg(kKeyCacheControl), 1u);

    // Entry 33: valid bit 1 of 0x708, lane 1 of words 48-53, nibble 1 of
    // word 64, key words 330-333; the mode flag ends at control 2.
    const Bytes k33 = key(16, 0x33);
    write(kKeyCipherTkip, k33, 33, peer5, 1);
    EXPECT_EQ(reg(kKeyCacheValidHigh), 0x2u);
    EXPECT_EQ(reg(kKeyCacheValidLow), 0x70u);
    for (ULONG k = 0; k < 6; ++k) EXPECT_EQ(word(48 + k), ULONG(peer5[k]) << 8) << k;
    EXPECT_EQ(word(64), 0x20u);
    EXPECT_EQ(words(330, 4), packed(k33, 4));
    // The word reads above end by writing KeyCacheMode back to the control register, so the
    // register and the field have to agree here.
    EXPECT_EQ(reg(kKeyCacheControl), 2u);
    EXPECT_EQ(x->KeyCacheMode, 2u);
}

TEST_F(KeyCache, DefaultKeyInvalidatesEveryPairwiseEntry) {
    const UCHAR peer[6] = {1, 2, 3, 4, 5, 6};
    // Entries 35 and 2 set a bit in each of the two valid registers, so both zero checks below
    // have something to detect.
    write(kKeyCipherTkip, key(16, 0x10), 35, peer);
    write(kKeyCipherTkip, key(16, 0x10), 2, peer);
    const Bytes wep = key(13, 0x70);
    write(kKeyCipherWep104, wep, 2, nullptr);
    EXPECT_EQ(reg(kKeyCacheValidLow), 0u);
    EXPECT_EQ(reg(kKeyCacheValidHigh), 0u);
    EXPECT_EQ(word(65), 5u);
    // Default key 2 starts at 386 + 8 * 2 = 402. Its 13 bytes end in the first lane of the fourth
    // word, and the other three lanes must read 0.
    EXPECT_EQ(words(402, 4), packed(wep, 4));
    const Bytes wep232 = key(29, 0x80);
    write(kKeyCipherWep232, wep232, 3, nullptr);
    EXPECT_EQ(word(65), 6u);
    EXPECT_EQ(words(410, 8), packed(wep232, 8));
}

TEST_F(KeyCache, WritesOutsideTheStagedInstallOrTheTablesWriteNothing) {
    const UCHAR peer[6] = {1, 2, 3, 4, 5, 6};
    // 29 bytes is the longest key in use here, so no cipher in the cases could read past the
    // buffer.
    const Bytes k = key(29, 0x10);
    device->clearTrace();
    for (USHORT state : {0, 1}) {
        x->ApKeyInstallState = state;
        Hw_WriteKeyCacheEntry(x, kKeyCipherTkip, k.data(), 1, peer, 0);
        // Outside state 2 the call must leave the state alone, whereas a rejected cipher or index
        // in state 2 still ends the install, as the second loop checks.
        EXPECT_EQ(x->ApKeyInstallState, state);
    }
    struct Case {
        UCHAR cipher;
        ULONG index;
    };
    // Pairwise past entry 39 (would reach the default keys' words), default
    // past key 3 (past the memory), an unknown cipher code.
    for (const Case c : {Case{kKeyCipherTkip, 40}, Case{kKeyCipherCcmp, 0xFFFFFFFF}, Case{kKeyCipherWep40, 4},
                         Case{kKeyCipherWep232, 40}, Case{3, 0}}) {
        x->ApKeyInstallState = 2;
        Hw_WriteKeyCacheEntry(x, c.cipher, k.data(), c.index, peer, 0);
        EXPECT_EQ(x->ApKeyInstallState, 0) << int(c.cipher) << " " << c.index;
    }
    EXPECT_EQ(keyRegisterWrites(), 0u);
}

TEST_F(KeyCache, ClearRemovesEveryWordOfLongDefaultKeysAndTheKeyState) {
    // Keys of 29 bytes reach into all eight words of a slot, so a clear that stopped after the
    // first four would leave key bytes behind.
    for (ULONG k = 0; k < 4; ++k) write(kKeyCipherWep232, key(29, UCHAR(0x10 * (k + 1))), k, nullptr);
    const UCHAR peer[6] = {1, 2, 3, 4, 5, 6};
    // The pairwise entry comes after the default keys, since each default-key write invalidates
    // the pairwise entries and would leave no valid bit to clear.
    write(kKeyCipherCcmp, key(16, 0x90), 0, peer);
    x->PortOpen = 1;
    x->GroupKeySet = 1;
    x->GroupKeyTkip = 1;
    x->DefaultKeyIndex = 3;
    x->KeyType = 2;
    x->TxIvLow = 7;
    x->TxIvHigh = 7;
    x->LastKeyLength = 32;
    x->KeyStateWord = 0xF;
    x->RxErrorFrames[2] = 5;
    // A clear must also end an install that has not reached state 2.
    x->ApKeyInstallState = 1;
    Hw_ClearKeyCache(x, 1);
    EXPECT_EQ(words(386, 32), std::vector<ULONG>(32, 0));
    EXPECT_EQ(reg(kKeyCacheValidLow), 0u);
    EXPECT_EQ(reg(kKeyCacheValidHigh), 0u);
    EXPECT_EQ(reg(kKeyCacheControl), 2u);
    EXPECT_EQ(x->ApKeyInstallState, 0);
    EXPECT_EQ(x->PortOpen, 0);
    EXPECT_EQ(x->GroupKeySet, 0);
    EXPECT_EQ(x->GroupKeyTkip, 0);
    EXPECT_EQ(x->DefaultKeyIndex, 0);
    EXPECT_EQ(x->KeyType, 0);
    EXPECT_EQ(x->TxIvLow, 0);
    EXPECT_EQ(x->TxIvHigh, 0u);
    EXPECT_EQ(x->LastKeyLength, 0);
    EXPECT_EQ(x->KeyStateWord, 0u);
    EXPECT_EQ(x->RxErrorFrames[2], 0u);
    Hw_ClearKeyCache(x, 0);
    EXPECT_EQ(reg(kKeyCacheControl), 1u);
}

// The blob as the configuration block carries it: each 8-byte block
// enciphered with Blowfish over halves read little-endian. OpenSSL's BF-ECB
// reads its halves big-endian, so each half is reversed around it.
Bytes encipherBlob(const Bytes& keyText, const Bytes& plain) {
    auto swapHalves = [](Bytes b) {
        // Reverses each 4-byte group, 21 22 23 24 becoming 24 23 22 21. Applying it twice restores
        // the input, so one lambda serves both sides of the cipher.
        for (std::size_t i = 0; i + 4 <= b.size(); i += 4) std::swap(b[i], b[i + 3]), std::swap(b[i + 1], b[i + 2]);
        return b;
    };
    return swapHalves(vx::crypto_test::osslCipher("BF-ECB", keyText, swapHalves(plain)));
}

TEST_F(KeyCache, KeyBlobsAreDecipheredByTheirLengthCode) {
    const Bytes keyText = {'s', 't', 'a', 't', 'i', 'o', 'n', '-', 'o', 'n', 'e'};
    vx::blowfishSetKey(&x->KeyBlobSchedule, keyText.data(), keyText.size());
    const Bytes plain = key(16, 0x21);
    const Bytes blob = encipherBlob(keyText, plain);
    struct Case {
        ULONG code;
        std::size_t deciphered;
    };
    // Code 5 yields the whole 8-byte block, not just five bytes, and 13 and 16 both yield two
    // blocks.
    for (const Case c : {Case{0, 0}, Case{5, 8}, Case{13, 16}, Case{16, 16}}) {
        std::array<UCHAR, 16> out;
        // The plain text runs from 0x21 to 0x30 and never holds 0xEE, so a byte still at 0xEE was
        // not written.
        out.fill(0xEE);
        Mgt_DecryptKeyBlob(x, std::span<const UCHAR, 16>(blob.data(), 16), c.code, std::span<UCHAR, 16>(out));
        for (std::size_t i = 0; i < 16; ++i)
            EXPECT_EQ(out[i], i < c.deciphered ? plain[i] : 0xEE) << c.code << " byte " << i;
    }
}

}  // namespace
