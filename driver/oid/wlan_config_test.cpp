// The wireless configuration block through the NDIS host: blocks refused
// before anything changes, what an accepted block sets (transmit power
// codes, security modes, the WEP keys deciphered with Blowfish against
// OpenSSL, the ad-hoc channel), the pending requests it keeps, and the
// version query.
#include <gtest/gtest.h>

#include <cstring>

#include "driver/crypto/oracle_test_support.h"
#include "driver/mac/mgmt_requests.h"
#include "driver/oid/oid_test_support.h"
#include "driver/oid/oid_values.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using oidtest::ReadLe32;

// Builds configuration blocks byte by byte, sends them as set requests and compares the adapter's
// fields with expected values. A BlockSpec names what differs from an acceptable block; block()
// lays it out, and blobOf() enciphers the keys with OpenSSL, independently of the driver's own
// Blowfish. Refusals are checked by comparing snapshots of adapter fields. Within a test the
// adapter keeps its state from one set to the next.
void put32(Bytes& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Swaps the bytes of each 32-bit half: the driver's Blowfish reads each
// half little-endian, OpenSSL's big-endian.
Bytes swapHalves(Bytes b) {
    for (std::size_t i = 0; i + 4 <= b.size(); i += 4) {
        std::swap(b[i], b[i + 3]);
        std::swap(b[i + 1], b[i + 2]);
    }
    return b;
}

// The 16-byte blob of a WEP key enciphered under `text`, made with OpenSSL.
Bytes blobOf(const std::string& text, const Bytes& key) {
    if (text.empty()) return Bytes(16, 0);  // nothing to encipher with
    // Blowfish works on 8-byte blocks: a 5-byte key is zero-filled to one block and a 13-byte key
    // to two. The driver keeps just the key's own length of the deciphered bytes.
    Bytes plain(key.size() <= 8 ? 8 : 16, 0);
    std::copy(key.begin(), key.end(), plain.begin());
    Bytes blob = swapHalves(vx::crypto_test::osslCipher("BF-ECB", Bytes(text.begin(), text.end()), swapHalves(plain)));
    blob.resize(16, 0);
    return blob;
}

// The defaults make an acceptable block: version 6 needs 504 bytes, and the key text and SSID are
// within their limits. Designated initializers must name the fields in this order.
struct BlockSpec {
    std::uint32_t version = 6;
    std::size_t length = 504;
    std::string text = "config key";
    std::string ssid = "cafe";
    std::uint32_t network = 1;
    std::vector<Bytes> keys;  // keys 0.. in order
    std::uint32_t security = 1;
    std::uint32_t powerCode = 14;
    std::uint16_t adHocMhz = 0;
};

Bytes block(const BlockSpec& s) {
    // Built at no less than 504 bytes and cut at the end, so the writes at 444 and 496 stay inside
    // the vector even for a 440-byte block. The zero fill also ends the key text, which is copied
    // without a terminator.
    Bytes b(std::max<std::size_t>(s.length, 504), 0);
    put32(b, 0, s.version);
    std::memcpy(b.data() + 4, s.text.data(), s.text.size());
    std::memcpy(b.data() + 41, s.ssid.data(), std::min<std::size_t>(s.ssid.size(), 32));
    put32(b, 76, static_cast<std::uint32_t>(s.ssid.size()));
    put32(b, 80, s.network);
    b[88] = s.keys.empty() ? 0 : 1;
    for (std::size_t i = 0; i < s.keys.size(); ++i) {
        Bytes blob = blobOf(s.text, s.keys[i]);
        std::copy(blob.begin(), blob.end(), b.begin() + static_cast<std::ptrdiff_t>(96 + 16 * i));
        b[176 + 4 * i] = static_cast<std::uint8_t>(s.keys[i].size());
    }
    b[350] = static_cast<std::uint8_t>(s.adHocMhz);
    b[351] = static_cast<std::uint8_t>(s.adHocMhz >> 8);
    put32(b, 444, s.security);
    put32(b, 496, s.powerCode);
    b.resize(s.length);
    return b;
}

class WlanConfig : public ::testing::Test, public oidtest::OidRig {
protected:
    // Fields an accepted block always changes.
    struct Snapshot {
        UCHAR applied, autoSecurity, preamble;
        USHORT powerOffset, powerBackoff;
        ULONG security;
        UCHAR desiredSsid[35];
        // A key goes to its length times its index, so four 16-byte keys end at byte 64 and these
        // bytes cover each place a key can go.
        UCHAR wepKeys[64];
        bool operator==(const Snapshot& o) const { return std::memcmp(this, &o, sizeof *this) == 0; }
    };
    Snapshot snapshot() {
        Snapshot s{};
        AdapterContext* x = a();
        s.applied = x->WlanConfigApplied;
        s.autoSecurity = x->ProfileAutoSecurity;
        s.preamble = x->PreambleMode;
        s.powerOffset = x->TxPowerOffset;
        s.powerBackoff = x->TxPowerBackoff;
        s.security = x->SecurityMode;
        std::memcpy(s.desiredSsid, x->DesiredSsid, sizeof s.desiredSsid);
        std::memcpy(s.wepKeys, x->WepKeyTable, sizeof s.wepKeys);
        return s;
    }
};

TEST_F(WlanConfig, ShortAndMalformedBlocksChangeNothing) {
    ASSERT_EQ(init, NDIS_STATUS_SUCCESS);
    // Values an accepted block cannot leave behind: it makes the power offset a multiple of 8 and
    // the preamble mode 1 or 2. A block let through would therefore show in the snapshot.
    a()->TxPowerOffset = 77;
    a()->PreambleMode = 0;
    Bytes unterminated = block({});
    std::memset(unterminated.data() + 4, 'k', 37);  // no zero in [4, 41)
    Bytes longSsid = block({});
    put32(longSsid, 76, 33);
    Bytes hugeSsid = block({});
    // Added to the SSID offset 41 in 32 bits, this length wraps to 25 and would seem to fit the
    // block; the driver compares the length itself with the limit.
    put32(hugeSsid, 76, 0xFFFFFFF0);
    struct Case {
        const char* what;
        Bytes buffer;
    };
    // Each short length is one byte under its version's minimum: 440 for version 3, 500 for
    // version 5 and 504 for version 6.
    const Case cases[] = {
        {"empty", {}},
        {"three bytes", {6, 0, 0}},
        {"version 2", block({.version = 2, .length = 504})},
        {"version 3, 439 bytes", block({.version = 3, .length = 439})},
        {"version 5, 499 bytes", block({.version = 5, .length = 499})},
        {"version 6, 503 bytes", block({.version = 6, .length = 503})},
        {"SSID length 33", longSsid},
        {"SSID length near 2^32", hugeSsid},
        {"key text without its zero", unterminated},
        {"keys without a key text", block({.text = "", .keys = {Bytes(5, 1)}})},
    };
    const Snapshot before = snapshot();
    for (const Case& c : cases) {
        a()->MgmtRequestFlags = 0;
        auto r = set(OID_MRD_WLAN_CONFIG, c.buffer);
        EXPECT_EQ(r.status, NDIS_STATUS_NOT_ACCEPTED) << c.what;
        EXPECT_TRUE(snapshot() == before) << c.what;
        EXPECT_EQ(a()->MgmtRequestFlags & (RQ_CONNECT | RQ_DISCONNECT), 0u) << c.what;
    }
}

TEST_F(WlanConfig, KeysAreDecipheredAndTheSecurityModeApplied) {
    ASSERT_EQ(init, NDIS_STATUS_SUCCESS);
    const Bytes key5 = {0x0A, 0x1B, 0x2C, 0x3D, 0x4E};
    const Bytes key13 = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13};
    // Key 2 has a length the hardware does not take: skipped, nothing copied.
    Bytes b = block({.keys = {key5, key13}, .security = 2});
    b[184] = 200;
    ASSERT_EQ(set(OID_MRD_WLAN_CONFIG, b).status, NDIS_STATUS_SUCCESS);
    AdapterContext* x = a();
    EXPECT_EQ(Bytes(x->WepKeyTable, x->WepKeyTable + 5), key5);
    // Key 1 starts at 13 * 1, placed by its own length and not right after key 0's 5 bytes.
    EXPECT_EQ(Bytes(x->WepKeyTable + 13, x->WepKeyTable + 26), key13);
    EXPECT_EQ(x->WepCipher, 3);  // the last key's cipher
    EXPECT_EQ(x->WepKeysPresent, 1);
    EXPECT_EQ(x->AuthMode, 1u);   // shared key
    EXPECT_EQ(x->EncryptionStatus, 0);
    EXPECT_EQ(x->EncryptionMode, 3);
    EXPECT_EQ(x->WlanConfigApplied, 1);
    EXPECT_EQ(x->ProfileAutoSecurity, 1);
    EXPECT_EQ(std::memcmp(x->WlanConfigSsid, "cafe", 4), 0);
    // DesiredSsid is filled by the SSID set that ends the block's handling, so it shows that this
    // last step ran; byte 1 is the length and the text follows.
    EXPECT_EQ(x->DesiredSsid[1], 4);
    EXPECT_EQ(std::memcmp(x->DesiredSsid + 2, "cafe", 4), 0);

    struct Mode {
        std::uint32_t security;
        bool keys;
        ULONG auth;
        UCHAR status;
    };
    // The second case follows one with keys and still expects status 1: whether keys count is read
    // from each block's own byte 88, not from keys installed earlier.
    for (const Mode m : {Mode{1, true, 0, 0}, Mode{1, false, 0, 1}, Mode{3, true, 0, 0}, Mode{9, false, 4, 1}}) {
        BlockSpec s{.security = m.security};
        if (m.keys) s.keys = {key5};
        ASSERT_EQ(set(OID_MRD_WLAN_CONFIG, block(s)).status, NDIS_STATUS_SUCCESS);
        EXPECT_EQ(x->AuthMode, m.auth) << m.security;
        // Modes 3 and 9 do not write EncryptionStatus, so it still holds what an earlier block
        // set.
        if (m.security != 9 && m.security != 3) {
            EXPECT_EQ(x->EncryptionStatus, m.status) << m.security;
        }
        if (m.security == 3) {
            EXPECT_EQ(x->WepAuthAlternate, 1);
        }
    }
}

TEST_F(WlanConfig, TransmitPowerCodesAndTheVersionThreeDefaults) {
    ASSERT_EQ(init, NDIS_STATUS_SUCCESS);
    struct Case {
        std::uint32_t code;
        USHORT db;
    };
    // 16 is 13.66 dB used as 13; 24 (k = 5) and 2 (k wraps) take 14.25 as 14.
    for (const Case c : {Case{14, 14}, Case{16, 13}, Case{23, 12}, Case{24, 14}, Case{41, 0}, Case{2, 14}}) {
        // Half the code less 7 picks the dB value: 23 gives 11 - 7 = 4 and so 12 dB, stored as an
        // offset of 96 and a backoff of 48.
        ASSERT_EQ(set(OID_MRD_WLAN_CONFIG, block({.powerCode = c.code})).status, NDIS_STATUS_SUCCESS);
        EXPECT_EQ(a()->TxPowerOffset, c.db * 8) << c.code;
        EXPECT_EQ(a()->TxPowerBackoff, c.db * 4) << c.code;
    }
    // The same codes by the transmit power OID.
    ASSERT_EQ(set(0xFF00002F, oidtest::Le32(36)).status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(a()->TxPowerOffset, 3 * 8);
    // Version 3, 440 bytes: the security mode and the power code lie beyond
    // the block and count as 0.
    a()->SecurityMode = 9;
    // Code 40, if it were read, would give 20 - 7 = 13 and so 0 dB; the code of 0 used instead
    // wraps below 7 and takes the default of 14.
    ASSERT_EQ(set(OID_MRD_WLAN_CONFIG, block({.version = 3, .length = 440, .security = 1, .powerCode = 40})).status,
              NDIS_STATUS_SUCCESS);
    EXPECT_EQ(a()->SecurityMode, 0u);
    EXPECT_EQ(a()->TxPowerOffset, 14 * 8);
}

TEST_F(WlanConfig, PendingRequestsOfOtherThreadsStay) {
    ASSERT_EQ(init, NDIS_STATUS_SUCCESS);
    // The management thread waits while transfers are paused, so the word
    // is seen as the set left it.
    a()->TransferPause = 1;
    InterlockedOr(&a()->MgmtRequestFlags, RQ_RADAR_DETECTED | RQ_RESET_PIPE | RQ_ROAM);
    ASSERT_EQ(set(OID_MRD_WLAN_CONFIG, block({})).status, NDIS_STATUS_SUCCESS);
    // Copied while the pause still holds. The two planted requests are then withdrawn before it is
    // lifted, so the management thread does not act on them.
    const ULONG flags = a()->MgmtRequestFlags;
    Mgt_ClearNotification(a(), RQ_RADAR_DETECTED | RQ_RESET_PIPE);
    a()->TransferPause = 0;
    EXPECT_EQ(flags & (RQ_RADAR_DETECTED | RQ_RESET_PIPE), RQ_RADAR_DETECTED | RQ_RESET_PIPE);
    EXPECT_EQ(flags & RQ_ROAM, 0u);
    EXPECT_EQ(flags & (RQ_DISCONNECT | RQ_CONNECT), RQ_DISCONNECT | RQ_CONNECT);
}

TEST_F(WlanConfig, AdHocChannelFromItsFrequency) {
    ASSERT_EQ(init, NDIS_STATUS_SUCCESS);
    struct Case {
        std::uint16_t mhz;
        ULONG channel;
        ULONG type;
    };
    // 5 GHz: a position among the sub-bands the region allows (region 0
    // allows all four).
    a()->RegionCode = 0x00;
    // The 5-GHz entries count positions, (mhz - 5000) / 5: 5005 is the 1st channel, 5025 the 5th
    // and so 52, 5045 the 9th and so 100, 5115 the 23rd and so 161. 5180 gives position 36, past
    // the 24 channels, and falls back to channel 36.
    const Case cases[] = {{0, 11, 3},    {2412, 1, 3},   {2437, 6, 3},   {2484, 14, 3},  {5005, 36, 2},
                          {5025, 52, 2}, {5045, 100, 2}, {5115, 161, 2}, {5180, 36, 2}};
    for (const Case& c : cases) {
        ASSERT_EQ(set(OID_MRD_WLAN_CONFIG, block({.network = 0, .adHocMhz = c.mhz})).status, NDIS_STATUS_SUCCESS);
        EXPECT_EQ(a()->IBSSChannelNumber, c.channel) << c.mhz;
        EXPECT_EQ(a()->IBSSNetworkType, c.type) << c.mhz;
        EXPECT_EQ(a()->WlanConfigAdHoc, 1);
        EXPECT_EQ(a()->OperatingMode, 0);
    }
    // Region 0x48 lacks the 36-48 sub-band: it is neither counted nor skipped.
    a()->RegionCode = 0x48;
    ASSERT_EQ(set(OID_MRD_WLAN_CONFIG, block({.network = 2, .adHocMhz = 5005})).status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(a()->IBSSChannelNumber, 36u);
    ASSERT_EQ(set(OID_MRD_WLAN_CONFIG, block({.network = 1})).status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(a()->WlanConfigAdHoc, 0);
    EXPECT_EQ(a()->OperatingMode, 1);
}

TEST_F(WlanConfig, QueryAnswersTheVersionThatFits) {
    ASSERT_EQ(init, NDIS_STATUS_SUCCESS);
    struct Case {
        ULONG length;
        ULONG version;
        ULONG size;
    };
    // Each length gets the largest size that fits: 507 is one short of 508 and so answers version
    // 6 with 504 bytes.
    for (const Case c : {Case{600, 7, 508}, Case{507, 6, 504}, Case{500, 5, 500}, Case{499, 4, 452}, Case{440, 3, 440}}) {
        auto r = query(OID_MRD_WLAN_CONFIG, Bytes(c.length, 0xCC));
        EXPECT_EQ(r.status, NDIS_STATUS_SUCCESS);
        EXPECT_EQ(r.bytesDone, c.size) << c.length;
        EXPECT_EQ(ReadLe32(r.buffer), c.version) << c.length;
        // The buffer went in filled with 0xCC, so a 0 in the last byte shows that the answer was
        // cleared to its full size.
        EXPECT_EQ(r.buffer[c.size - 1], 0) << c.length;
    }
    auto shorter = query(OID_MRD_WLAN_CONFIG, 439);
    EXPECT_EQ(shorter.status, NDIS_STATUS_BUFFER_TOO_SHORT);
    // Below the smallest size, 440, the caller is told version 7's 508 bytes and not the 440 that
    // would just be accepted.
    EXPECT_EQ(shorter.bytesNeeded, 508u);
}

}  // namespace
