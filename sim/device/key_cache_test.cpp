// The key cache: its register protocol as the host drives it through the
// command pipe, the choice of key for a frame, and the adapter encrypting
// what it sends and decrypting what it hears with those keys (checked by
// tshark on the capture).
#include "sim/device/key_cache.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "sim/air/air_test_support.h"
#include "sim/air/medium.h"
#include "sim/air/pcap_writer.h"
#include "sim/device/frame_check.h"
#include "sim/device/frame_cipher.h"
#include "sim/device/rx_frame_area.h"
#include "sim/device/sim_adapter_test_rig.h"

namespace vx::sim {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Mac = std::array<std::uint8_t, 6>;

// The first octet 0x02 marks these as locally administered unicast addresses; they differ in their
// last bytes, so an address match has to compare all six.
const Mac kOwn = {0x02, 0x00, 0x00, 0xAA, 0xBB, 0x01};
const Mac kBssid = {0x02, 0x00, 0x00, 0x00, 0x01, 0x01};
const Mac kStranger = {0x02, 0x00, 0x00, 0x00, 0x09, 0x09};
const Mac kBroadcast = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

// Writes the cache the way both host writers do: one key word through the
// data register and a commit of its address.
struct CacheWriter {
    // A reference, so entry() below sees the words as the earlier commits left them.
    KeyCache& cache;
    void reg(std::uint16_t r, std::uint32_t v) { cache.commit(r, v); }
    // The data register must be written first: the address write with bit 31 set copies whatever
    // it holds at that moment.
    void word(std::uint32_t address, std::uint32_t v) {
        reg(kKeyDataRegister, v);
        reg(kKeyAddressRegister, 0x80000000u | address);
    }
    // Packs bytes little-endian, the order keyBytes() unpacks. A 13-byte key gives four words, the
    // last with one key byte and three zeros; words of the slot beyond the key are not touched.
    void key(std::uint32_t base, const Bytes& key) {
        for (std::size_t w = 0; w * 4 < key.size(); ++w) {
            std::uint32_t v = 0;
            for (std::size_t b = 0; b < 4 && 4 * w + b < key.size(); ++b)
                v |= static_cast<std::uint32_t>(key[4 * w + b]) << (8 * b);
            word(base + static_cast<std::uint32_t>(w), v);
        }
    }
    // A pairwise entry, whole words as the station's key OIDs write them
    // (other lanes and nibbles keep what the words held).
    void entry(std::size_t i, std::uint8_t cipher, const Mac& peer, const Bytes& k) {
        // Entry 8 lands in lane 0 of words 12 to 17, entry 33 in lane 1 (bits 8 to 15) of words 48
        // to 53.
        const std::uint32_t lane = 8 * static_cast<std::uint32_t>(i % 4);
        for (std::size_t b = 0; b < 6; ++b) {
            const std::uint32_t a = static_cast<std::uint32_t>(6 * (i / 4) + b);
            // cache.word() reads the memory directly, so no select is left pending between the two
            // register writes.
            word(a, (cache.word(a) & ~(0xFFu << lane)) | (static_cast<std::uint32_t>(peer[b]) << lane));
        }
        const std::uint32_t cw = kKeyCipherWord + static_cast<std::uint32_t>(i / 8);
        const std::uint32_t shift = 4 * static_cast<std::uint32_t>(i % 8);
        // Eight entries share a cipher word. Clearing just the one nibble keeps the others:
        // entries 0 and 3 both live in word 60, at shifts 0 and 12.
        word(cw, (cache.word(cw) & ~(0xFu << shift)) | (static_cast<std::uint32_t>(cipher) << shift));
        key(kKeyPairwiseBase + 8 * static_cast<std::uint32_t>(i), k);
    }
};

// pattern(16, 0x10) is 0x10 to 0x1F. Different first values keep the keys of one test apart, so
// comparing key bytes shows which slot was read.
Bytes pattern(std::size_t n, std::uint8_t first) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(first + i);
    return b;
}

// ---- key choice ---------------------------------------------------------

TEST(KeyCacheChoice, GroupUnicastDefaultFallbackAndNone) {
    DeviceTrace trace(nullptr);
    KeyCache cache(trace);
    CacheWriter w{cache};
    const Bytes pairwise = pattern(16, 0x10), group = pattern(16, 0x40), wep1 = pattern(13, 0x70);
    // Mode 2 together with bit 8, so the commits that follow raise no violation.
    w.reg(kKeyControlRegister, 0x102);
    // Station: pairwise CCMP entry 0 for the BSSID, group TKIP entry 8,
    // WEP-104 default key 1; entry 33 (valid bit 1 of 0x708) for a
    // stranger, whose valid bit is set later.
    w.entry(0, kCipherCcmp, kBssid, pairwise);
    // Entry 8 is tied to group frames by its address alone; nothing in choose() gives the number 8
    // a meaning.
    w.entry(8, kCipherTkip, kBroadcast, group);
    w.entry(33, kCipherCcmp, kStranger, pattern(16, 0x90));
    w.word(kKeyDefaultCipherWord, kCipherWep104);
    // Default key 1 starts at word 386 + 8 = 394.
    w.key(kKeyDefaultBase + 8, wep1);
    // 0x101 sets bits 0 and 8. Entry 33 is complete in memory but stays unusable without its own
    // bit.
    w.reg(kKeyValidLowRegister, 0x101);
    w.reg(kKeyControlRegister, 2);

    // entry, defaultKey and cipher are compared when the status is Found; for the other rows they
    // are placeholders.
    struct Case {
        const char* name;
        bool group;
        Mac peer;
        std::uint8_t keyId;
        KeyFamily family;
        KeyLookupStatus status;
        int entry;
        int defaultKey;
        std::uint8_t cipher;
    };
    // Two rows show where the search stops. The TKIP frame matches entry 0 by address, fails on
    // its CCMP cipher and ends as Mismatch without a look at word 65. The WEP frame meets the same
    // entry, leaves the loop and takes the default key of its key id.
    const Case cases[] = {
        {"unicast CCMP to the BSSID: pairwise entry", false, kBssid, 0, KeyFamily::Ccmp, KeyLookupStatus::Found, 0, -1,
         kCipherCcmp},
        {"received Ext IV from the BSSID", false, kBssid, 0, KeyFamily::ExtIv, KeyLookupStatus::Found, 0, -1,
         kCipherCcmp},
        {"TKIP frame to a CCMP entry", false, kBssid, 0, KeyFamily::Tkip, KeyLookupStatus::Mismatch, -1, -1, 0},
        {"group receiver: the FF:FF:FF:FF:FF:FF entry", true, kBssid, 1, KeyFamily::ExtIv, KeyLookupStatus::Found, 8,
         -1, kCipherTkip},
        {"WEP frame: default key of its key id", false, kBssid, 1, KeyFamily::Wep, KeyLookupStatus::Found, -1, 1,
         kCipherWep104},
        {"WEP key id 3: word 65 set, zero key words", false, kBssid, 3, KeyFamily::Wep, KeyLookupStatus::Found, -1, 3,
         kCipherWep104},
        {"entry 33 not valid: default key is WEP, not usable for Ext IV", false, kStranger, 0, KeyFamily::ExtIv,
         KeyLookupStatus::Mismatch, -1, -1, 0},
    };
    for (const Case& c : cases) {
        const KeyLookup k = cache.choose(c.group, c.peer, c.keyId, c.family);
        EXPECT_EQ(k.status, c.status) << c.name;
        if (k.status != KeyLookupStatus::Found) continue;
        EXPECT_EQ(k.choice.entry, c.entry) << c.name;
        EXPECT_EQ(k.choice.defaultKey, c.defaultKey) << c.name;
        EXPECT_EQ(k.choice.cipher, c.cipher) << c.name;
    }
    EXPECT_EQ(cache.choose(false, kBssid, 0, KeyFamily::Ccmp).choice.key, pairwise);
    // The key id is 0 here and 1 in the table, with the same entry as the result: an entry is
    // matched by address, and the key id matters just for default keys.
    EXPECT_EQ(cache.choose(true, kBssid, 0, KeyFamily::Tkip).choice.key, group);
    EXPECT_EQ(cache.choose(false, kBssid, 1, KeyFamily::Wep).choice.key, wep1);
    // Default key 3 (words 410 to 417) was never written. The memory starts as zeros and word 65
    // still says WEP-104, so the lookup succeeds with 13 zero bytes.
    EXPECT_EQ(cache.choose(false, kBssid, 3, KeyFamily::Wep).choice.key, Bytes(13, 0));

    // Entry 33's valid bit is bit 1 of 0x708.
    w.reg(kKeyValidHighRegister, 0x2);
    // The lookup that ended as Mismatch in the table now stops at entry 33, before it reaches the
    // WEP default key.
    const KeyLookup high = cache.choose(false, kStranger, 0, KeyFamily::ExtIv);
    ASSERT_EQ(high.status, KeyLookupStatus::Found);
    EXPECT_EQ(high.choice.entry, 33);
    EXPECT_EQ(high.choice.key, pattern(16, 0x90));

    // With no default keys, an unmatched unicast Ext IV frame has no key;
    // with the cache off, nothing has.
    w.word(kKeyDefaultCipherWord, 0);
    // Code 0 in word 65 makes this NoKey. With the WEP-104 code still there, the same CCMP frame
    // would have been a Mismatch.
    EXPECT_EQ(cache.choose(false, Mac{0x02, 0, 0, 0, 0, 0x77}, 0, KeyFamily::Ccmp).status, KeyLookupStatus::NoKey);
    // Entry 0 matches the address but holds CCMP, so the search goes on to the default keys and
    // finds none.
    EXPECT_EQ(cache.choose(false, kBssid, 0, KeyFamily::Wep).status, KeyLookupStatus::NoKey);
    w.reg(kKeyControlRegister, 0);
    // Entry 0 is still valid and would fit; the mode is tested before any entry is looked at.
    EXPECT_EQ(cache.choose(false, kBssid, 0, KeyFamily::Ccmp).status, KeyLookupStatus::NoKey);
}

// Both WEP keys have the same cipher, so the entry number and the key bytes are what tell the
// broadcast entry from the default key.
TEST(KeyCacheChoice, AGroupWepKeyInTheBroadcastEntryServesGroupWepFrames) {
    DeviceTrace trace(nullptr);
    KeyCache cache(trace);
    CacheWriter w{cache};
    const Bytes groupWep = pattern(5, 0x20), defaultWep = pattern(5, 0x60);
    w.reg(kKeyControlRegister, 0x102);
    w.entry(0, kCipherCcmp, kBssid, pattern(16, 0x10));
    w.entry(8, kCipherWep40, kBroadcast, groupWep);
    w.word(kKeyDefaultCipherWord, kCipherWep40);
    w.key(kKeyDefaultBase, defaultWep);
    w.reg(kKeyValidLowRegister, 0x101);
    w.reg(kKeyControlRegister, 2);
    // Group WEP frame: the broadcast entry; unicast WEP frame from the BSSID,
    // whose entry holds CCMP: the default key of the key id.
    const KeyLookup group = cache.choose(true, kBssid, 0, KeyFamily::Wep);
    ASSERT_EQ(group.status, KeyLookupStatus::Found);
    // The peer passed in is the BSSID, which entry 0 matches. Getting 8 shows that the group flag
    // replaces the peer with the broadcast address.
    EXPECT_EQ(group.choice.entry, 8);
    EXPECT_EQ(group.choice.key, groupWep);
    const KeyLookup unicast = cache.choose(false, kBssid, 0, KeyFamily::Wep);
    ASSERT_EQ(unicast.status, KeyLookupStatus::Found);
    // Entry 0 is the lowest match but holds no WEP key, so the loop is left rather than ended with
    // Mismatch.
    EXPECT_EQ(unicast.choice.defaultKey, 0);
    EXPECT_EQ(unicast.choice.key, defaultWep);
}

// Uses mode 1, where the other choice tests use mode 2; choose() treats all modes but 0 alike.
TEST(KeyCacheChoice, AccessPointGroupKeyIsEntryZeroAndDefaultKeysServeExtIvFrames) {
    DeviceTrace trace(nullptr);
    KeyCache cache(trace);
    CacheWriter w{cache};
    w.reg(kKeyControlRegister, 0x101);
    w.entry(0, kCipherCcmp, kBroadcast, pattern(16, 0x20));  // group key
    w.entry(3, kCipherCcmp, kStranger, pattern(16, 0x30));   // the station of AID 3
    // Bits 0 and 3. These two entries share address words 0 to 5, in lanes 0 and 3, so a careless
    // write of one would spoil the other's address.
    w.reg(kKeyValidLowRegister, 0x9);
    w.word(kKeyDefaultCipherWord, kCipherTkip);  // IBSS: the TKIP key as default key 2
    // Default key 2 starts at word 386 + 16 = 402.
    w.key(kKeyDefaultBase + 16, pattern(16, 0x50));
    w.reg(kKeyControlRegister, 1);
    EXPECT_EQ(cache.choose(true, kOwn, 1, KeyFamily::Ccmp).choice.entry, 0);
    EXPECT_EQ(cache.choose(false, kStranger, 0, KeyFamily::Ccmp).choice.entry, 3);
    // No entry holds the BSSID here, so the loop runs out and key id 2 picks the default key.
    const KeyLookup fallback = cache.choose(false, kBssid, 2, KeyFamily::Tkip);
    ASSERT_EQ(fallback.status, KeyLookupStatus::Found);
    EXPECT_EQ(fallback.choice.defaultKey, 2);
    EXPECT_EQ(fallback.choice.key, pattern(16, 0x50));
}

// ---- the register protocol through the command pipe -----------------------

struct KeyRig : test::AdapterRig {
    // Booting here means a derived rig can already send commands from its own constructor.
    KeyRig() { bootFirmware(); }
    // A 32-bit register write as the host makes it: high half first.
    void write32(std::uint16_t reg, std::uint32_t v) {
        // The low-half write is what commits all 32 bits. In the other order the commit would take
        // the high half left by an earlier write.
        EXPECT_EQ(command(test::writeCommand({{static_cast<std::uint16_t>(macWord(reg) + 2),
                                               static_cast<std::uint16_t>(v >> 16)},
                                              {macWord(reg), static_cast<std::uint16_t>(v)}})),
                  STATUS_SUCCESS);
    }
    std::uint32_t read32(std::uint16_t reg) {
        // The low half comes first, because for the data register that read latches the high half
        // which the second word returns.
        const std::vector<std::uint16_t> v = read({macWord(reg), static_cast<std::uint16_t>(macWord(reg) + 2)});
        EXPECT_EQ(v.size(), 2u);
        // A short reply fails the expectation above and yields 0, so v is not indexed past its
        // end.
        return v.size() == 2 ? v[0] | (static_cast<std::uint32_t>(v[1]) << 16) : 0;
    }
    void commitWord(std::uint32_t address, std::uint32_t v) {
        write32(kKeyDataRegister, v);
        write32(kKeyAddressRegister, 0x80000000u | address);
    }
    // Select, then read twice and use the second value.
    std::uint32_t readWord(std::uint32_t address) {
        write32(kKeyAddressRegister, address);
        // The value is dropped on purpose: this read is answered from the old register and
        // triggers the load that the next one needs.
        read32(kKeyDataRegister);
        return read32(kKeyDataRegister);
    }
};

TEST(KeyCacheRegisters, TheHostWritesEntryFiveAndReadsBackWithTheSecondRead) {
    KeyRig rig;
    // Bit 8 stays set for the reads as well as the writes, since a select with it clear is also
    // recorded as a violation.
    rig.write32(kKeyControlRegister, 0x101);
    // Entry 1's address in lane 1 first, so the lane writes of entry 5
    // must keep it.
    for (std::uint32_t k = 0; k < 6; ++k) rig.commitWord(k, 0x0000A100u + (k << 8));
    // Entry 5 uses lane 1 of words 6 to 11 (5 div 4 = 1, 5 mod 4 = 1), bits 20 to 23 of word 60,
    // and key words from 66 + 40 = 106.
    const Mac peer = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
    // Entry 5 as the key-entry routine writes it: read-modify-write of the
    // cipher nibble and the address lanes, then the key words.
    std::uint32_t cipherWord = rig.readWord(60);
    // TKIP is code 2, so the nibble becomes 2 << 20 = 0x00200000, the value word 60 must read back
    // as below.
    rig.commitWord(60, (cipherWord & ~0x00F00000u) | (kCipherTkip << 20));
    for (std::uint32_t k = 0; k < 6; ++k) {
        const std::uint32_t w = rig.readWord(6 + k);
        rig.commitWord(6 + k, (w & ~0xFF00u) | (static_cast<std::uint32_t>(peer[k]) << 8));
    }
    // Key bytes are little-endian in a word: 0xC3B2A190 stands for 90 A1 B2 C3.
    const std::uint32_t keyWords[4] = {0xC3B2A190, 0xC7B6A594, 0xCBBAA998, 0xCFBEAD9C};
    for (std::uint32_t w = 0; w < 4; ++w) rig.commitWord(66 + 8 * 5 + w, keyWords[w]);
    // Written after the address, cipher and key, so the entry does not become usable half filled.
    // The OR keeps the valid bits of other entries.
    rig.write32(kKeyValidLowRegister, rig.read32(kKeyValidLowRegister) | (1u << 5));

    EXPECT_EQ(rig.readWord(60), 0x00200000u);
    for (std::uint32_t k = 0; k < 6; ++k) EXPECT_EQ(rig.readWord(6 + k), (std::uint32_t{peer[k]} << 8)) << k;
    for (std::uint32_t k = 0; k < 6; ++k) EXPECT_EQ(rig.readWord(k), 0x0000A100u + (k << 8)) << k;
    EXPECT_EQ(rig.read32(kKeyValidLowRegister), 1u << 5);
    for (std::uint32_t w = 0; w < 4; ++w) EXPECT_EQ(rig.readWord(106 + w), keyWords[w]);

    // One read after a select sees the data register as it was.
    rig.write32(kKeyAddressRegister, 60);
    // The last readWord() above loaded word 109, so the stale value in the register is the fourth
    // key word.
    EXPECT_EQ(rig.read32(kKeyDataRegister), keyWords[3]);
    EXPECT_EQ(rig.read32(kKeyDataRegister), 0x00200000u);
    // Checked before the deliberate misuse below, so that the three violations counted later can
    // come from nowhere else.
    EXPECT_TRUE(rig.device->violations().empty());

    // Writing the cache while 0x700 bit 8 is clear is recorded (and done);
    // beyond the 424 words nothing is stored and 0 is read.
    rig.write32(kKeyControlRegister, 1);
    // Word 423 is the last one inside the memory and a spare, so the value disturbs no key or
    // address.
    rig.commitWord(423, 0x1234);
    rig.write32(kKeyControlRegister, 0x101);
    EXPECT_EQ(rig.readWord(423), 0x1234u);
    rig.commitWord(424, 0x5678);
    // The commit left 0x5678 in the data register, so reading 0 shows that the load really
    // replaced it.
    EXPECT_EQ(rig.readWord(424), 0u);
    rig.write32(kKeyControlRegister, 1);
    const std::vector<std::string> v = rig.device->violations();
    // readWord(424) adds one violation, not two: it selects once, and its two data reads check
    // nothing.
    ASSERT_EQ(v.size(), 3u);  // the commit without bit 8, then the commit and select of 424
    EXPECT_NE(v[0].find("bit 8"), std::string::npos) << v[0];
    EXPECT_NE(v[1].find("beyond"), std::string::npos) << v[1];
    EXPECT_NE(v[2].find("beyond"), std::string::npos) << v[2];

    // The key bytes appear nowhere in the trace.
    for (const TraceEntry& e : rig.device->trace()) {
        for (std::uint32_t kw : keyWords) {
            EXPECT_NE(e.value, kw) << e.text;
            EXPECT_NE(e.old, kw) << e.text;
            // The host moves registers as 16-bit halves, so half a key word in an entry would be a
            // leak as well.
            EXPECT_NE(e.value, kw & 0xFFFF) << static_cast<int>(e.kind) << " " << e.address;
            EXPECT_NE(e.value, kw >> 16) << static_cast<int>(e.kind) << " " << e.address;
        }
        // Written as at + 1 < size() because size() - 1 would wrap around for an entry without
        // data.
        for (std::size_t at = 0; at + 1 < e.data.size(); ++at)
            for (std::uint32_t kw : keyWords) {
                // Looks for adjacent little-endian byte pairs at any offset. For 0xC3B2A190 the
                // low pair is 90 A1 and the high pair B2 C3.
                const bool low = e.data[at] == static_cast<std::uint8_t>(kw) &&
                                 e.data[at + 1] == static_cast<std::uint8_t>(kw >> 8);
                const bool high = e.data[at] == static_cast<std::uint8_t>(kw >> 16) &&
                                  e.data[at + 1] == static_cast<std::uint8_t>(kw >> 24);
                EXPECT_FALSE(low || high) << "trace kind " << static_cast<int>(e.kind);
            }
    }
}

// ---- the adapter's ciphers on the air ---------------------------------------

std::vector<std::uint8_t> serialCommand(std::uint32_t value) {
    std::vector<std::uint8_t> c;
    test::put16(c, kCmdRfSerial);
    test::put16(c, kRfSerialMode);
    // The count must agree with the loop below, which sends one word for each of bits 23 to 0;
    // higher bits of value are not sent.
    test::put16(c, 24);
    // Most significant bit first: a 1 becomes 0x18 and a 0 becomes 0x10.
    for (int i = 23; i >= 0; --i) test::put16(c, static_cast<std::uint16_t>(0x10 | (((value >> i) & 1) << 3)));
    return c;
}

// Gives the 24-byte 802.11 data header: frame control, zero duration, three addresses and zero
// sequence control. Flags 0x41 mean ToDS and Protected, 0x42 FromDS and Protected.
Bytes dataHeader(const Mac& a1, const Mac& a2, const Mac& a3, std::uint8_t flags) {
    Bytes h = {0x08, flags, 0, 0};
    h.insert(h.end(), a1.begin(), a1.end());
    h.insert(h.end(), a2.begin(), a2.end());
    h.insert(h.end(), a3.begin(), a3.end());
    h.push_back(0);
    h.push_back(0);
    return h;
}

// LLC/SNAP, IPv4, UDP 12345 -> 12345 carrying "test".
const Bytes kMsdu = {0xAA, 0xAA, 0x03, 0x00, 0x00, 0x00, 0x08, 0x00, 0x45, 0x00, 0x00, 0x20, 0x00, 0x01,
                     0x00, 0x00, 0x40, 0x11, 0x00, 0x00, 0xC6, 0x12, 0x00, 0x02, 0xC6, 0x12, 0x00, 0x01,
                     0x30, 0x39, 0x30, 0x39, 0x00, 0x0C, 0x00, 0x00, 0x74, 0x65, 0x73, 0x74};

Bytes transfer(const Bytes& mpdu, std::uint8_t flags, std::uint8_t queueClass) {
    TxTransferHeader h;
    h.rateCode = 3;
    h.flags = flags;
    h.queueClass = queueClass;
    // The length as it will be on the air: the MPDU, 4 bytes of FCS and the cipher trailer the
    // class adds. For the CCMP frame below that is 72 + 4 + 8 = 84, although 72 MPDU bytes are
    // handed over.
    h.mpduLength = static_cast<std::uint16_t>(mpdu.size() + 4 + txClassTrailerBytes(queueClass & 0x1F).value_or(0));
    return encodeTxTransfer(h, mpdu);
}

struct AirRig : KeyRig {
    AirRig() {
        // The station address, two bytes per word with the lower-numbered byte in the low half.
        // Within each register the high half goes first, as in write32().
        EXPECT_EQ(command(test::writeCommand({{0x9612, static_cast<std::uint16_t>(kOwn[2] | (kOwn[3] << 8))},
                                              {0x9610, static_cast<std::uint16_t>(kOwn[0] | (kOwn[1] << 8))},
                                              {0x9616, 0},
                                              {0x9614, static_cast<std::uint16_t>(kOwn[4] | (kOwn[5] << 8))},
                                              {0x9062, 0},
                                              {0x9060, 0x20}})),
                  STATUS_SUCCESS);
        device->attachMedium(medium, "sta");
        peer.medium = &medium;
        peer.id = medium.attach(peer, "peer");
        // The peer stands in for the access point, so data frames sent to the BSSID are
        // acknowledged.
        peer.ackAs = kBssid;
        // The same channel that the serial command below gives the device; otherwise the two would
        // not hear each other.
        medium.tune(peer.id, air::AirBand::Band24, 11);
        EXPECT_EQ(command(serialCommand(0x0199E0)), STATUS_SUCCESS);  // RF type 7, channel 11
        clock.sleepFor(kNanosPerMilli);
    }
    // Both radios must leave before the members go. peer is declared after medium and is destroyed
    // first, and the device belongs to a base class and outlives the medium, so neither side may
    // keep a link to the other.
    ~AirRig() {
        device->detachMedium();
        medium.detach(peer.id);
        medium.stop();
    }
    NTSTATUS bulkOut(const Bytes& bytes) {
        usb::test::Request r(bytes.size());
        std::copy(bytes.begin(), bytes.end(), r.buffer.begin());
        r.transfer(pipes[0].PipeHandle, false, bytes.size());
        // Submitting just queues the transfer; the final status comes from wait(). Success there
        // says the bytes were taken, not that a frame was sent.
        EXPECT_EQ(r.submit(), STATUS_PENDING);
        return r.wait();
    }
    // The peer sends `mpdu` (FCS added); the frame area the host reads.
    Bytes hear(Bytes mpdu) {
        // The read is queued before the peer transmits, so a buffer is waiting when the frame
        // arrives.
        usb::test::Request read(4096);
        read.transfer(pipes[1].PipeHandle, true, 4096);
        EXPECT_EQ(read.submit(), STATUS_PENDING);
        // The caller's copy stays without the FCS, because mpdu is taken by value.
        appendFrameCheck(mpdu);
        air::TxRequest r;
        r.bytes = std::move(mpdu);
        r.rate = 22;
        // The start time is set a millisecond ahead of the medium's clock.
        r.at = medium.clock().now() + kNanosPerMilli;
        EXPECT_TRUE(medium.transmit(peer.id, std::move(r)));
        EXPECT_EQ(read.wait(), STATUS_SUCCESS);
        // Cut to the bytes received, since the tests find the trailer by counting back from the
        // end.
        read.buffer.resize(read.transferred());
        return read.buffer;
    }
    // Station keys as the key OIDs install them: CCMP pairwise entry 0 for
    // the BSSID, TKIP group entry 8, and WEP-104 default key 1.
    void installKeys() {
        write32(kKeyControlRegister, 0x102);
        // Writes the bare byte, which fills lane 0 and clears the other three. That works here
        // because entries 0 and 8 both use lane 0 and no other entry is set; CacheWriter::entry()
        // merges instead.
        const auto lanes = [&](std::uint32_t base, const Mac& a) {
            for (std::uint32_t k = 0; k < 6; ++k) commitWord(base + k, a[k]);
        };
        lanes(0, kBssid);
        // Entry 8 begins at word 6 * (8 div 4) = 12.
        lanes(12, kBroadcast);
        commitWord(60, kCipherCcmp);
        // Entries 0 and 8 each sit in the lowest nibble of their cipher word, so the plain code
        // needs no shift.
        commitWord(61, kCipherTkip);
        keyWords(66, kPairwise);
        // Entry 8's key begins at 66 + 8 * 8 = 130.
        keyWords(130, kGroup);
        commitWord(65, kCipherWep104);
        keyWords(386 + 8, kWep);
        // The valid bits come last: lookups use the memory even while bit 8 is set, so setting
        // them earlier would expose unfinished entries.
        write32(kKeyValidLowRegister, 0x101);
        write32(kKeyControlRegister, 2);
    }
    // The same packing as CacheWriter::key(), but with the words going through the command pipe.
    void keyWords(std::uint32_t base, const Bytes& key) {
        for (std::size_t w = 0; 4 * w < key.size(); ++w) {
            std::uint32_t v = 0;
            for (std::size_t b = 0; b < 4 && 4 * w + b < key.size(); ++b)
                v |= static_cast<std::uint32_t>(key[4 * w + b]) << (8 * b);
            commitWord(base + static_cast<std::uint32_t>(w), v);
        }
    }

    const Bytes kPairwise = pattern(16, 0x10);
    const Bytes kGroup = pattern(16, 0x40);
    const Bytes kWep = pattern(13, 0x70);
    // Takes the clock inherited from the base rig, which is constructed before this member, so the
    // medium and the device share one time.
    air::Medium medium{clock, 5};
    air::testing::RecordingRadio peer;
};

std::string hexText(const Bytes& b) {
    std::string s;
    // Room for two digits and the terminating zero.
    char buf[4];
    for (std::uint8_t v : b) {
        std::snprintf(buf, sizeof buf, "%02x", v);
        s += buf;
    }
    return s;
}

TEST(KeyCacheOnTheAir, MarkedFramesAreEncryptedWithTheChosenKeyAndTsharkDecryptsThem) {
    const std::string path = ::testing::TempDir() + "key_cache_tx.pcap";
    // Shared with the medium but also held here, so the writer outlives the rig and can be flushed
    // after it.
    auto writer = std::make_shared<air::PcapWriter>(path);
    Bytes wepFrame, ccmpFrame;
    {
        // The rig lives in an inner scope. Its destructor stops the medium, so no more frames are
        // captured when the file is flushed and handed to tshark.
        AirRig rig;
        rig.medium.setCapture(writer, "peer");
        // Before any key: a frame marked for encryption is dropped, never
        // sent in the clear.
        Bytes ccmp = dataHeader(kBssid, kOwn, kBssid, 0x41);
        // A CCMP header with packet number 1: the first two bytes and the last four carry the
        // number, and 0x20 in the fourth is the Ext IV bit with key id 0.
        for (std::uint8_t b : {0x01, 0x00, 0x00, 0x20, 0x00, 0x00, 0x00, 0x00}) ccmp.push_back(b);
        ccmp.insert(ccmp.end(), kMsdu.begin(), kMsdu.end());
        // The transfer succeeds even though the frame is dropped, so the drop has to be looked for
        // in the trace further down.
        ASSERT_EQ(rig.bulkOut(transfer(ccmp, kTxFlagNewAccess | kTxFlagEncrypt, kTxClassCcmp)), STATUS_SUCCESS);
        rig.installKeys();
        ASSERT_EQ(rig.bulkOut(transfer(ccmp, kTxFlagNewAccess | kTxFlagEncrypt, kTxClassCcmp)), STATUS_SUCCESS);
        Bytes wep = dataHeader(kBssid, kOwn, kBssid, 0x41);
        // 0x40 >> 6 = 1 selects default key 1. The Ext IV bit 0x20 is clear, which is what makes
        // this WEP and not TKIP, as both use the same queue class.
        for (std::uint8_t b : {0x11, 0x22, 0x33, 0x40}) wep.push_back(b);  // key id 1
        wep.insert(wep.end(), kMsdu.begin(), kMsdu.end());
        ASSERT_EQ(rig.bulkOut(transfer(wep, kTxFlagNewAccess | kTxFlagEncrypt, kTxClassWepTkip)), STATUS_SUCCESS);
        // Counts by the first frame control byte, so frames of other types are left out.
        const auto dataFrames = [&] {
            std::size_t n = 0;
            for (const air::AirFrame& f : rig.peer.frames()) n += f.bytes[0] == 0x08;
            return n;
        };
        ASSERT_TRUE(usb::test::waitUntil([&] { return dataFrames() >= 2; }));
        // Leaves time for a retry, or for the frame that should have been dropped, to show up in
        // the count.
        rig.clock.sleepFor(10 * kNanosPerMilli);
        EXPECT_EQ(dataFrames(), 2u);  // acknowledged, not retried
        // The two are told apart by length. With the 40-byte MSDU the CCMP frame is 24 + 8 + 40 +
        // 8 + 4 = 84 bytes and the WEP frame 24 + 4 + 40 + 4 + 4 = 76.
        for (const air::AirFrame& f : rig.peer.frames()) {
            if (f.bytes[0] != 0x08) continue;
            (f.bytes.size() == ccmp.size() + 8 + 4 ? ccmpFrame : wepFrame) = f.bytes;
        }
        EXPECT_TRUE(rig.device->violations().empty());
        bool droppedFirst = false;
        for (const TraceEntry& e : rig.device->trace(TraceKind::TxFrame)) droppedFirst |= e.text == "dropped: no key";
        EXPECT_TRUE(droppedFirst);

        // Decrypted apart from the device's own code path: the plaintext
        // is back, and the body on the air is not the plaintext.
        ASSERT_EQ(ccmpFrame.size(), ccmp.size() + 8 + 4);
        ASSERT_EQ(wepFrame.size(), wep.size() + 4 + 4);
        // The body starts at 32, after the 24-byte header and the 8-byte CCMP header, both of
        // which stay readable on the air.
        EXPECT_FALSE(std::equal(kMsdu.begin(), kMsdu.end(), ccmpFrame.begin() + 32));
        // The FCS lies outside what CCMP protects, so it is cut off before decrypting.
        Bytes c(ccmpFrame.begin(), ccmpFrame.end() - 4);
        ASSERT_EQ(decryptMpdu(kCipherCcmp, rig.kPairwise, c), CipherResult::Ok);
        EXPECT_TRUE(std::equal(kMsdu.begin(), kMsdu.end(), c.begin() + 32));
        // The FCS must match the encrypted bytes, as a receiver checks it before it decrypts.
        EXPECT_TRUE(frameCheckGood(ccmpFrame));
    }
    writer->flush();
    // The skip comes this late so that the checks above have run on machines without tshark too.
    if (!air::testing::haveTshark()) GTEST_SKIP() << "tshark not installed";
    // The rig and its key members are gone by now, so the WEP-104 and pairwise keys are built
    // again from the same patterns. Changing them there means changing them here.
    const std::string keys = "-o wlan.enable_decryption:TRUE -o \"uat:80211_keys:\\\"wep\\\",\\\"" +
                             hexText(pattern(13, 0x70)) + "\\\"\" -o \"uat:80211_keys:\\\"tk\\\",\\\"" +
                             hexText(pattern(16, 0x10)) + "\\\"\"";
    // Type and subtype 0x20 is a plain data frame, which leaves acknowledgements out of the
    // output.
    const auto lines = air::testing::tshark(
        path, keys + " -o wlan.check_checksum:TRUE -Y \"wlan.fc.type_subtype == 0x20\" -T fields -e wlan.fcs.status "
                     "-e udp.srcport -e data.data");
    // One line per frame: FCS status 1 (good), the UDP source port, and 74657374, which is "test"
    // in hex. The port and payload are visible only if decryption worked.
    const std::vector<std::string> expected = {"1\t12345\t74657374", "1\t12345\t74657374"};
    EXPECT_EQ(lines, expected);
    // After a failure the capture is kept for inspection.
    if (!::testing::Test::HasFailure()) std::filesystem::remove(path);
}

TEST(KeyCacheOnTheAir, ProtectedFramesHeardAreDecryptedInPlaceOrMarked) {
    AirRig rig;
    rig.installKeys();
    const std::size_t hdr = 24;
    // Encrypts with the same cipher code the device uses, independently of its key cache, so the
    // rows can pair a key with a transmitter that has no entry.
    auto protectedFrame = [&](const Mac& a1, const Mac& a2, const Bytes& iv, std::uint8_t cipher, const Bytes& key) {
        Bytes m = dataHeader(a1, a2, kBssid, 0x42);  // FromDS, Protected
        m.insert(m.end(), iv.begin(), iv.end());
        m.insert(m.end(), kMsdu.begin(), kMsdu.end());
        // The eight bytes go in before encryption because TKIP encrypts the Michael MIC together
        // with the data. Zeros will do, as the frame is still expected with status 0.
        if (cipher == kCipherTkip)
            for (int k = 0; k < 8; ++k) m.push_back(0);  // Michael MIC: the host's to check
        EXPECT_EQ(encryptMpdu(cipher, key, m), CipherResult::Ok);
        return m;
    };
    struct Case {
        const char* name;
        Bytes mpdu;
        bool tamper;
        std::uint8_t cipher;  // in the trailer
        // 0 for a decrypted frame, 0x88 when the MIC or ICV fails, 0x90 when no key was found; in
        // the last case the cipher is 0 too.
        std::uint8_t status;
    };
    // Fourth IV byte: 0x20 is Ext IV with key id 0, 0x60 Ext IV with key id 1, 0x40 WEP with key
    // id 1. The TKIP row's key id plays no part, since the broadcast entry matches by address. In
    // the last row the pairwise key would decrypt the frame, but the stranger's address matches no
    // entry and word 65 holds a WEP code.
    const Case cases[] = {
        {"CCMP unicast from the BSSID: pairwise key",
         protectedFrame(kOwn, kBssid, {0x05, 0x00, 0x00, 0x20, 0, 0, 0, 0}, kCipherCcmp, rig.kPairwise), false,
         kCipherCcmp, 0},
        {"TKIP group frame: group entry",
         protectedFrame(kBroadcast, kBssid, {0x00, 0x20, 0x07, 0x60, 0x01, 0, 0, 0}, kCipherTkip, rig.kGroup), false,
         kCipherTkip, 0},
        {"WEP key id 1: default key",
         protectedFrame(kOwn, kBssid, {0x01, 0x02, 0x03, 0x40}, kCipherWep104, rig.kWep), false, kCipherWep104, 0},
        {"CCMP with a bad MIC",
         protectedFrame(kOwn, kBssid, {0x06, 0x00, 0x00, 0x20, 0, 0, 0, 0}, kCipherCcmp, rig.kPairwise), true,
         kCipherCcmp, 0x88},
        {"WEP with a bad ICV", protectedFrame(kOwn, kBssid, {0x01, 0x02, 0x04, 0x40}, kCipherWep104, rig.kWep), true,
         kCipherWep104, 0x88},
        {"CCMP from another transmitter: no key",
         protectedFrame(kOwn, kStranger, {0x07, 0x00, 0x00, 0x20, 0, 0, 0, 0}, kCipherCcmp, rig.kPairwise), false, 0,
         0x90},
    };
    for (const Case& c : cases) {
        Bytes sent = c.mpdu;
        // Offset 36 is inside the encrypted body for both ciphers, which starts at 32 for CCMP and
        // 28 for WEP. The header and IV stay intact, so the key is still found and just the
        // integrity check fails.
        if (c.tamper) sent[hdr + 12] ^= 0x01;
        const Bytes area = rig.hear(sent);
        // Asserted because the offsets below, from both ends, rely on this size.
        ASSERT_EQ(area.size(), sent.size() + kRxAreaOverhead) << c.name;
        const Bytes mpdu(area.begin() + kRxMpduOffset, area.begin() + static_cast<std::ptrdiff_t>(kRxMpduOffset + sent.size()));
        // The last two bytes of the area are the cipher and the status.
        EXPECT_EQ(area[area.size() - 2], c.cipher) << c.name;
        EXPECT_EQ(area[area.size() - 1], c.status) << c.name;
        // Without a key the trailer reports cipher 0, which says nothing about the layout, so the
        // lengths of the CCMP frame that was sent are used.
        const std::size_t iv = cipherIvBytes(c.cipher ? c.cipher : kCipherCcmp);
        // Header (Protected bit kept), IV header and ICV or MIC as heard.
        EXPECT_TRUE(std::equal(sent.begin(), sent.begin() + static_cast<std::ptrdiff_t>(hdr + iv), mpdu.begin()))
            << c.name;
        const std::size_t trailer = cipherTrailerBytes(c.cipher ? c.cipher : kCipherCcmp);
        EXPECT_TRUE(std::equal(sent.end() - static_cast<std::ptrdiff_t>(trailer), sent.end(),
                               mpdu.end() - static_cast<std::ptrdiff_t>(trailer)))
            << c.name;
        // Compares the 40 MSDU bytes, so for TKIP the Michael MIC behind them is not covered.
        const bool plain = std::equal(kMsdu.begin(), kMsdu.end(), mpdu.begin() + static_cast<std::ptrdiff_t>(hdr + iv));
        EXPECT_EQ(plain, c.status == 0) << c.name;
        if (c.status != 0) {
            // A failed check must not leave a half-decrypted body behind.
            EXPECT_EQ(mpdu, sent) << c.name;  // delivered as heard
        }
    }
    // The three failures count as undecryptable unicast frames.
    EXPECT_EQ(rig.read32(0x6AC), 3u);
}

}  // namespace
}  // namespace vx::sim
