// The scripted access point's 4-way and group key handshakes with OpenSSL's
// primitives: EAPOL-Key frames built and read at their offsets, the PSK and
// PTK, MICs, key data encryption, retries and rekeying.
#include "sim/air/ap_handshake.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "sim/device/frame_cipher.h"

namespace vx::air {

namespace {

// EAPOL (802.1X) header, then the EAPOL-Key body, at these offsets from the
// frame's first byte.
constexpr std::size_t kEapolHeader = 4;
// The packet type in the second header byte that marks an EAPOL-Key frame. Frames of another type
// are counted as malformed.
constexpr std::uint8_t kEapolTypeKey = 3;
constexpr std::size_t kOffDescriptor = 4;
constexpr std::size_t kOffKeyInfo = 5;
constexpr std::size_t kOffKeyLength = 7;
// Eight bytes, big-endian. A station's answer carries back the counter of the frame it answers,
// and onEapol() uses that to tell a current answer from an old one.
constexpr std::size_t kOffReplay = 9;
constexpr std::size_t kOffNonce = 17;
constexpr std::size_t kOffIv = 49;
constexpr std::size_t kOffRsc = 65;
constexpr std::size_t kOffMic = 81;
constexpr std::size_t kOffKeyDataLength = 97;
// Also the size of a frame without key data, and so the least that onEapol() accepts: 99 bytes,
// which is the 4-byte header and a body of 95.
constexpr std::size_t kOffKeyData = 99;
constexpr std::size_t kMicBytes = 16;

// The descriptor type has to match the configured protocol in both directions: keyFrame() writes
// it and onEapol() refuses the other one.
constexpr std::uint8_t kDescriptorWpa = 254;
constexpr std::uint8_t kDescriptorRsn = 2;

// The low three bits of the key information name the descriptor version. Version 1 means HMAC-MD5
// and RC4 here; other versions take the HMAC-SHA1 and AES key wrap path.
constexpr std::uint16_t kInfoVersionMask = 0x0007;
constexpr std::uint16_t kInfoPairwise = 0x0008;
constexpr int kInfoKeyIndexShift = 4;
constexpr std::uint16_t kInfoInstall = 0x0040;
constexpr std::uint16_t kInfoAck = 0x0080;
constexpr std::uint16_t kInfoMic = 0x0100;
constexpr std::uint16_t kInfoSecure = 0x0200;
constexpr std::uint16_t kInfoRequest = 0x0800;
constexpr std::uint16_t kInfoEncryptedKeyData = 0x1000;

// Counts transmissions, the first one included: timeouts one to three send the message again and
// the fourth gives up, so a silent station is dropped about four seconds after a step began.
constexpr int kMaxAttempts = 4;
constexpr Nanos kRetryInterval = 1000 * kNanosPerMilli;
constexpr std::uint16_t kReasonFourWayTimeout = 15;
constexpr std::uint16_t kReasonGroupKeyTimeout = 16;
constexpr std::uint16_t kReasonElementDiffers = 17;

// The readers do no bounds check of their own. onEapol() compares the frame's size with
// kOffKeyData before it uses them on fixed offsets.
std::uint16_t be16(std::span<const std::uint8_t> b, std::size_t at) {
    return static_cast<std::uint16_t>(b[at] << 8 | b[at + 1]);
}

void putBe16(std::vector<std::uint8_t>& b, std::size_t at, std::size_t v) {
    b[at] = static_cast<std::uint8_t>(v >> 8);
    b[at + 1] = static_cast<std::uint8_t>(v);
}

std::uint64_t be64(std::span<const std::uint8_t> b, std::size_t at) {
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < 8; ++i) v = v << 8 | b[at + i];
    return v;
}

// SHA-1 yields 20 bytes and MD5 16, so the buffer has room for the longer digest. The MIC field
// holds 16, which cuts the last four bytes off a SHA-1 result and leaves an MD5 result whole.
std::array<std::uint8_t, 16> hmac16(bool md5, std::span<const std::uint8_t> key, std::span<const std::uint8_t> data) {
    std::array<std::uint8_t, 20> out{};
    unsigned int n = 0;
    HMAC(md5 ? EVP_md5() : EVP_sha1(), key.data(), static_cast<int>(key.size()), data.data(), data.size(), out.data(),
         &n);
    std::array<std::uint8_t, 16> mic{};
    std::copy_n(out.begin(), 16, mic.begin());
    return mic;
}

// The MIC of an EAPOL-Key frame (its MIC field taken as zero) under `kck`.
std::array<std::uint8_t, 16> frameMic(std::uint8_t version, std::span<const std::uint8_t> kck,
                                      std::span<const std::uint8_t> frame) {
    // Works on a copy because a received frame is read-only and its MIC is still needed for the
    // comparison. The frame must reach past the MIC field, that is, be at least 97 bytes long.
    std::vector<std::uint8_t> copy(frame.begin(), frame.end());
    std::fill_n(copy.begin() + kOffMic, kMicBytes, 0);
    return hmac16(version == 1, kck, copy);
}

// IEEE 802.11i's PRF on HMAC-SHA1.
std::vector<std::uint8_t> prf(std::span<const std::uint8_t> key, const char* label, std::span<const std::uint8_t> data,
                              std::size_t bytes) {
    // The terminating zero of the C string is part of the hashed input, hence the + 1.
    std::vector<std::uint8_t> in(label, label + std::strlen(label) + 1);  // the label and a zero byte
    in.insert(in.end(), data.begin(), data.end());
    in.push_back(0);
    std::vector<std::uint8_t> out;
    // Each round changes just the last input byte, the block counter, and adds 20 bytes. For 48
    // bytes it runs three times, giving 60, and the resize below drops the last 12.
    for (std::uint8_t i = 0; out.size() < bytes; ++i) {
        in.back() = i;
        std::array<std::uint8_t, 20> block{};
        unsigned int n = 0;
        HMAC(EVP_sha1(), key.data(), static_cast<int>(key.size()), in.data(), in.size(), block.data(), &n);
        out.insert(out.end(), block.begin(), block.end());
    }
    out.resize(bytes);
    return out;
}

// Lets the unique_ptr in aesWrap() release the context on the failure return as well.
struct CtxFree {
    void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};

// RFC 3394 AES key wrap of `data` (a multiple of 8 bytes, at least 16).
std::vector<std::uint8_t> aesWrap(std::span<const std::uint8_t> kek, std::span<const std::uint8_t> data) {
    std::unique_ptr<EVP_CIPHER_CTX, CtxFree> c(EVP_CIPHER_CTX_new());
    // Key wrap puts an 8-byte integrity block in front, so 24 bytes of key data become 32.
    std::vector<std::uint8_t> out(data.size() + 8);
    int n = 0;
    int tail = 0;
    if (!c || EVP_EncryptInit_ex(c.get(), EVP_aes_128_wrap(), nullptr, kek.data(), nullptr) != 1 ||
        EVP_EncryptUpdate(c.get(), out.data(), &n, data.data(), static_cast<int>(data.size())) != 1 ||
        EVP_EncryptFinal_ex(c.get(), out.data() + n, &tail) != 1)
        return {};
    out.resize(static_cast<std::size_t>(n + tail));
    return out;
}

bool allZero(std::span<const std::uint8_t> b) {
    return std::all_of(b.begin(), b.end(), [](std::uint8_t x) { return x == 0; });
}

}  // namespace

// The SSID is the salt, so one passphrase gives a different key for each network name. The 4096
// rounds and the 32-byte result are fixed by the WPA passphrase mapping; a station that used other
// values would fail the MIC check of message 2.
std::array<std::uint8_t, 32> ApHandshake::psk(const std::string& passphrase, const std::string& ssid) {
    std::array<std::uint8_t, 32> out{};
    PKCS5_PBKDF2_HMAC_SHA1(passphrase.data(), static_cast<int>(passphrase.size()),
                           reinterpret_cast<const unsigned char*>(ssid.data()), static_cast<int>(ssid.size()), 4096,
                           static_cast<int>(out.size()), out.data());
    return out;
}

// Both ends must hash the same 76 bytes whichever role they play, so the addresses and the nonces
// are each put in ascending byte order. The result is used in this layout: bytes 0 to 15 are the
// MIC key, 16 to 31 encrypt key data, and the rest from 32 on is the temporal key.
std::vector<std::uint8_t> ApHandshake::ptk(std::span<const std::uint8_t, 32> pmk, const Mac& aa, const Mac& spa,
                                           std::span<const std::uint8_t, 32> anonce,
                                           std::span<const std::uint8_t, 32> snonce, std::size_t bytes) {
    std::vector<std::uint8_t> data;
    const bool aaFirst = std::lexicographical_compare(aa.begin(), aa.end(), spa.begin(), spa.end());
    const Mac& lo = aaFirst ? aa : spa;
    const Mac& hi = aaFirst ? spa : aa;
    data.insert(data.end(), lo.begin(), lo.end());
    data.insert(data.end(), hi.begin(), hi.end());
    const bool anFirst = std::lexicographical_compare(anonce.begin(), anonce.end(), snonce.begin(), snonce.end());
    const auto n1 = anFirst ? anonce : snonce;
    const auto n2 = anFirst ? snonce : anonce;
    data.insert(data.end(), n1.begin(), n1.end());
    data.insert(data.end(), n2.begin(), n2.end());
    return prf(pmk, "Pairwise key expansion", data, bytes);
}

// The PMK is derived from config_ and not from the parameter, which has been moved from by then;
// config_ must therefore stay declared ahead of pmk_. The first group key is installed from here,
// so the actions must be ready to be called before the constructor returns. Nonces, group keys and
// IVs are drawn from the one generator seeded here, so adding or reordering draws changes the
// values that follow.
ApHandshake::ApHandshake(Config config, ApHandshakeActions actions, std::uint64_t seed)
    : config_(std::move(config)),
      actions_(std::move(actions)),
      pmk_(psk(config_.passphrase, config_.ssid)),
      rng_(seed),
      groupKeyId_(config_.groupKeyId) {
    std::vector<std::uint8_t> gtk(tkBytes());
    for (std::uint8_t& b : gtk) b = static_cast<std::uint8_t>(rng_());
    gtks_[groupKeyId_] = gtk;
    // The last argument is true because this key is in use at once; rekey() passes false for a key
    // that stations must receive first.
    actions_.installGroup(groupKeyId_, std::move(gtk), true);
}

// A station without a record reports None, the same as one that never started.
ApHandshakeStep ApHandshake::step(const Mac& station) const {
    const auto it = stations_.find(station);
    return it == stations_.end() ? ApHandshakeStep::None : it->second.step;
}

std::array<std::uint8_t, 16> ApHandshake::randomIv() {
    std::array<std::uint8_t, 16> iv{};
    for (std::uint8_t& b : iv) b = static_cast<std::uint8_t>(rng_());
    return iv;
}

// Begins afresh even when the station already has a record: the old keys, attempts and progress
// are replaced. The element is kept because message 2 has to repeat it byte for byte.
void ApHandshake::start(const Mac& station, std::span<const std::uint8_t> element) {
    Station s;
    s.element.assign(element.begin(), element.end());
    for (std::uint8_t& b : s.anonce) b = static_cast<std::uint8_t>(rng_());
    s.step = ApHandshakeStep::Message1;
    // The counter that keyFrame() will give the next frame. If replayCounter_ is 7, message 1 goes
    // out with 8 and its retries with higher values, so an answer carrying 7 or less belongs to an
    // earlier exchange.
    s.stepFirstCounter = replayCounter_ + 1;
    Station& placed = stations_[station] = std::move(s);
    sendMessage1(station, placed);
}

void ApHandshake::forget(const Mac& station) {
    if (stations_.erase(station) == 0) return;
    // An interval of zero stops the timer.
    actions_.armTimer(station, 0);
    // The station that left may have been the last one a rekey was waiting for.
    finishRekeyIfDone();
}

// Lays out a whole frame and signs it last, since the MIC covers every other field. An empty nonce
// or IV leaves its field zero. With `mic` set, the station's PTK must already be there.
std::vector<std::uint8_t> ApHandshake::keyFrame(Station& s, std::uint16_t keyInfo, std::uint16_t keyLength,
                                                std::span<const std::uint8_t> nonce, std::span<const std::uint8_t> iv,
                                                std::uint64_t rsc, std::span<const std::uint8_t> keyData, bool mic) {
    std::vector<std::uint8_t> f(kOffKeyData, 0);
    f[0] = rsn() ? 2 : 1;  // 802.1X version
    f[1] = kEapolTypeKey;
    // The length leaves out the 4-byte header: 95 plus the key data, so 95 for message 1.
    putBe16(f, 2, kOffKeyData - kEapolHeader + keyData.size());
    f[kOffDescriptor] = rsn() ? kDescriptorRsn : kDescriptorWpa;
    putBe16(f, kOffKeyInfo, keyInfo);
    putBe16(f, kOffKeyLength, keyLength);
    // The counter is shared by all stations and advances with every frame built, retries included,
    // so no two frames carry the same value.
    const std::uint64_t counter = ++replayCounter_;
    for (std::size_t i = 0; i < 8; ++i) f[kOffReplay + i] = static_cast<std::uint8_t>(counter >> (8 * (7 - i)));
    std::copy(nonce.begin(), nonce.end(), f.begin() + kOffNonce);
    std::copy(iv.begin(), iv.end(), f.begin() + kOffIv);
    // Little-endian, lowest byte first, unlike the replay counter and the lengths.
    for (std::size_t i = 0; i < 8; ++i) f[kOffRsc + i] = static_cast<std::uint8_t>(rsc >> (8 * i));
    putBe16(f, kOffKeyDataLength, keyData.size());
    f.insert(f.end(), keyData.begin(), keyData.end());
    if (mic) {
        const std::array<std::uint8_t, 16> m = frameMic(version(), std::span(s.ptk).first(16), f);
        std::copy(m.begin(), m.end(), f.begin() + kOffMic);
    }
    return f;
}

std::vector<std::uint8_t> ApHandshake::encryptKeyData(const Station& s, std::vector<std::uint8_t> data,
                                                      std::span<const std::uint8_t, 16> iv) const {
    const std::span<const std::uint8_t> kek = std::span(s.ptk).subspan(16, 16);
    if (version() == 1) {
        // RC4 under EAPOL-Key IV | KEK, the first 256 bytes of key stream
        // skipped.
        std::vector<std::uint8_t> key(iv.begin(), iv.end());
        key.insert(key.end(), kek.begin(), kek.end());
        // The 256 zero bytes in front use up the start of the key stream, so the data meets it
        // from byte 256 on. They are cut off again, and the result is as long as the input.
        std::vector<std::uint8_t> stream(256, 0);
        stream.insert(stream.end(), data.begin(), data.end());
        if (!sim::rc4Crypt(key, stream)) return {};
        return {stream.begin() + 256, stream.end()};
    }
    // AES key wrap needs at least 16 bytes in 8-byte blocks: RSN pads with
    // 0xDD and zeros.
    if (data.size() % 8 != 0 || data.size() < 16) {
        // Data that already fits stays unpadded. A 22-byte element and a 24-byte GTK KDE make 46
        // bytes: 0xDD makes 47, one zero 48, and wrapping 56.
        data.push_back(0xDD);
        while (data.size() % 8 != 0 || data.size() < 16) data.push_back(0);
    }
    return aesWrap(kek, data);
}

// Sent without a MIC, as there is no PTK before the station's nonce arrives. Retries repeat the
// same ANonce, so an answer to an earlier copy still leads to the same PTK.
void ApHandshake::sendMessage1(const Mac& mac, Station& s) {
    const std::uint16_t info = static_cast<std::uint16_t>(version() | kInfoPairwise | kInfoAck);
    actions_.send(mac, keyFrame(s, info, static_cast<std::uint16_t>(tkBytes()), s.anonce, {}, 0, {}, false));
    actions_.armTimer(mac, kRetryInterval);
}

// RSN delivers the group key inside this message. WPA sends just its element, in the clear, and
// the group key follows in a handshake of its own after message 4.
void ApHandshake::sendMessage3(const Mac& mac, Station& s) {
    std::uint16_t info = static_cast<std::uint16_t>(version() | kInfoPairwise | kInfoInstall | kInfoAck | kInfoMic);
    std::vector<std::uint8_t> keyData = config_.element;
    std::array<std::uint8_t, 16> iv{};
    std::uint64_t rsc = 0;
    if (rsn()) {
        // The access point's element, then the GTK KDE, encrypted.
        info |= kInfoSecure | kInfoEncryptedKeyData;
        const std::vector<std::uint8_t>& gtk = gtks_.at(groupKeyId_);
        // The KDE's length byte counts what follows it: OUI, type, key index and a reserved byte
        // make 6, plus the key. A 16-byte key gives 22, and 24 for the whole KDE.
        keyData.insert(keyData.end(), {0xDD, static_cast<std::uint8_t>(6 + gtk.size()), 0x00, 0x0F, 0xAC, 0x01,
                                       static_cast<std::uint8_t>(groupKeyId_ & 3), 0x00});
        keyData.insert(keyData.end(), gtk.begin(), gtk.end());
        if (version() == 1) iv = randomIv();
        keyData = encryptKeyData(s, std::move(keyData), iv);
        // Read anew for each transmission, so a retry carries the group counter as it stands then.
        rsc = actions_.groupCounter ? actions_.groupCounter(groupKeyId_) : 0;
        // Noted when sent, not when confirmed: finishRekeyIfDone() and the message 4 branch
        // compare it with a pending key.
        s.groupKeyIdGiven = groupKeyId_;
    }
    actions_.send(mac, keyFrame(s, info, static_cast<std::uint16_t>(tkBytes()), s.anonce, iv, rsc, keyData, true));
    actions_.armTimer(mac, kRetryInterval);
}

void ApHandshake::sendGroupMessage1(const Mac& mac, Station& s, int keyId) {
    const std::vector<std::uint8_t>& gtk = gtks_.at(keyId);
    std::uint16_t info = static_cast<std::uint16_t>(version() | kInfoSecure | kInfoMic | kInfoAck);
    std::vector<std::uint8_t> keyData;
    std::array<std::uint8_t, 16> iv{};
    if (version() == 1) iv = randomIv();
    if (rsn()) {
        info |= kInfoEncryptedKeyData;
        keyData = {0xDD, static_cast<std::uint8_t>(6 + gtk.size()), 0x00, 0x0F, 0xAC, 0x01,
                   static_cast<std::uint8_t>(keyId & 3), 0x00};
        keyData.insert(keyData.end(), gtk.begin(), gtk.end());
    } else {
        // WPA has no KDE to carry the key index, so it goes into bits 4 and 5 of the key
        // information: key 2 sets 0x0020.
        info |= static_cast<std::uint16_t>((keyId & 3) << kInfoKeyIndexShift);
        keyData = gtk;
    }
    keyData = encryptKeyData(s, std::move(keyData), iv);
    // A pending key that is not yet in use starts at zero; the counter is asked for just for the
    // current key.
    const std::uint64_t rsc = actions_.groupCounter && keyId == groupKeyId_ ? actions_.groupCounter(keyId) : 0;
    // Remembered so that a retry repeats this key and the station's answer is credited to it, even
    // if a rekey starts in between.
    s.groupKeyIdSent = keyId;
    actions_.send(mac, keyFrame(s, info, static_cast<std::uint16_t>(rsn() ? 0 : gtk.size()), {}, iv, rsc, keyData,
                                true));
    actions_.armTimer(mac, kRetryInterval);
}

// Checks run from cheap to costly: the frame's shape, whether an answer is due, the replay
// counter, then the MIC. A frame dropped on the way is counted by cause and leaves the station's
// step and timer as they were.
void ApHandshake::onEapol(const Mac& station, std::span<const std::uint8_t> eapol) {
    // Bounded by what arrived and by the body length it claims.
    if (eapol.size() < kOffKeyData || eapol[1] != kEapolTypeKey) {
        ++drops_.malformed;
        return;
    }
    const std::size_t bodyLength = be16(eapol, 2);
    if (bodyLength < kOffKeyData - kEapolHeader || kEapolHeader + bodyLength > eapol.size() ||
        eapol[kOffDescriptor] != (rsn() ? kDescriptorRsn : kDescriptorWpa)) {
        ++drops_.malformed;
        return;
    }
    // Bytes beyond the claimed body, such as link padding, are cut off here, because the MIC
    // covers the claimed length alone.
    const std::span<const std::uint8_t> frame = eapol.first(kEapolHeader + bodyLength);
    const std::size_t keyDataLength = be16(frame, kOffKeyDataLength);
    const std::uint16_t info = be16(frame, kOffKeyInfo);
    if (kOffKeyData + keyDataLength > frame.size() || (info & kInfoVersionMask) != version()) {
        ++drops_.malformed;
        return;
    }
    const std::span<const std::uint8_t> keyData = frame.subspan(kOffKeyData, keyDataLength);
    const auto it = stations_.find(station);
    // A station's answer has the MIC bit set and the Ack bit clear. Requests started by a station
    // are not served.
    if (it == stations_.end() || (info & (kInfoAck | kInfoRequest)) || !(info & kInfoMic)) {
        ++drops_.unexpected;
        return;
    }
    Station& s = it->second;
    const std::uint64_t counter = be64(frame, kOffReplay);
    // Accepts the counters handed out since the current step began, so an answer to any copy of
    // the message counts. A lower one, or anything after Done, such as a repeated message 4, is a
    // replay; one not handed out yet is unexpected.
    if (s.step == ApHandshakeStep::Done || counter < s.stepFirstCounter || counter > replayCounter_) {
        ++(counter < s.stepFirstCounter || s.step == ApHandshakeStep::Done ? drops_.replay : drops_.unexpected);
        return;
    }
    const bool pairwise = info & kInfoPairwise;
    const std::span<const std::uint8_t> mic = frame.subspan(kOffMic, kMicBytes);
    // Takes the key as an argument because message 2 is checked with a PTK that is not stored yet.
    auto micGood = [&](std::span<const std::uint8_t> kck) {
        const std::array<std::uint8_t, 16> want = frameMic(version(), kck, frame);
        return std::equal(want.begin(), want.end(), mic.begin());
    };

    switch (s.step) {
        case ApHandshakeStep::Message1: {
            // Message 2: the SNonce and the station's element.
            const std::span<const std::uint8_t, 32> snonce = frame.subspan<kOffNonce, 32>();
            if (!pairwise || keyData.empty() || allZero(snonce)) {
                ++drops_.unexpected;
                return;
            }
            // Kept in a local until the MIC and the element have been checked, so a message 2 that
            // fails the MIC leaves the record as it was and the step can still succeed.
            std::vector<std::uint8_t> key =
                ptk(pmk_, config_.aa, station, s.anonce, snonce, 32 + tkBytes());
            if (!micGood(std::span(key).first(16))) {
                ++drops_.mic;
                return;
            }
            // The element's own length byte sets how much is compared: 20 there means 22 bytes,
            // and key data after it is ignored. The size tests come first so that the comparison
            // stays inside the key data.
            if (keyData.size() < 2 || keyData.size() < std::size_t{2} + keyData[1] ||
                !std::equal(s.element.begin(), s.element.end(), keyData.begin(), keyData.begin() + 2 + keyData[1])) {
                // Erases the record that `s` refers to, so nothing may touch `s` afterwards.
                fail(station, kReasonElementDiffers);
                return;
            }
            s.ptk = std::move(key);
            s.step = ApHandshakeStep::Message3;
            s.attempts = 0;
            // Moving the window before sending makes a late duplicate of message 2 a replay;
            // message 3 is repeated by the timer, not by such duplicates.
            s.stepFirstCounter = replayCounter_ + 1;
            sendMessage3(station, s);
            return;
        }
        case ApHandshakeStep::Message3: {
            // Message 4.
            if (!pairwise || !micGood(std::span(s.ptk).first(16))) {
                ++(pairwise ? drops_.mic : drops_.unexpected);
                return;
            }
            actions_.armTimer(station, 0);
            // The pairwise key is handed over once per record, without the first 32 bytes, which
            // serve the handshake itself.
            if (!s.pairwiseInstalled) {
                actions_.installPairwise(station, std::vector<std::uint8_t>(s.ptk.begin() + 32, s.ptk.end()));
                s.pairwiseInstalled = true;
            }
            s.attempts = 0;
            // RSN is finished unless a rekey began after message 3 took its group key. With key 1
            // given and key 2 pending, the station goes on to the group handshake for key 2.
            if (rsn() && !(pendingKeyId_ && s.groupKeyIdGiven != *pendingKeyId_)) {
                s.step = ApHandshakeStep::Done;
                return;
            }
            // WPA's first group key is the one in use; a rekey under way
            // follows.
            s.step = ApHandshakeStep::Group;
            s.stepFirstCounter = replayCounter_ + 1;
            sendGroupMessage1(station, s, rsn() ? *pendingKeyId_ : groupKeyId_);
            return;
        }
        case ApHandshakeStep::Group: {
            // The group answer has the pairwise bit clear, which tells it from message 4.
            if (pairwise || !micGood(std::span(s.ptk).first(16))) {
                ++(pairwise ? drops_.unexpected : drops_.mic);
                return;
            }
            actions_.armTimer(station, 0);
            // Only now does the station count as holding the key, which may release a waiting
            // rekey.
            s.groupKeyIdGiven = s.groupKeyIdSent;
            s.attempts = 0;
            if (pendingKeyId_ && s.groupKeyIdGiven != *pendingKeyId_) {
                // A rekey began while this one was on its way.
                s.stepFirstCounter = replayCounter_ + 1;
                sendGroupMessage1(station, s, *pendingKeyId_);
                return;
            }
            s.step = ApHandshakeStep::Done;
            finishRekeyIfDone();
            return;
        }
        case ApHandshakeStep::None:
        case ApHandshakeStep::Done: break;
    }
    ++drops_.unexpected;
}

// A timer that fires after the station left or finished does nothing.
void ApHandshake::onTimeout(const Mac& station) {
    const auto it = stations_.find(station);
    if (it == stations_.end()) return;
    Station& s = it->second;
    if (s.step == ApHandshakeStep::None || s.step == ApHandshakeStep::Done) return;
    if (++s.attempts >= kMaxAttempts) {
        fail(station, s.step == ApHandshakeStep::Group ? kReasonGroupKeyTimeout : kReasonFourWayTimeout);
        return;
    }
    switch (s.step) {
        case ApHandshakeStep::Message1: sendMessage1(station, s); break;
        case ApHandshakeStep::Message3: sendMessage3(station, s); break;
        // Repeats the key last sent, not a newer pending one; that one follows once this exchange
        // is answered.
        case ApHandshakeStep::Group: sendGroupMessage1(station, s, s.groupKeyIdSent); break;
        default: break;
    }
}

// The record goes first, so that a failed station no longer holds up a rekey in the last call.
// `mac` is used after the erase and so must not refer to the map's own key.
void ApHandshake::fail(const Mac& mac, std::uint16_t reason) {
    stations_.erase(mac);
    actions_.armTimer(mac, 0);
    actions_.deauthenticate(mac, reason);
    finishRekeyIfDone();
}

void ApHandshake::rekey() {
    if (pendingKeyId_) return;  // the one under way hands out a fresh key already
    // Alternates between key indexes 1 and 2, so the old key stays in place under its own index
    // while the new one is handed out.
    const int keyId = groupKeyId_ == 1 ? 2 : 1;
    std::vector<std::uint8_t> gtk(tkBytes());
    for (std::uint8_t& b : gtk) b = static_cast<std::uint8_t>(rng_());
    gtks_[keyId] = gtk;
    actions_.installGroup(keyId, std::move(gtk), false);
    pendingKeyId_ = keyId;
    for (auto& [mac, s] : stations_) {
        if (s.step != ApHandshakeStep::Done) continue;  // gets it when its own handshake ends
        s.step = ApHandshakeStep::Group;
        s.attempts = 0;
        s.stepFirstCounter = replayCounter_ + 1;
        // Runs inside the loop over stations_, so the send and timer actions must not lead back to
        // forget() or another call that erases this entry.
        sendGroupMessage1(mac, s, keyId);
    }
    // With no station holding a group key there is nobody to wait for, and the switch happens at
    // once.
    finishRekeyIfDone();
}

void ApHandshake::finishRekeyIfDone() {
    if (!pendingKeyId_) return;
    // Every station that holds a group key, or has one on its way in
    // message 3, must hold the new one first.
    for (const auto& [mac, s] : stations_)
        if ((s.pairwiseInstalled || s.step == ApHandshakeStep::Message3) && s.groupKeyIdGiven != *pendingKeyId_) return;
    // Stations still at message 1 do not hold this up: their message 3 will carry whatever key is
    // current by then. With two finished stations and key 2 pending, the first answer changes
    // nothing and the second, or that station leaving, brings the switch.
    groupKeyId_ = *pendingKeyId_;
    // Cleared before the callback, which therefore sees the rekey as complete.
    pendingKeyId_.reset();
    if (actions_.groupRekeyed) actions_.groupRekeyed(groupKeyId_);
}

}  // namespace vx::air
