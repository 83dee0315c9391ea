// WEP, TKIP and CCMP over one MPDU on OpenSSL's RC4 and AES-CCM, with the
// TKIP key mixing.
#include "sim/device/frame_cipher.h"

#include <openssl/evp.h>
#include <openssl/provider.h>

#include <algorithm>
#include <memory>

#include "sim/device/frame_check.h"

namespace vx::sim {

namespace {

// Encrypts and decrypts one MPDU in place. encryptMpdu and decryptMpdu check the lengths first,
// then find the payload behind the MAC header and the IV, which must already be in the MPDU. WEP
// and TKIP differ in how the RC4 key is made and then share the wepLike functions; CCMP builds its
// nonce and additional data from the header and runs AES-CCM. The field helpers index the MPDU
// without bounds checks and rely on those made at entry. The OpenSSL objects and the S-box are
// built once, at first use.
constexpr std::uint8_t kFcProtected = 0x40;
constexpr std::uint8_t kIvExtIv = 0x20;

// RC4 lives in OpenSSL's legacy provider; the device loads it into a
// library context of its own so the rest of the process keeps its default
// configuration.
class CipherLibrary {
public:
    // Stops when there is no context, because a null one would mean the process-wide default in
    // the calls below. The default provider is loaded by name since loading another one explicitly
    // turns off its automatic loading, and AES-CCM comes from it. A failed step leaves a null
    // cipher, which rc4Crypt and ccm turn into a false result.
    CipherLibrary() {
        ctx_ = OSSL_LIB_CTX_new();
        if (!ctx_) return;
        legacy_ = OSSL_PROVIDER_load(ctx_, "legacy");
        default_ = OSSL_PROVIDER_load(ctx_, "default");
        rc4_ = EVP_CIPHER_fetch(ctx_, "RC4", nullptr);
        ccm_ = EVP_CIPHER_fetch(ctx_, "AES-128-CCM", nullptr);
    }
    // Released in reverse order of creation: the ciphers come from the providers, and the
    // providers live in the context.
    ~CipherLibrary() {
        EVP_CIPHER_free(ccm_);
        EVP_CIPHER_free(rc4_);
        if (default_) OSSL_PROVIDER_unload(default_);
        if (legacy_) OSSL_PROVIDER_unload(legacy_);
        OSSL_LIB_CTX_free(ctx_);
    }
    // A copy would free the same OpenSSL objects twice.
    CipherLibrary(const CipherLibrary&) = delete;
    CipherLibrary& operator=(const CipherLibrary&) = delete;

    const EVP_CIPHER* rc4() const { return rc4_; }
    const EVP_CIPHER* ccm() const { return ccm_; }

private:
    OSSL_LIB_CTX* ctx_ = nullptr;
    OSSL_PROVIDER* legacy_ = nullptr;
    OSSL_PROVIDER* default_ = nullptr;
    EVP_CIPHER* rc4_ = nullptr;
    EVP_CIPHER* ccm_ = nullptr;
};

const CipherLibrary& library() {
    static const CipherLibrary lib;
    return lib;
}

// Lets the early returns of rc4Crypt and ccm free their context.
struct CtxFree {
    void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CtxFree>;

// ---- TKIP key mixing (IEEE 802.11i) ------------------------------------

std::uint8_t xtime(std::uint8_t b) {
    // Multiplies by 2 in the AES field: 0x80 shifts out its top bit and becomes 0x1B.
    return static_cast<std::uint8_t>((b << 1) ^ ((b & 0x80) ? 0x1B : 0));
}

// Shift-and-add multiplication with XOR as the addition: 3 times 3 is 3 ^ 6 = 5.
std::uint8_t gfMul(std::uint8_t a, std::uint8_t b) {
    std::uint8_t r = 0;
    while (b) {
        if (b & 1) r ^= a;
        a = xtime(a);
        b >>= 1;
    }
    return r;
}

// The TKIP S-box: entry i = (2 S(i)) << 8 | 3 S(i), S the AES S-box,
// computed from its definition (inverse in GF(2^8), then the affine map).
std::array<std::uint16_t, 256> makeTkipSbox() {
    std::array<std::uint16_t, 256> t{};
    for (int x = 0; x < 256; ++x) {
        // Zero has no inverse and keeps 0, so S(0) is 0x63 and entry 0 is 0xC6A5. For the others
        // the inverse is found by trying each y until the product is 1.
        std::uint8_t inv = 0;
        if (x != 0)
            for (int y = 1; y < 256; ++y)
                if (gfMul(static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y)) == 1) {
                    inv = static_cast<std::uint8_t>(y);
                    break;
                }
        auto rotl = [](std::uint8_t v, int n) { return static_cast<std::uint8_t>((v << n) | (v >> (8 - n))); };
        const std::uint8_t s =
            static_cast<std::uint8_t>(inv ^ rotl(inv, 1) ^ rotl(inv, 2) ^ rotl(inv, 3) ^ rotl(inv, 4) ^ 0x63);
        const std::uint8_t s2 = xtime(s);
        t[static_cast<std::size_t>(x)] = static_cast<std::uint16_t>((s2 << 8) | static_cast<std::uint8_t>(s2 ^ s));
    }
    return t;
}

// Keeps the table after the first call, so the slow inverse search runs once.
const std::array<std::uint16_t, 256>& tkipSbox() {
    static const std::array<std::uint16_t, 256> table = makeTkipSbox();
    return table;
}

// One table serves both bytes: the high byte's entry is used with its halves swapped. For v = 0
// that gives 0xC6A5 ^ 0xA5C6 = 0x6363.
std::uint16_t sboxMix(std::uint16_t v) {
    const auto& t = tkipSbox();
    const std::uint16_t hi = t[v >> 8];
    return static_cast<std::uint16_t>(t[v & 0xFF] ^ static_cast<std::uint16_t>((hi >> 8) | (hi << 8)));
}

std::uint16_t mk16(std::uint8_t hi, std::uint8_t lo) { return static_cast<std::uint16_t>((hi << 8) | lo); }

std::uint16_t rotr1(std::uint16_t v) { return static_cast<std::uint16_t>((v >> 1) | (v << 15)); }

// ---- MPDU fields --------------------------------------------------------

bool fourAddress(std::span<const std::uint8_t> mpdu) { return (mpdu[1] & 0x03) == 0x03; }

// Frame control byte 0x88 is QoS data; 0x08 is data without the QoS field.
bool qosData(std::span<const std::uint8_t> mpdu) { return ((mpdu[0] >> 2) & 3) == 2 && (mpdu[0] & 0x80) != 0; }

// The QoS field follows the addresses, so it starts at byte 24, or 30 with a fourth address. Other
// frames count as priority 0 in the CCMP nonce.
std::uint8_t priorityOf(std::span<const std::uint8_t> mpdu) {
    if (!qosData(mpdu)) return 0;
    return mpdu[24 + (fourAddress(mpdu) ? 6 : 0)] & 0x0F;
}

// RC4 over body || ICV: `plainLen` bytes of body from `at`, the ICV after.
bool wepLikeEncrypt(std::span<const std::uint8_t> rc4Key, std::vector<std::uint8_t>& mpdu, std::size_t at) {
    // The ICV is taken over the plaintext and then encrypted along with it. The span for RC4 is
    // built after the push_backs, as they can move the buffer.
    const std::uint32_t icv =
        frameCheckSequence(std::span<const std::uint8_t>(mpdu.data() + at, mpdu.size() - at));
    for (int k = 0; k < 4; ++k) mpdu.push_back(static_cast<std::uint8_t>(icv >> (8 * k)));
    return rc4Crypt(rc4Key, std::span<std::uint8_t>(mpdu.data() + at, mpdu.size() - at));
}

CipherResult wepLikeDecrypt(std::span<const std::uint8_t> rc4Key, std::vector<std::uint8_t>& mpdu, std::size_t at) {
    // Works on a copy, so a frame with a wrong ICV is left as it came. The subtraction below needs
    // at least 4 bytes here, which decryptMpdu has checked; exactly 4 is an empty body.
    std::vector<std::uint8_t> plain(mpdu.begin() + static_cast<std::ptrdiff_t>(at), mpdu.end());
    if (!rc4Crypt(rc4Key, plain)) return CipherResult::Malformed;
    const std::size_t body = plain.size() - 4;
    const std::uint32_t icv = frameCheckSequence(std::span<const std::uint8_t>(plain.data(), body));
    for (int k = 0; k < 4; ++k)
        if (plain[body + static_cast<std::size_t>(k)] != static_cast<std::uint8_t>(icv >> (8 * k)))
            return CipherResult::Integrity;
    // The ICV stays as it came (encrypted) in the frame area.
    std::copy(plain.begin(), plain.begin() + static_cast<std::ptrdiff_t>(body),
              mpdu.begin() + static_cast<std::ptrdiff_t>(at));
    return CipherResult::Ok;
}

// The 3 IV bytes go before the secret key, so a 5-byte key makes 8 bytes of RC4 key. The fourth
// byte of the IV field does not enter it.
std::vector<std::uint8_t> wepKey(std::span<const std::uint8_t> iv, std::span<const std::uint8_t> key) {
    std::vector<std::uint8_t> k(iv.begin(), iv.begin() + 3);
    k.insert(k.end(), key.begin(), key.end());
    return k;
}

std::array<std::uint8_t, 16> tkipKey(std::span<const std::uint8_t> key, std::span<const std::uint8_t> mpdu,
                                     std::size_t hdr) {
    const std::uint8_t* iv = mpdu.data() + hdr;
    // The low 16 bits of the counter are split around a filler byte: IV bytes 0x12, 0x32, 0x34
    // give 0x1234. The upper 32 bits follow in bytes 4-7, lowest first.
    const std::uint16_t iv16 = mk16(iv[0], iv[2]);
    const std::uint32_t iv32 = static_cast<std::uint32_t>(iv[4]) | (static_cast<std::uint32_t>(iv[5]) << 8) |
                               (static_cast<std::uint32_t>(iv[6]) << 16) | (static_cast<std::uint32_t>(iv[7]) << 24);
    const std::span<const std::uint8_t, 16> tk(key.data(), 16);
    const std::span<const std::uint8_t, 6> ta(mpdu.data() + 10, 6);
    return tkipPhase2(tkipPhase1(tk, ta, iv32), tk, iv16);
}

struct CcmInputs {
    std::array<std::uint8_t, 13> nonce{};
    std::vector<std::uint8_t> aad;
};

CcmInputs ccmInputs(std::span<const std::uint8_t> mpdu, std::size_t hdr) {
    CcmInputs in;
    const std::uint8_t* pn = mpdu.data() + hdr;
    // The 13 nonce bytes are the priority, the transmitter address and the 6-byte packet number,
    // highest byte first.
    in.nonce[0] = priorityOf(mpdu);
    std::copy_n(mpdu.begin() + 10, 6, in.nonce.begin() + 1);
    // The packet number is stored lowest byte first, with bytes 2 and 3 of the field not part of
    // it, so both are skipped.
    const std::uint8_t pnBytes[6] = {pn[7], pn[6], pn[5], pn[4], pn[1], pn[0]};  // PN5 .. PN0
    std::copy_n(pnBytes, 6, in.nonce.begin() + 7);

    std::uint8_t fc0 = mpdu[0];
    // For data frames 0xC8 becomes 0x88; other types keep their subtype.
    if (((fc0 >> 2) & 3) == 2) fc0 &= 0x8F;  // data subtype bits 4-6
    // Clears retry, power management and more data, which may change when a frame is sent again,
    // and sets the protected bit whether or not the caller has. 0x09 becomes 0x41.
    const std::uint8_t fc1 = static_cast<std::uint8_t>((mpdu[1] & ~0x38) | kFcProtected);
    in.aad = {fc0, fc1};
    // Starts at byte 4, leaving out the duration field, which is not authenticated.
    in.aad.insert(in.aad.end(), mpdu.begin() + 4, mpdu.begin() + 22);  // A1, A2, A3
    // The sequence number is masked to zero here and in the next byte.
    in.aad.push_back(mpdu[22] & 0x0F);                                 // fragment number only
    in.aad.push_back(0);
    std::size_t at = 24;
    if (fourAddress(mpdu)) {
        in.aad.insert(in.aad.end(), mpdu.begin() + 24, mpdu.begin() + 30);
        at = 30;
    }
    if (qosData(mpdu)) {
        // Just the priority bits of the QoS field are covered; the rest counts as zero.
        in.aad.push_back(mpdu[at] & 0x0F);
        in.aad.push_back(0);
    }
    return in;
}

// AES-CCM with M = 8 over `len` bytes at `data` (in place); the tag in `tag`
// (written when encrypting, checked when decrypting).
bool ccm(bool encrypt, std::span<const std::uint8_t> key, const CcmInputs& in, std::uint8_t* data, std::size_t len,
         std::uint8_t* tag) {
    const EVP_CIPHER* cipher = library().ccm();
    CipherCtx c(EVP_CIPHER_CTX_new());
    if (!cipher || !c) return false;
    int n = 0;
    if (EVP_CipherInit_ex2(c.get(), cipher, nullptr, nullptr, encrypt ? 1 : 0, nullptr) != 1) return false;
    // The nonce and tag lengths must be set before the key and nonce are given. When encrypting,
    // the tag pointer is null because just its length is known yet; when decrypting, it hands over
    // the tag to compare with.
    if (EVP_CIPHER_CTX_ctrl(c.get(), EVP_CTRL_AEAD_SET_IVLEN, 13, nullptr) != 1) return false;
    if (EVP_CIPHER_CTX_ctrl(c.get(), EVP_CTRL_AEAD_SET_TAG, 8, encrypt ? nullptr : tag) != 1) return false;
    if (EVP_CipherInit_ex2(c.get(), nullptr, key.data(), in.nonce.data(), encrypt ? 1 : 0, nullptr) != 1)
        return false;
    // CCM puts the message length into its first block, so it must be told before the additional
    // data.
    if (EVP_CipherUpdate(c.get(), nullptr, &n, nullptr, static_cast<int>(len)) != 1) return false;
    if (EVP_CipherUpdate(c.get(), nullptr, &n, in.aad.data(), static_cast<int>(in.aad.size())) != 1) return false;
    std::vector<std::uint8_t> out(len + 16);
    // An empty body may come with a null pointer, which OpenSSL would not read as message data, so
    // out.data() takes its place.
    if (EVP_CipherUpdate(c.get(), out.data(), &n, len ? data : out.data(), static_cast<int>(len)) != 1)
        return false;  // decrypting: the MIC does not match
    // Decryption needs no final call, as the update above has already checked the tag.
    if (encrypt) {
        int f = 0;
        if (EVP_CipherFinal_ex(c.get(), out.data() + n, &f) != 1) return false;
        if (EVP_CIPHER_CTX_ctrl(c.get(), EVP_CTRL_AEAD_GET_TAG, 8, tag) != 1) return false;
    }
    // Reached after success, so a failed call leaves the caller's bytes alone.
    std::copy_n(out.begin(), len, data);
    return true;
}

}  // namespace

std::size_t cipherKeyBytes(std::uint8_t cipher) {
    switch (cipher) {
        case kCipherWep40: return 5;
        case kCipherTkip: return 16;
        case kCipherCcmp: return 16;
        case kCipherWep104: return 13;
        case kCipherWep232: return 29;
        default: return 0;
    }
}

bool cipherIsWep(std::uint8_t cipher) {
    return cipher == kCipherWep40 || cipher == kCipherWep104 || cipher == kCipherWep232;
}

std::size_t cipherIvBytes(std::uint8_t cipher) {
    if (cipherIsWep(cipher)) return 4;
    return cipher == kCipherTkip || cipher == kCipherCcmp ? 8 : 0;
}

// For TKIP this is the ICV alone; a Michael MIC before it is treated as part of the body.
std::size_t cipherTrailerBytes(std::uint8_t cipher) {
    if (cipherIsWep(cipher) || cipher == kCipherTkip) return 4;
    return cipher == kCipherCcmp ? 8 : 0;
}

// Returns 0 for frames that are not ciphered here, which both entry points refuse. A QoS data
// frame with four addresses gives 24 + 6 + 2 = 32.
std::size_t protectedHeaderLength(std::span<const std::uint8_t> mpdu) {
    if (mpdu.size() < 2) return 0;
    switch ((mpdu[0] >> 2) & 3) {
        case 0: return 24;
        case 2: return 24 + (fourAddress(mpdu) ? 6 : 0) + (qosData(mpdu) ? 2 : 0);
        default: return 0;
    }
}

// RC4 is its own inverse, so encryption and decryption both use this in the encrypt direction.
bool rc4Crypt(std::span<const std::uint8_t> key, std::span<std::uint8_t> data) {
    const EVP_CIPHER* rc4 = library().rc4();
    CipherCtx c(EVP_CIPHER_CTX_new());
    if (!rc4 || !c || key.empty() || key.size() > 256) return false;
    if (EVP_CipherInit_ex2(c.get(), rc4, nullptr, nullptr, 1, nullptr) != 1) return false;
    // The length must be set between the two inits: the cipher has to be chosen first, and the key
    // is read at this length afterwards.
    if (EVP_CIPHER_CTX_set_key_length(c.get(), static_cast<int>(key.size())) != 1) return false;
    if (EVP_CipherInit_ex2(c.get(), nullptr, key.data(), nullptr, 1, nullptr) != 1) return false;
    if (data.empty()) return true;
    int n = 0;
    return EVP_CipherUpdate(c.get(), data.data(), &n, data.data(), static_cast<int>(data.size())) == 1;
}

// Mixes the key, the transmitter address and the upper 32 counter bits. The result stays the same
// while just the low 16 bits change; those enter in tkipPhase2.
TkipTtak tkipPhase1(std::span<const std::uint8_t, 16> tk, std::span<const std::uint8_t, 6> ta, std::uint32_t iv32) {
    TkipTtak p{};
    p[0] = static_cast<std::uint16_t>(iv32);
    p[1] = static_cast<std::uint16_t>(iv32 >> 16);
    p[2] = mk16(ta[1], ta[0]);
    p[3] = mk16(ta[3], ta[2]);
    p[4] = mk16(ta[5], ta[4]);
    for (std::uint16_t i = 0; i < 8; ++i) {
        // Alternates between 0 and 2, so even and odd rounds use different key words.
        const std::size_t j = 2 * (i & 1);
        // Each line takes the word the line before has just changed, and the first takes p[4] from
        // the previous round, so the order of the five cannot change.
        p[0] = static_cast<std::uint16_t>(p[0] + sboxMix(p[4] ^ mk16(tk[1 + j], tk[0 + j])));
        p[1] = static_cast<std::uint16_t>(p[1] + sboxMix(p[0] ^ mk16(tk[5 + j], tk[4 + j])));
        p[2] = static_cast<std::uint16_t>(p[2] + sboxMix(p[1] ^ mk16(tk[9 + j], tk[8 + j])));
        p[3] = static_cast<std::uint16_t>(p[3] + sboxMix(p[2] ^ mk16(tk[13 + j], tk[12 + j])));
        p[4] = static_cast<std::uint16_t>(p[4] + sboxMix(p[3] ^ mk16(tk[1 + j], tk[0 + j])) + i);
    }
    return p;
}

std::array<std::uint8_t, 16> tkipPhase2(const TkipTtak& ttak, std::span<const std::uint8_t, 16> tk,
                                        std::uint16_t iv16) {
    // The sixth word is where the low counter bits come in, so it differs from packet to packet.
    std::array<std::uint16_t, 6> k{ttak[0], ttak[1], ttak[2], ttak[3], ttak[4],
                                   static_cast<std::uint16_t>(ttak[4] + iv16)};
    auto tk16 = [&](std::size_t n) { return mk16(tk[2 * n + 1], tk[2 * n]); };
    // (n + 5) % 6 is the word before n; for n = 0 it is k[5], still with its starting value.
    for (std::size_t n = 0; n < 6; ++n)
        k[n] = static_cast<std::uint16_t>(k[n] + sboxMix(k[(n + 5) % 6] ^ tk16(n)));
    // These two steps use the last two key words, 6 and 7, which the loop above did not reach.
    k[0] = static_cast<std::uint16_t>(k[0] + rotr1(k[5] ^ tk16(6)));
    k[1] = static_cast<std::uint16_t>(k[1] + rotr1(k[0] ^ tk16(7)));
    for (std::size_t n = 2; n < 6; ++n) k[n] = static_cast<std::uint16_t>(k[n] + rotr1(k[n - 1]));

    std::array<std::uint8_t, 16> key{};
    key[0] = static_cast<std::uint8_t>(iv16 >> 8);
    // Sets bit 5 and clears bit 7, a rule of TKIP that keeps out some RC4 keys known to be poor.
    // For iv16 = 0x1234 the first three bytes are 0x12, 0x32, 0x34.
    key[1] = static_cast<std::uint8_t>(((iv16 >> 8) | 0x20) & 0x7F);
    key[2] = static_cast<std::uint8_t>(iv16);
    key[3] = static_cast<std::uint8_t>(((k[5] ^ tk16(0)) >> 1) & 0xFF);
    for (std::size_t n = 0; n < 6; ++n) {
        key[4 + 2 * n] = static_cast<std::uint8_t>(k[n]);
        key[5 + 2 * n] = static_cast<std::uint8_t>(k[n] >> 8);
    }
    return key;
}

CipherResult encryptMpdu(std::uint8_t cipher, std::span<const std::uint8_t> key, std::vector<std::uint8_t>& mpdu) {
    const std::size_t hdr = protectedHeaderLength(mpdu);
    const std::size_t ivBytes = cipherIvBytes(cipher);
    // An unknown cipher has no IV length and is refused here. The exact key length matters because
    // tkipKey and ccm read 16 bytes without asking.
    if (hdr == 0 || ivBytes == 0 || mpdu.size() < hdr + ivBytes || key.size() != cipherKeyBytes(cipher))
        return CipherResult::Malformed;
    const std::size_t at = hdr + ivBytes;
    if (cipherIsWep(cipher)) {
        // The key is copied out of the MPDU, which grows by the ICV while the key is in use.
        const std::vector<std::uint8_t> k = wepKey(std::span(mpdu).subspan(hdr, 3), key);
        return wepLikeEncrypt(k, mpdu, at) ? CipherResult::Ok : CipherResult::Malformed;
    }
    if (cipher == kCipherTkip) {
        const std::array<std::uint8_t, 16> k = tkipKey(key, mpdu, hdr);
        return wepLikeEncrypt(k, mpdu, at) ? CipherResult::Ok : CipherResult::Malformed;
    }
    const CcmInputs in = ccmInputs(mpdu, hdr);
    std::uint8_t tag[8] = {};
    if (!ccm(true, key, in, mpdu.data() + at, mpdu.size() - at, tag)) return CipherResult::Malformed;
    // The MPDU grows by the 8-byte tag, as the header, IV and body keep their places.
    mpdu.insert(mpdu.end(), tag, tag + 8);
    return CipherResult::Ok;
}

CipherResult decryptMpdu(std::uint8_t cipher, std::span<const std::uint8_t> key, std::vector<std::uint8_t>& mpdu) {
    const std::size_t hdr = protectedHeaderLength(mpdu);
    const std::size_t ivBytes = cipherIvBytes(cipher);
    const std::size_t trailer = cipherTrailerBytes(cipher);
    if (hdr == 0 || ivBytes == 0 || mpdu.size() < hdr + ivBytes + trailer || key.size() != cipherKeyBytes(cipher))
        return CipherResult::Malformed;
    // The extended IV bit tells an 8-byte IV from WEP's 4-byte one, so a frame whose bit does not
    // fit the cipher is refused before its bytes are misread.
    if ((cipher == kCipherTkip || cipher == kCipherCcmp) != ((mpdu[hdr + 3] & kIvExtIv) != 0))
        return CipherResult::Malformed;
    const std::size_t at = hdr + ivBytes;
    if (cipherIsWep(cipher)) return wepLikeDecrypt(wepKey(std::span(mpdu).subspan(hdr, 3), key), mpdu, at);
    if (cipher == kCipherTkip) return wepLikeDecrypt(tkipKey(key, mpdu, hdr), mpdu, at);
    const CcmInputs in = ccmInputs(mpdu, hdr);
    // A 100-byte CCMP frame with a 24-byte header has its body at 32 and 100 - 32 - 8 = 60 bytes
    // of it.
    const std::size_t len = mpdu.size() - at - trailer;
    std::uint8_t tag[8];
    std::copy_n(mpdu.end() - 8, 8, tag);
    // Decrypted aside, so a frame that fails the tag check keeps its bytes. After success the IV
    // and tag still stand in the MPDU, whose length does not change.
    std::vector<std::uint8_t> body(mpdu.begin() + static_cast<std::ptrdiff_t>(at),
                                   mpdu.begin() + static_cast<std::ptrdiff_t>(at + len));
    if (!ccm(false, key, in, body.data(), len, tag)) return CipherResult::Integrity;
    std::copy(body.begin(), body.end(), mpdu.begin() + static_cast<std::ptrdiff_t>(at));
    return CipherResult::Ok;
}

}  // namespace vx::sim
