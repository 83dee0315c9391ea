// The station's 4-way and group-key handshakes over EAPOL-Key frames.
#include "platform/keyagent/supplicant.h"

#include <openssl/crypto.h>

#include <algorithm>

namespace vx::keyagent {

namespace {

// Checks each incoming EAPOL-Key frame, routes it by its info bits, and turns accepted ones into a
// reply and key installs. Message 1 derives a pending PTK, message 3 is verified under that PTK
// and promotes it to the one in use, and group messages work only under the PTK in use. Either PTK
// is laid out as KCK in bytes 0 to 15, KEK in 16 to 31 and the temporal key from 32 on. For
// message 3 and group messages, every check comes before a replay counter moves, a reply is sent
// or a key is installed.
constexpr std::uint8_t kElementRsn = 48;
constexpr std::uint8_t kElementVendor = 221;

std::uint8_t elementIdFor(std::uint8_t descriptor) {
    return descriptor == kDescriptorRsn ? kElementRsn : kElementVendor;
}

bool isWpaElement(std::span<const std::uint8_t> e) {
    return e.size() >= 6 && e[0] == kElementVendor && e[2] == 0x00 && e[3] == 0x50 && e[4] == 0xF2 && e[5] == 1;
}

// The elements of a key data field, each whole (id, length, body); the
// walk ends at an element that runs past the end.
std::vector<std::span<const std::uint8_t>> elements(std::span<const std::uint8_t> data) {
    std::vector<std::span<const std::uint8_t>> out;
    std::size_t at = 0;
    while (at + 2 <= data.size()) {
        // The two header bytes are included, so n is at least 2 and the walk advances even over an
        // empty element.
        const std::size_t n = data[at + 1] + 2u;
        if (at + n > data.size()) break;
        // These are views into data, so callers must copy what they keep before wiping the buffer.
        out.push_back(data.subspan(at, n));
        at += n;
    }
    return out;
}

// The access point's RSN element (48) or WPA element (221, 00-50-F2 type 1).
std::optional<Bytes> apElement(std::span<const std::uint8_t> data, std::uint8_t id) {
    for (auto e : elements(data)) {
        if (id == kElementRsn && e[0] == kElementRsn) return Bytes(e.begin(), e.end());
        if (id == kElementVendor && isWpaElement(e)) return Bytes(e.begin(), e.end());
    }
    return std::nullopt;
}

struct GroupKey {
    std::uint32_t keyId = 0;
    Bytes key;
};

// 5 and 13 bytes are WEP keys, 16 is CCMP and 32 is TKIP.
bool validGroupKeyLength(std::size_t n) { return n == 5 || n == 13 || n == 16 || n == 32; }

// The GTK KDE: dd, length, 00-0F-AC, type 1, key id (bits 0-1), reserved, GTK.
std::optional<GroupKey> gtkKde(std::span<const std::uint8_t> data) {
    for (auto e : elements(data)) {
        // The size test precedes the reads of e[2] to e[6]; e[0] exists because elements() yields
        // no span under 2 bytes.
        if (e[0] != 0xDD || e.size() < 8 || e[2] != 0x00 || e[3] != 0x0F || e[4] != 0xAC || e[5] != 1) continue;
        GroupKey g;
        g.keyId = e[6] & 3u;
        // The key is whatever follows the 8 header bytes: a length byte of 22 makes a 24-byte
        // element and a 16-byte GTK.
        g.key.assign(e.begin() + 8, e.end());
        if (!validGroupKeyLength(g.key.size())) return std::nullopt;
        return g;
    }
    return std::nullopt;
}

}  // namespace

const char* dropName(Drop d) {
    switch (d) {
    case Drop::None: return "none";
    case Drop::NotEapolKey: return "not-eapol-key";
    case Drop::WrongPeer: return "wrong-peer";
    case Drop::BadDescriptor: return "bad-descriptor";
    case Drop::BadVersion: return "bad-version";
    case Drop::NotFromAuthenticator: return "not-from-authenticator";
    case Drop::Replayed: return "replayed";
    case Drop::NoPairwiseState: return "no-pairwise-state";
    case Drop::NonceMismatch: return "nonce-mismatch";
    case Drop::BadMic: return "bad-mic";
    case Drop::BadKeyData: return "bad-key-data";
    case Drop::ElementMismatch: return "element-mismatch";
    }
    return "?";
}

Supplicant::Supplicant(SupplicantConfig config) : config_(std::move(config)) {}

Supplicant::~Supplicant() {
    // Freeing memory does not clear it, so buffers with key bytes are overwritten first. This PMK
    // is the engine's own copy; the context's copy is wiped by its clear().
    wipe(config_.pmk);
    wipe(snonce_);
    wipe(pendingPtk_);
    wipe(ptk_);
    wipe(installedTk_);
    for (auto& g : installedGtk_) wipe(g);
}

bool Supplicant::drop(Drop d) {
    lastDrop_ = d;
    return false;
}

int Supplicant::expectedVersion() const {
    if (config_.pairwiseCipher == kCipherTkip) return 1;
    if (config_.pairwiseCipher == kCipherCcmp) return 2;
    // 0 means no constraint. It also results when several flags are set, such as 24 for TKIP and
    // CCMP together.
    return 0;
}

std::size_t Supplicant::tkLength(int version) const {
    if (config_.pairwiseCipher == kCipherTkip) return 32;
    if (config_.pairwiseCipher == kCipherCcmp) return 16;
    // Without a single configured cipher the frame's version decides, giving a PTK of 64 bytes for
    // version 1 and 48 for version 2.
    return version == 1 ? 32 : 16;
}

bool Supplicant::receive(std::span<const std::uint8_t> frame) {
    lastDrop_ = Drop::None;
    auto f = parseEapolKey(frame);
    if (!f) return drop(Drop::NotEapolKey);
    if (f->source != config_.bssid || f->destination != config_.ownMac) return drop(Drop::WrongPeer);
    if (f->descriptor != kDescriptorRsn && f->descriptor != kDescriptorWpa) return drop(Drop::BadDescriptor);
    const int v = f->version();
    if (v != 1 && v != 2) return drop(Drop::BadVersion);
    if (expectedVersion() != 0 && v != expectedVersion()) return drop(Drop::BadVersion);
    // The access point sets Ack on frames that want an answer, so station-type frames such as
    // messages 2 and 4 stop here.
    if (!(f->info & kInfoAck) || (f->info & (kInfoRequest | kInfoError))) return drop(Drop::NotFromAuthenticator);
    if (f->info & kInfoPairwise) {
        // Message 1 comes before the two sides share a PTK and so carries no MIC; a pairwise frame
        // with one is handled as message 3.
        if (!(f->info & kInfoMic)) return message1(*f);
        return message3(*f);
    }
    return groupMessage1(*f);
}

bool Supplicant::verifyMic(const EapolKeyFrame& f, std::span<const std::uint8_t> kck) const {
    auto mic = eapolKeyMic(f.version(), kck, f.micInput);
    // The size test guards the 16-byte read, and CRYPTO_memcmp takes the same time wherever the
    // first difference lies.
    return mic && mic->size() == 16 && CRYPTO_memcmp(mic->data(), f.mic.data(), 16) == 0;
}

void Supplicant::sendReply(const EapolKeyFrame& to, std::uint16_t info, Bytes keyData,
                           std::span<const std::uint8_t> kck) {
    EapolKeyFrame r;
    r.destination = config_.bssid;
    r.source = config_.ownMac;
    r.eapolVersion = to.eapolVersion == 2 ? 2 : 1;
    r.descriptor = to.descriptor;
    r.info = info;
    // WPA answers carry the key length of the frame they answer; RSN ones 0.
    r.keyLength = to.descriptor == kDescriptorWpa ? to.keyLength : 0;
    r.replayCounter = to.replayCounter;
    r.keyData = std::move(keyData);
    // Only message 2 carries the SNonce. A WPA message 4 may also lack the Secure bit, so the
    // Install bit of the frame being answered tells the two apart.
    if (info & kInfoPairwise && !(info & kInfoSecure) && !(to.info & kInfoInstall)) r.nonce = snonce_;
    if (config_.send) config_.send(buildEapolKey(r, kck));
}

bool Supplicant::message1(const EapolKeyFrame& f) {
    const int v = f.version();
    const bool sameHandshake = havePending_ && f.nonce == anonce_ && f.descriptor == pendingDescriptor_;
    // After counter 1, a copy with counter 1 is dropped and one with 2 is answered again. The
    // pending state outlives message 3, so a late copy must also exceed message 3's counter.
    if (sameHandshake && f.replayCounter <= pendingReplay_) return drop(Drop::Replayed);
    pendingReplay_ = f.replayCounter;
    // A repeated message 1 of the same handshake keeps the SNonce, so a
    // message 3 answering either copy of message 2 verifies.
    if (!sameHandshake) {
        if (!randomBytes(snonce_)) return drop(Drop::NoPairwiseState);
        anonce_ = f.nonce;
        pendingDescriptor_ = f.descriptor;
        wipe(pendingPtk_);
        pendingPtk_ = pairwiseKeyExpansion(config_.pmk, config_.bssid, config_.ownMac, anonce_, snonce_,
                                           32 + tkLength(v));
        if (pendingPtk_.size() != 32 + tkLength(v)) return drop(Drop::NoPairwiseState);
        havePending_ = true;
    }
    const std::uint8_t id = elementIdFor(f.descriptor);
    // Zero-filled so that an untouched buffer fails the id test below and message 2 goes out with
    // empty key data. The longest element, 255 + 2 = 257 bytes, fits along with the reader's
    // trailing zero.
    std::array<std::uint8_t, 260> element{};
    if (config_.readElement) config_.readElement(id, element.data());
    Bytes own;
    if (element[0] == id) own.assign(element.begin(), element.begin() + element[1] + 2);
    sendReply(f, static_cast<std::uint16_t>(v | kInfoPairwise | kInfoMic), std::move(own),
              std::span(pendingPtk_).first(16));
    return true;
}

std::optional<Bytes> Supplicant::decryptKeyData(const EapolKeyFrame& f, std::span<const std::uint8_t> kek) const {
    // Unwrapping has its own integrity check and gives nothing on failure. The RC4 branch has
    // none, so both callers verify the MIC before decrypting.
    if (f.version() == 2) return aesUnwrap(kek, f.keyData);
    // Version 1: RC4 keyed with the key IV and the KEK, 256 bytes skipped.
    Bytes key(f.iv.begin(), f.iv.end());
    key.insert(key.end(), kek.begin(), kek.end());
    Bytes data = f.keyData;
    const bool ok = rc4Skip(key, 256, data);
    wipe(key);
    if (!ok) return std::nullopt;
    return data;
}

bool Supplicant::message3(const EapolKeyFrame& f) {
    if (!havePending_ || f.descriptor != pendingDescriptor_) return drop(Drop::NoPairwiseState);
    if (f.nonce != anonce_) return drop(Drop::NonceMismatch);
    if (!(f.info & kInfoInstall)) return drop(Drop::NotFromAuthenticator);
    const auto kck = std::span<const std::uint8_t>(pendingPtk_).first(16);
    const auto kek = std::span<const std::uint8_t>(pendingPtk_).subspan(16, 16);
    if (!verifyMic(f, kck)) return drop(Drop::BadMic);
    // Tested after the MIC, so the counter compared here is one the access point vouched for. With
    // message 1 at counter 1, message 3 needs at least 2, and each retransmission must go higher
    // still.
    if (f.replayCounter <= pendingReplay_) return drop(Drop::Replayed);
    std::optional<Bytes> data = f.keyData;
    if (f.descriptor == kDescriptorRsn && (f.info & kInfoEncryptedData)) data = decryptKeyData(f, kek);
    if (!data) return drop(Drop::BadKeyData);
    const std::uint8_t id = elementIdFor(f.descriptor);
    auto element = apElement(*data, id);
    if (!element) return drop(Drop::BadKeyData);
    // The beacon is unprotected while this element is covered by the MIC, so a byte-for-byte
    // comparison exposes an altered beacon. With no beacon element known, the handshake goes on
    // without the comparison.
    if (config_.beaconElement) {
        auto beacon = config_.beaconElement(id);
        if (beacon && *beacon != *element) return drop(Drop::ElementMismatch);
    }
    std::optional<GroupKey> gtk;
    if (f.descriptor == kDescriptorRsn) {
        gtk = gtkKde(*data);
        // Unencrypted RSN key data may come without a GTK; the group key can then arrive in a
        // group message.
        if (!gtk && (f.info & kInfoEncryptedData)) return drop(Drop::BadKeyData);
    }
    // The element and GTK are already separate copies, so clearing the plaintext does not affect
    // them.
    wipe(*data);
    pendingReplay_ = f.replayCounter;
    sendReply(f, static_cast<std::uint16_t>(f.version() | kInfoPairwise | kInfoMic | (f.info & kInfoSecure)), {},
              kck);
    // Equal PTKs mean a repeated message 3. The installed slots then stay as they are, and
    // install() finds the same bytes and skips the callback, so the driver's packet counters are
    // not restarted for a key already in use.
    if (ptk_ != pendingPtk_) {
        // New pairwise keys (a new association or a rekey): the group key
        // that comes with them is installed even when its bytes are the
        // old ones, since the driver may have dropped them with the old
        // association.
        for (auto& g : installedGtk_) wipe(g), g.clear();
        wipe(ptk_);
        ptk_ = pendingPtk_;
    }
    // Group messages must now exceed this message 3's counter.
    ptkReplay_ = f.replayCounter;
    const auto tk = std::span<const std::uint8_t>(ptk_).subspan(32);
    const std::array<std::uint8_t, 8> zeroRsc{};
    // A new pairwise key starts with a zero receive counter, whereas the group key may already be
    // in use and takes its counter from the frame.
    install(0, 0, zeroRsc, tk);
    if (gtk) {
        install(1, gtk->keyId, f.rsc, gtk->key);
        wipe(gtk->key);
    }
    return true;
}

bool Supplicant::groupMessage1(const EapolKeyFrame& f) {
    // Uses the installed PTK, not the pending one, so group rekeys still work while a new
    // handshake is unfinished.
    if (ptk_.empty()) return drop(Drop::NoPairwiseState);
    if (!(f.info & kInfoMic) || !(f.info & kInfoSecure)) return drop(Drop::NotFromAuthenticator);
    const auto kck = std::span<const std::uint8_t>(ptk_).first(16);
    const auto kek = std::span<const std::uint8_t>(ptk_).subspan(16, 16);
    if (!verifyMic(f, kck)) return drop(Drop::BadMic);
    if (f.replayCounter <= ptkReplay_) return drop(Drop::Replayed);
    auto data = decryptKeyData(f, kek);
    if (!data) return drop(Drop::BadKeyData);
    GroupKey g;
    if (f.descriptor == kDescriptorRsn) {
        auto kde = gtkKde(*data);
        wipe(*data);
        if (!kde) return drop(Drop::BadKeyData);
        g = std::move(*kde);
    } else {
        // WPA key data is the bare key, with its length in the frame header. The data may be
        // longer: with a key length of 16 and 24 bytes of data, the first 16 are taken.
        if (!validGroupKeyLength(f.keyLength) || f.keyLength > data->size()) {
            wipe(*data);
            return drop(Drop::BadKeyData);
        }
        // The key index sits in bits 4 and 5, so masked bits of 0x20 give key id 2.
        g.keyId = (f.info & kInfoIndexMask) >> 4;
        g.key.assign(data->begin(), data->begin() + f.keyLength);
        wipe(*data);
    }
    ptkReplay_ = f.replayCounter;
    // WPA replies echo the key index; in RSN the id travels inside the KDE, so the bits stay 0.
    const std::uint16_t index = f.descriptor == kDescriptorWpa ? (f.info & kInfoIndexMask) : 0;
    sendReply(f, static_cast<std::uint16_t>(f.version() | kInfoMic | kInfoSecure | index), {}, kck);
    install(1, g.keyId, f.rsc, g.key);
    wipe(g.key);
    return true;
}

void Supplicant::install(std::uint32_t kind, std::uint32_t keyId, std::span<const std::uint8_t> rsc,
                         std::span<const std::uint8_t> key) {
    // Each group key id has its own slot, so a rekey that alternates ids does not displace the
    // other key's record.
    Bytes& slot = kind == 0 ? installedTk_ : installedGtk_[keyId & 3];
    // Sizes are compared first so that std::equal stays within the slot. The RSC is not compared:
    // a repeated key with a different RSC is still skipped.
    if (slot.size() == key.size() && std::equal(key.begin(), key.end(), slot.begin())) return;  // no reinstall
    // Wiped before assign, which may move to new storage and release the old bytes uncleared.
    wipe(slot);
    slot.assign(key.begin(), key.end());
    ++installs_;
    if (config_.setKey)
        config_.setKey(rsc.data(), key.data(), static_cast<std::uint32_t>(key.size()), keyId, kind);
}

}  // namespace vx::keyagent
