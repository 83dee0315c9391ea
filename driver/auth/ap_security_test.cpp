// The access point's security set-up (the configuration it derives from the
// access point's settings, its refusals), the key table and key-cache
// mirror, the staging of keys for the hardware with many stations at once,
// TKIP countermeasures on the clock, and the per-station port gate.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "driver/ap/ap_test_support.h"
#include "driver/auth/ap_security.h"
#include "driver/auth/auth_status.h"
#include "driver/auth/dot1x_context.h"
#include "driver/auth/wlan_cipher.h"
#include "driver/auth/wlan_key.h"
#include "driver/crypto/oracle_test_support.h"
#include "driver/mac/key_cache.h"
#include "driver/mac/key_cache_test_support.h"
#include "driver/mac/mac_mode_registers.h"
#include "driver/mac/mgmt_requests.h"

namespace {

using namespace ap_test;

// The tests set the adapter's fields with Configure, call the security functions directly and look
// for the outcome in three places: the authenticator context, the adapter's staging fields and the
// words of the key cache. The housekeeping thread is parked, so a staged key moves on when a test
// calls Ap_ServeKeyInstall itself.
class ApSecurity : public ApRig {
protected:
    Dot1xContext& ctx() { return Auth_Globals().Context; }
    // Writes the adapter's fields and nothing more; the authenticator follows when a test calls
    // Ap_SetupAuthenticator. The passphrase field is cleared first, so a short one is not followed
    // by the rest of a longer one.
    void Configure(UCHAR authMode, UCHAR status, const std::string& passphrase) {
        a()->AuthMode = authMode;
        a()->EncryptionStatus = status;
        std::memset(a()->ApPassphrase, 0, sizeof a()->ApPassphrase);
        std::memcpy(a()->ApPassphrase, passphrase.data(), passphrase.size() < 64 ? passphrase.size() : 64);
        a()->ApPassphraseLength = static_cast<ULONG>(passphrase.size());
    }
    // Stations joined as to an open network, then the network becomes WPA2.
    void JoinOpen(unsigned count) {
        // Numbers start at 1, matching StationMac(n) in the tests. Join sends no security element,
        // so it has to come before Configure turns WPA on.
        for (unsigned i = 1; i <= count; ++i) Join(StationMac(i));
    }
    std::vector<ULONG> words(ULONG first, ULONG count) { return keytest::readKeyCacheWords(a(), first, count); }
    // Key bytes of a pairwise key-cache entry, and its peer address.
    vx::crypto_test::Bytes entryKey(ULONG index, ULONG bytes) {
        // Each entry has 8 words starting at word 66, so entry 2 begins at word 82. Bytes are
        // packed lowest first: key byte 5 is bits 8 to 15 of the entry's second word.
        const std::vector<ULONG> w = words(66 + 8 * index, 8);
        vx::crypto_test::Bytes out;
        for (ULONG i = 0; i < bytes; ++i) out.push_back(static_cast<UCHAR>(w[i / 4] >> (8 * (i % 4))));
        return out;
    }
    // Four entries share a group of six words, one word per address octet and one byte of it per
    // entry. Octet 2 of entry 5 is in word 8, bits 8 to 15.
    Mac entryPeer(ULONG index) {
        Mac m{};
        for (ULONG k = 0; k < 6; ++k) m[k] = static_cast<UCHAR>(words(6 * (index / 4) + k, 1)[0] >> (8 * (index % 4)));
        return m;
    }
    // Runs before ApRig's destructor releases the thread, which therefore does not find access
    // point mode still set.
    void TearDown() override { a()->OperatingMode = kModeInfrastructure; }
};

TEST_F(ApSecurity, SetUpDerivesTheConfigurationOrRefusesTheKey) {
    // Has letters in both cases, so both letter ranges of hexNibble are used.
    const std::string hexKey = "000102030405060708090a0b0c0d0e0f101112131415161718191A1B1C1D1E1F";
    // The inputs authMode and status use the adapter's numbering, the expected type and cipher the
    // authenticator's: 4 and 4 turn into 5 and 5, while 7 and 6 turn into 7 and 3. The last row
    // gives its length of 9 explicitly, because the zero would otherwise end the string.
    struct Row {
        const char* what;
        UCHAR authMode, status;
        std::string passphrase;
        int result;
        ULONG type, cipher;
        UCHAR wpa, wpa2;
    } rows[] = {
        {"WPA2 with AES, 8 characters", 7, 6, "12345678", kAuthSuccess, 7, 3, 0, 1},
        {"WPA with TKIP, 63 characters", 4, 4, std::string(63, 'x'), kAuthSuccess, 5, 5, 1, 0},
        {"64 hexadecimal digits", 7, 6, hexKey, kAuthSuccess, 7, 3, 0, 1},
        {"7 characters", 7, 6, "1234567", kAuthInvalidParameter, 0, 0, 0, 0},
        {"64 characters with a bad digit", 7, 6, hexKey.substr(0, 63) + "g", kAuthInvalidParameter, 0, 0, 0, 0},
        {"a zero inside the length", 7, 6, std::string("abc\0defgh", 9), kAuthInvalidParameter, 0, 0, 0, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        // Returns to the default configuration, so a refused row is compared with that and not
        // with what an accepted row left.
        Ap_ResetSecurityState(a());
        const WlanConfig before = ctx().Config;
        Configure(r.authMode, r.status, r.passphrase);
        ASSERT_EQ(Ap_SetupAuthenticator(a()), r.result);
        const WlanConfig& c = ctx().Config;
        if (r.result != kAuthSuccess) {
            // Compares the whole structure: a refusal must come before the first setting is
            // written.
            EXPECT_EQ(std::memcmp(&before, &c, sizeof c), 0);
            continue;
        }
        EXPECT_EQ(c.AuthType, r.type);
        EXPECT_EQ(c.Cipher, r.cipher);
        EXPECT_EQ(c.Privacy, 1);
        EXPECT_EQ(c.KeyManagement, 1u);
        // No built-in WEP key is configured.
        for (const WlanConfigKey& k : c.Keys) EXPECT_EQ(k.Length, 0);
        vx::crypto_test::Bytes psk;
        // The expected key comes from another implementation: the digits decoded directly, or
        // OpenSSL's PBKDF2 with 4096 rounds and the rig's SSID "lab" as salt.
        if (r.passphrase.size() == 64)
            psk = vx::crypto_test::fromHex(r.passphrase);
        else
            psk = vx::crypto_test::osslPbkdf2Sha1(r.passphrase, vx::crypto_test::fromText("lab"), 4096, 32);
        EXPECT_EQ(vx::crypto_test::toHex(c.PreSharedKey, 32), vx::crypto_test::toHex(psk));
        // 32 bytes are set as the key, so the upper half of the field stays zero.
        EXPECT_EQ(vx::crypto_test::toHex(c.PreSharedKey + 32, 32), std::string(64, '0'));
        EXPECT_EQ(ctx().Security.WpaEnabled, r.wpa);
        EXPECT_EQ(ctx().Security.Wpa2Enabled, r.wpa2);
        EXPECT_EQ(ctx().Security.Privacy, 1);
        EXPECT_EQ(ctx().Security.DefaultGroupKeyIndex, 1u);
        // The group key of index 1 sits in key-table slot 1 and cache slot 1.
        EXPECT_EQ(ctx().KeyTable.nentries, 65);
        EXPECT_EQ(ctx().KeyTable.CacheKeys[1], &ctx().KeyTable.Entries[1]);
        EXPECT_EQ(ctx().KeyTable.CacheStations[1], ctx().OwnEntry);
        EXPECT_EQ(ctx().KeyTable.Entries[1].KeyBits, r.cipher == 3 ? 128 : 256);
        // wlanSecurityInit enters the key as WEP, so this type shows that wlanKeyInstall has
        // replaced it.
        EXPECT_EQ(ctx().KeyTable.Entries[1].CipherType, r.cipher == 3 ? kKeyCipherTypeCcmp : kKeyCipherTypeTkip);
        // Ap_StageKeyInstall sets these two fields for a group key, so they show that the first
        // group key got as far as staging.
        EXPECT_EQ(a()->DefaultKeyIndex, 1);
        EXPECT_EQ(a()->KeyType, r.cipher == 3 ? kKeyCipherCcmp : kKeyCipherTkip);
    }
}

TEST_F(ApSecurity, TheAuthenticatorTakesTheAddressOfTheStart) {
    // From start-up on, the own entry is the access point's and ready to send.
    EXPECT_EQ(std::memcmp(ctx().OwnEntry->Mac, a()->PermanentAddress, 6), 0);
    EXPECT_EQ(ctx().OwnEntry->EntryType, 1u);
    EXPECT_NE(ctx().OwnEntry->StationFlags & kSibStationReady, 0);
    const UCHAR address[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
    // Changed before the set-up, which copies PermanentAddress into the Bss record and the own
    // entry.
    std::memcpy(a()->PermanentAddress, address, 6);
    Configure(7, 6, "12345678");
    ASSERT_EQ(Ap_SetupAuthenticator(a()), kAuthSuccess);
    EXPECT_EQ(std::memcmp(ctx().Bss->Address, address, 6), 0);
    EXPECT_EQ(std::memcmp(ctx().OwnEntry->Mac, address, 6), 0);
}

TEST_F(ApSecurity, StagedKeysOfThirtyOneStationsAllReachTheKeyCache) {
    // Joined while the network is still open, because a WPA network would refuse stations that
    // send no element.
    JoinOpen(kApStationCount);
    Configure(7, 6, "12345678");
    a()->OperatingMode = kModeSoftAp;
    UCHAR group[16];
    for (int i = 0; i < 16; ++i) group[i] = static_cast<UCHAR>(0xA0 + i);
    // Every station finishes its handshake in the same pass: 31 pairwise
    // keys and a group key are staged before the housekeeping thread runs.
    std::vector<vx::crypto_test::Bytes> keys;
    Locked([&](KIRQL*) {
        for (unsigned n = 1; n <= kApStationCount; ++n) {
            vx::crypto_test::Bytes k(16);
            // Neighbouring stations' keys start 7 apart, so a key written to the wrong entry shows
            // up. The highest byte is 31 * 7 + 15 = 232, which still fits.
            for (int i = 0; i < 16; ++i) k[i] = static_cast<UCHAR>(n * 7 + i);
            keys.push_back(k);
            const Mac mac = StationMac(n);
            // KeyIndex is 3 + n on purpose: a pairwise key must land in the entry of the station's
            // Aid. k goes out of scope after each turn, so the request's key has to be copied
            // while staging.
            ApKeyRequest r{k.data(), 16, static_cast<UCHAR>(3 + n), kApKeyInstall | kApKeyPairwise, 0, {}, mac.data()};
            EXPECT_EQ(Ap_StageKeyInstall(a(), &r), 1);
        }
        // The 32nd key. The first one took the slot and 30 pairwise keys wait in the queue, so
        // this one needs a 31st place there.
        ApKeyRequest g{group, 16, 1, kApKeyInstall | kApKeyGroup, 0, {}, nullptr};
        EXPECT_EQ(Ap_StageKeyInstall(a(), &g), 1);
    });
    EXPECT_TRUE(Ap_KeyInstallPending(a()));
    // The housekeeping thread's tick (it stands still in this rig).
    Ap_ServeKeyInstall(a());
    // One call has to empty both slot and queue, as nothing else writes keys in this rig.
    EXPECT_FALSE(Ap_KeyInstallPending(a()));
    for (unsigned n = 1; n <= kApStationCount; ++n) {
        const ApStation* s = Find(StationMac(n));
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->PairwiseKeySet, 1);
        EXPECT_EQ(vx::crypto_test::toHex(entryKey(s->Aid, 16)), vx::crypto_test::toHex(keys[n - 1])) << n;
        EXPECT_EQ(entryPeer(s->Aid), StationMac(n)) << n;
        // Cipher codes take 4 bits per entry from word 60 on: entry 9 is in word 61, bits 4 to 7.
        // The shift binds tighter than the mask.
        EXPECT_EQ(words(60 + s->Aid / 8, 1)[0] >> (4 * (s->Aid % 8)) & 0xF, kKeyCipherCcmp) << n;
    }
    // The group key is entry 0 with the broadcast address.
    EXPECT_EQ(vx::crypto_test::toHex(entryKey(0, 16)), vx::crypto_test::toHex(group, 16));
    EXPECT_EQ(entryPeer(0), (Mac{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
}

TEST_F(ApSecurity, StagingRulesByKind) {
    JoinOpen(1);
    const Mac known = StationMac(1), unknown = StationMac(9);
    UCHAR key[32] = {};
    for (int i = 0; i < 32; ++i) key[i] = static_cast<UCHAR>(i);
    // result and staged are separate because 1 means handled, not stored: a zero length and a
    // missing install flag both return 1 and leave the slot empty.
    struct Row {
        const char* what;
        UCHAR length;
        USHORT flags;
        const UCHAR* address;
        int result;
        bool staged;
    } rows[] = {
        {"pairwise for a station not in the list", 16, kApKeyInstall | kApKeyPairwise, unknown.data(), 0, false},
        {"pairwise of 13 bytes", 13, kApKeyInstall | kApKeyPairwise, known.data(), 0, false},
        {"pairwise of 0 bytes", 0, kApKeyInstall | kApKeyPairwise, known.data(), 1, false},
        {"no install flag", 16, kApKeyPairwise, known.data(), 1, false},
        {"group WEP-40", 5, kApKeyInstall | kApKeyGroup, nullptr, 1, true},
        {"pairwise TKIP", 32, kApKeyInstall | kApKeyPairwise, known.data(), 1, true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        a()->OperatingMode = kModeInfrastructure;  // the housekeeping thread leaves the slot alone
        // Frees the slot between rows. Otherwise the TKIP key of the last row would queue behind
        // the WEP-40 key, and the checks after the loop would see the wrong cipher.
        Hw_ClearKeyCache(a(), 1);
        ApKeyRequest q{key, r.length, 1, r.flags, 0, {}, r.address};
        Locked([&](KIRQL*) { EXPECT_EQ(Ap_StageKeyInstall(a(), &q), r.result); });
        EXPECT_EQ(a()->ApKeyInstallState == 1, r.staged);
    }
    // What the last row, the pairwise TKIP key, left in the slot.
    EXPECT_EQ(a()->ApStagedCipher, kKeyCipherTkip);
    EXPECT_EQ(a()->ApStagedKeyIndex, Find(known)->Aid);
    Hw_ClearKeyCache(a(), 1);
}

TEST_F(ApSecurity, KeyTableSlotsAndEviction) {
    Dot1xContext& c = ctx();
    // Entries 0 to 3 are fixed and 4 to 64 dynamic, which is why the first free dynamic entry is
    // number 4.
    ASSERT_EQ(wlanKeyTableInit(&c, 4, 61), kAuthSuccess);
    const UCHAR key[32] = {1};
    // Dynamic entries are taken from the first free one on; 61 of them.
    EXPECT_EQ(wlanKeySet(&c, kKeySlotFirstFreeDynamic, 0, 128, key), &c.KeyTable.Entries[4]);
    EXPECT_EQ(wlanKeySet(&c, kKeySlotFirstFreeDynamic, 0, 128, key), &c.KeyTable.Entries[5]);
    // With the two above this takes all 61 dynamic entries, so the next request finds none.
    for (int i = 0; i < 59; ++i) ASSERT_NE(wlanKeySet(&c, kKeySlotFirstFreeDynamic, 0, 128, key), nullptr);
    EXPECT_EQ(wlanKeySet(&c, kKeySlotFirstFreeDynamic, 0, 128, key), nullptr);
    // A key of 0 bits is refused even for a fixed slot.
    EXPECT_EQ(wlanKeySet(&c, 2, 0, 0, key), nullptr);

    // TKIP takes a slot below 32 and its three companions.
    std::vector<sibEntry> stations(130);
    // LastActivity rises with the index, which makes stations[0] the least recently active.
    for (std::size_t i = 0; i < stations.size(); ++i) {
        stations[i].KeyCacheSlot = kKeySlotNone;
        stations[i].LastActivity = static_cast<ULONG>(1000 + i);
        stations[i].StationFlags = kSibStationAssociated;
    }
    UCHAR flag = 0;
    // The first cache slot after the four fixed ones. The companions lie 32, 64 and 96 further on,
    // at 36, 68 and 100.
    EXPECT_EQ(wlanKeyCacheSlotAlloc(&c, kKeySlotNone, &stations[0], kKeyCipherTypeTkip, &flag), 4);
    for (int k : {36, 68, 100}) EXPECT_EQ(c.KeyTable.CacheStations[k], &stations[0]) << k;
    EXPECT_EQ(wlanKeyCacheSlotAlloc(&c, kKeySlotNone, &stations[1], kKeyCipherTypeTkip, &flag), 5);
    // Fill the rest with CCMP stations, then one more evicts the least
    // recently active; an idle (unassociated) station goes first.
    for (std::size_t i = 2; i < 2 + 116; ++i)
        ASSERT_NE(wlanKeyCacheSlotAlloc(&c, kKeySlotNone, &stations[i], kKeyCipherTypeCcmp, &flag), kKeySlotNone);
    // Slots 4 to 127 are 124 in number. Two TKIP stations hold four each, which leaves 116 for the
    // CCMP stations of the loop above.
    for (USHORT s = 4; s < 128; ++s) ASSERT_NE(c.KeyTable.CacheStations[s], nullptr) << s;
    // This is stations[0], with activity 1000 the lowest of all. Its KeyCacheSlot is filled in by
    // hand so that the check below can see the eviction reset it.
    sibEntry* oldest = c.KeyTable.CacheStations[4];
    oldest->KeyCacheSlot = 4;
    // The newcomer gets the victim's slot 4. As a CCMP station it needs no companions, so 36, 68
    // and 100 come free.
    EXPECT_EQ(wlanKeyCacheSlotAlloc(&c, kKeySlotNone, &stations[125], kKeyCipherTypeCcmp, &flag), 4);
    EXPECT_EQ(oldest->KeyCacheSlot, kKeySlotNone);
    EXPECT_EQ(c.KeyTable.CacheStations[36], nullptr);  // the victim's companions are free
    // Three more stations fill those three slots, so the next request has to evict again.
    for (std::size_t i = 127; i < 130; ++i)
        ASSERT_NE(wlanKeyCacheSlotAlloc(&c, kKeySlotNone, &stations[i], kKeyCipherTypeCcmp, &flag), kKeySlotNone);
    // Given the latest activity of all but no association, this station shows that being idle
    // outweighs age when a victim is chosen.
    sibEntry* idle = c.KeyTable.CacheStations[70];
    idle->StationFlags = 0;
    idle->LastActivity = 999999;
    idle->KeyCacheSlot = 70;
    EXPECT_EQ(wlanKeyCacheSlotAlloc(&c, kKeySlotNone, &stations[126], kKeyCipherTypeCcmp, &flag), 70);
    wlanKeyTableFree(&c);
}

TEST_F(ApSecurity, InstallAndContexts) {
    Dot1xContext& c = ctx();
    ASSERT_EQ(wlanKeyTableInit(&c, 4, 61), kAuthSuccess);
    a()->OperatingMode = kModeInfrastructure;
    Hw_ClearKeyCache(a(), 1);
    // A free entry installs nothing.
    EXPECT_EQ(wlanKeyInstall(&c, c.OwnEntry, 2, 2, 0x04AC0F00), kAuthFailure);
    // A refused install must not have staged a key either.
    EXPECT_EQ(a()->ApKeyInstallState, 0);
    UCHAR key[32];
    // The bytes all differ, so the Michael key at offset 16, starting with 0x50, cannot be
    // mistaken for the start of the key.
    for (int i = 0; i < 32; ++i) key[i] = static_cast<UCHAR>(0x40 + i);
    KeyEntry* e = wlanKeySet(&c, 1, 0, 128, key);
    ASSERT_NE(e, nullptr);
    // The suite is a selector read as a little-endian word: 0x04AC0F00 is the bytes 00 0F AC 04,
    // CCMP in an RSN element.
    EXPECT_EQ(wlanKeyInstall(&c, c.OwnEntry, 1, 1, 0x04AC0F00), kAuthSuccess);
    EXPECT_EQ(e->CipherType, kKeyCipherTypeCcmp);
    ASSERT_NE(e->CipherContext, nullptr);
    // The CCMP context is the AES-128 schedule (its first round key is the
    // key itself) followed by the key.
    EXPECT_EQ(std::memcmp(e->CipherContext, key, 16), 0);
    // AES-128 has 11 round keys of 16 bytes, so the schedule ends at byte 176.
    EXPECT_EQ(std::memcmp(e->CipherContext + 176, key, 16), 0);
    const UCHAR* context = e->CipherContext;
    EXPECT_EQ(wlanKeyInstall(&c, c.OwnEntry, 1, 1, 4), kAuthSuccess);  // a bare type; the context is reused
    EXPECT_EQ(e->CipherContext, context);
    EXPECT_EQ(a()->ApKeyInstallState, 1);
    // The same entry as TKIP: a context of the other size, the Michael keys.
    Hw_ClearKeyCache(a(), 1);
    // 256 bits, because a TKIP key brings its two Michael keys along.
    e = wlanKeySet(&c, 1, 0, 256, key);
    // In memory order 00 50 F2 02, the TKIP suite of a WPA element.
    EXPECT_EQ(wlanKeyInstall(&c, c.OwnEntry, 1, 1, 0x02F25000), kAuthSuccess);
    EXPECT_EQ(e->ContextBytes, kTkipContextBytes);
    EXPECT_EQ(std::memcmp(e->MichaelTx, key + 16, 8), 0);
    EXPECT_EQ(e->MichaelRx[0], 0);  // a group entry has no receive key
    Hw_ClearKeyCache(a(), 1);
    wlanKeyTableFree(&c);  // the sanitizer sees no context left behind
}

TEST_F(ApSecurity, CountermeasuresOnTheClock) {
    // TKIP is chosen because countermeasures do not hold off associations on an AES network.
    Configure(4, 4, "12345678");
    ASSERT_EQ(Ap_SetupAuthenticator(a()), kAuthSuccess);
    // The two gaps lie on either side of the 60 s window: 59999 ms still makes a pair, 60000 ms no
    // longer does.
    struct Row {
        ULONG gapMs;
        int second;  // the second report's result
    } rows[] = {{59999, 1}, {60000, 0}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.gapMs);
        // Forgets the failures of the previous row, which could otherwise pair with this row's
        // first report.
        wlanSecurityInit(&ctx());
        a()->MgmtRequestFlags = 0;
        // A single failure is just recorded; the result 0 says that countermeasures did not start.
        EXPECT_EQ(tkipCountermeasures(&ctx(), nullptr, nullptr, kMicFailureKeyMessage), 0);
        // Moves the rig's clock, so the test does not wait in real time.
        rig.clock.sleepFor(static_cast<vx::Nanos>(r.gapMs) * vx::kNanosPerMilli);
        EXPECT_EQ(tkipCountermeasures(&ctx(), nullptr, nullptr, kMicFailureKeyMessage), r.second);
        EXPECT_EQ((a()->MgmtRequestFlags & RQ_AP_DEAUTH_ALL) != 0, r.second == 1);
        EXPECT_EQ(tkipCountermeasuresBlocking(&ctx()) != 0, r.second == 1);
        if (r.second) {
            // Reason code 14 of IEEE 802.11 is a message integrity check failure.
            EXPECT_EQ(a()->Ap.RequestReason, 14);
            // A third report starts a new pair.
            EXPECT_EQ(tkipCountermeasures(&ctx(), nullptr, nullptr, kMicFailureKeyMessage), 0);
            // New TKIP associations wait 60 s.
            rig.clock.sleepFor(59998 * vx::kNanosPerMilli);
            // 59998 ms after the second report associations are still held off; 2 ms more complete
            // the 60 s.
            EXPECT_TRUE(tkipCountermeasuresBlocking(&ctx()));
            rig.clock.sleepFor(2 * vx::kNanosPerMilli);
            EXPECT_FALSE(tkipCountermeasuresBlocking(&ctx()));
        }
    }
    // The access point's own Michael failures count as well.
    wlanSecurityInit(&ctx());
    a()->MgmtRequestFlags = 0;
    // The two failures come from different stations and still form a pair: they are counted for
    // the whole network, not per station.
    Ap_NoteMichaelFailure(a(), StationMac(1).data());
    Ap_NoteMichaelFailure(a(), StationMac(2).data());
    EXPECT_NE(a()->MgmtRequestFlags & RQ_AP_DEAUTH_ALL, 0u);
    // Takes the request back, so it is not left pending when the rig shuts down.
    Mgt_ClearNotification(a(), RQ_AP_DEAUTH_ALL);
}

TEST_F(ApSecurity, PortGate) {
    JoinOpen(1);
    const Mac s = StationMac(1), stranger = StationMac(5);
    // Goes through Locked and so takes AdapterLock; it must not be used inside another Locked
    // body.
    auto admit = [&](const Mac& m, bool prot, USHORT type) {
        BOOLEAN r = FALSE;
        Locked([&](KIRQL*) { r = Ap_AdmitStationFrame(a(), m.data(), prot ? TRUE : FALSE, type); });
        return r != 0;
    };
    // An open network lets everything through.
    EXPECT_TRUE(admit(s, false, 0x0800));
    // No Ap_SetupAuthenticator is needed, because the gate reads just AuthMode, EncryptionStatus
    // and the station record.
    Configure(7, 6, "12345678");
    // 0x888E is EAPOL and passes with or without a key. 0x0800 is IPv4 and needs both a key and
    // protection, so one of its four cases is admitted.
    struct Row {
        bool keyed, prot;
        USHORT type;
        bool admitted;
    } rows[] = {
        {false, false, 0x888E, true},  {false, false, 0x0800, false}, {false, true, 0x0800, false},
        {true, true, 0x0800, true},    {true, false, 0x0800, false},  {true, false, 0x888E, true},
    };
    for (const Row& r : rows) {
        // Set directly, so the gate is tested apart from key staging.
        Find(s)->PairwiseKeySet = r.keyed ? 1 : 0;
        EXPECT_EQ(admit(s, r.prot, r.type), r.admitted) << r.keyed << r.prot << std::hex << r.type;
    }
    // A protected frame does not help a sender that has no station record.
    EXPECT_FALSE(admit(stranger, true, 0x0800));
    // A freed station's port closes.
    ApStation* record = Find(s);
    Locked([&](KIRQL* irql) { Ap_FreeStation(a(), record, irql); });
    EXPECT_FALSE(admit(s, true, 0x0800));
}

TEST_F(ApSecurity, AWpaAccessPointAdmitsOnlyAStationWithAnAcceptedElement) {
    Configure(7, 6, "12345678");
    ASSERT_EQ(Ap_SetupAuthenticator(a()), kAuthSuccess);
    // Advertises privacy, matching the 0x0031 the stations send below, which is the usual 0x0021
    // plus the privacy bit.
    a()->CapabilityInfo |= 0x0010;
    auto rsn = [](UCHAR akm) {
        // Version 1, CCMP as group suite, one pairwise suite, CCMP, one key management suite and
        // zero capabilities. The last suite type is the parameter: 2 is PSK, 1 is 802.1X.
        return Element(48, {1, 0, 0x00, 0x0F, 0xAC, 4, 1, 0, 0x00, 0x0F, 0xAC, 4, 1, 0, 0x00, 0x0F, 0xAC, akm, 0, 0});
    };
    struct Row {
        const char* what;
        Bytes security;
        bool admitted;
    } rows[] = {
        {"no element", {}, false},
        {"RSN with CCMP and PSK", rsn(2), true},
        {"RSN with 802.1X", rsn(1), false},
        {"WPA element to a WPA2 network", Element(221, {0x00, 0x50, 0xF2, 1, 1, 0, 0x00, 0x50, 0xF2, 2, 1, 0, 0x00, 0x50,
                                                        0xF2, 2, 1, 0, 0x00, 0x50, 0xF2, 2}),
         false},
    };
    unsigned n = 0;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        // A new address per row, so no row finds a record an earlier one left.
        const Mac m = StationMac(++n);
        Auth(m, 0, 1);
        // Authentication alone already creates the record. That a refused station is missing
        // further down therefore shows that the association removed it.
        ASSERT_NE(Find(m), nullptr);
        Assoc(m, Cat({SsidElement("lab"), GRates(), r.security}), 0x0031);
        EXPECT_EQ(Find(m) != nullptr, r.admitted);
        if (r.admitted) {
            EXPECT_EQ(Find(m)->AssocState, 1u);
        }
    }
}

}  // namespace
