// The scripted access point's static-key link security: IV headers and
// counters of its frames, key choice, the TKIP Michael MIC, decryption with
// integrity and replay checks of its stations' frames.
#include "sim/air/ap_link_security.h"

#include <algorithm>

#include "sim/air/michael.h"
#include "sim/device/frame_cipher.h"

namespace vx::air {

namespace {

constexpr std::uint8_t kFc1ToDs = 0x01;
constexpr std::uint8_t kFc1FromDs = 0x02;
constexpr std::uint8_t kFc1Protected = 0x40;
constexpr std::uint8_t kIvExtIv = 0x20;
constexpr std::size_t kMichaelBytes = 8;
constexpr std::uint64_t kCounterMask = 0xFFFFFFFFFFFFULL;  // 48-bit TSC/PN

// Copies without a bounds check, so the caller must know that the frame holds at least `at` + 6
// bytes.
Mac macAt(std::span<const std::uint8_t> b, std::size_t at) {
    Mac m{};
    std::copy_n(b.begin() + static_cast<std::ptrdiff_t>(at), 6, m.begin());
    return m;
}

// Frame control type 2 is data and bit 0x80 marks the QoS subtypes: 0x88 gives true, plain data
// 0x08 gives false.
bool isQosData(std::span<const std::uint8_t> mpdu) { return ((mpdu[0] >> 2) & 3) == 2 && (mpdu[0] & 0x80); }

// The MSDU's destination and source addresses by the DS bits; the header
// length `hdr` has been checked to cover every address used.
std::pair<Mac, Mac> daSa(std::span<const std::uint8_t> mpdu) {
    // Addresses 1 to 4 start at offsets 4, 10, 16 and 24. A frame from the access point (FromDS
    // only) has DA in address 1 and SA in address 3; one from a station (ToDS only) has DA in
    // address 3 and SA in address 2; address 4 is read only when both bits are set.
    const bool toDs = mpdu[1] & kFc1ToDs;
    const bool fromDs = mpdu[1] & kFc1FromDs;
    const Mac da = macAt(mpdu, toDs ? 16 : 4);
    const Mac sa = fromDs ? macAt(mpdu, toDs ? 24 : 16) : macAt(mpdu, 10);
    return {da, sa};
}

// The priority Michael covers: the TID of QoS data, else 0.
std::uint8_t priorityOf(std::span<const std::uint8_t> mpdu, std::size_t hdr) {
    // The QoS control field is taken as the last two bytes of the header, so `hdr` must be the
    // full header length.
    return isQosData(mpdu) ? static_cast<std::uint8_t>(mpdu[hdr - 2] & 0x0F) : 0;
}

// Callers check for a 32-byte TKIP key first; the highest offset used, 24, reads up to its last
// byte.
std::array<std::uint8_t, 8> micKey(const std::vector<std::uint8_t>& tk, std::size_t at) {
    std::array<std::uint8_t, 8> k{};
    std::copy_n(tk.begin() + static_cast<std::ptrdiff_t>(at), 8, k.begin());
    return k;
}

// The 8-byte extended IV header of TKIP or CCMP for `counter` and `keyId`.
std::array<std::uint8_t, 8> extIvHeader(ApCipher cipher, std::uint64_t counter, int keyId) {
    auto byte = [&](int n) { return static_cast<std::uint8_t>(counter >> (8 * n)); };
    const std::uint8_t idByte = static_cast<std::uint8_t>(keyId << 6 | kIvExtIv);
    // For counter 0x060504030201 and key id 1, TKIP gives 02 22 01 60 03 04 05 06 and CCMP gives
    // 01 02 00 60 03 04 05 06. TKIP's second byte is derived from the first to avoid weak RC4 keys
    // and carries no counter bits, so the receiver skips it.
    if (cipher == ApCipher::Tkip)
        return {byte(1), static_cast<std::uint8_t>((byte(1) | 0x20) & 0x7F), byte(0), idByte, byte(2), byte(3), byte(4),
                byte(5)};
    return {byte(0), byte(1), 0, idByte, byte(2), byte(3), byte(4), byte(5)};
}

// The TSC or PN an extended IV header carries.
std::uint64_t extIvCounter(ApCipher cipher, std::span<const std::uint8_t> iv) {
    std::uint64_t v = 0;
    // Bytes 7 down to 4 form the upper 32 bits in both ciphers; only the place of the low 16
    // differs. The header 02 22 01 60 03 04 05 06 reads back under TKIP as 0x060504030201.
    for (int n = 7; n >= 4; --n) v = v << 8 | iv[static_cast<std::size_t>(n)];
    if (cipher == ApCipher::Tkip) return v << 16 | static_cast<std::uint64_t>(iv[0]) << 8 | iv[2];
    return v << 16 | static_cast<std::uint64_t>(iv[1]) << 8 | iv[0];
}

// The frame must hold at least `hdr` + `ivBytes` + `trailer` bytes, or the subtraction wraps; both
// callers check this before decrypting.
void strip(std::vector<std::uint8_t>& mpdu, std::size_t hdr, std::size_t ivBytes, std::size_t trailer) {
    mpdu.resize(mpdu.size() - trailer);
    mpdu.erase(mpdu.begin() + static_cast<std::ptrdiff_t>(hdr), mpdu.begin() + static_cast<std::ptrdiff_t>(hdr + ivBytes));
}

}  // namespace

ApLinkSecurity::ApLinkSecurity(ApSecurity security, std::optional<ApCipher> cipher, ApStaticKeys keys)
    : security_(security),
      cipher_(cipher.value_or(security == ApSecurity::WpaPsk ? ApCipher::Tkip : ApCipher::Ccmp)),
      keys_(std::move(keys)) {
    groupKeyId_ = keys_.groupKeyId;
    // An empty group key gets no entry, so protect() refuses group frames until addGroupKey()
    // supplies one for the current id.
    if (!keys_.groupTk.empty()) groups_[groupKeyId_] = keys_.groupTk;
}

void ApLinkSecurity::setPairwiseKey(const Mac& station, std::vector<std::uint8_t> tk) {
    pairwise_[station] = StationKey{std::move(tk), 1};
    // The new key's counters may start low again; with the old entry kept, the station's first
    // frames would be dropped as replays.
    lastCounter_.erase(station);
}

// With a static pairwise key this is true for every station, whether or not a handshake has
// finished.
bool ApLinkSecurity::hasPairwiseKey(const Mac& station) const {
    return pairwise_.contains(station) || !keys_.pairwiseTk.empty();
}

void ApLinkSecurity::addGroupKey(int keyId, std::vector<std::uint8_t> tk) { groups_[keyId] = std::move(tk); }

void ApLinkSecurity::useGroupKey(int keyId) {
    // Choosing the current id again must not reset the counter, since that would repeat packet
    // numbers under the same key.
    if (keyId == groupKeyId_) return;
    groupKeyId_ = keyId;
    groupCounter_ = 1;
}

std::uint8_t ApLinkSecurity::wepCipherCode() const {
    switch (keys_.wepKey.size()) {
        case 5: return sim::kCipherWep40;
        case 13: return sim::kCipherWep104;
        // Any other length, an empty key included, makes protect() return false and unprotectWep()
        // answer NoKey.
        default: return sim::kCipherNone;
    }
}

// Passes the verdict through so that a return statement can count it. A direct call to
// unprotectWep() bypasses this and leaves the counts alone.
ApRxVerdict ApLinkSecurity::count(ApRxVerdict v) {
    switch (v) {
        case ApRxVerdict::Ok: break;
        case ApRxVerdict::NoKey: ++drops_.noKey; break;
        case ApRxVerdict::Malformed: ++drops_.malformed; break;
        case ApRxVerdict::Integrity: ++drops_.integrity; break;
        case ApRxVerdict::Michael: ++drops_.michael; break;
        case ApRxVerdict::Replay: ++drops_.replay; break;
    }
    return v;
}

bool ApLinkSecurity::protect(std::vector<std::uint8_t>& mpdu) {
    const std::size_t hdr = sim::protectedHeaderLength(mpdu);
    if (hdr == 0 || mpdu.size() < hdr || security_ == ApSecurity::Open) return false;
    const bool group = isGroup(macAt(mpdu, 4));
    // All work is done on a copy, so a failure at any later step leaves the caller's frame as it
    // was.
    std::vector<std::uint8_t> out = mpdu;
    // Set before encryption because CCMP's MIC also covers this bit of the header.
    out[1] |= kFc1Protected;

    if (security_ == ApSecurity::Wep) {
        const std::uint8_t code = wepCipherCode();
        if (code == sim::kCipherNone) return false;
        const std::uint32_t iv = wepIv_;
        // The IV advances before encryption, so a failed call skips a value instead of offering it
        // again; after 0xFFFFFF it wraps to 0.
        wepIv_ = (wepIv_ + 1) & 0xFFFFFF;
        const std::uint8_t header[4] = {static_cast<std::uint8_t>(iv), static_cast<std::uint8_t>(iv >> 8),
                                        static_cast<std::uint8_t>(iv >> 16),
                                        static_cast<std::uint8_t>(keys_.wepKeyId << 6)};
        out.insert(out.begin() + static_cast<std::ptrdiff_t>(hdr), std::begin(header), std::end(header));
        if (sim::encryptMpdu(code, keys_.wepKey, out) != sim::CipherResult::Ok) return false;
        mpdu = std::move(out);
        return true;
    }

    // Address 1, the receiver, selects the key. Group frames skip the lookup, and a station
    // without its own key falls back to the static one.
    const auto own = group ? pairwise_.end() : pairwise_.find(macAt(mpdu, 4));
    const auto groupKey = groups_.find(groupKeyId_);
    const std::vector<std::uint8_t>* tk = group ? (groupKey == groups_.end() ? nullptr : &groupKey->second)
                                          : own != pairwise_.end() ? &own->second.tk
                                                                   : &keys_.pairwiseTk;
    // Also catches an empty static key, and guarantees the Michael key bytes read below.
    if (!tk || tk->size() != (cipher_ == ApCipher::Tkip ? 32u : 16u)) return false;
    // A reference, so the increment lands in the counter that belongs to the chosen key.
    std::uint64_t& counter = group ? groupCounter_ : own != pairwise_.end() ? own->second.counter : pairwiseCounter_;
    const std::uint64_t pn = counter;
    counter = (counter + 1) & kCounterMask;
    const int keyId = group ? groupKeyId_ : 0;
    std::uint8_t code = sim::kCipherCcmp;
    if (cipher_ == ApCipher::Tkip) {
        code = sim::kCipherTkip;
        const auto [da, sa] = daSa(out);
        // Computed before the IV header goes in, while `hdr` still marks the start of the
        // plaintext; appended to the body, the MIC is then encrypted with it.
        const std::array<std::uint8_t, 8> mic =
            michaelMic(micKey(*tk, 16), da, sa, priorityOf(out, hdr), std::span(out).subspan(hdr));
        out.insert(out.end(), mic.begin(), mic.end());
    }
    const std::array<std::uint8_t, 8> header = extIvHeader(cipher_, pn, keyId);
    out.insert(out.begin() + static_cast<std::ptrdiff_t>(hdr), header.begin(), header.end());
    if (sim::encryptMpdu(code, std::span(*tk).first(16), out) != sim::CipherResult::Ok) return false;
    mpdu = std::move(out);
    return true;
}

ApRxVerdict ApLinkSecurity::unprotectWep(std::vector<std::uint8_t>& mpdu) const {
    const std::uint8_t code = wepCipherCode();
    if (security_ != ApSecurity::Wep || code == sim::kCipherNone) return ApRxVerdict::NoKey;
    const std::size_t hdr = sim::protectedHeaderLength(mpdu);
    if (hdr == 0 || mpdu.size() < hdr + 4 + 4) return ApRxVerdict::Malformed;
    // The key id sits in the top two bits of the fourth IV byte: 0x80 means id 2.
    if ((mpdu[hdr + 3] >> 6) != keys_.wepKeyId) return ApRxVerdict::NoKey;
    switch (sim::decryptMpdu(code, keys_.wepKey, mpdu)) {
        case sim::CipherResult::Ok: break;
        case sim::CipherResult::Integrity: return ApRxVerdict::Integrity;
        case sim::CipherResult::Malformed: return ApRxVerdict::Malformed;
    }
    strip(mpdu, hdr, 4, 4);
    return ApRxVerdict::Ok;
}

ApRxVerdict ApLinkSecurity::unprotect(const Mac& from, std::vector<std::uint8_t>& mpdu) {
    if (security_ == ApSecurity::Open) return count(ApRxVerdict::NoKey);
    if (security_ == ApSecurity::Wep) return count(unprotectWep(mpdu));

    const std::size_t hdr = sim::protectedHeaderLength(mpdu);
    const std::uint8_t code = cipher_ == ApCipher::Tkip ? sim::kCipherTkip : sim::kCipherCcmp;
    const std::size_t trailer = sim::cipherTrailerBytes(code);
    if (hdr == 0 || mpdu.size() < hdr + 8 + trailer) return count(ApRxVerdict::Malformed);
    const std::span<const std::uint8_t> iv = std::span(mpdu).subspan(hdr, 8);
    // Without this bit the header is the 4-byte WEP form, and bytes 4 to 7 would be no counter.
    if (!(iv[3] & kIvExtIv)) return count(ApRxVerdict::Malformed);
    // Stations send only unicast frames to the access point, under the
    // pairwise key.
    if ((iv[3] >> 6) != 0 || isGroup(macAt(mpdu, 4))) return count(ApRxVerdict::NoKey);
    const auto own = pairwise_.find(from);
    const std::vector<std::uint8_t>& tk = own != pairwise_.end() ? own->second.tk : keys_.pairwiseTk;
    if (tk.size() != (cipher_ == ApCipher::Tkip ? 32u : 16u)) return count(ApRxVerdict::NoKey);
    const std::uint64_t counter = extIvCounter(cipher_, iv);
    const auto last = lastCounter_.find(from);
    // After 5 was accepted, 5 is a replay and 9 passes, after which 6 to 8 are refused too. A
    // station without an entry may start at any value.
    if (last != lastCounter_.end() && counter <= last->second) return count(ApRxVerdict::Replay);

    std::vector<std::uint8_t> plain = mpdu;
    switch (sim::decryptMpdu(code, std::span(tk).first(16), plain)) {
        case sim::CipherResult::Ok: break;
        case sim::CipherResult::Integrity: return count(ApRxVerdict::Integrity);
        case sim::CipherResult::Malformed: return count(ApRxVerdict::Malformed);
    }
    strip(plain, hdr, 8, trailer);
    if (cipher_ == ApCipher::Tkip) {
        // The earlier length check covers only the IV header and trailer, so the decrypted body
        // can still be shorter than the Michael MIC.
        if (plain.size() < hdr + kMichaelBytes) return count(ApRxVerdict::Malformed);
        const std::size_t bodyEnd = plain.size() - kMichaelBytes;
        const auto [da, sa] = daSa(plain);
        // Offset 24 is the station's sending direction; protect() uses 16 for the other.
        const std::array<std::uint8_t, 8> mic = michaelMic(micKey(tk, 24), da, sa, priorityOf(plain, hdr),
                                                           std::span(plain).subspan(hdr, bodyEnd - hdr));
        if (!std::equal(mic.begin(), mic.end(), plain.begin() + static_cast<std::ptrdiff_t>(bodyEnd)))
            return count(ApRxVerdict::Michael);
        plain.resize(bodyEnd);
    }
    // Moved only now, because a forged frame with a high counter would otherwise lock out the
    // station's genuine ones.
    lastCounter_[from] = counter;
    mpdu = std::move(plain);
    return ApRxVerdict::Ok;
}

}  // namespace vx::air
