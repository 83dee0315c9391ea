// The key OIDs through the request frame of a machine with the simulated
// adapter: record layouts, lengths and refusals, the register batch a key
// write sends (as the device received it, data values aside), the key table
// read back from the device's key cache, the PMKID cache and the capability answer.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "driver/core/register_access.h"
#include "driver/mac/key_cache.h"
#include "driver/mac/key_cache_test_support.h"
#include "driver/oid/oid_80211_values.h"
#include "driver/oid/oid_test_support.h"
#include "driver/oid/oid_values.h"

namespace {

using oidtest::Le32;
using oidtest::ReadLe32;
using Bytes = std::vector<std::uint8_t>;
using Pairs = std::vector<std::pair<std::uint16_t, std::uint16_t>>;

constexpr UCHAR kBssid[6] = {0x02, 0x00, 0x00, 0x00, 0x01, 0x01};

// Stores little-endian in place; the vector must already hold at + 4 bytes.
void put32(Bytes& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Key material 0x10, 0x11, ... of `length` bytes.
Bytes material(std::size_t length, std::uint8_t first = 0x10) {
    Bytes m(length);
    // Ascending bytes make a swapped or shifted byte visible: in material(32) bytes 16-19 read as
    // 0x23222120 and bytes 24-27 as 0x2B2A2928.
    for (std::size_t i = 0; i < length; ++i) m[i] = static_cast<std::uint8_t>(first + i);
    return m;
}

// NDIS_802_11_KEY: Length 32 + KeyLength unless given.
Bytes keyRecord(std::uint32_t keyIndex, const Bytes& key, std::uint64_t rsc = 0, long lengthField = -1) {
    // lengthField lets a test state a Length that disagrees with the buffer; any negative value
    // means the true size. KeyRSC is split into two words at offsets 24 and 28, and the key starts
    // at 32.
    Bytes b(32 + key.size(), 0);
    put32(b, 0, lengthField < 0 ? static_cast<std::uint32_t>(b.size()) : static_cast<std::uint32_t>(lengthField));
    put32(b, 4, keyIndex);
    put32(b, 8, static_cast<std::uint32_t>(key.size()));
    std::memcpy(b.data() + 12, kBssid, 6);
    put32(b, 24, static_cast<std::uint32_t>(rsc));
    put32(b, 28, static_cast<std::uint32_t>(rsc >> 32));
    std::memcpy(b.data() + 32, key.data(), key.size());
    return b;
}

// NDIS_802_11_WEP.
Bytes wepRecord(std::uint32_t keyIndex, const Bytes& key) {
    // Unlike keyRecord, the header is 12 bytes with no address or counter, so a 13-byte key makes
    // a 25-byte record.
    Bytes b(12 + key.size(), 0);
    put32(b, 0, static_cast<std::uint32_t>(b.size()));
    put32(b, 4, keyIndex);
    put32(b, 8, static_cast<std::uint32_t>(key.size()));
    std::memcpy(b.data() + 12, key.data(), key.size());
    return b;
}

// Runs each request through the rig's adapter and lets tests look at three places: the adapter
// context through x, the register traffic through the trace, and the key cache read back from the
// device. Tests call clearTrace before the step whose writes they compare.
class KeyOids : public ::testing::Test, public oidtest::OidRig {
protected:
    AdapterContext* x = nullptr;
    // The device model flags key-cache accesses that break its rules.
    void TearDown() override {
        for (const auto& e : device->trace(vx::sim::TraceKind::Violation)) ADD_FAILURE() << e.text;
    }
    void SetUp() override {
        ASSERT_EQ(init, NDIS_STATUS_SUCCESS);
        x = a();
        // The BSSID is written straight into the context, so the tests need no join. Key installs
        // take the peer address from here and not from the record.
        std::memcpy(x->CurrentBssid, kBssid, 6);
        // Drops the register traffic of the adapter's start, so keyWrites sees only what the test
        // causes.
        device->clearTrace();
    }

    // Key-register words (0x9700-0x9712) the device received, in order.
    Pairs keyWrites() {
        Pairs out;
        // The device sees these registers at 0x9000 above the driver's numbers, so 0x9712 is
        // returned as 0x712 and can be compared with the driver's batch directly.
        for (const auto& e : device->trace(vx::sim::TraceKind::WordWrite))
            if (e.address >= 0x9700 && e.address <= 0x9712)
                out.emplace_back(static_cast<std::uint16_t>(e.address - 0x9000), static_cast<std::uint16_t>(e.value));
        return out;
    }
    ULONG reg(ULONG r) { return keytest::readRegister(x, r); }
    std::vector<ULONG> words(ULONG first, ULONG count) { return keytest::readKeyCacheWords(x, first, count); }
    // The key as little-endian words, padded with zeros to `count` words.
    static std::vector<ULONG> packed(const Bytes& key, std::size_t count) {
        std::vector<ULONG> out(count, 0);
        // Five bytes from 0x10 packed into two words give 0x13121110 and 0x00000014. Bytes past
        // count words are left out.
        for (std::size_t i = 0; i < key.size() && i / 4 < count; ++i) out[i / 4] |= ULONG(key[i]) << (8 * (i % 4));
        return out;
    }
    // Every status indication since the trace was cleared.
    std::vector<vx::ndis::StatusEvent> indications() { return host.statusEvents(); }
};

// The pairs of one key write as the key table defines them: masks, control
// with bit 8, cipher word, peer address words, key words, control.
Pairs expectedBatch(USHORT validA, USHORT cipherWord, USHORT code, const Pairs& addressWords, USHORT keyAddress,
                    const std::vector<ULONG>& keyWords, USHORT control) {
    // The high control half is 0 because the modes used here fit the low half. Control 2 gives
    // 0x102 during the write and 2 at the end.
    Pairs p = {{0x706, 0}, {0x704, validA}, {0x70A, 0}, {0x708, 0}, {0x702, 0}, {0x700, USHORT(control | 0x100)}};
    auto commit = [&](USHORT address, ULONG value) {
        // Cache addresses here fit 16 bits, so the high address half is just bit 15 of 0x70E, the
        // same for each word.
        p.insert(p.end(), {{0x712, USHORT(value >> 16)}, {0x710, USHORT(value)}, {0x70E, 0x8000}, {0x70C, address}});
    };
    commit(cipherWord, code);
    for (auto [w, v] : addressWords) commit(w, v);
    for (std::size_t i = 0; i < keyWords.size(); ++i) commit(USHORT(keyAddress + i), keyWords[i]);
    p.insert(p.end(), {{0x702, 0}, {0x700, control}});
    return p;
}

// The device does not trace the values written to its data register (they
// carry key bytes): the batch is compared without them, the words are read
// back from the key cache instead.
Pairs withoutData(Pairs p) {
    // Only the values are blanked. The pairs stay in the list, so a missing, extra or misplaced
    // data write still fails the comparison.
    for (auto& [r, v] : p)
        if (r == 0x710 || r == 0x712) v = 0;
    return p;
}

TEST_F(KeyOids, PairwiseTkipKeyIsOneBatchForEntryZeroWithItsMichaelKeys) {
    // Status 4 is TKIP; without it installPairwise would fill the software state and leave the
    // device key unwritten.
    x->EncryptionStatus = 4;
    // The flags and counters start nonzero so that the zeros expected further down prove a reset.
    x->AuthEventFlags = 2;
    x->TxIvLow = 9;
    x->TxIvHigh = 9;
    const Bytes key = material(32);
    // 0xC0000000 sets the transmit and pairwise bits with index 0. The record is 32 + 32 bytes,
    // hence 64 bytes done.
    auto r = set(OID_802_11_ADD_KEY, keyRecord(0xC0000000, key, 0x0000050403020100ull));
    ASSERT_EQ(r.status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(r.bytesDone, 64u);

    // The batch as the device received it: 5 key words (16 bytes and a zero
    // word), the BSSID one byte a word, control 2 restored.
    Pairs address;
    for (USHORT i = 0; i < 6; ++i) address.emplace_back(i, kBssid[i]);
    std::vector<ULONG> keyWords = packed(Bytes(key.begin(), key.begin() + 16), 5);
    // Six opening pairs, four for each of 12 words (cipher, six address bytes, five key words) and
    // two closing pairs make 56 in all.
    EXPECT_EQ(withoutData(keyWrites()), withoutData(expectedBatch(0x0001, 60, 2, address, 66, keyWords, 2)));
    // Read back from the device's key cache.
    EXPECT_EQ(reg(kKeyCacheValidLow), 1u);
    EXPECT_EQ(words(60, 1)[0], 2u);
    EXPECT_EQ(words(66, 5), keyWords);
    for (ULONG i = 0; i < 6; ++i) EXPECT_EQ(words(i, 1)[0], kBssid[i]);
    EXPECT_EQ(reg(kKeyCacheControl), 2u);

    EXPECT_EQ(x->EncryptionMode, 4);
    EXPECT_EQ(x->PortOpen, 1);
    EXPECT_EQ(x->KeyStateWord, 1u);
    EXPECT_EQ(x->AuthEventFlags, 0u);
    EXPECT_EQ(x->TxIvLow, 0);
    EXPECT_EQ(x->TxIvHigh, 0u);
    EXPECT_EQ(x->DefaultKeyIndex, 0);
    // Receive Michael key from bytes 16-23, transmit from 24-31.
    EXPECT_EQ(x->RxMichael[0][0], ReadLe32(key, 16));
    EXPECT_EQ(x->RxMichael[0][1], ReadLe32(key, 20));
    EXPECT_EQ(x->TxMichael[0], ReadLe32(key, 24));
    EXPECT_EQ(x->TxMichael[1], ReadLe32(key, 28));
    // The mixing records: own address and the access point as transmitter,
    // the receive counter from KeyRSC.
    EXPECT_EQ(0, std::memcmp(x->PairwiseMixContext.Tk, key.data(), 16));
    EXPECT_EQ(0, std::memcmp(x->PairwiseMixContext.Ta, x->PermanentAddress, 6));
    EXPECT_EQ(0, std::memcmp(x->KeyRecord[0].Ta, kBssid, 6));
    // KeyRSC 0x0000050403020100 splits into its low 16 bits, 0x0100, and the next 32 bits,
    // 0x05040302. The pairwise install takes it without the valid bit 29, which only the group
    // install checks.
    EXPECT_EQ(x->KeyRecord[0].Iv16, 0x0100);
    EXPECT_EQ(x->KeyRecord[0].Iv32, 0x05040302u);

    // Authenticator order swaps the Michael keys.
    ASSERT_EQ(set(OID_802_11_ADD_KEY, keyRecord(0xD0000000, key)).status, NDIS_STATUS_SUCCESS);
    // Bit 28 turns 0xC0000000 into 0xD0000000; the key material is the same, so only the direction
    // of the two halves changes.
    EXPECT_EQ(x->TxMichael[0], ReadLe32(key, 16));
    EXPECT_EQ(x->RxMichael[0][0], ReadLe32(key, 24));
}

TEST_F(KeyOids, KeyWritesSendEveryRegisterHighHalfFirstInCommandsOfFourteenPairs) {
    // Status 6 lets the CCMP key reach the device. The 29-byte WEP key after it adds the longest
    // run of key words, eight.
    x->EncryptionStatus = 6;
    ASSERT_EQ(set(OID_802_11_ADD_KEY, keyRecord(0xC0000000, material(16))).status, NDIS_STATUS_SUCCESS);
    ASSERT_EQ(set(OID_802_11_ADD_WEP, wepRecord(0x80000003, material(29))).status, NDIS_STATUS_SUCCESS);
    const Pairs w = keyWrites();
    ASSERT_FALSE(w.empty());
    for (std::size_t i = 0; i < w.size(); ++i) {
        // High halves have register numbers that leave 2 when divided by 4, such as 0x712; they
        // are skipped here. Each low half, such as 0x710, must directly follow its own high half.
        if (w[i].first % 4 != 0) continue;  // a high half
        ASSERT_GT(i, 0u);
        EXPECT_EQ(w[i - 1].first, w[i].first + 2) << "register 0x" << std::hex << w[i].first;
    }
    for (const auto& c : device->trace(vx::sim::TraceKind::Command)) {
        if (c.address == 0x0021) {
            // Each pair takes four bytes, a 16-bit register and a 16-bit value, after two leading
            // bytes: at most 58 bytes for fourteen pairs.
            EXPECT_LE(c.data.size(), 2u + 4u * 14u);
        }
    }
}

TEST_F(KeyOids, CcmpPairwiseAndGroupKeysUseEntriesZeroAndEight) {
    x->EncryptionStatus = 6;
    // Different first bytes tell the two keys apart when both are read back from the cache.
    const Bytes pairwise = material(16, 0x40), group = material(16, 0x80);
    ASSERT_EQ(set(OID_802_11_ADD_KEY, keyRecord(0xC0000000, pairwise)).status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(x->EncryptionMode, 1);
    EXPECT_EQ(reg(0xB84), 0x1310u);
    EXPECT_EQ(reg(0xC8C), 0x1310u);
    device->clearTrace();
    // Group key index 0: stored as index 1, key-cache entry 8 with the
    // broadcast address.
    ASSERT_EQ(set(OID_802_11_ADD_KEY, keyRecord(0x00000000, group)).status, NDIS_STATUS_SUCCESS);
    // Record 0 holds the pairwise key, so group index 0 moves to 1 and TxKeyIndex follows the
    // moved index.
    EXPECT_EQ(x->GroupKeyIndexRemapped, 1);
    EXPECT_EQ(x->TxKeyIndex, 1);
    // KeyType holds the key-cache cipher code, 4 for CCMP, and not the key-table cipher value,
    // which is 1.
    EXPECT_EQ(x->KeyType, 4);
    EXPECT_EQ(x->GroupKeySet, 1);
    Pairs broadcast;
    for (USHORT w = 12; w < 18; ++w) broadcast.emplace_back(w, 0x00FF);
    // The group entry follows from the pairwise one: cipher word 60 + 1 = 61 and key address 66 +
    // 8 * 8 = 130. Mask 0x0101 keeps the pairwise key valid.
    EXPECT_EQ(withoutData(keyWrites()), withoutData(expectedBatch(0x0101, 61, 4, broadcast, 130, packed(group, 5), 2)));
    for (ULONG w = 12; w < 18; ++w) EXPECT_EQ(words(w, 1)[0], 0xFFu) << w;
    EXPECT_EQ(reg(kKeyCacheValidLow), 0x101u);
    EXPECT_EQ(words(61, 1)[0], 4u);
    EXPECT_EQ(words(130, 4), packed(group, 4));
    EXPECT_EQ(words(66, 4), packed(pairwise, 4));  // the pairwise key stays
    // The one-candidate list of the group key: the current access point.
    const auto ev = indications();
    ASSERT_GE(ev.size(), 2u);
    // The last event is the completion, so the list itself is the one before it.
    const auto& list = ev[ev.size() - 2];
    EXPECT_EQ(list.status, NDIS_STATUS(0x40010012));
    ASSERT_EQ(list.data.size(), 204u);
    EXPECT_EQ(ReadLe32(list.data, 0), 2u);
    EXPECT_EQ(ReadLe32(list.data, 4), 1u);
    EXPECT_EQ(ReadLe32(list.data, 8), 1u);
    EXPECT_EQ(0, std::memcmp(list.data.data() + 12, kBssid, 6));
    // The candidate's flags follow its six address bytes and two bytes of padding: 12 + 6 + 2 =
    // 20. Zero means no pre-authentication.
    EXPECT_EQ(ReadLe32(list.data, 20), 0u);
    EXPECT_TRUE(ev.back().complete);
}

TEST_F(KeyOids, GroupKeysStartTheirReceiveCounterAtZeroUnlessKeyRscIsValid) {
    // The low 16 bits, 0xEEFF, are expected in Iv16 and the next 32, 0xAABBCCDD, in Iv32.
    const std::uint64_t rsc = 0x0000AABBCCDDEEFFull;
    struct Case {
        const char* what;
        std::size_t length;
        std::uint32_t keyIndex;
        USHORT iv16;
        ULONG iv32;
    };
    // Bit 29, 0x20000000, marks KeyRSC as valid. The last row also sets the transmit bit and so
    // reaches the same group install through installTransmitKey.
    const Case cases[] = {
        {"TKIP, KeyRSC not valid", 32, 0x00000002, 0, 0},
        {"TKIP, KeyRSC valid", 32, 0x20000002, 0xEEFF, 0xAABBCCDD},
        {"CCMP, KeyRSC not valid", 16, 0x00000002, 0, 0},
        {"CCMP, KeyRSC valid", 16, 0x20000002, 0xEEFF, 0xAABBCCDD},
        {"CCMP transmit group key, KeyRSC not valid", 16, 0x80000002, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Stale values are planted first, so an install that left the counter alone could not pass
        // as one that zeroed it.
        x->KeyRecord[2].Iv16 = 0x1234;
        x->KeyRecord[2].Iv32 = 0x12345678;
        const Bytes key = material(c.length);
        ASSERT_EQ(set(OID_802_11_ADD_KEY, keyRecord(c.keyIndex, key, rsc)).status, NDIS_STATUS_SUCCESS);
        EXPECT_EQ(x->KeyRecord[2].Iv16, c.iv16);
        EXPECT_EQ(x->KeyRecord[2].Iv32, c.iv32);
        EXPECT_EQ(x->KeyType, c.length == 32 ? 2 : 4);
        EXPECT_EQ(x->GroupKeyTkip, c.length == 32 ? 1 : 0);
        EXPECT_EQ(words(61, 1)[0], c.length == 32 ? 2u : 4u);
        if (c.length == 32) {
            EXPECT_EQ(x->RxMichael[2][0], ReadLe32(key, 16));
        }
    }
    // Authenticator order: the other Michael key.
    const Bytes key = material(32);
    // Bit 28 makes the station receive with bytes 24-31 instead of 16-23.
    ASSERT_EQ(set(OID_802_11_ADD_KEY, keyRecord(0x10000002, key)).status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(x->RxMichael[2][0], ReadLe32(key, 24));
}

TEST_F(KeyOids, AWepKeyOfTheAccessPointLeavesTheCacheInModeOneForTheNextWrite) {
    // Mode 4 is the access point; only there does setAddWep switch the cache to mode 1 after the
    // key write.
    x->OperatingMode = 4;
    ASSERT_EQ(set(OID_VX_802_11_ADD_WEP, wepRecord(0x80000000, material(5))).status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(reg(kKeyCacheControl), 1u);
    EXPECT_EQ(x->KeyCacheMode, 1u);
    // The next key write runs in the mode the register holds.
    device->clearTrace();
    ASSERT_EQ(set(OID_VX_802_11_ADD_WEP, wepRecord(0x00000001, material(13))).status, NDIS_STATUS_SUCCESS);
    // The second write must take its control values from the updated KeyCacheMode: 0x101 while
    // writing and 1 at the end. A mode still held as 2 would show up as 0x102 and 2.
    for (const auto& [address, value] : keyWrites())
        if (address == kKeyCacheControl) {
            EXPECT_TRUE(value == 1 || value == 0x101) << std::hex << value;
        }
    EXPECT_EQ(reg(kKeyCacheControl), 1u);
}

TEST_F(KeyOids, WepKeysAreDefaultKeysThatInvalidateThePairwiseEntries) {
    x->EncryptionStatus = 4;
    // A valid pairwise key is installed first, so the cleared mask after each WEP write has
    // something to clear.
    ASSERT_EQ(set(OID_802_11_ADD_KEY, keyRecord(0xC0000000, material(32))).status, NDIS_STATUS_SUCCESS);
    ASSERT_EQ(reg(kKeyCacheValidLow), 1u);
    struct Case {
        std::uint32_t keyIndex;
        std::size_t length;
        ULONG code;
        UCHAR mode;
    };
    // The rows cover the three WEP lengths with their cache code and encryption mode. The middle
    // one lacks the transmit bit, so DefaultKeyIndex has to stay at 2 there.
    for (const Case c : {Case{0x80000002, 13, 5, 3}, Case{0x00000001, 5, 1, 2}, Case{0x80000003, 29, 6, 5}}) {
        SCOPED_TRACE(c.length);
        const Bytes key = material(c.length, UCHAR(0x20 + c.length));
        const ULONG index = c.keyIndex & 3;
        auto r = set(OID_802_11_ADD_WEP, wepRecord(c.keyIndex, key));
        ASSERT_EQ(r.status, NDIS_STATUS_SUCCESS);
        // ADD_WEP succeeds without reporting consumed bytes, unlike ADD_KEY, which reports its
        // record length.
        EXPECT_EQ(r.bytesDone, 0u);
        EXPECT_EQ(reg(kKeyCacheValidLow), 0u);
        EXPECT_EQ(reg(kKeyCacheValidHigh), 0u);
        // Word 65 is shared by the default keys, so it shows the code of the latest write.
        EXPECT_EQ(words(65, 1)[0], c.code);
        const ULONG used = ULONG(c.length) / 4 + 1;
        // Default key i starts at word 386 + 8 * i: the 13-byte key at index 2 is read as four
        // words from 402.
        EXPECT_EQ(words(386 + 8 * index, used), packed(key, used));
        EXPECT_EQ(x->EncryptionMode, c.mode);
        // The software copy is at index * length: byte 26 for the 13-byte key at index 2, byte 5
        // for the 5-byte key at index 1.
        EXPECT_EQ(0, std::memcmp(x->WepKeyTable + index * c.length, key.data(), c.length));
        if (c.keyIndex & 0x80000000) {
            EXPECT_EQ(x->DefaultKeyIndex, index);
        }
    }
    EXPECT_EQ(x->DefaultKeyIndex, 3);
    // A WEP default key through ADD_KEY (transmit, not pairwise).
    const Bytes key = material(13, 0x60);
    ASSERT_EQ(set(OID_802_11_ADD_KEY, keyRecord(0x80000001, key)).status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(words(394, 4), packed(key, 4));
    // ADD_KEY records the default key in KeyStateWord, where index 1 is bit value 2.
    EXPECT_EQ(x->KeyStateWord & 2, 2u);
    EXPECT_EQ(x->TxKeyIndex, 1);
    EXPECT_EQ(x->PortOpen, 1);
    EXPECT_EQ(x->GroupKeySet, 1);
}

TEST_F(KeyOids, MalformedKeyRecordsAreRefusedBeforeAnythingIsInstalled) {
    x->EncryptionStatus = 4;
    struct Case {
        const char* what;
        Bytes record;
        NDIS_STATUS status;
    };
    // Length says 100 while the buffer holds 64 bytes.
    Bytes lengthPastBuffer = keyRecord(0xC0000000, material(32), 0, 100);
    Bytes keyPastBuffer = keyRecord(0xC0000000, material(32));
    // Cut to 60 bytes with a matching Length, so only KeyLength is wrong: 32 bytes are claimed
    // where 28 remain after the header.
    keyPastBuffer.resize(60);
    put32(keyPastBuffer, 0, 60);
    Bytes hugeKeyLength = keyRecord(0xC0000000, material(32));
    // Added to the 32-byte header this would wrap to 16, so it passes any check that adds instead
    // of subtracting.
    put32(hugeKeyLength, 8, 0xFFFFFFF0u);
    // One row expects success: a 16-byte transmit key with authenticator order is accepted but
    // installs nothing, so the checks in the loop hold for it too.
    const Case cases[] = {
        {"pairwise with index 1", keyRecord(0xC0000001, material(32)), NDIS_STATUS_INVALID_DATA},
        {"pairwise without transmit", keyRecord(0x40000000, material(32)), NDIS_STATUS_INVALID_DATA},
        {"pairwise WEP length", keyRecord(0xC0000000, material(13)), NDIS_STATUS_INVALID_DATA},
        {"length outside the allowed set", keyRecord(0x80000001, material(7)), NDIS_STATUS_INVALID_DATA},
        {"key longer than 32 bytes", keyRecord(0x00000001, material(40)), NDIS_STATUS_INVALID_DATA},
        {"group key of 29 bytes", keyRecord(0x00000001, material(29)), NDIS_STATUS_INVALID_DATA},
        {"WEP default key of 16 bytes with authenticator order", keyRecord(0x90000001, material(16)),
         NDIS_STATUS_SUCCESS},
        {"header only", Bytes(31, 0), NDIS_STATUS_INVALID_LENGTH},
        {"Length past the buffer", lengthPastBuffer, NDIS_STATUS_INVALID_LENGTH},
        {"key past the buffer", keyPastBuffer, NDIS_STATUS_INVALID_LENGTH},
        {"KeyLength wrapping", hugeKeyLength, NDIS_STATUS_INVALID_LENGTH},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Set before each request to show that addKeyBody clears it even when the record is
        // refused.
        x->GroupKeyIndexRemapped = 1;
        device->clearTrace();
        auto r = set(OID_802_11_ADD_KEY, c.record);
        EXPECT_EQ(r.status, c.status);
        EXPECT_TRUE(keyWrites().empty());
        // Nothing in the loop resets PortOpen or GroupKeySet, so a single install in any row would
        // fail this row and the ones after it.
        EXPECT_EQ(x->PortOpen, 0);
        EXPECT_EQ(x->GroupKeySet, 0);
        EXPECT_EQ(x->GroupKeyIndexRemapped, 0);  // cleared before the checks
    }
    // Certification lets other pairwise lengths through the index check.
    x->DtSystem = 1;
    EXPECT_EQ(set(OID_802_11_ADD_KEY, keyRecord(0xC0000000, material(5))).status, NDIS_STATUS_SUCCESS);
    // The 5-byte pairwise key ends up as a default key: its code 1 is in word 65, not in the
    // pairwise cipher word 60.
    EXPECT_EQ(words(65, 1)[0], 1u);
    EXPECT_EQ(x->PortOpen, 1);
}

TEST_F(KeyOids, WepAndRemovalRecordsAreCheckedBeforeTheyAreRead) {
    Bytes shortKey = wepRecord(0x80000000, material(13));
    // Twelve header bytes leave 8 of the 13 key bytes. Length is set to 20 as well, so only the
    // key check can refuse it.
    shortKey.resize(20);  // KeyLength 13 of which 8 are in the buffer
    put32(shortKey, 0, 20);
    Bytes lengthPast = wepRecord(0x80000000, material(5));
    // The record is 17 bytes long, so a Length of 200 fails the first half of the bounds check.
    put32(lengthPast, 0, 200);
    struct Case {
        const char* what;
        NDIS_OID oid;
        Bytes record;
        NDIS_STATUS status;
    };
    // The size rows are one byte below each OID's minimum where the expected status is
    // INVALID_LENGTH for a short buffer. The KeyLength 16 and index 4 rows fit their buffers and
    // fail later, with FAILURE.
    const Case cases[] = {
        {"ADD_WEP 15 bytes", OID_802_11_ADD_WEP, Bytes(15, 0), NDIS_STATUS_INVALID_LENGTH},
        {"ADD_WEP key past the buffer", OID_802_11_ADD_WEP, shortKey, NDIS_STATUS_INVALID_LENGTH},
        {"ADD_WEP Length past the buffer", OID_802_11_ADD_WEP, lengthPast, NDIS_STATUS_INVALID_LENGTH},
        {"ADD_WEP KeyLength 16", OID_802_11_ADD_WEP, wepRecord(0x80000000, material(16)), NDIS_STATUS_FAILURE},
        {"ADD_WEP index 4", OID_802_11_ADD_WEP, wepRecord(0x80000004, material(5)), NDIS_STATUS_FAILURE},
        {"REMOVE_WEP 3 bytes", OID_802_11_REMOVE_WEP, Bytes(3, 0), NDIS_STATUS_INVALID_LENGTH},
        {"REMOVE_KEY 13 bytes", OID_802_11_REMOVE_KEY, Bytes(13, 0), NDIS_STATUS_INVALID_LENGTH},
        {"RELOAD_DEFAULTS 3 bytes", OID_802_11_RELOAD_DEFAULTS, Bytes(3, 0), NDIS_STATUS_INVALID_LENGTH},
        {"PRIVACY_FILTER 1 byte", OID_802_11_PRIVACY_FILTER, Bytes(1, 1), NDIS_STATUS_INVALID_LENGTH},
        {"PMKID 7 bytes", OID_802_11_PMKID, Bytes(7, 0), NDIS_STATUS_INVALID_LENGTH},
    };
    // A nonzero mode serves as a marker: a refused WEP set must not choose a new mode, and a
    // refused REMOVE_WEP must not turn encryption off.
    x->EncryptionMode = 3;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        device->clearTrace();
        EXPECT_EQ(set(c.oid, c.record).status, c.status);
        EXPECT_TRUE(keyWrites().empty());
        EXPECT_EQ(x->EncryptionMode, 3);
    }
}

TEST_F(KeyOids, KeyRemovalAndTheReloadOfDefaultKeys) {
    x->EncryptionStatus = 4;
    ASSERT_EQ(set(OID_802_11_ADD_KEY, keyRecord(0xC0000000, material(32))).status, NDIS_STATUS_SUCCESS);
    // The group key comes second because a pairwise write sets the mask to 0x0001 and would clear
    // bit 8.
    ASSERT_EQ(set(OID_802_11_ADD_KEY, keyRecord(0x00000001, material(32))).status, NDIS_STATUS_SUCCESS);
    ASSERT_EQ(reg(kKeyCacheValidLow), 0x101u);
    Bytes remove(14, 0);
    put32(remove, 0, 14);
    // A removal with the transmit bit is refused, and the valid bits below must be unchanged.
    put32(remove, 4, 0x80000000);
    EXPECT_EQ(set(OID_802_11_REMOVE_KEY, remove).status, NDIS_STATUS_INVALID_DATA);
    EXPECT_EQ(reg(kKeyCacheValidLow), 0x101u);
    // Each removal clears its own bit only: 0x101 to 0x100 here, then to 0 for the group key.
    put32(remove, 4, 0x40000000);  // pairwise: valid bit 0
    EXPECT_EQ(set(OID_802_11_REMOVE_KEY, remove).status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(reg(kKeyCacheValidLow), 0x100u);
    put32(remove, 4, 0x00000001);  // group: valid bit 8
    EXPECT_EQ(set(OID_802_11_REMOVE_KEY, remove).status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(reg(kKeyCacheValidLow), 0u);

    // Reload with WEP in force: the four default keys become 32 zero bytes
    // (cipher 6, all eight words).
    ASSERT_EQ(set(OID_802_11_ADD_WEP, wepRecord(0x80000001, material(29))).status, NDIS_STATUS_SUCCESS);
    // Status 0 is WEP, one of the two conditions under which value 0 zeroes the default keys.
    x->EncryptionStatus = 0;
    EXPECT_EQ(set(OID_802_11_RELOAD_DEFAULTS, Le32(0)).status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(words(65, 1)[0], 6u);
    // Four keys of eight words each, from word 386 to 417, so the 29-byte key at index 1 must be
    // gone completely.
    EXPECT_EQ(words(386, 32), std::vector<ULONG>(32, 0));
    // Certification refuses a 4-byte reload of value 1.
    x->WHQLOn = 1;
    EXPECT_EQ(set(OID_802_11_RELOAD_DEFAULTS, Le32(1)).status, NDIS_STATUS_INVALID_DATA);

    // REMOVE_WEP of the transmit key turns encryption off; another index not.
    x->EncryptionMode = 3;
    // Index 2 is made the transmit key so that removing 1 has no effect and removing 2 sets the
    // mode to 0.
    x->DefaultKeyIndex = 2;
    EXPECT_EQ(set(OID_802_11_REMOVE_WEP, Le32(1)).status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(x->EncryptionMode, 3);
    EXPECT_EQ(set(OID_802_11_REMOVE_WEP, Le32(2)).status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(x->EncryptionMode, 0);
    // Queries of the set-only WEP OIDs answer nothing.
    for (NDIS_OID oid : {OID_802_11_ADD_WEP, OID_802_11_REMOVE_WEP, OID_802_11_RELOAD_DEFAULTS}) {
        auto q = query(oid, 8);
        EXPECT_EQ(q.status, NDIS_STATUS_SUCCESS) << std::hex << oid;
        EXPECT_EQ(q.bytesDone, 0u);
    }
}

TEST_F(KeyOids, TheMirrorOfAddKeyReachesTheKeyBody) {
    x->EncryptionStatus = 4;
    // The same record as in the pairwise TKIP test; bytes done, the open port and the cipher word
    // show that the mirror gives the same result.
    auto r = set(OID_VX_802_11_ADD_KEY, keyRecord(0xC0000000, material(32)));
    EXPECT_EQ(r.status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(r.bytesDone, 64u);
    EXPECT_EQ(x->PortOpen, 1);
    EXPECT_EQ(words(60, 1)[0], 2u);
}

TEST_F(KeyOids, AKeyWriteWaitsForTheKeyCacheLock) {
    // The test holds the lock itself and then issues the request without waiting for it. No key
    // register may be written and no completion may appear until the lock is released.
    Hw_LockKeyCache(x);
    host.request(*binding, vx::ndis::RequestKind::Set, OID_802_11_ADD_WEP, wepRecord(0x80000000, material(5)));
    clock.sleepFor(200 * vx::kNanosPerMilli);
    EXPECT_TRUE(keyWrites().empty());
    EXPECT_TRUE(binding->requests().empty());
    Hw_UnlockKeyCache(x);
    // Polls once a millisecond for up to a second, so a request that stays blocked fails the next
    // check instead of hanging the test.
    for (int i = 0; i < 1000 && binding->requests().empty(); ++i) clock.sleepFor(vx::kNanosPerMilli);
    ASSERT_EQ(binding->requests().size(), 1u);
    EXPECT_EQ(binding->requests()[0].status, NDIS_STATUS_SUCCESS);
    EXPECT_FALSE(keyWrites().empty());
}

Bytes pmkidEntry(std::uint8_t bssidLast, std::uint8_t fill) {
    // An entry is a 6-byte BSSID followed by a 16-byte PMKID, here filled with one value so that
    // an update can be recognised.
    Bytes e(22, fill);
    const UCHAR bssid[6] = {0x02, 0, 0, 0, 0x11, bssidLast};
    std::memcpy(e.data(), bssid, 6);
    return e;
}

TEST_F(KeyOids, PmkidSetMergesIntoTheCacheAndTheQueryAnswersIt) {
    // Empty cache: Length 10, count 0, 10 bytes written.
    auto empty = query(OID_802_11_PMKID, 362);
    ASSERT_EQ(empty.status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(empty.bytesDone, 10u);
    EXPECT_EQ(ReadLe32(empty.buffer, 0), 10u);
    EXPECT_EQ(ReadLe32(empty.buffer, 4), 0u);
    // The query needs room for a full cache even when it is empty: 10 + 16 * 22 = 362 bytes, so
    // 361 are refused.
    auto tooShort = query(OID_802_11_PMKID, 361);
    EXPECT_EQ(tooShort.status, NDIS_STATUS_BUFFER_TOO_SHORT);
    EXPECT_EQ(tooShort.bytesNeeded, 362u);
    EXPECT_EQ(tooShort.bytesDone, 0u);

    // 15 entries, then 3: one present (updated), one appended, one dropped.
    auto record = [](const std::vector<Bytes>& entries, std::uint32_t count) {
        Bytes b(8, 0);
        put32(b, 4, count);
        for (const Bytes& e : entries) b.insert(b.end(), e.begin(), e.end());
        put32(b, 0, static_cast<std::uint32_t>(b.size()));
        return b;
    };
    std::vector<Bytes> fifteen;
    for (std::uint8_t i = 0; i < 15; ++i) fifteen.push_back(pmkidEntry(i, 0xA0));
    ASSERT_EQ(set(OID_802_11_PMKID, record(fifteen, 15)).status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(x->PmkidCount, 15u);
    // Entry 4 is replaced in its slot, entry 20 takes the sixteenth and last slot, and entry 21
    // finds the cache full.
    ASSERT_EQ(set(OID_802_11_PMKID, record({pmkidEntry(4, 0xB4), pmkidEntry(20, 0xB5), pmkidEntry(21, 0xB6)}, 3)).status,
              NDIS_STATUS_SUCCESS);
    EXPECT_EQ(x->PmkidCount, 16u);

    auto full = query(OID_802_11_PMKID, 400);
    ASSERT_EQ(full.status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(full.bytesDone, 362u);
    EXPECT_EQ(ReadLe32(full.buffer, 0), 362u);
    EXPECT_EQ(ReadLe32(full.buffer, 4), 16u);
    const Bytes updated = pmkidEntry(4, 0xB4), appended = pmkidEntry(20, 0xB5);
    // Slot 4 starts at 8 + 22 * 4 = 96 and slot 15 at 8 + 22 * 15 = 338, so the update kept its
    // place and the new entry went to the end.
    EXPECT_TRUE(std::equal(updated.begin(), updated.end(), full.buffer.begin() + 8 + 22 * 4));
    EXPECT_TRUE(std::equal(appended.begin(), appended.end(), full.buffer.begin() + 8 + 22 * 15));

    // A count larger than the buffer holds: only the entries inside it.
    x->PmkidCount = 0;
    // The count says 5, but the buffer holds two whole entries and 10 bytes of a third. Two are
    // stored and 8 + 44 = 52 bytes are reported as consumed.
    Bytes partial = record({pmkidEntry(30, 1), pmkidEntry(31, 2)}, 5);
    partial.resize(partial.size() + 10, 0xEE);  // part of a third entry
    auto r = set(OID_VX_802_11_PMKID, partial);  // the mirror
    EXPECT_EQ(r.status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(x->PmkidCount, 2u);
    EXPECT_EQ(r.bytesDone, 8u + 44u);
}

TEST_F(KeyOids, CapabilityAndPrivacyFilterAnswers) {
    auto cap = query(OID_802_11_CAPABILITY, 104);
    ASSERT_EQ(cap.status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(cap.bytesDone, 104u);
    // The last header word is the number of pairs, which gives the answer its size: 16 + 11 * 8 =
    // 104 bytes.
    const std::uint32_t header[] = {104, 2, 3, 11};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(ReadLe32(cap.buffer, 4 * i), header[i]);
    const std::uint32_t pairs[11][2] = {{0, 1}, {0, 0}, {1, 0}, {3, 4}, {3, 6}, {4, 4},
                                        {4, 6}, {6, 4}, {6, 6}, {7, 4}, {7, 6}};
    for (int i = 0; i < 11; ++i) {
        EXPECT_EQ(ReadLe32(cap.buffer, 16 + 8 * i), pairs[i][0]) << i;
        EXPECT_EQ(ReadLe32(cap.buffer, 20 + 8 * i), pairs[i][1]) << i;
    }
    auto shortCap = query(OID_802_11_CAPABILITY, 103);
    EXPECT_EQ(shortCap.status, NDIS_STATUS_BUFFER_TOO_SHORT);
    EXPECT_EQ(shortCap.bytesNeeded, 104u);
    // The capability can only be queried, so a set is refused.
    EXPECT_EQ(set(OID_802_11_CAPABILITY, Le32(0)).status, NDIS_STATUS_NOT_ACCEPTED);

    // The upper half of the value is set on purpose: the stored filter and the answer to the query
    // are both 1.
    EXPECT_EQ(set(OID_802_11_PRIVACY_FILTER, Le32(0x00010001)).status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(x->PrivacyFilter, 1);
    auto pf = query(OID_802_11_PRIVACY_FILTER, 4);
    EXPECT_EQ(pf.status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(ReadLe32(pf.buffer, 0), 1u);
}

}  // namespace
