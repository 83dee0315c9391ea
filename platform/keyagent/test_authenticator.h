// Test support: the access point's side of the 4-way and group-key
// handshakes, written for the tests on OpenSSL's HMAC directly (its own
// PRF and MICs), so the supplicant's derivation is checked by a second
// computation. Frames are built with keyagent's codec; key data is
// wrapped with AES key wrap or RC4 (256 skipped) as the version says.
#pragma once

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/keyagent/eapol_key.h"
#include "platform/keyagent/key_crypto.h"

namespace vx::keyagent::test {

// Plays the access point in the handshake tests. TestAuthenticator builds each frame it sends from
// its own ANonce, GTK and replay counter, and the free functions compute the keys and MICs for it.
// The calls have an order: message1, then message2 with the station's reply, which derives the PTK
// that message3 and groupMessage1 sign with. Building a frame uses up a counter value, so a kept
// frame sent twice is a replay, while a second call gives a fresh frame.
inline Bytes hex(const std::string& h) {
    Bytes out;
    for (std::size_t k = 0; k + 1 < h.size(); k += 2) out.push_back(static_cast<std::uint8_t>(std::stoi(h.substr(k, 2), nullptr, 16)));
    return out;
}
inline std::string toHex(std::span<const std::uint8_t> b) {
    static const char d[] = "0123456789abcdef";
    std::string s;
    for (auto x : b) {
        s += d[x >> 4];
        s += d[x & 15];
    }
    return s;
}

// The result has the digest's own length, 20 bytes for SHA-1 and 16 for MD5; callers cut it to
// what they need.
inline Bytes osslHmac(const EVP_MD* md, std::span<const std::uint8_t> key, std::span<const std::uint8_t> data) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    HMAC(md, key.data(), static_cast<int>(key.size()), data.data(), data.size(), out, &n);
    return Bytes(out, out + n);
}

// Joins SHA-1 HMAC blocks over label, zero byte, sorted addresses, sorted nonces and a block
// number, then cuts to length. 48 bytes take three 20-byte blocks (60, cut to 48), 64 bytes take
// four. Users here split the result as KCK in bytes 0 to 15, KEK in 16 to 31 and the temporal key
// from 32 on.
inline Bytes referencePtk(std::span<const std::uint8_t> pmk, std::span<const std::uint8_t> aa,
                          std::span<const std::uint8_t> spa, std::span<const std::uint8_t> an,
                          std::span<const std::uint8_t> sn, std::size_t length) {
    Bytes data;
    // Sorting each pair bytewise lets both ends get the same input whichever side they name first.
    // For the addresses below, the second bytes 0x00 and 0x56 decide, so kAa goes first.
    auto lo = [](auto a, auto b) { return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end()) ? a : b; };
    auto hi = [](auto a, auto b) { return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end()) ? b : a; };
    for (auto p : {lo(aa, spa), hi(aa, spa), lo(an, sn), hi(an, sn)}) data.insert(data.end(), p.begin(), p.end());
    const std::string label = "Pairwise key expansion";
    Bytes out;
    for (std::uint8_t i = 0; out.size() < length; ++i) {
        Bytes in(label.begin(), label.end());
        // The PRF wants a zero byte between label and data, and the copy from begin to end leaves
        // out the string's terminator.
        in.push_back(0);
        in.insert(in.end(), data.begin(), data.end());
        in.push_back(i);
        Bytes b = osslHmac(EVP_sha1(), pmk, in);
        out.insert(out.end(), b.begin(), b.end());
    }
    out.resize(length);
    return out;
}

// Version 1 uses HMAC-MD5, which is already 16 bytes; otherwise the 20 bytes of HMAC-SHA1 are cut
// to 16. The caller must pass the EAPOL part with its MIC field zeroed.
inline Bytes referenceMic(int version, std::span<const std::uint8_t> kck, std::span<const std::uint8_t> eapol) {
    Bytes m = osslHmac(version == 1 ? EVP_md5() : EVP_sha1(), kck, eapol);
    m.resize(16);
    return m;
}

// The MIC of an Ethernet frame checked independently: false when wrong.
inline bool micValid(int version, std::span<const std::uint8_t> kck, const Bytes& frame) {
    // A shorter frame has no complete MIC field, and the copies below would run past its end.
    if (frame.size() < kEthernetHeader + kEapolKeyHeader) return false;
    Bytes eapol(frame.begin() + kEthernetHeader, frame.end());
    Bytes mic(eapol.begin() + kMicOffset, eapol.begin() + kMicOffset + 16);
    // The sender computed the MIC with this field zero, so the received value is saved first and
    // then cleared in the copy.
    std::fill_n(eapol.begin() + kMicOffset, 16, 0);
    return referenceMic(version, kck, eapol) == mic;
}

inline const std::array<std::uint8_t, 6> kAa = {0x02, 0x00, 0x00, 0x00, 0x03, 0x01};
inline const std::array<std::uint8_t, 6> kSpa = {0x02, 0x56, 0x58, 0x00, 0x00, 0x02};
// PBKDF2 of "ThisIsAPassword" / "ThisIsASSID" (IEEE 802.11 annex vector).
inline const Bytes kPmk = hex("0dc0d6eb90555ed6419756b9a15ec3e3209b63df707dd508d14581f8982721af");

// RSN element: CCMP or TKIP group, one pairwise suite, PSK.
inline Bytes rsnElement(std::uint8_t groupType, std::uint8_t pairwiseType) {
    // The length byte 20 covers version 2, group suite 4, pairwise count and suite 6, key
    // management count and suite 6, and capabilities 2. Counts are little-endian.
    return {48, 20, 1, 0, 0x00, 0x0F, 0xAC, groupType, 1, 0, 0x00, 0x0F, 0xAC, pairwiseType, 1, 0, 0x00, 0x0F, 0xAC, 2, 0, 0};
}
// The same choices in the vendor-specific form: the length 22 is 4 bytes of OUI and type, version
// 2, group suite 4, and two counts with suites of 6 each. There is no capabilities field.
inline Bytes wpaElement(std::uint8_t groupType, std::uint8_t pairwiseType) {
    return {221, 22, 0x00, 0x50, 0xF2, 1, 1, 0, 0x00, 0x50, 0xF2, groupType, 1, 0, 0x00, 0x50, 0xF2, pairwiseType,
            1, 0, 0x00, 0x50, 0xF2, 2};
}

class TestAuthenticator {
public:
    // rsn: descriptor 2 (else 254); tkip: TKIP pairwise (version 1); groupTkip: a 32-byte GTK.
    TestAuthenticator(bool rsn, bool tkip, bool groupTkip)
        : rsn_(rsn), tkip_(tkip),
          element_(rsn ? rsnElement(groupTkip ? 2 : 4, tkip ? 2 : 4) : wpaElement(groupTkip ? 2 : 4, tkip ? 2 : 4)) {
        // Fixed patterns keep the runs repeatable: the ANonce is 0x10 to 0x2F and the GTK starts
        // at 0xA0, so the two share no byte value.
        for (std::size_t k = 0; k < anonce_.size(); ++k) anonce_[k] = static_cast<std::uint8_t>(0x10 + k);
        gtk_.resize(groupTkip ? 32 : 16);
        for (std::size_t k = 0; k < gtk_.size(); ++k) gtk_[k] = static_cast<std::uint8_t>(0xA0 + k);
    }

    // Follows the pairwise cipher alone: a TKIP group key under CCMP still gives 2. It selects
    // both the MIC and the key data protection.
    int version() const { return tkip_ ? 1 : 2; }
    std::uint8_t descriptor() const { return rsn_ ? kDescriptorRsn : kDescriptorWpa; }
    const Bytes& element() const { return element_; }
    // Empty until message2 has run, and replaced by each later message2 that parses.
    const Bytes& ptk() const { return ptk_; }
    const Bytes& gtk() const { return gtk_; }
    std::uint32_t gtkId() const { return gtkId_; }
    std::uint64_t replay() const { return replay_; }
    // Sets the last used value, not the next one: after setReplay(0) the next frame carries 1.
    void setReplay(std::uint64_t r) { replay_ = r; }
    // Writable so that a test can change the nonce. A change after message2 leaves ptk_ as it was,
    // so message3 then has a valid MIC but another ANonce than message1.
    std::array<std::uint8_t, 32>& anonce() { return anonce_; }
    // Keeps the key's size and overwrites every byte with fill; the station learns of it from the
    // next frame that carries the GTK.
    void newGtk(std::uint32_t id, std::uint8_t fill) {
        gtkId_ = id;
        std::fill(gtk_.begin(), gtk_.end(), fill);
    }

    EapolKeyFrame base(std::uint16_t info) {
        EapolKeyFrame f;
        f.destination = kSpa;
        f.source = kAa;
        f.eapolVersion = rsn_ ? 2 : 1;
        f.descriptor = descriptor();
        f.info = static_cast<std::uint16_t>(version() | info);
        f.keyLength = tkip_ ? 32 : 16;
        // Counted before use, so replay() afterwards equals the counter of the last frame built,
        // which the station's answer must echo.
        f.replayCounter = ++replay_;
        return f;
    }

    Bytes message1() {
        EapolKeyFrame f = base(kInfoPairwise | kInfoAck);
        f.nonce = anonce_;
        return buildEapolKey(f);
    }

    // Takes message 2: derives the PTK from its SNonce; false when its MIC
    // does not verify under that PTK.
    bool message2(const Bytes& frame, Bytes* ownElement = nullptr) {
        auto f = parseEapolKey(frame);
        if (!f) return false;
        // The PTK has to be set before the check, because the MIC is verified with its first 16
        // bytes. TKIP needs 64 bytes, as its temporal key is 32 with the MIC keys; CCMP needs 48.
        ptk_ = referencePtk(kPmk, kAa, kSpa, anonce_, f->nonce, tkip_ ? 64 : 48);
        if (ownElement) *ownElement = f->keyData;
        return micValid(version(), std::span(ptk_).first(16), frame);
    }

    // An element passed in replaces the access point's own, and an empty one leaves the element
    // out. With RSN the GTK follows it and both are encrypted; with WPA the element goes in the
    // clear and the GTK waits for groupMessage1.
    Bytes message3(std::optional<Bytes> apElement = std::nullopt) {
        EapolKeyFrame f = base(kInfoPairwise | kInfoAck | kInfoMic | kInfoInstall | (rsn_ ? kInfoSecure | kInfoEncryptedData : 0));
        f.nonce = anonce_;
        f.rsc = {5, 0, 0, 0, 0, 0, 0, 0};
        Bytes data = apElement ? *apElement : element_;
        if (rsn_) {
            // The KDE length counts OUI 3, type 1, key id 1, reserved 1 and the key: 22 for a
            // 16-byte GTK, so the whole KDE takes 24 bytes.
            Bytes kde = {0xDD, static_cast<std::uint8_t>(6 + gtk_.size()), 0x00, 0x0F, 0xAC, 1,
                         static_cast<std::uint8_t>(gtkId_), 0};
            kde.insert(kde.end(), gtk_.begin(), gtk_.end());
            data.insert(data.end(), kde.begin(), kde.end());
            f.keyData = protect(f, data);
        } else {
            f.keyData = data;
        }
        return sign(f);
    }

    Bytes groupMessage1() {
        // No pairwise bit marks this as a group message. WPA has no KDE to hold the key id, so it
        // goes into the info field from bit 4: id 2 adds 0x20.
        EapolKeyFrame f = base(kInfoAck | kInfoMic | kInfoSecure | (rsn_ ? kInfoEncryptedData : (gtkId_ << 4)));
        f.keyLength = rsn_ ? 0 : static_cast<std::uint16_t>(gtk_.size());
        f.rsc = {9, 0, 0, 0, 0, 0, 0, 0};
        // Must be set before protect, which makes the IV the first half of the RC4 key under
        // version 1.
        for (std::size_t k = 0; k < 16; ++k) f.iv[k] = static_cast<std::uint8_t>(0x40 + k);
        Bytes data;
        if (rsn_) {
            data = {0xDD, static_cast<std::uint8_t>(6 + gtk_.size()), 0x00, 0x0F, 0xAC, 1,
                    static_cast<std::uint8_t>(gtkId_), 0};
            data.insert(data.end(), gtk_.begin(), gtk_.end());
        } else {
            // WPA sends the bare key; its length is in keyLength and its id in info.
            data = gtk_;
        }
        f.keyData = protect(f, data);
        return sign(f);
    }

    // The frame's MIC made with the PTK's KCK (independently).
    Bytes sign(const EapolKeyFrame& f) {
        // Runs last, when the key data is final, since the MIC covers it. The Ethernet header is
        // left out of the MIC. ptk_ must already be derived.
        Bytes out = buildEapolKey(f);
        Bytes eapol(out.begin() + kEthernetHeader, out.end());
        Bytes mic = referenceMic(version(), std::span(ptk_).first(16), eapol);
        std::copy(mic.begin(), mic.end(), out.begin() + kEthernetHeader + kMicOffset);
        return out;
    }

private:
    Bytes protect(const EapolKeyFrame& f, Bytes data) {
        const auto kek = std::span<const std::uint8_t>(ptk_).subspan(16, 16);
        if (version() == 2) {
            // AES key wrap takes whole 8-byte blocks, at least two. Message 3 with a 22-byte
            // element and a 24-byte KDE has 46 bytes, so 0xDD and one zero make 48; a lone 24-byte
            // KDE needs no padding.
            if (data.size() % 8 || data.size() < 16) {
                data.push_back(0xDD);
                while (data.size() % 8 || data.size() < 16) data.push_back(0);
            }
            return *aesWrap(kek, data);
        }
        // The RC4 key is the IV followed by the KEK, 32 bytes; the receiver rebuilds it from the
        // IV in the frame.
        Bytes key(f.iv.begin(), f.iv.end());
        key.insert(key.end(), kek.begin(), kek.end());
        rc4Skip(key, 256, data);
        return data;
    }

    bool rsn_, tkip_;
    Bytes element_;
    std::array<std::uint8_t, 32> anonce_{};
    Bytes ptk_;
    Bytes gtk_;
    std::uint32_t gtkId_ = 1;
    std::uint64_t replay_ = 0;
};

}  // namespace vx::keyagent::test
