// A small supplicant for the authenticator's tests, written on OpenSSL's
// primitives and nothing of the driver: the 802.11i PRF from HMAC-SHA1,
// PTK derivation, EAPOL-Key MICs (HMAC-MD5, HMAC-SHA1-128), RC4 and AES
// key-wrap key data. It answers messages 1 and 3 and group message 1,
// checks every MIC the authenticator sends, and can be told to stay quiet,
// use a wrong key or send requests.
#pragma once

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "sim/device/frame_cipher.h"

namespace test_supplicant {

using Bytes = std::vector<std::uint8_t>;
using Mac = std::array<std::uint8_t, 6>;

inline Bytes hmac(const EVP_MD* md, const Bytes& key, const Bytes& data) {
    unsigned len = 0;
    Bytes out(EVP_MAX_MD_SIZE);
    HMAC(md, key.data(), static_cast<int>(key.size()), data.data(), data.size(), out.data(), &len);
    out.resize(len);
    return out;
}

// PRF-n of 802.11i: HMAC-SHA1(key, label || 0 || data || i), i = 0, 1, ...
inline Bytes prf(const Bytes& key, const std::string& label, const Bytes& data, std::size_t length) {
    Bytes out;
    for (std::uint8_t i = 0; out.size() < length; ++i) {
        Bytes in(label.begin(), label.end());
        in.push_back(0);
        in.insert(in.end(), data.begin(), data.end());
        in.push_back(i);
        Bytes h = hmac(EVP_sha1(), key, in);
        out.insert(out.end(), h.begin(), h.end());
    }
    out.resize(length);
    return out;
}

// The SSID is the salt, so one passphrase gives a different key on each network name. The 4096
// rounds and 32-byte result are those of WPA-PSK, and the output serves as a Supplicant's `pmk`.
inline Bytes pbkdf2Psk(const std::string& passphrase, const std::string& ssid) {
    Bytes out(32);
    PKCS5_PBKDF2_HMAC_SHA1(passphrase.data(), static_cast<int>(passphrase.size()),
                           reinterpret_cast<const unsigned char*>(ssid.data()), static_cast<int>(ssid.size()), 4096,
                           32, out.data());
    return out;
}

// Reverses the RFC 3394 key wrap; the null IV selects the standard initial value. The final
// integrity check makes a wrong KEK or altered data come back as nullopt rather than as garbage.
// Success returns 8 bytes less than went in, for example 24 wrapped bytes give 16.
inline std::optional<Bytes> aesUnwrap(const Bytes& kek, const Bytes& data) {
    EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
    // OpenSSL refuses wrap ciphers through the EVP interface unless the context carries this flag,
    // so it has to be set before the init call.
    EVP_CIPHER_CTX_set_flags(c, EVP_CIPHER_CTX_FLAG_WRAP_ALLOW);
    Bytes out(data.size() + 16);
    int n = 0, m = 0;
    bool ok = EVP_DecryptInit_ex(c, EVP_aes_128_wrap(), nullptr, kek.data(), nullptr) == 1 &&
              EVP_DecryptUpdate(c, out.data(), &n, data.data(), static_cast<int>(data.size())) == 1 &&
              EVP_DecryptFinal_ex(c, out.data() + n, &m) == 1;
    EVP_CIPHER_CTX_free(c);
    if (!ok) return std::nullopt;
    out.resize(static_cast<std::size_t>(n + m));
    return out;
}

inline unsigned be16(const std::uint8_t* p) { return static_cast<unsigned>(p[0] << 8 | p[1]); }
inline std::uint64_t be64(const std::uint8_t* p) {
    std::uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v = v << 8 | p[i];
    return v;
}
inline void putBe16(std::uint8_t* p, unsigned v) {
    p[0] = static_cast<std::uint8_t>(v >> 8);
    p[1] = static_cast<std::uint8_t>(v);
}
inline void putBe64(std::uint8_t* p, std::uint64_t v) {
    for (int i = 7; i >= 0; --i, v >>= 8) p[i] = static_cast<std::uint8_t>(v);
}

// Key information bits.
constexpr unsigned kPairwise = 0x0008, kInstall = 0x0040, kAck = 0x0080, kMic = 0x0100, kSecure = 0x0200,
                   kError = 0x0400, kRequest = 0x0800, kEncrypted = 0x1000;

// An EAPOL-Key frame as it travels (802.3 form).
struct KeyFrame {
    // Whole Ethernet frame. The accessors read at fixed offsets past the 14-byte Ethernet header
    // and check no length, so `eth` must hold at least 14 + 99 bytes plus the key data its length
    // field announces.
    Bytes eth;
    const std::uint8_t* eapol() const { return eth.data() + 14; }
    unsigned info() const { return be16(eapol() + 5); }
    // The low three bits pick the algorithms: 1 means HMAC-MD5 with RC4 key data; the code here
    // handles other values as HMAC-SHA1 with AES key wrap.
    unsigned version() const { return info() & 7; }
    unsigned keyLength() const { return be16(eapol() + 7); }
    std::uint64_t replay() const { return be64(eapol() + 9); }
    Bytes nonce() const { return Bytes(eapol() + 17, eapol() + 49); }
    Bytes iv() const { return Bytes(eapol() + 49, eapol() + 65); }
    Bytes mic() const { return Bytes(eapol() + 81, eapol() + 97); }
    unsigned keyDataLength() const { return be16(eapol() + 97); }
    Bytes keyData() const { return Bytes(eapol() + 99, eapol() + 99 + keyDataLength()); }
    unsigned descriptor() const { return eapol()[4]; }
    unsigned bodyLength() const { return be16(eapol() + 2); }
    bool pairwise() const { return info() & kPairwise; }
};

// The MIC covers the EAPOL part with its own 16-byte field zeroed, which is why `eapol` is taken
// by value: the caller's frame keeps its MIC. HMAC-MD5 already gives 16 bytes; HMAC-SHA1 gives 20
// and is cut to the first 16.
inline Bytes micOf(unsigned version, const Bytes& kck, Bytes eapol) {
    std::fill(eapol.begin() + 81, eapol.begin() + 97, 0);
    Bytes m = hmac(version == 1 ? EVP_md5() : EVP_sha1(), kck, eapol);
    m.resize(16);
    return m;
}

// Plays the station side of the handshakes. A test fills in the addresses, `pmk` and `element`,
// passes the authenticator's frames to onFrame and sends back what it returns. Message 1 must come
// first, because it derives the `ptk` that MIC checks, key-data decryption and signed frames all
// take their keys from.
struct Supplicant {
    Mac spa{};
    Mac aa{};  // the access point's address as the station knows it (BSSID)
    Bytes pmk;
    Bytes element;  // the station's own WPA or RSN element, sent in message 2
    bool rsn = true;

    // Behaviour.
    bool answerMessage1 = true;
    int skipMessage3 = 0;  // message 3s left unanswered
    bool answerGroup = true;

    // State.
    Bytes anonce, snonce, ptk;
    // Highest replay counter accepted so far; it means nothing until `replaySeen` is set, so a
    // first frame with counter 0 is still accepted.
    std::uint64_t lastReplay = 0;
    bool replaySeen = false;
    // Counter of the station's own requests, kept apart from `lastReplay`, which follows the
    // authenticator's numbering.
    std::uint64_t requestCounter = 0;
    Bytes tk, gtk;
    unsigned gtkIndex = 0;
    int pairwiseInstalls = 0, groupInstalls = 0;
    std::vector<std::string> faults;  // anything wrong the authenticator sent
    std::vector<KeyFrame> received, sent;
    // Fill byte of the next SNonce: the first message 1 answered gets 32 bytes of 1, the next 32
    // bytes of 2, so each answer derives a fresh PTK while runs stay repeatable.
    std::uint8_t nonceSeed = 1;

    // The PTK is laid out as KCK (bytes 0-15), KEK (16-31), then the temporal key. Both slices
    // need a derived `ptk`; before message 1 there is nothing to cut from.
    Bytes kck() const { return Bytes(ptk.begin(), ptk.begin() + 16); }
    Bytes kek() const { return Bytes(ptk.begin() + 16, ptk.begin() + 32); }

    // Builds an EAPOL-Key frame to the access point, signed when `mic`.
    KeyFrame build(unsigned version, unsigned info, std::uint64_t replay, const Bytes& nonce, const Bytes& data,
                   bool mic = true) const {
        Bytes eth(14 + 99 + data.size(), 0);
        std::copy(aa.begin(), aa.end(), eth.begin());
        std::copy(spa.begin(), spa.end(), eth.begin() + 6);
        eth[12] = 0x88;
        eth[13] = 0x8E;
        std::uint8_t* e = eth.data() + 14;
        e[0] = 1;
        e[1] = 3;
        // The body length leaves out the 4-byte 802.1X header: 99 - 4 = 95 fixed bytes plus the
        // key data, so 22 bytes of data give 117.
        putBe16(e + 2, static_cast<unsigned>(95 + data.size()));
        // Descriptor type 2 is the RSN form, 254 the older WPA form.
        e[4] = rsn ? 2 : 254;
        putBe16(e + 5, info | version);
        putBe64(e + 9, replay);
        if (!nonce.empty()) std::copy(nonce.begin(), nonce.end(), e + 17);
        putBe16(e + 97, static_cast<unsigned>(data.size()));
        std::copy(data.begin(), data.end(), e + 99);
        // Signing comes last because the MIC covers every other field; anything written into the
        // frame afterwards would invalidate it.
        if (mic) {
            Bytes m = micOf(version, kck(), Bytes(eth.begin() + 14, eth.end()));
            std::copy(m.begin(), m.end(), e + 81);
        }
        return KeyFrame{eth};
    }

    // A MIC-failure report (or, with `error` false, a rekey request).
    KeyFrame request(bool error) {
        ++requestCounter;
        const unsigned v = ptk.size() == 64 ? 1 : 2;
        return build(v, kMic | kRequest | kPairwise | (error ? kError : 0) | (rsn ? kSecure : 0), requestCounter, {},
                     {});
    }

    bool checkMic(const KeyFrame& f) {
        if (micOf(f.version(), kck(), Bytes(f.eth.begin() + 14, f.eth.end())) == f.mic()) return true;
        faults.push_back("bad MIC from the authenticator");
        return false;
    }

    // Version 1 runs RC4 under IV || KEK, a 32-byte key; other versions unwrap with the KEK. A
    // failed unwrap is noted in `faults` and yields empty data, in which takeGtkKde finds no key.
    Bytes decryptKeyData(const KeyFrame& f) {
        Bytes data = f.keyData();
        if (f.version() == 1) {
            Bytes key = f.iv();
            Bytes k = kek();
            key.insert(key.end(), k.begin(), k.end());
            // The first 256 bytes of RC4 keystream are discarded by the protocol. Putting 256 zero
            // bytes ahead of the data uses them up, and the plaintext is read from offset 256.
            Bytes stream(256 + data.size(), 0);
            std::copy(data.begin(), data.end(), stream.begin() + 256);
            vx::sim::rc4Crypt(key, stream);
            return Bytes(stream.begin() + 256, stream.end());
        }
        auto plain = aesUnwrap(kek(), data);
        if (!plain) {
            faults.push_back("key data does not unwrap");
            return {};
        }
        return *plain;
    }

    // Walks type/length elements and picks out the GTK KDE: 0xDD, length, 00-0F-AC, type 1, a byte
    // with the key index in its low two bits, a reserved byte, then the key. With length 22 the
    // key is bytes 8 to 23 of the element, 16 in all. Other elements, such as the RSN element, are
    // stepped over. Wrap padding (0xDD, then zeros) ends the walk: 0xDD 0x00 has length 0 and the
    // next type is 0.
    void takeGtkKde(const Bytes& data) {
        for (std::size_t i = 0; i + 2 <= data.size() && data[i] != 0;) {
            const std::size_t n = data[i + 1];
            if (data[i] == 0xDD && n >= 6 && data[i + 2] == 0x00 && data[i + 3] == 0x0F && data[i + 4] == 0xAC &&
                data[i + 5] == 1) {
                gtkIndex = data[i + 6] & 3;
                gtk.assign(data.begin() + static_cast<long>(i) + 8, data.begin() + static_cast<long>(i + 2 + n));
                ++groupInstalls;
            }
            i += 2 + n;
        }
    }

    // The answer to a frame from the access point, if any.
    std::optional<KeyFrame> onFrame(const Bytes& eth) {
        KeyFrame f{eth};
        received.push_back(f);
        // Counters must rise strictly: after 5, another 5 is dropped without a fault and 6 is
        // handled. The frame is still in `received`, so tests can count retransmissions.
        if (replaySeen && f.replay() <= lastReplay) return std::nullopt;
        const unsigned info = f.info(), v = f.version();
        if ((info & kPairwise) && (info & kAck) && !(info & kMic)) {  // message 1
            // Leaving before `lastReplay` moves means an ignored message 1 changes no handshake
            // state.
            if (!answerMessage1) return std::nullopt;
            lastReplay = f.replay();
            replaySeen = true;
            anonce = f.nonce();
            snonce.assign(32, nonceSeed++);
            Bytes data;
            const Bytes ap(aa.begin(), aa.end()), sta(spa.begin(), spa.end());
            // Both sides must hash the same bytes, so addresses and nonces go in smaller first,
            // whoever owns them: 6 + 6 + 32 + 32 = 76 bytes.
            const Bytes a = std::min(ap, sta), b = std::max(ap, sta);
            data.insert(data.end(), a.begin(), a.end());
            data.insert(data.end(), b.begin(), b.end());
            const Bytes n1 = std::min(anonce, snonce), n2 = std::max(anonce, snonce);
            data.insert(data.end(), n1.begin(), n1.end());
            data.insert(data.end(), n2.begin(), n2.end());
            // Version 1 needs 64 bytes because the TKIP temporal key is 32 bytes long; otherwise
            // 48 bytes leave a 16-byte key after KCK and KEK. From here on kck() and kek() return
            // the new keys, so message 2 is signed with them.
            ptk = prf(pmk, "Pairwise key expansion", data, v == 1 ? 64 : 48);
            KeyFrame m2 = build(v, kPairwise | kMic, f.replay(), snonce, element);
            sent.push_back(m2);
            return m2;
        }
        if ((info & kPairwise) && (info & kAck) && (info & kMic) && (info & kInstall)) {  // message 3
            // A frame with a bad MIC must not move `lastReplay`, or a forged counter would shut
            // out the genuine frames after it.
            if (!checkMic(f)) return std::nullopt;
            lastReplay = f.replay();
            replaySeen = true;
            if (f.nonce() != anonce) faults.push_back("message 3 with another ANonce");
            // The counter has already advanced, so a skipped message 3 is answered later only when
            // it is resent with a higher replay counter.
            if (skipMessage3 > 0) {
                --skipMessage3;
                return std::nullopt;
            }
            // With RSN the group key travels in message 3; with WPA it comes in a separate group
            // message.
            if (rsn) takeGtkKde(decryptKeyData(f));
            // Counts the change from no key to a key, so a resent message 3 or a later handshake
            // does not raise it unless the test clears `tk`.
            if (tk.empty()) ++pairwiseInstalls;
            tk.assign(ptk.begin() + 32, ptk.end());
            KeyFrame m4 = build(v, kPairwise | kMic | (info & kSecure), f.replay(), {}, {});
            sent.push_back(m4);
            return m4;
        }
        if (!(info & kPairwise) && (info & kAck) && (info & kMic)) {  // group message 1
            if (!checkMic(f)) return std::nullopt;
            lastReplay = f.replay();
            replaySeen = true;
            if (!answerGroup) return std::nullopt;
            Bytes data = decryptKeyData(f);
            if (rsn) {
                takeGtkKde(data);
            } else {
                // In the WPA form the decrypted data is the bare GTK, and its index sits in bits
                // 4-5 of the key information: 0x20 there gives index 2.
                gtk = data;
                gtkIndex = (info >> 4) & 3;
                ++groupInstalls;
            }
            KeyFrame g2 = build(v, kMic | kSecure, f.replay(), {}, {});
            sent.push_back(g2);
            return g2;
        }
        faults.push_back("a frame the supplicant cannot place");
        return std::nullopt;
    }
};

}  // namespace test_supplicant
