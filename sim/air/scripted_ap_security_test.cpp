// The scripted access point's security with static keys: the shared-key
// exchange (good key, wrong key, challenge element bounds, out of
// sequence), its encrypted frames decrypted by tshark with the same keys
// (unicast under key id 0, group frames under the group key id), and the
// receive checks (ICV/MIC, TKIP Michael, replay, clear frames, key id).
// The station's frames are built here with the adapter model's OpenSSL
// ciphers and this directory's Michael, which the IEEE vectors check.
#include "sim/air/scripted_ap.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>

#include "sim/air/air_test_support.h"
#include "sim/air/michael.h"
#include "sim/air/pcap_writer.h"
#include "sim/device/frame_cipher.h"

namespace vx::air {
namespace {

using testing::CountedThread;
using testing::RecordingRadio;

// The tshark filters and the expected lines below spell this address and the station's as text, so
// changing either here means changing those strings too.
const Mac kBssid{0x02, 0x00, 0x00, 0x00, 0x01, 0x01};
const Mac kStation{0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
const Mac kHost = IpHost::macBehind(kBssid);

// Counts up from `first`, one per byte, modulo 256: bytesFrom(0xA0, 13) is A0 to AC. Keys made
// this way are easy to recognise in a capture or a failure message.
std::vector<std::uint8_t> bytesFrom(std::uint8_t first, std::size_t n) {
    std::vector<std::uint8_t> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(first + i);
    return v;
}
const std::vector<std::uint8_t> kWep40 = {0x01, 0x02, 0x03, 0x04, 0x05};
const std::vector<std::uint8_t> kWep104 = bytesFrom(0xA0, 13);
// Bytes 0-15 are the temporal key and the rest are Michael keys. extIvProtect() encrypts with 10
// to 1F and computes the station's Michael over 28 to 2F. The pairwise and group keys below share
// no byte value, so a mix-up between them cannot decrypt by accident.
const std::vector<std::uint8_t> kTkipPairwise = bytesFrom(0x10, 32);
const std::vector<std::uint8_t> kTkipGroup = bytesFrom(0x40, 32);
const std::vector<std::uint8_t> kCcmpPairwise = bytesFrom(0x60, 16);
const std::vector<std::uint8_t> kCcmpGroup = bytesFrom(0x80, 16);

// Lower case and two digits per byte, because the result is compared as text with the fields
// tshark prints as well as passed to it as a key.
std::string hexOf(const std::vector<std::uint8_t>& b) {
    static const char* digits = "0123456789abcdef";
    std::string s;
    for (std::uint8_t x : b) {
        s += digits[x >> 4];
        s += digits[x & 15];
    }
    return s;
}

// There is no bounds check: the caller must know that `at + 1` lies inside the buffer. The shift
// binds tighter than the `|`, so the second byte is the high one.
std::uint16_t le16(std::span<const std::uint8_t> b, std::size_t at) {
    return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8);
}

std::vector<std::uint8_t> withFcs(std::vector<std::uint8_t> f) {
    appendFcs(f);
    return f;
}

// `seq` is the transaction number in the body, while `sequence` is the sequence number in the MAC
// header. The FCS is left off because a WEP-protected frame 3 still grows and changes before it is
// sent.
std::vector<std::uint8_t> authFrame(std::uint16_t algorithm, std::uint16_t seq, std::uint16_t sequence) {
    std::vector<std::uint8_t> f = managementHeader(kFcAuth, kBssid, kStation, kBssid, sequence);
    put16le(f, algorithm);
    put16le(f, seq);
    put16le(f, 0);
    return f;
}

std::vector<std::uint8_t> assocRequest(std::uint16_t sequence) {
    std::vector<std::uint8_t> f = managementHeader(kFcAssocRequest, kBssid, kStation, kBssid, sequence);
    put16le(f, 0x0031);  // ESS, privacy, short preamble
    put16le(f, 10);
    appendElement(f, kEidSsid, {'c', 'a', 'f', 'e'});
    // Rates count 500 kb/s units: 1, 2, 5.5 and 11 Mb/s, none marked basic.
    appendElement(f, kEidRates, {0x02, 0x04, 0x0B, 0x16});
    return f;
}

// WEP-protects a frame as a station does: IV, key id, RC4 and ICV.
std::vector<std::uint8_t> wepProtect(std::vector<std::uint8_t> f, const std::vector<std::uint8_t>& key, int keyId,
                                     std::uint32_t iv) {
    // Sets the Protected Frame bit of the second frame control byte, which tells the receiver that
    // an IV follows the MAC header.
    f[1] |= 0x40;
    // The IV goes low byte first and the key id sits in the top two bits of the fourth byte: IV 9
    // under key id 2 gives 09 00 00 80.
    const std::uint8_t header[4] = {static_cast<std::uint8_t>(iv), static_cast<std::uint8_t>(iv >> 8),
                                    static_cast<std::uint8_t>(iv >> 16), static_cast<std::uint8_t>(keyId << 6)};
    // Offset 24 is the end of a three-address header without QoS, the only kind built here, so the
    // same code serves authentication frames and data frames.
    f.insert(f.begin() + 24, std::begin(header), std::end(header));
    // The key length alone picks the cipher: 5 bytes is WEP-40 and anything else is taken as
    // WEP-104, so a 104-bit key must be passed with its 13 bytes.
    const std::uint8_t code = key.size() == 5 ? sim::kCipherWep40 : sim::kCipherWep104;
    // EXPECT, since gtest's ASSERT macros return without a value and cannot be used in a function
    // that returns one. After a failure the frame is still handed back, and the test goes on with
    // it.
    EXPECT_EQ(sim::encryptMpdu(code, key, f), sim::CipherResult::Ok);
    return f;
}

// A station's To-DS data frame (LLC/SNAP) to `da` through the access point.
std::vector<std::uint8_t> clearData(const Mac& da, std::uint16_t etherType, const std::vector<std::uint8_t>& payload,
                                    std::uint16_t sequence) {
    // The management header helper also fits plain data frames, as both have three addresses.
    // To-DS order is BSSID, sender, final destination; 0x08 is the type byte of a data frame.
    std::vector<std::uint8_t> f = managementHeader(0x08, kBssid, kStation, da, sequence);
    // To DS. This assigns the whole flags byte, so it must come before wepProtect() or
    // extIvProtect() adds the Protected bit to it.
    f[1] = 0x01;
    // The EtherType is big-endian, unlike the 802.11 fields around it: 0x0806 goes out as 08 06.
    f.insert(f.end(), {0xAA, 0xAA, 0x03, 0x00, 0x00, 0x00, static_cast<std::uint8_t>(etherType >> 8),
                       static_cast<std::uint8_t>(etherType)});
    f.insert(f.end(), payload.begin(), payload.end());
    return f;
}

// How a station's frame is spoiled on its way.
enum class Spoil { None, Michael, Ciphertext };

// TKIP- or CCMP-protects a station's data frame under key id `keyId` with
// counter `pn`: Michael (TKIP, the station's transmit key at bytes 24-31),
// the extended IV header, then the adapter model's cipher.
std::vector<std::uint8_t> extIvProtect(std::vector<std::uint8_t> f, bool tkip, const std::vector<std::uint8_t>& tk,
                                       std::uint64_t pn, int keyId, Spoil spoil = Spoil::None) {
    // Michael covers the plain payload and is itself encrypted, so it has to be appended before
    // the IV header goes in and before the cipher runs. At this point byte 24 is still the first
    // LLC byte.
    if (tkip) {
        std::array<std::uint8_t, 8> micKey{};
        std::copy_n(tk.begin() + 24, 8, micKey.begin());
        Mac da{}, sa{};
        // In a To-DS frame the destination is the third address, at byte 16, and the source is the
        // second, at byte 10. The first address is the BSSID and does not enter the MIC.
        std::copy_n(f.begin() + 16, 6, da.begin());
        std::copy_n(f.begin() + 10, 6, sa.begin());
        std::array<std::uint8_t, 8> mic = michaelMic(micKey, da, sa, 0, std::span(f).subspan(24));
        // Spoiled before encryption, so the ICV is computed over the wrong MIC and still matches.
        // That lets the frame pass the integrity check and fail at Michael alone.
        if (spoil == Spoil::Michael) mic[3] ^= 0x01;
        f.insert(f.end(), mic.begin(), mic.end());
    }
    // Must be set before the cipher runs: CCMP authenticates the frame control field with this bit
    // on, so setting it afterwards would break the MIC.
    f[1] |= 0x40;
    auto b = [&](int n) { return static_cast<std::uint8_t>(pn >> (8 * n)); };
    // Key id in the top two bits plus the extended IV flag 0x20: key id 0 gives 0x20 and key id 1
    // gives 0x60.
    const std::uint8_t id = static_cast<std::uint8_t>(keyId << 6 | 0x20);
    // TKIP puts counter byte 1 first, then a seed byte derived from it, then byte 0; CCMP puts
    // bytes 0 and 1 first, then a zero. Counter 5 under key id 0 starts 00 20 05 20 for TKIP and
    // 05 00 00 20 for CCMP. The four high bytes follow in both, so 0x10000 shows up as 01 in the
    // fifth byte.
    const std::array<std::uint8_t, 8> iv =
        tkip ? std::array<std::uint8_t, 8>{b(1), static_cast<std::uint8_t>((b(1) | 0x20) & 0x7F), b(0), id, b(2), b(3),
                                           b(4), b(5)}
             : std::array<std::uint8_t, 8>{b(0), b(1), 0, id, b(2), b(3), b(4), b(5)};
    f.insert(f.begin() + 24, iv.begin(), iv.end());
    // The cipher takes just the 16-byte temporal key. For TKIP this cuts off the Michael keys; a
    // CCMP key is 16 bytes long already.
    EXPECT_EQ(sim::encryptMpdu(tkip ? sim::kCipherTkip : sim::kCipherCcmp, std::span(tk).first(16), f),
              sim::CipherResult::Ok);
    // After 24 header bytes and 8 IV bytes, byte 40 is the ninth encrypted one, the first after
    // the LLC/SNAP header. Changing it after encryption makes the ICV or the CCMP MIC fail, while
    // the FCS added later is still right.
    if (spoil == Spoil::Ciphertext) f[40] ^= 0x80;
    return f;
}

std::vector<std::uint8_t> arpRequest() { return testing::arpRequest(kStation); }

// An ICMP echo request 198.18.0.2 -> 198.18.0.1 with 32 bytes of 0xA5.
std::vector<std::uint8_t> echoRequest(std::uint16_t seq) {
    return testing::echoRequest(seq, std::vector<std::uint8_t>(32, 0xA5));
}

// Sets no keys: each test fills in `keys` itself, and one leaves them out on purpose. An unset
// cipher leaves the choice to the security mode, TKIP for WPA and CCMP for WPA2.
ApConfig secureConfig(ApSecurity security, std::optional<ApCipher> cipher = std::nullopt) {
    ApConfig c;
    c.name = "ap1";
    c.ssid = "cafe";
    c.bssid = kBssid;
    c.channel = 6;
    c.signalDbm = -45;
    // 1000 TU of 1024 us is 1.024 s, so few beacons fall among the exchanges.
    c.beaconIntervalTu = 1000;
    c.security = security;
    c.cipher = cipher;
    c.ip = ApIpHost{{198, 18, 0, 1}, 24};
    return c;
}

// A station radio beside the access point; frames go at 11 Mb/s, 20 ms
// apart on the virtual clock.
struct SecureApRig {
    // Declared first because `counted` and `medium` are constructed from it. Members are destroyed
    // in reverse order, so the clock also outlives everything that uses it.
    Clock clock{ClockMode::Virtual};
    CountedThread counted{clock};
    Medium medium{clock, 1};
    std::unique_ptr<ScriptedAp> ap;
    RecordingRadio sta;
    // When the next frame goes out. send() moves it on, and code that puts a frame on the air by
    // other means has to advance it by hand.
    Nanos t = 10 * kNanosPerMilli;
    std::uint16_t sequence = 1;

    void startAp(ApConfig c, const std::string& capture = "") {
        // Set before the radio and the access point join the medium, so that the capture holds the
        // exchange from its first frame.
        if (!capture.empty()) medium.setCapture(std::make_shared<PcapWriter>(capture), "");
        sta.medium = &medium;
        sta.id = medium.attach(sta, "sta");
        medium.tune(sta.id, bandOfChannel(c.channel), c.channel);
        // Makes the radio acknowledge frames sent to kStation. Without it the access point would
        // repeat each of its unicast frames.
        sta.ackAs = kStation;
        ap = std::make_unique<ScriptedAp>(medium, std::move(c), 7);
        ap->start();
    }
    // Sends one frame (its FCS added) and lets 20 ms pass.
    void send(std::vector<std::uint8_t> bytes) {
        // The FCS is added last because it covers the frame as sent, after encryption and after
        // whatever a case spoiled.
        appendFcs(bytes);
        TxRequest r;
        r.bytes = std::move(bytes);
        r.rate = 22;
        r.at = t;
        ASSERT_TRUE(medium.transmit(sta.id, std::move(r)).has_value());
        // The clock is moved to the next sending time before returning, so the access point's
        // answer can be read straight after the call. The first frame goes out at 10 ms and send()
        // returns at 30 ms.
        t += 20 * kNanosPerMilli;
        clock.sleepUntil(t);
    }
    std::uint16_t nextSequence() { return sequence++; }
    // First transmissions of the access point to the station of type/subtype
    // `fc0`, bodies without FCS (from byte 24).
    std::vector<std::vector<std::uint8_t>> heard(std::uint8_t fc0) const {
        std::vector<std::vector<std::uint8_t>> out;
        for (const AirFrame& f : sta.frames()) {
            // 28 bytes are the 24-byte header and the FCS, the least for which the slice below is
            // valid. Retries are skipped so that a repeated answer counts once.
            if (f.bytes[0] != fc0 || f.bytes.size() < 28 || (f.bytes[1] & kFc1Retry)) continue;
            // Compares the receiver address, so group frames are left out here even when the
            // station heard them.
            if (!std::equal(kStation.begin(), kStation.end(), f.bytes.begin() + 4)) continue;
            out.emplace_back(f.bytes.begin() + 24, f.bytes.end() - 4);
        }
        return out;
    }
    void joinOpenSystem() {
        send(authFrame(0, 1, nextSequence()));
        send(assocRequest(nextSequence()));
        ASSERT_EQ(ap->stations().size(), 1u);
        // An association id of 0 means authenticated but not yet associated, so this checks that
        // the second frame was accepted too.
        ASSERT_NE(ap->stations()[0].aid, 0);
    }
    // The access point is shut down while the medium it sends on still runs. `ap` is null when a
    // test ended before startAp() had created it.
    ~SecureApRig() {
        if (ap) ap->shutdown();
        medium.stop();
    }
};

class SecureApTest : public ::testing::Test, public SecureApRig {};

// Frame 3 of the shared-key exchange as each case builds it from the
// challenge text of frame 2.
TEST_F(SecureApTest, SharedKeyExchange) {
    struct Case {
        const char* what;
        bool sendFirst;  // frames 1 and 2 before frame 3
        std::function<std::vector<std::uint8_t>(std::vector<std::uint8_t> challenge, std::uint16_t sequence)> third;
        std::uint16_t status;
    };
    // Builds frame 3 in the clear; the cases wrap it in wepProtect() or leave it as it is. An
    // empty span gives a frame without a challenge element.
    auto third = [](std::span<const std::uint8_t> element, std::uint16_t sequence) {
        std::vector<std::uint8_t> f = authFrame(1, 3, sequence);
        f.insert(f.end(), element.begin(), element.end());
        return f;
    };
    // The length byte is passed apart from the text so that a case can make the two disagree. 16
    // is the id of the challenge text element.
    auto element = [](const std::vector<std::uint8_t>& text, std::size_t lengthByte) {
        std::vector<std::uint8_t> e = {16, static_cast<std::uint8_t>(lengthByte)};
        e.insert(e.end(), text.begin(), text.end());
        return e;
    };
    // Status 0 is success, 15 a failed challenge and 14 a frame out of sequence. All cases run in
    // this order against one access point, so each also shows that the one before left nothing
    // behind: the last finds no challenge to answer although eight were handed out.
    const Case cases[] = {
        {"the right key", true, [&](auto c, auto s) { return wepProtect(third(element(c, 128), s), kWep104, 0, 9); }, 0},
        {"a wrong key", true,
         [&](auto c, auto s) { return wepProtect(third(element(c, 128), s), bytesFrom(0xB0, 13), 0, 9); }, 15},
        {"another key id", true, [&](auto c, auto s) { return wepProtect(third(element(c, 128), s), kWep104, 2, 9); },
         15},
        {"in the clear", true, [&](auto c, auto s) { return third(element(c, 128), s); }, 15},
        {"one text byte changed", true,
         [&](auto c, auto s) {
             // Changed before encryption, so the frame decrypts with a good ICV and only the
             // comparison with the issued text can refuse it.
             c[77] ^= 0x10;
             return wepProtect(third(element(c, 128), s), kWep104, 0, 9);
         },
         15},
        {"text cut to 127 bytes", true,
         [&](auto c, auto s) {
             // Text and length byte agree at 127 here, so the element is well formed and just too
             // short.
             c.pop_back();
             return wepProtect(third(element(c, 127), s), kWep104, 0, 9);
         },
         15},
        {"length byte past the body", true,
         [&](auto c, auto s) { return wepProtect(third(element(c, 129), s), kWep104, 0, 9); }, 15},
        {"no challenge element", true, [&](auto, auto s) { return wepProtect(third({}, s), kWep104, 0, 9); }, 15},
        {"no challenge outstanding", false,
         [&](auto, auto s) { return wepProtect(third(element(bytesFrom(0, 128), 128), s), kWep104, 0, 9); }, 14},
    };
    ApConfig c = secureConfig(ApSecurity::Wep);
    c.keys.wepKey = kWep104;
    startAp(c);
    std::vector<std::vector<std::uint8_t>> challenges;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        sta.clear();
        std::vector<std::uint8_t> challenge;
        if (k.sendFirst) {
            send(authFrame(1, 1, nextSequence()));
            const auto second = heard(kFcAuth);
            ASSERT_EQ(second.size(), 1u);
            const std::vector<std::uint8_t>& b = second[0];
            // Six bytes of algorithm, transaction number and status, then the element's id and
            // length, then 128 bytes of text: 136 in all.
            ASSERT_EQ(b.size(), 6u + 2 + 128);
            EXPECT_EQ(le16(b, 0), 1);
            EXPECT_EQ(le16(b, 2), 2);
            EXPECT_EQ(le16(b, 4), 0);
            EXPECT_EQ(b[6], 16);
            EXPECT_EQ(b[7], 128);
            // The text starts after the six fixed bytes and the two-byte element header. In the
            // first case it goes back unchanged, encrypted.
            challenge.assign(b.begin() + 8, b.end());
            challenges.push_back(challenge);
            EXPECT_TRUE(ap->stations().empty()) << "not authenticated before the fourth frame";
            sta.clear();
        }
        send(k.third(challenge, nextSequence()));
        const auto fourth = heard(kFcAuth);
        ASSERT_EQ(fourth.size(), 1u);
        // Frame 4 carries the three fixed fields and no challenge element.
        ASSERT_EQ(fourth[0].size(), 6u);
        EXPECT_EQ(le16(fourth[0], 0), 1);
        EXPECT_EQ(le16(fourth[0], 2), 4);
        EXPECT_EQ(le16(fourth[0], 4), k.status);
        // A refused exchange must leave no station entry. After the first case there is one, and
        // frame 1 of the second case has to remove it again.
        EXPECT_EQ(ap->stations().size(), k.status == 0 ? 1u : 0u);
    }
    // A fresh random challenge every time.
    for (std::size_t i = 1; i < challenges.size(); ++i) EXPECT_NE(challenges[i], challenges[i - 1]);
}

TEST(SecureAp, SharedKeyIsRefusedWithoutWepAndOpenSystemServesWep) {
    struct Case {
        ApSecurity security;
        std::uint16_t algorithm;
        std::uint16_t status;
    };
    // Algorithm 0 is open system and 1 is shared key; status 13 refuses an algorithm that is not
    // supported. The last row shows that WPA2 too starts with open-system authentication.
    const Case cases[] = {
        {ApSecurity::Wep, 0, 0},      {ApSecurity::Open, 1, 13},   {ApSecurity::WpaPsk, 1, 13},
        {ApSecurity::Wpa2Psk, 1, 13}, {ApSecurity::Wpa2Psk, 0, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(::testing::Message() << "security " << int(k.security) << " algorithm " << k.algorithm);
        Clock clk{ClockMode::Virtual};
        CountedThread ct{clk};
        Medium m{clk, 1};
        RecordingRadio r;
        r.medium = &m;
        r.id = m.attach(r, "sta");
        m.tune(r.id, AirBand::Band24, 6);
        r.ackAs = kStation;
        ApConfig c = secureConfig(k.security);
        // Set for every security mode, so the refusals come from the mode and not from a missing
        // key.
        c.keys.wepKey = kWep40;
        ScriptedAp a(m, c, 1);
        a.start();
        TxRequest req;
        req.bytes = withFcs(authFrame(k.algorithm, 1, 1));
        req.rate = 2;
        req.at = 10 * kNanosPerMilli;
        m.transmit(r.id, std::move(req));
        clk.sleepUntil(40 * kNanosPerMilli);
        // Stays unset when no answer comes, which differs from status 0, so silence cannot pass as
        // success. The status lies at byte 28: 24 header bytes, then algorithm and transaction
        // number.
        std::optional<std::uint16_t> status;
        for (const AirFrame& f : r.frames())
            if (f.bytes[0] == kFcAuth && !(f.bytes[1] & kFc1Retry)) status = le16(f.bytes, 28);
        EXPECT_EQ(status, k.status);
        a.shutdown();
        m.stop();
    }
}

// Per cipher: the station joins, sends an encrypted ARP request and echo
// request, the access point answers encrypted and sends one group frame;
// tshark, given the keys, decrypts all of it.
struct CipherCase {
    const char* what;
    ApSecurity security;
    std::optional<ApCipher> cipher;
    std::vector<std::uint8_t> pairwise;  // WEP: the key
    std::vector<std::uint8_t> group;
    int keyId;  // WEP key id or group key id
    std::string uat;  // tshark's key entries
    // The tshark field that prints the IV or the extended counter; its name differs per cipher.
    const char* ivField;
};

TEST(ApCiphersDissected, ItsFramesDecryptWithTheSameKeysAndKeyIds) {
    if (!testing::haveTshark()) GTEST_SKIP() << "tshark is not installed";
    auto first16 = [](const std::vector<std::uint8_t>& key) { return std::vector<std::uint8_t>(key.begin(), key.begin() + 16); };
    // The single quotes keep the shell from eating the double quotes that tshark's key table
    // needs: WEP-40 becomes -o 'uat:80211_keys:"wep","0102030405"'.
    auto uat = [](const char* type, const std::vector<std::uint8_t>& key) {
        return std::string("-o 'uat:80211_keys:\"") + type + "\",\"" + hexOf(key) + "\"' ";
    };
    const CipherCase cases[] = {
        {"wep-40, key id 2", ApSecurity::Wep, std::nullopt, kWep40, {}, 2, uat("wep", kWep40), "wlan.wep.iv"},
        {"wep-104", ApSecurity::Wep, std::nullopt, kWep104, {}, 0, uat("wep", kWep104), "wlan.wep.iv"},
        // tshark takes the 16-byte temporal key of TKIP, without the Michael keys.
        {"tkip", ApSecurity::WpaPsk, std::nullopt, kTkipPairwise, kTkipGroup, 1,
         uat("tk", first16(kTkipPairwise)) + uat("tk", first16(kTkipGroup)), "wlan.tkip.extiv"},
        {"ccmp, group key id 2", ApSecurity::Wpa2Psk, std::nullopt, kCcmpPairwise, kCcmpGroup, 2,
         uat("tk", kCcmpPairwise) + uat("tk", kCcmpGroup), "wlan.ccmp.extiv"},
        {"ccmp on wpa", ApSecurity::WpaPsk, ApCipher::Ccmp, kCcmpPairwise, kCcmpGroup, 3,
         uat("tk", kCcmpPairwise) + uat("tk", kCcmpGroup), "wlan.ccmp.extiv"},
    };
    for (const CipherCase& k : cases) {
        SCOPED_TRACE(k.what);
        const bool wep = k.security == ApSecurity::Wep;
        // Works out the default as the configuration leaves it: an unset cipher is TKIP on WPA and
        // CCMP on WPA2. The last case sets CCMP on WPA explicitly and so is not TKIP.
        const bool tkip = !wep && k.cipher.value_or(k.security == ApSecurity::WpaPsk ? ApCipher::Tkip
                                                                                     : ApCipher::Ccmp) ==
                                       ApCipher::Tkip;
        const std::string path = testing::tempPath(std::string("ap_ciphers-") + k.what + ".pcap");
        {
            // The rig lives in its own scope so that the access point, the medium and the capture
            // writer are gone before tshark opens the file.
            SecureApRig run;
            ApConfig c = secureConfig(k.security, k.cipher);
            if (wep) {
                c.keys.wepKey = k.pairwise;
                c.keys.wepKeyId = k.keyId;
            } else {
                c.keys.pairwiseTk = k.pairwise;
                c.keys.groupTk = k.group;
                c.keys.groupKeyId = k.keyId;
            }
            run.startAp(c, path);
            run.joinOpenSystem();
            // Frames from the station use the pairwise key under key id 0 whatever the group key
            // id is; WEP has one key and uses its configured id. This holds for the broadcast ARP
            // request too, as its receiver on the air is the access point.
            auto protect = [&](std::vector<std::uint8_t> f, std::uint64_t pn) {
                return wep ? wepProtect(std::move(f), k.pairwise, k.keyId, static_cast<std::uint32_t>(pn))
                           : extIvProtect(std::move(f), tkip, k.pairwise, pn, 0);
            };
            run.send(protect(clearData(kBroadcast, kEtherTypeArp, arpRequest(), run.nextSequence()), 1));
            run.send(protect(clearData(kHost, kEtherTypeIpv4, echoRequest(1), run.nextSequence()), 2));
            run.send(protect(clearData(kHost, kEtherTypeIpv4, echoRequest(2), run.nextSequence()), 3));
            EthernetFrame group;
            group.destination = kBroadcast;
            group.source = kHost;
            group.etherType = kEtherTypeIpv4;
            group.payload = echoRequest(9);  // any datagram will do
            run.ap->sendFromWire(group);
            // sendFromWire() bypasses send(), so the time for the group frame to go out has to be
            // given here.
            run.t += 20 * kNanosPerMilli;
            run.clock.sleepUntil(run.t);
            EXPECT_EQ(run.ap->rxDrops().integrity + run.ap->rxDrops().noKey + run.ap->rxDrops().malformed, 0u);
        }
        const std::string options = "-o wlan.enable_decryption:TRUE " + k.uat + "-o wlan.check_checksum:TRUE ";
        EXPECT_TRUE(testing::tshark(path, options + "-Y _ws.malformed").empty());
        EXPECT_TRUE(testing::tshark(path, options + "-Y '_ws.expert.severity >= error'").empty());
        // The access point's data frames: all protected, unicast under key id
        // 0 (WEP: its key id), group under the group key id; counters from 1.
        const auto lines = testing::tshark(
            path, options + "-Y 'wlan.ta == 02:00:00:00:01:01 && wlan.fc.type == 2 && wlan.fc.retry == 0' -T fields "
                            "-e wlan.fc.protected -e wlan.ra -e wlan.wep.key -e " + k.ivField +
                      " -e arp.opcode -e icmp.type -e icmp.seq");
        const std::string keyId0 = std::to_string(wep ? k.keyId : 0);
        const std::string groupId = std::to_string(k.keyId);
        // WEP's IV is printed in the order sent, low byte first, so 4 reads 0x040000. The extended
        // counter is printed as one number, so 1 reads 0x000000000001. One byte is enough for the
        // small counts used here.
        auto iv = [&](int n, bool group) -> std::string {
            if (wep) return "0x" + hexOf({static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(n >> 8),
                                          static_cast<std::uint8_t>(n >> 16)});
            (void)group;
            return "0x" + hexOf({0, 0, 0, 0, 0, static_cast<std::uint8_t>(n)});
        };
        // An ARP reply, two echo replies and the group frame. WEP numbers all its frames from one
        // IV, so the group frame is the fourth; TKIP and CCMP count per key, so the first frame
        // under the group key has counter 1.
        const std::vector<std::string> expected = {
            "1\t00:11:22:33:44:55\t" + keyId0 + "\t" + iv(1, false) + "\t2\t\t",
            "1\t00:11:22:33:44:55\t" + keyId0 + "\t" + iv(2, false) + "\t\t0\t1",
            "1\t00:11:22:33:44:55\t" + keyId0 + "\t" + iv(3, false) + "\t\t0\t2",
            "1\tff:ff:ff:ff:ff:ff\t" + (wep ? keyId0 : groupId) + "\t" + iv(wep ? 4 : 1, true) + "\t\t8\t9",
        };
        EXPECT_EQ(lines, expected);
        // A capture is kept for inspection when something failed. HasFailure() covers the whole
        // test, so captures of later cases then stay as well.
        if (!::testing::Test::HasFailure()) std::filesystem::remove(path);
    }
}

// What the access point makes of a station's frames, in order, per cipher:
// answered (the IP host saw it) or dropped for the reason given.
TEST(SecureAp, ReceiveChecksDropBadReplayedAndClearFrames) {
    enum class Expect { Answered, Integrity, Michael, Replay, NoKey, Unprotected };
    struct Step {
        const char* what;
        std::uint64_t pn;
        int keyId;
        Spoil spoil;
        bool clear;
        Expect expect;
    };
    // The order matters, since each verdict depends on the last counter accepted: 5, then 6, then
    // 7, then 0x10000. The two spoiled frames with counter 7 must not use it up, or the good frame
    // after them would be a replay. 0xFFFF has the larger low 16 bits but is still below 0x10000,
    // so a check of the low part alone would wrongly take it. CCMP runs the same steps.
    const Step tkipSteps[] = {
        {"first frame", 5, 0, Spoil::None, false, Expect::Answered},
        {"same counter, new sequence number", 5, 0, Spoil::None, false, Expect::Replay},
        {"older counter", 3, 0, Spoil::None, false, Expect::Replay},
        {"next counter", 6, 0, Spoil::None, false, Expect::Answered},
        {"Michael wrong", 7, 0, Spoil::Michael, false, Expect::Michael},
        {"ciphertext changed", 7, 0, Spoil::Ciphertext, false, Expect::Integrity},
        {"the counter the bad frames carried", 7, 0, Spoil::None, false, Expect::Answered},
        {"a group key id", 8, 1, Spoil::None, false, Expect::NoKey},
        {"in the clear", 0, 0, Spoil::None, true, Expect::Unprotected},
        {"a counter far ahead", 0x10000, 0, Spoil::None, false, Expect::Answered},
        {"below it in the high part", 0xFFFF, 0, Spoil::None, false, Expect::Replay},
    };
    for (const bool tkip : {true, false}) {
        SCOPED_TRACE(tkip ? "tkip" : "ccmp");
        SecureApRig run;
        ApConfig c = secureConfig(tkip ? ApSecurity::WpaPsk : ApSecurity::Wpa2Psk);
        const std::vector<std::uint8_t>& ptk = tkip ? kTkipPairwise : kCcmpPairwise;
        c.keys.pairwiseTk = ptk;
        c.keys.groupTk = tkip ? kTkipGroup : kCcmpGroup;
        run.startAp(c);
        run.joinOpenSystem();
        std::uint16_t echoSeq = 1;
        for (const Step& s : tkipSteps) {
            // Skipping it does not disturb the later steps, as a frame dropped for its Michael
            // leaves the counter where it was.
            if (!tkip && s.spoil == Spoil::Michael) continue;  // no Michael in CCMP
            SCOPED_TRACE(s.what);
            // The drop counters add up over the whole run, so a step is judged by the difference
            // it makes.
            const ApRxDrops before = run.ap->rxDrops();
            run.sta.clear();
            // A new sequence number each time, so a repeated counter is refused by the replay
            // check and not taken for a retransmission.
            std::vector<std::uint8_t> f = clearData(kHost, kEtherTypeIpv4, echoRequest(echoSeq++), run.nextSequence());
            if (!s.clear) f = extIvProtect(std::move(f), tkip, ptk, s.pn, s.keyId, s.spoil);
            run.send(f);
            const ApRxDrops after = run.ap->rxDrops();
            EXPECT_EQ(run.heard(0x08).size(), s.expect == Expect::Answered ? 1u : 0u);
            // All five reasons are compared at every step, so a frame dropped for the wrong
            // reason, or counted twice, fails as well.
            EXPECT_EQ(after.integrity - before.integrity, s.expect == Expect::Integrity ? 1u : 0u);
            EXPECT_EQ(after.michael - before.michael, s.expect == Expect::Michael ? 1u : 0u);
            EXPECT_EQ(after.replay - before.replay, s.expect == Expect::Replay ? 1u : 0u);
            EXPECT_EQ(after.noKey - before.noKey, s.expect == Expect::NoKey ? 1u : 0u);
            EXPECT_EQ(after.unprotected - before.unprotected, s.expect == Expect::Unprotected ? 1u : 0u);
        }
        // Associating afresh starts the counter again.
        run.send(authFrame(0, 1, run.nextSequence()));
        run.send(assocRequest(run.nextSequence()));
        run.sta.clear();
        // Counter 1 lies far below the 0x10000 accepted last, so an answer is possible only if the
        // new association reset the stored counter.
        run.send(extIvProtect(clearData(kHost, kEtherTypeIpv4, echoRequest(99), run.nextSequence()), tkip, ptk, 1, 0));
        EXPECT_EQ(run.heard(0x08).size(), 1u) << "counter 1 after a new association";
    }
}

TEST_F(SecureApTest, WepDataChecksTheIcvAndKeyIdAndDropsClearFramesAndFragments) {
    ApConfig c = secureConfig(ApSecurity::Wep);
    c.keys.wepKey = kWep40;
    c.keys.wepKeyId = 1;
    startAp(c);
    joinOpenSystem();
    struct Case {
        const char* what;
        std::function<std::vector<std::uint8_t>(std::vector<std::uint8_t>)> make;
        bool answered;
    };
    const Case cases[] = {
        {"right key and key id", [](auto f) { return wepProtect(std::move(f), kWep40, 1, 0x10); }, true},
        {"the same IV again (WEP has no replay check)",
         [](auto f) { return wepProtect(std::move(f), kWep40, 1, 0x10); }, true},
        {"another key id", [](auto f) { return wepProtect(std::move(f), kWep40, 0, 0x11); }, false},
        {"a wrong key", [](auto f) { return wepProtect(std::move(f), bytesFrom(9, 5), 1, 0x12); }, false},
        {"ICV spoiled",
         [](auto f) {
             // The last byte belongs to the encrypted ICV. send() adds the FCS afterwards, so the
             // frame arrives intact as far as the FCS can tell.
             f = wepProtect(std::move(f), kWep40, 1, 0x13);
             f[f.size() - 1] ^= 1;
             return f;
         },
         false},
        {"in the clear", [](auto f) { return f; }, false},
        {"a first fragment (it reassembles nothing)",
         [](auto f) {
             // The More Fragments flag. Key, key id and ICV are right, so the flag alone keeps the
             // frame from being answered.
             f[1] |= 0x04;
             return wepProtect(std::move(f), kWep40, 1, 0x14);
         },
         false},
    };
    std::uint16_t echoSeq = 1;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        sta.clear();
        send(k.make(clearData(kHost, kEtherTypeIpv4, echoRequest(echoSeq++), nextSequence())));
        EXPECT_EQ(heard(0x08).size(), k.answered ? 1u : 0u);
    }
    const ApRxDrops drops = ap->rxDrops();
    // One frame came under another key id. The wrong key and the spoiled ICV both count as
    // integrity, and one frame was in the clear. The fragment is in none of these three counts.
    EXPECT_EQ(drops.noKey, 1u);
    EXPECT_EQ(drops.integrity, 2u);
    EXPECT_EQ(drops.unprotected, 1u);
}

TEST_F(SecureApTest, WithoutStaticKeysNothingIsSentOrTakenOnAProtectedNetwork) {
    startAp(secureConfig(ApSecurity::Wpa2Psk));  // a passphrase network: no keys here
    joinOpenSystem();
    send(clearData(kHost, kEtherTypeIpv4, echoRequest(1), nextSequence()));
    send(extIvProtect(clearData(kHost, kEtherTypeIpv4, echoRequest(2), nextSequence()), false, kCcmpPairwise, 1, 0));
    // The radio was not cleared after joining, so this covers the whole run: no data frame reached
    // the station at any time.
    EXPECT_TRUE(heard(0x08).empty());
    EXPECT_EQ(ap->rxDrops().unprotected, 1u);
    // The frame is properly encrypted, but the access point holds no key to try on it, so it
    // counts as a missing key and not as an integrity failure.
    EXPECT_EQ(ap->rxDrops().noKey, 1u);
}

}  // namespace
}  // namespace vx::air
