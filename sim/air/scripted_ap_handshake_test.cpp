// The scripted access point's WPA/WPA2 handshakes against a supplicant
// built here on OpenSSL: the 4-way handshake per cipher and descriptor,
// encrypted data both ways and group frames under the GTK it hands out, a
// rekey while data flows, and tshark given only the passphrase and SSID
// decrypting every data frame of the capture; bad peers (a wrong
// passphrase, a replayed message 2 or 4, an element that differs from the
// association's, a lost message 4).
#include "sim/air/scripted_ap.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstring>
#include <memory>

#include "sim/air/air_test_support.h"
#include "sim/air/michael.h"
#include "sim/air/pcap_writer.h"
#include "sim/device/frame_cipher.h"

namespace vx::air {
namespace {

using testing::CountedThread;
using testing::RecordingRadio;

// Runs a scripted access point and a station on one virtual clock and a simulated medium, and
// checks each handshake from the frames that cross it. The station's key maths lives apart from
// the radio work: the rig turns what the radio heard into EAPOL-Key frames, group bodies and
// unicast bodies, hands the newest key frame to the supplicant, and sends back the reply it
// builds. Time moves only when the rig waits, and every wait ends by sorting the frames newly
// heard, so a test can look at the results straight after a send. A test starts the access point,
// joins, and then answers the handshake; frames under the pairwise key need the PTK derived from
// message 1.
const Mac kBssid{0x02, 0x00, 0x00, 0x00, 0x07, 0x01};
const Mac kStation{0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
const Mac kHost = IpHost::macBehind(kBssid);
const char* const kSsid = "lab-wpa";
const char* const kPassphrase = "correct horse battery";

// Big-endian, as EAPOL-Key fields and EtherTypes are sent: 0x88 0x8E reads as 0x888E. The caller
// must ensure that two bytes exist at the offset.
std::uint16_t be16(std::span<const std::uint8_t> b, std::size_t at) {
    return static_cast<std::uint16_t>(b[at] << 8 | b[at + 1]);
}
std::uint64_t be64(std::span<const std::uint8_t> b, std::size_t at) {
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < 8; ++i) v = v << 8 | b[at + i];
    return v;
}

// The buffer starts at the largest digest size and is cut to the length HMAC reports, so the same
// helper gives 16 bytes for MD5 and 20 for SHA-1.
std::vector<std::uint8_t> hmac(const EVP_MD* md, std::span<const std::uint8_t> key, std::span<const std::uint8_t> data) {
    std::vector<std::uint8_t> out(EVP_MAX_MD_SIZE);
    unsigned int n = 0;
    HMAC(md, key.data(), static_cast<int>(key.size()), data.data(), data.size(), out.data(), &n);
    out.resize(n);
    return out;
}

// A station's side of the handshakes, written from IEEE 802.11i on OpenSSL.
struct Supplicant {
    bool rsn = true;
    bool tkip = false;
    std::string passphrase = kPassphrase;
    std::vector<std::uint8_t> element;  // the one it associates with
    std::vector<std::uint8_t> pmk, ptk;
    std::array<std::uint8_t, 32> snonce{};
    // Keyed by key id, so the old group key stays usable beside the new one during a rekey.
    std::map<int, std::vector<std::uint8_t>> gtks;
    std::uint64_t lastReplay = 0;
    bool haveReplay = false;

    // The key descriptor version, which sits in the low three bits of the key information: 1 goes
    // with HMAC-MD5 and RC4, 2 with HMAC-SHA1 and AES key wrap.
    std::uint8_t version() const { return tkip ? 1 : 2; }
    // TKIP needs 32 bytes because two 8-byte Michael keys follow the 16-byte encryption key, one
    // for each direction; CCMP uses the 16 bytes alone.
    std::size_t tkBytes() const { return tkip ? 32 : 16; }
    // Needs a derived PTK: on an empty one the start would lie past the end.
    std::vector<std::uint8_t> tk() const { return {ptk.begin() + 32, ptk.end()}; }

    // Computes the PMK and PTK from the access point's nonce, and must run before any MIC is made
    // or checked. The SSID is the PBKDF2 salt, so a different passphrase or SSID yields different
    // keys. The result depends only on the passphrase and the ANonce here, since the station's
    // nonce is constant; a repeated message 1 with the same ANonce therefore leads to the same
    // PTK.
    void derive(std::span<const std::uint8_t> anonce) {
        pmk.assign(32, 0);
        PKCS5_PBKDF2_HMAC(passphrase.data(), static_cast<int>(passphrase.size()),
                          reinterpret_cast<const unsigned char*>(kSsid), static_cast<int>(std::strlen(kSsid)), 4096,
                          EVP_sha1(), 32, pmk.data());
        for (std::size_t i = 0; i < 32; ++i) snonce[i] = static_cast<std::uint8_t>(0xC0 + i);
        std::vector<std::uint8_t> b;
        // Both sides must feed the hash the same bytes whichever role they have, so the lower
        // address goes first, then the higher, and the nonces are ordered likewise. With the
        // addresses above the station comes first, as 0x00 is below 0x02.
        const bool aaLow = std::memcmp(kBssid.data(), kStation.data(), 6) < 0;
        const Mac& lo = aaLow ? kBssid : kStation;
        const Mac& hi = aaLow ? kStation : kBssid;
        b.insert(b.end(), lo.begin(), lo.end());
        b.insert(b.end(), hi.begin(), hi.end());
        const bool anLow = std::memcmp(anonce.data(), snonce.data(), 32) < 0;
        b.insert(b.end(), (anLow ? anonce : std::span<const std::uint8_t>(snonce)).begin(),
                 (anLow ? anonce : std::span<const std::uint8_t>(snonce)).end());
        b.insert(b.end(), (anLow ? std::span<const std::uint8_t>(snonce) : anonce).begin(),
                 (anLow ? std::span<const std::uint8_t>(snonce) : anonce).end());
        ptk.clear();
        const std::string label = "Pairwise key expansion";
        // Each round adds a 20-byte SHA-1 block and differs only in the trailing counter byte.
        // CCMP needs 48 bytes, so three rounds give 60 and the tail is cut; TKIP needs 64, so four
        // rounds give 80.
        for (std::uint8_t i = 0; ptk.size() < 32 + tkBytes(); ++i) {
            std::vector<std::uint8_t> in(label.begin(), label.end());
            in.push_back(0);
            in.insert(in.end(), b.begin(), b.end());
            in.push_back(i);
            const std::vector<std::uint8_t> block = hmac(EVP_sha1(), pmk, in);
            ptk.insert(ptk.end(), block.begin(), block.end());
        }
        ptk.resize(32 + tkBytes());
    }
    // The MIC covers the whole EAPOL frame with its own field zeroed, so the frame is taken by
    // value and the caller's copy keeps its MIC. SHA-1's 20 bytes are cut to the 16 the field
    // holds.
    std::vector<std::uint8_t> mic(std::vector<std::uint8_t> frame) const {
        std::fill_n(frame.begin() + 81, 16, 0);
        std::vector<std::uint8_t> m = hmac(tkip ? EVP_md5() : EVP_sha1(), std::span(ptk).first(16), frame);
        m.resize(16);
        return m;
    }
    bool micGood(const std::vector<std::uint8_t>& frame) const {
        const std::vector<std::uint8_t> m = mic(frame);
        return std::equal(m.begin(), m.end(), frame.begin() + 81);
    }
    // Builds a complete reply with its MIC. The fields not set stay zero, among them key length,
    // IV and receive counter. An empty nonce leaves the nonce field zero too, as messages 4 and
    // the group replies have it.
    std::vector<std::uint8_t> answer(std::uint16_t info, std::uint64_t replay, std::span<const std::uint8_t> nonce,
                                     std::span<const std::uint8_t> keyData) const {
        std::vector<std::uint8_t> f(99, 0);
        f[0] = 1;
        f[1] = 3;
        // The EAPOL length leaves out its own 4-byte header: 99 - 4 = 95 bytes with no key data,
        // 117 with a 22-byte element.
        const std::size_t body = 95 + keyData.size();
        f[2] = static_cast<std::uint8_t>(body >> 8);
        f[3] = static_cast<std::uint8_t>(body);
        f[4] = rsn ? 2 : 254;
        f[5] = static_cast<std::uint8_t>(info >> 8);
        f[6] = static_cast<std::uint8_t>(info);
        for (int i = 0; i < 8; ++i) f[9 + i] = static_cast<std::uint8_t>(replay >> (8 * (7 - i)));
        std::copy(nonce.begin(), nonce.end(), f.begin() + 17);
        f[97] = static_cast<std::uint8_t>(keyData.size() >> 8);
        f[98] = static_cast<std::uint8_t>(keyData.size());
        f.insert(f.end(), keyData.begin(), keyData.end());
        // Must come last: the MIC covers the length and the key data, so a later change to either
        // would invalidate it.
        const std::vector<std::uint8_t> m = mic(f);
        std::copy(m.begin(), m.end(), f.begin() + 81);
        return f;
    }
    // Recovers key data with the key-encryption key, bytes 16 to 31 of the PTK. What comes back
    // differs by protocol: a list of elements for WPA2, the bare group key for WPA. A failed
    // unwrap is recorded as a test failure, but the method still returns.
    std::vector<std::uint8_t> decryptKeyData(const std::vector<std::uint8_t>& frame) const {
        const std::vector<std::uint8_t> data(frame.begin() + 99, frame.begin() + 99 + be16(frame, 97));
        const std::span<const std::uint8_t> kek = std::span(ptk).subspan(16, 16);
        if (version() == 1) {
            // The RC4 key is the frame's 16-byte IV followed by the key-encryption key, so each
            // message gets its own key stream.
            std::vector<std::uint8_t> key(frame.begin() + 49, frame.begin() + 65);
            key.insert(key.end(), kek.begin(), kek.end());
            // The first 256 bytes of the key stream are to be discarded. Putting 256 filler bytes
            // ahead of the data uses them up, and the return below drops that prefix again.
            std::vector<std::uint8_t> s(256, 0);
            s.insert(s.end(), data.begin(), data.end());
            EXPECT_TRUE(sim::rc4Crypt(key, s));
            return {s.begin() + 256, s.end()};
        }
        EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
        // Unwrapping yields 8 bytes fewer than it takes in, so the input size is room enough; the
        // resize at the end uses the counts OpenSSL reports.
        std::vector<std::uint8_t> out(data.size());
        int n = 0, tail = 0;
        const bool ok = EVP_DecryptInit_ex(c, EVP_aes_128_wrap(), nullptr, kek.data(), nullptr) == 1 &&
                        EVP_DecryptUpdate(c, out.data(), &n, data.data(), static_cast<int>(data.size())) == 1 &&
                        EVP_DecryptFinal_ex(c, out.data() + n, &tail) == 1;
        EVP_CIPHER_CTX_free(c);
        EXPECT_TRUE(ok) << "key data does not unwrap";
        out.resize(static_cast<std::size_t>(n + tail));
        return out;
    }
    // The GTK KDE among RSN key data.
    void takeGtkKde(std::span<const std::uint8_t> data) {
        for (std::size_t at = 0; at + 2 <= data.size();) {
            const std::size_t len = data[at + 1];
            if (at + 2 + len > data.size()) break;
            if (data[at] == 0xDD && len >= 6 && data[at + 2] == 0x00 && data[at + 3] == 0x0F && data[at + 4] == 0xAC &&
                data[at + 5] == 0x01)
                gtks[data[at + 6] & 3].assign(data.begin() + static_cast<std::ptrdiff_t>(at + 8),
                                              data.begin() + static_cast<std::ptrdiff_t>(at + 2 + len));
            at += 2 + len;
        }
    }
};

// Declaration order matters here: the medium refers to the clock and the access point to the
// medium, so members are destroyed in the reverse of that order.
struct HandshakeRig {
    Clock clock{ClockMode::Virtual};
    CountedThread counted{clock};
    Medium medium{clock, 1};
    std::unique_ptr<ScriptedAp> ap;
    RecordingRadio sta;
    Supplicant sup;
    Nanos t = 10 * kNanosPerMilli;
    std::uint16_t sequence = 1;
    // Kept between calls so that each frame is sorted once, though the radio's list keeps growing.
    std::size_t seen = 0;       // frames of sta.frames() looked at
    std::optional<std::uint16_t> lastSequence;  // sequence control of the last frame taken
    // Never reset, as a rekey here replaces only the group key; repeating a number under the same
    // pairwise key would look like a replay.
    std::uint64_t txPn = 1;     // the station's own counter
    // Governs only what the station sends. Received frames are decrypted as soon as a PTK exists,
    // so a protected group message that arrives during the wait after message 4 can be read.
    bool pairwiseInstalled = false;
    std::vector<std::vector<std::uint8_t>> keyFrames;  // EAPOL-Key frames heard, decrypted
    std::vector<std::pair<int, std::vector<std::uint8_t>>> groupData;  // key id, plaintext body
    std::vector<std::vector<std::uint8_t>> unicastData;                // plaintext bodies (after SNAP)
    std::vector<std::uint16_t> deauthReasons;

    // Sets up the radio, the configuration and the supplicant together, so both sides agree on
    // protocol and cipher. With no cipher given, the supplicant assumes CCMP for WPA2 and TKIP for
    // WPA.
    void startAp(ApSecurity security, std::optional<ApCipher> cipher, const std::string& capture = "") {
        if (!capture.empty()) medium.setCapture(std::make_shared<PcapWriter>(capture), "");
        sta.medium = &medium;
        sta.id = medium.attach(sta, "sta");
        medium.tune(sta.id, AirBand::Band24, 6);
        sta.ackAs = kStation;
        ApConfig c;
        c.name = "ap1";
        c.ssid = kSsid;
        c.bssid = kBssid;
        c.channel = 6;
        c.signalDbm = -45;
        c.beaconIntervalTu = 1000;
        c.security = security;
        c.cipher = cipher;
        c.passphrase = kPassphrase;
        c.ip = ApIpHost{{198, 18, 0, 1}, 24};
        sup.rsn = security == ApSecurity::Wpa2Psk;
        sup.tkip = cipher.value_or(sup.rsn ? ApCipher::Ccmp : ApCipher::Tkip) == ApCipher::Tkip;
        // The element the station associates with: as the access point
        // advertises it.
        const std::vector<std::uint8_t> beacon = ScriptedAp(medium, c, 1).beaconBody(0);
        // A beacon body opens with 12 fixed bytes, an 8-byte timestamp, a 2-byte interval and 2
        // bytes of capabilities; the elements follow. If several elements match, the last one is
        // kept.
        const std::span<const std::uint8_t> elements = std::span(beacon).subspan(12);
        for (std::size_t at = 0; at + 2 <= elements.size(); at += 2 + elements[at + 1])
            if (elements[at] == (sup.rsn ? kEidRsn : kEidVendor))
                sup.element.assign(elements.begin() + static_cast<std::ptrdiff_t>(at),
                                   elements.begin() + static_cast<std::ptrdiff_t>(at + 2 + elements[at + 1]));
        ap = std::make_unique<ScriptedAp>(medium, std::move(c), 7);
        ap->start();
    }
    // The only place where the rig's time advances. The target is absolute, counted from the
    // previous target, so waits add up exactly.
    void wait(Nanos d) {
        t += d;
        clock.sleepUntil(t);
        collect();
    }
    // Appends the FCS, transmits at the rig's current time, then waits 20 ms so that replies are
    // already sorted on return.
    void send(std::vector<std::uint8_t> bytes) {
        appendFcs(bytes);
        TxRequest r;
        r.bytes = std::move(bytes);
        r.rate = 22;
        r.at = t;
        ASSERT_TRUE(medium.transmit(sta.id, std::move(r)).has_value());
        wait(20 * kNanosPerMilli);
    }
    // Open-system authentication (algorithm 0, sequence 1, status 0), then association. The wait
    // inside the first send leaves time for the authentication response before the association
    // request goes out. The security element is sent exactly as stored, since message 2 must later
    // repeat it.
    void join() {
        std::vector<std::uint8_t> f = managementHeader(kFcAuth, kBssid, kStation, kBssid, sequence++);
        put16le(f, 0);
        put16le(f, 1);
        put16le(f, 0);
        send(f);
        f = managementHeader(kFcAssocRequest, kBssid, kStation, kBssid, sequence++);
        put16le(f, 0x0031);
        put16le(f, 10);
        appendElement(f, kEidSsid, std::span(reinterpret_cast<const std::uint8_t*>(kSsid), std::strlen(kSsid)));
        appendElement(f, kEidRates, {0x82, 0x84, 0x8B, 0x96});
        f.insert(f.end(), sup.element.begin(), sup.element.end());
        send(f);
    }
    // Decrypts a protected MPDU (no FCS) under `tk`: header and plaintext.
    bool decrypt(std::vector<std::uint8_t>& mpdu, const std::vector<std::uint8_t>& tk) const {
        const std::uint8_t code = sup.tkip ? sim::kCipherTkip : sim::kCipherCcmp;
        if (sim::decryptMpdu(code, std::span(tk).first(16), mpdu) != sim::CipherResult::Ok) return false;
        mpdu.resize(mpdu.size() - sim::cipherTrailerBytes(code) - (sup.tkip ? 8 : 0));
        mpdu.erase(mpdu.begin() + 24, mpdu.begin() + 32);
        return true;
    }
    // Sorts new frames into the lists the tests read. Frames for other stations are skipped, as
    // are protected frames for which no key is held yet.
    void collect() {
        const std::vector<AirFrame> frames = sta.frames();
        for (; seen < frames.size(); ++seen) {
            const std::vector<std::uint8_t>& b = frames[seen].bytes;
            // A 24-byte header plus the 4-byte FCS is the least that the fixed offsets below can
            // read.
            if (b.size() < 28) continue;
            // A retransmission of a frame already heard is not taken again.
            const std::uint16_t sc = static_cast<std::uint16_t>(b[22] | b[23] << 8);
            if ((b[1] & kFc1Retry) && lastSequence == sc) continue;
            lastSequence = sc;
            std::vector<std::uint8_t> mpdu(b.begin(), b.end() - 4);
            const Mac a1{mpdu[4], mpdu[5], mpdu[6], mpdu[7], mpdu[8], mpdu[9]};
            const bool group = isGroup(a1);
            if (!group && a1 != kStation) continue;
            if (mpdu[0] == kFcDeauth && !group) {
                deauthReasons.push_back(static_cast<std::uint16_t>(mpdu[24] | mpdu[25] << 8));
                continue;
            }
            if (mpdu[0] != 0x08) continue;
            int keyId = -1;
            if (mpdu[1] & 0x40) {
                // The key id is in the top two bits of the fourth IV byte: 0x60 gives 1, 0xA0
                // gives 2, and 0x20, as on pairwise frames, gives 0.
                keyId = mpdu[27] >> 6;
                const auto gtk = sup.gtks.find(keyId);
                if (group ? gtk == sup.gtks.end() : sup.ptk.empty()) continue;
                ASSERT_TRUE(decrypt(mpdu, group ? gtk->second : sup.tk())) << "frame " << seen << " does not decrypt";
            }
            ASSERT_GE(mpdu.size(), 32u);
            const std::uint16_t etherType = be16(mpdu, 30);
            std::vector<std::uint8_t> body(mpdu.begin() + 32, mpdu.end());
            if (etherType == kEtherTypeEapol) keyFrames.push_back(body);
            else if (group) groupData.emplace_back(keyId, body);
            else unicastData.push_back(body);
        }
    }
    // A To-DS data frame from the station to `da`, carrying `etherType`.
    std::vector<std::uint8_t> dataFrame(const Mac& da, std::uint16_t etherType, std::span<const std::uint8_t> payload) {
        std::vector<std::uint8_t> f = managementHeader(0x08, kBssid, kStation, da, sequence++);
        f[1] = 0x01;
        f.insert(f.end(), {0xAA, 0xAA, 0x03, 0x00, 0x00, 0x00, static_cast<std::uint8_t>(etherType >> 8),
                           static_cast<std::uint8_t>(etherType)});
        f.insert(f.end(), payload.begin(), payload.end());
        return f;
    }
    // Protects a frame under the pairwise key as the station does.
    std::vector<std::uint8_t> protect(std::vector<std::uint8_t> f) {
        const std::vector<std::uint8_t> tk = sup.tk();
        if (sup.tkip) {
            std::array<std::uint8_t, 8> key{};
            // Bytes 24 to 31 of the TKIP temporal key are the Michael key for station to access
            // point; the other direction uses bytes 16 to 23.
            std::copy_n(tk.begin() + 24, 8, key.begin());
            Mac da{}, sa{};
            std::copy_n(f.begin() + 16, 6, da.begin());
            std::copy_n(f.begin() + 10, 6, sa.begin());
            const std::array<std::uint8_t, 8> m = michaelMic(key, da, sa, 0, std::span(f).subspan(24));
            f.insert(f.end(), m.begin(), m.end());
        }
        f[1] |= 0x40;
        const std::uint64_t pn = txPn++;
        auto b = [&](int n) { return static_cast<std::uint8_t>(pn >> (8 * n)); };
        // The 0x20 marks an extended IV with key id 0. Packet number 1 becomes 00 20 01 20 00 00
        // 00 00 for TKIP, whose second byte is derived from the first to avoid weak RC4 keys, and
        // 01 00 00 20 00 00 00 00 for CCMP.
        const std::array<std::uint8_t, 8> iv =
            sup.tkip ? std::array<std::uint8_t, 8>{b(1), static_cast<std::uint8_t>((b(1) | 0x20) & 0x7F), b(0), 0x20,
                                                   b(2), b(3), b(4), b(5)}
                     : std::array<std::uint8_t, 8>{b(0), b(1), 0, 0x20, b(2), b(3), b(4), b(5)};
        f.insert(f.begin() + 24, iv.begin(), iv.end());
        EXPECT_EQ(sim::encryptMpdu(sup.tkip ? sim::kCipherTkip : sim::kCipherCcmp, std::span(tk).first(16), f),
                  sim::CipherResult::Ok);
        return f;
    }
    void sendEapol(const std::vector<std::uint8_t>& eapol) {
        std::vector<std::uint8_t> f = dataFrame(kBssid, kEtherTypeEapol, eapol);
        send(pairwiseInstalled ? protect(std::move(f)) : std::move(f));
    }
    // Answers the newest EAPOL-Key frame heard as a supplicant would; false
    // when there is none.
    std::optional<std::vector<std::uint8_t>> answerNewest(std::size_t& handled) {
        if (handled >= keyFrames.size()) return std::nullopt;
        const std::vector<std::uint8_t> f = keyFrames.back();
        handled = keyFrames.size();
        const std::uint16_t info = be16(f, 5);
        const std::uint64_t replay = be64(f, 9);
        EXPECT_TRUE(!sup.haveReplay || replay > sup.lastReplay) << "replay counter went back";
        sup.haveReplay = true;
        sup.lastReplay = replay;
        EXPECT_EQ(f[4], sup.rsn ? 2 : 254);
        EXPECT_EQ(info & 7, sup.version());
        std::vector<std::uint8_t> reply;
        // The pairwise bit (0x0008) without the MIC bit (0x0100) is message 1, with both it is
        // message 3, and without the pairwise bit it is a group message. Message 1 carries no MIC
        // because no shared key exists yet.
        if ((info & 0x0008) && !(info & 0x0100)) {  // message 1
            // Must precede the answer, whose MIC is keyed with the PTK derived here.
            sup.derive(std::span(f).subspan(17, 32));
            reply = sup.answer(static_cast<std::uint16_t>(sup.version() | 0x0108), replay, sup.snonce, sup.element);
        } else if (info & 0x0008) {  // message 3
            EXPECT_TRUE(sup.micGood(f));
            EXPECT_TRUE(info & 0x0040) << "install";
            if (sup.rsn) {
                EXPECT_TRUE(info & 0x1000);
                const std::vector<std::uint8_t> data = sup.decryptKeyData(f);
                EXPECT_TRUE(std::equal(sup.element.begin(), sup.element.end(), data.begin()))
                    << "message 3 carries the beacon's element";
                sup.takeGtkKde(data);
            } else {
                // WPA sends the element in clear and no group key; that follows in a group message
                // of its own.
                EXPECT_EQ(std::vector<std::uint8_t>(f.begin() + 99, f.end()), sup.element);
            }
            // Message 4 has key information 0x030A for WPA2 with CCMP, including the secure bit
            // 0x0200, and 0x0109 for WPA with TKIP.
            reply = sup.answer(static_cast<std::uint16_t>(sup.version() | 0x0108 | (sup.rsn ? 0x0200 : 0)), replay,
                               {}, {});
            // Message 4 has to leave in clear, so the flag is set only after the send; the early
            // return keeps it from being sent again below.
            sendEapol(reply);
            pairwiseInstalled = true;
            return reply;
        } else {  // group message 1
            EXPECT_TRUE(sup.micGood(f));
            const std::vector<std::uint8_t> data = sup.decryptKeyData(f);
            // WPA carries the key id in bits 4 and 5 of the key information rather than beside the
            // key, and its reply echoes those bits: key id 1 under TKIP is answered with 0x0311.
            if (sup.rsn) sup.takeGtkKde(data);
            else sup.gtks[(info >> 4) & 3] = data;
            reply = sup.answer(static_cast<std::uint16_t>(sup.version() | 0x0300 | (sup.rsn ? 0 : info & 0x0030)),
                               replay, {}, {});
        }
        sendEapol(reply);
        return reply;
    }
    // Runs the handshakes to their end, answering each message once.
    void handshake() {
        std::size_t handled = 0;
        for (int i = 0; i < 50 && ap->handshakeStep(kStation) != ApHandshakeStep::Done; ++i) {
            if (!answerNewest(handled)) wait(20 * kNanosPerMilli);
        }
        const ApRxDrops d = ap->rxDrops();
        const ApHandshakeDrops h = ap->handshakeDrops();
        ASSERT_EQ(ap->handshakeStep(kStation), ApHandshakeStep::Done)
            << "drops: integrity " << d.integrity << " no key " << d.noKey << " malformed " << d.malformed << " michael "
            << d.michael << " replay " << d.replay << "; handshake: mic " << h.mic << " malformed " << h.malformed
            << " replay " << h.replay << " unexpected " << h.unexpected << "; key frames " << keyFrames.size();
    }
    // Protects the request regardless of whether the pairwise key has been marked as installed, so
    // it can also test that the access point refuses data without a handshake.
    void ping(std::uint16_t seq) {
        send(protect(dataFrame(kHost, kEtherTypeIpv4, testing::echoRequest(seq, std::vector<std::uint8_t>(24, 0x5A)))));
    }
    // Enters from the wired side, so the access point itself must encrypt the frame under its
    // current group key.
    void broadcastFromWire(std::uint8_t mark) {
        EthernetFrame group;
        group.destination = kBroadcast;
        group.source = kHost;
        group.etherType = kEtherTypeIpv4;
        group.payload = testing::echoRequest(mark, std::vector<std::uint8_t>(8, mark));
        ap->sendFromWire(group);
        wait(20 * kNanosPerMilli);
    }
    // The access point is shut down while the medium is still running, and only then is the medium
    // stopped.
    ~HandshakeRig() {
        if (ap) ap->shutdown();
        medium.stop();
    }
};

TEST(ApHandshakeKeys, PskMatchesThePublishedPassphraseVectors) {
    // IEEE 802.11i's pass-phrase to PSK vectors.
    struct Case {
        const char* passphrase;
        const char* ssid;
        const char* psk;
    };
    const Case cases[] = {
        {"password", "IEEE", "f4283b8e6940bc1d97d04814799eeff98ed1b904ac01079fbff2591de6862e91"},
        {"ThisIsAPassword", "ThisIsASSID", "0dc6e368c20ad8b091d39484626366da2481302443ee8419b473201c1b64a0b6"},
    };
    for (const Case& k : cases) {
        const std::array<std::uint8_t, 32> p = ApHandshake::psk(k.passphrase, k.ssid);
        // 64 hex digits and a terminator; each write puts two digits and a terminator, which the
        // next write overwrites.
        char hex[65] = {};
        for (std::size_t i = 0; i < 32; ++i) std::snprintf(hex + 2 * i, 3, "%02x", p[i]);
        EXPECT_STREQ(hex, k.psk) << k.passphrase;
    }
}

// One row of the parameter table. The name goes into both the capture's file name and the test's
// name; a missing cipher leaves the protocol's default.
struct FlavourCase {
    const char* what;
    ApSecurity security;
    std::optional<ApCipher> cipher;
};

class ApHandshakeFlavour : public ::testing::TestWithParam<FlavourCase> {};

// Join, data both ways and a group frame, a rekey while pings run, group
// frames under the new key id; then tshark, from the passphrase alone,
// decrypts every protected data frame of the capture.
TEST_P(ApHandshakeFlavour, JoinsRekeysAndEveryDataFrameDecryptsInTshark) {
    const FlavourCase& k = GetParam();
    const std::string path = testing::tempPath(std::string("ap_handshake-") + k.what + ".pcap");
    std::string groupKeys;  // tshark's entries for the GTKs, where it cannot read them from the handshake
    {
        // The rig lives in its own block, so it is destroyed before tshark opens the capture.
        HandshakeRig rig;
        rig.startAp(k.security, k.cipher, path);
        rig.join();
        rig.handshake();
        // A fatal assertion inside a rig method only leaves that method, so the test has to stop
        // here itself before it uses the keys.
        ASSERT_FALSE(::testing::Test::HasFailure());
        const std::vector<std::uint8_t> firstGtk = rig.sup.gtks.at(1);
        EXPECT_EQ(firstGtk.size(), rig.sup.tkBytes());
        EXPECT_EQ(rig.ap->groupKeyId(), 1);

        rig.ping(1);
        rig.ping(2);
        rig.broadcastFromWire(0x11);
        EXPECT_EQ(rig.unicastData.size(), 2u) << "two echo replies under the pairwise key";
        ASSERT_EQ(rig.groupData.size(), 1u);
        EXPECT_EQ(rig.groupData[0].first, 1);

        // Rekey: the group message comes under the pairwise key; until the
        // station answers, group frames stay under key id 1.
        rig.ap->rekey();
        rig.wait(20 * kNanosPerMilli);
        rig.broadcastFromWire(0x22);
        EXPECT_EQ(rig.ap->groupKeyId(), 1);
        rig.ping(3);
        // One less than the count, so that the rekey's group message, the last key frame heard, is
        // treated as unanswered.
        std::size_t handled = rig.keyFrames.size() - 1;
        ASSERT_TRUE(rig.answerNewest(handled));
        EXPECT_EQ(rig.ap->groupKeyId(), 2);
        ASSERT_EQ(rig.sup.gtks.count(2), 1u);
        EXPECT_NE(rig.sup.gtks.at(2), firstGtk);
        rig.broadcastFromWire(0x33);
        rig.ping(4);
        ASSERT_EQ(rig.groupData.size(), 3u) << "no group frame lost over the rekey";
        EXPECT_EQ(rig.groupData[1].first, 1);
        EXPECT_EQ(rig.groupData[2].first, 2);
        EXPECT_EQ(rig.unicastData.size(), 4u);
        const ApRxDrops d = rig.ap->rxDrops();
        EXPECT_EQ(d.integrity + d.noKey + d.malformed + d.michael + d.replay + d.unprotected, 0u);
        const ApHandshakeDrops h = rig.ap->handshakeDrops();
        EXPECT_EQ(h.mic + h.malformed + h.replay + h.unexpected, 0u);
        // tshark reads RC4 key data as a bare GTK and AES-wrapped key data
        // as KDEs, which fits WPA with TKIP and WPA2 with CCMP only; for the
        // mixed cases it is given the GTKs as temporal keys.
        const bool tsharkReadsGtk = (k.security == ApSecurity::Wpa2Psk) != rig.sup.tkip;
        if (!tsharkReadsGtk)
            for (const auto& [id, gtk] : rig.sup.gtks) {
                groupKeys += "-o 'uat:80211_keys:\"tk\",\"";
                // Only the 16 encryption bytes are given; in a 32-byte TKIP group key the Michael
                // keys follow them.
                for (std::size_t i = 0; i < 16; ++i) {
                    char hex[3];
                    std::snprintf(hex, sizeof hex, "%02x", gtk[i]);
                    groupKeys += hex;
                }
                groupKeys += "\"' ";
            }
    }
    if (!testing::haveTshark()) GTEST_SKIP() << "tshark is not installed";
    const std::string options = std::string("-o wlan.enable_decryption:TRUE -o 'uat:80211_keys:\"wpa-pwd\",\"") +
                                kPassphrase + ":" + kSsid + "\"' " + groupKeys;
    const auto protectedData = testing::tshark(path, options + "-Y 'wlan.fc.type == 2 && wlan.fc.protected == 1' "
                                                               "-T fields -e frame.number");
    // A protected frame matches a payload protocol only once it is decrypted, so equal lists of
    // frame numbers mean that none stayed opaque.
    const auto decrypted = testing::tshark(
        path, options + "-Y 'wlan.fc.type == 2 && wlan.fc.protected == 1 && (icmp || arp || eapol)' -T fields "
                        "-e frame.number");
    // Four echo requests and replies, three group frames, the group key
    // messages (WPA: two more after message 4).
    EXPECT_GE(protectedData.size(), 13u);
    EXPECT_EQ(decrypted, protectedData);
    const auto keyMessages = testing::tshark(path, options + "-Y eapol -T fields -e wlan_rsna_eapol.keydes.msgnr");
    // WPA2 has four messages and two for the rekey; WPA has two more, for the first group key.
    EXPECT_GE(keyMessages.size(), k.security == ApSecurity::Wpa2Psk ? 6u : 8u);
    if (!::testing::Test::HasFailure()) std::remove(path.c_str());
}

INSTANTIATE_TEST_SUITE_P(Flavours, ApHandshakeFlavour,
                         ::testing::Values(FlavourCase{"wpa2-ccmp", ApSecurity::Wpa2Psk, std::nullopt},
                                           FlavourCase{"wpa-tkip", ApSecurity::WpaPsk, std::nullopt},
                                           FlavourCase{"wpa2-tkip", ApSecurity::Wpa2Psk, ApCipher::Tkip},
                                           FlavourCase{"wpa-ccmp", ApSecurity::WpaPsk, ApCipher::Ccmp}),
                         [](const auto& info) {
                             std::string n = info.param.what;
                             // Test names may hold only letters, digits and underscores, so
                             // "wpa2-ccmp" becomes "wpa2_ccmp".
                             for (char& c : n)
                                 if (c == '-') c = '_';
                             return n;
                         });

TEST(ApHandshakeBadPeers, WrongPassphraseFailsEveryMicAndIsDeauthenticatedAfterTheRetries) {
    HandshakeRig rig;
    rig.sup.passphrase = "not the passphrase";
    rig.startAp(ApSecurity::Wpa2Psk, std::nullopt);
    rig.join();
    std::size_t handled = 0;
    // Every repeat of message 1 is answered, so the access point meets a bad MIC each time rather
    // than silence. The bound is 300 turns of 20 ms, six seconds of virtual time.
    for (int i = 0; i < 300 && rig.deauthReasons.empty(); ++i)
        if (!rig.answerNewest(handled)) rig.wait(20 * kNanosPerMilli);
    ASSERT_EQ(rig.deauthReasons.size(), 1u);
    EXPECT_EQ(rig.deauthReasons[0], 15) << "4-way handshake time-out";
    EXPECT_EQ(rig.keyFrames.size(), 4u) << "message 1, 4 times in all";
    for (const auto& f : rig.keyFrames) {
        EXPECT_TRUE(std::equal(f.begin() + 17, f.begin() + 49, rig.keyFrames[0].begin() + 17)) << "the same ANonce";
        EXPECT_EQ(be16(f, 5) & 0x0100, 0) << "never message 3";
    }
    EXPECT_EQ(rig.ap->handshakeDrops().mic, 4u);
    EXPECT_TRUE(rig.ap->stations().empty());
    // No key was installed: its data is not taken.
    rig.sup.passphrase = kPassphrase;
    rig.ping(1);
    EXPECT_TRUE(rig.unicastData.empty());
}

TEST(ApHandshakeBadPeers, ReplayedMessagesAreIgnoredAndALostMessage4IsAnsweredAgain) {
    HandshakeRig rig;
    rig.startAp(ApSecurity::Wpa2Psk, std::nullopt);
    rig.join();
    std::size_t handled = 0;
    rig.wait(20 * kNanosPerMilli);
    const std::optional<std::vector<std::uint8_t>> message2 = rig.answerNewest(handled);
    ASSERT_TRUE(message2);
    ASSERT_EQ(rig.keyFrames.size(), 2u);
    EXPECT_EQ(rig.ap->handshakeStep(kStation), ApHandshakeStep::Message3);
    // Message 2 again: no new message 3.
    rig.sendEapol(*message2);
    EXPECT_EQ(rig.keyFrames.size(), 2u);
    EXPECT_EQ(rig.ap->handshakeDrops().replay, 1u);

    // Message 4 is lost: message 3 comes again, with a higher counter.
    rig.wait(1100 * kNanosPerMilli);
    ASSERT_EQ(rig.keyFrames.size(), 3u);
    EXPECT_GT(be64(rig.keyFrames[2], 9), be64(rig.keyFrames[1], 9));
    // The mark still stands at one frame while three have been heard, so this answers the repeated
    // message 3 and passes over the first, whose counter is out of date.
    const std::optional<std::vector<std::uint8_t>> message4 = rig.answerNewest(handled);
    ASSERT_TRUE(message4);
    EXPECT_EQ(rig.ap->handshakeStep(kStation), ApHandshakeStep::Done);
    // Message 4 again: ignored, nothing sent.
    rig.sendEapol(*message4);
    rig.wait(1100 * kNanosPerMilli);
    EXPECT_EQ(rig.keyFrames.size(), 3u);
    EXPECT_EQ(rig.ap->handshakeDrops().replay, 2u);
    rig.ping(1);
    EXPECT_EQ(rig.unicastData.size(), 1u);
}

TEST(ApHandshakeBadPeers, Message2ElementDifferingFromTheAssociationsIsDeauthenticated) {
    HandshakeRig rig;
    rig.startAp(ApSecurity::Wpa2Psk, std::nullopt);
    rig.join();
    // Changed only after the association, so the access point still holds the unaltered element.
    // Message 2's MIC is computed over the altered one and is valid, which leaves the element
    // comparison as the reason for the refusal.
    rig.sup.element.back() ^= 0x01;  // RSN capabilities differ
    std::size_t handled = 0;
    rig.wait(20 * kNanosPerMilli);
    ASSERT_TRUE(rig.answerNewest(handled));
    rig.wait(20 * kNanosPerMilli);
    ASSERT_EQ(rig.deauthReasons.size(), 1u);
    EXPECT_EQ(rig.deauthReasons[0], 17);
    EXPECT_EQ(rig.keyFrames.size(), 1u) << "no message 3";
}

}  // namespace
}  // namespace vx::air
