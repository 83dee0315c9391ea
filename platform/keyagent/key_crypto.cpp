// keyagent's primitives over OpenSSL 3. RC4 lives in OpenSSL's legacy
// provider, loaded into a library context of keyagent's own so the rest of
// the process keeps its default configuration.
#include "platform/keyagent/key_crypto.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/provider.h>
#include <openssl/rand.h>

#include <algorithm>
#include <memory>

namespace vx::keyagent {

namespace {

// Wraps OpenSSL calls in functions that take spans and report failure through false, nullopt or an
// empty result. The HMAC helper carries the PRF, the PMKID and the frame MICs, and
// pairwiseKeyExpansion only orders its inputs before handing them to prf. Both AES directions
// share keyWrap. RC4 alone depends on shared state: this class holds the library context,
// providers and cipher, built on first use through legacy() and kept until the process exits.
class LegacyCiphers {
public:
    LegacyCiphers() {
        ctx_ = OSSL_LIB_CTX_new();
        if (!ctx_) return;
        legacy_ = OSSL_PROVIDER_load(ctx_, "legacy");
        // Loading a provider by name stops OpenSSL from loading the default one by itself, so this
        // context names both.
        default_ = OSSL_PROVIDER_load(ctx_, "default");
        // Null when the legacy provider is not installed; rc4Skip tests for that and returns
        // false.
        rc4_ = EVP_CIPHER_fetch(ctx_, "RC4", nullptr);
    }
    ~LegacyCiphers() {
        // Released in reverse order of creation: the cipher before the providers it came from, the
        // context last.
        EVP_CIPHER_free(rc4_);
        if (default_) OSSL_PROVIDER_unload(default_);
        if (legacy_) OSSL_PROVIDER_unload(legacy_);
        OSSL_LIB_CTX_free(ctx_);
    }
    LegacyCiphers(const LegacyCiphers&) = delete;
    LegacyCiphers& operator=(const LegacyCiphers&) = delete;
    const EVP_CIPHER* rc4() const { return rc4_; }

private:
    OSSL_LIB_CTX* ctx_ = nullptr;
    OSSL_PROVIDER* legacy_ = nullptr;
    OSSL_PROVIDER* default_ = nullptr;
    EVP_CIPHER* rc4_ = nullptr;
};

const LegacyCiphers& legacy() {
    // A function-local static is initialised once even when several threads make the first call
    // together.
    static const LegacyCiphers lib;
    return lib;
}

struct CtxFree {
    void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CtxFree>;

// An empty span may have a null data(); this gives OpenSSL a valid pointer to go with length 0.
const unsigned char kEmpty = 0;

std::optional<Bytes> hmac(const EVP_MD* md, std::span<const std::uint8_t> key, std::span<const std::uint8_t> data) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    if (!HMAC(md, key.empty() ? &kEmpty : key.data(), static_cast<int>(key.size()),
              data.empty() ? &kEmpty : data.data(), data.size(), out, &n))
        return std::nullopt;
    Bytes r(out, out + n);
    OPENSSL_cleanse(out, sizeof out);
    return r;
}

std::optional<Bytes> keyWrap(bool wrap, std::span<const std::uint8_t> kek, std::span<const std::uint8_t> data) {
    const EVP_CIPHER* cipher = kek.size() == 16 ? EVP_aes_128_wrap() : kek.size() == 32 ? EVP_aes_256_wrap() : nullptr;
    // Wrapping adds one 8-byte block, so the smallest input of 16 bytes becomes 24, which is the
    // smallest that can be unwrapped. A KEK of any size but 16 or 32 bytes is refused here too.
    if (!cipher || data.size() % 8 != 0 || data.size() < (wrap ? 16u : 24u)) return std::nullopt;
    CipherCtx c(EVP_CIPHER_CTX_new());
    if (!c) return std::nullopt;
    EVP_CIPHER_CTX_set_flags(c.get(), EVP_CIPHER_CTX_FLAG_WRAP_ALLOW);
    Bytes out(data.size() + 16);
    int n1 = 0, n2 = 0;
    // The null IV selects the default integrity value, which unwrapping checks; a mismatch makes
    // the chain fail.
    const bool ok = EVP_CipherInit_ex(c.get(), cipher, nullptr, kek.data(), nullptr, wrap ? 1 : 0) == 1 &&
                    EVP_CipherUpdate(c.get(), out.data(), &n1, data.data(), static_cast<int>(data.size())) == 1 &&
                    n1 >= 0 && EVP_CipherFinal_ex(c.get(), out.data() + n1, &n2) == 1;
    if (!ok) {
        // A failed unwrap may already have written key bytes here, so they are cleared before the
        // buffer is released.
        wipe(out);
        return std::nullopt;
    }
    out.resize(static_cast<std::size_t>(n1 + n2));
    return out;
}

}  // namespace

bool derivePassphraseKey(std::string_view passphrase, std::span<const std::uint8_t> ssid, int iterations,
                         std::span<std::uint8_t> out) {
    if (iterations < 1 || out.empty()) return false;
    return PKCS5_PBKDF2_HMAC_SHA1(passphrase.empty() ? "" : passphrase.data(), static_cast<int>(passphrase.size()),
                                  ssid.empty() ? &kEmpty : ssid.data(), static_cast<int>(ssid.size()), iterations,
                                  static_cast<int>(out.size()), out.data()) == 1;
}

Bytes prf(std::span<const std::uint8_t> key, std::string_view label, std::span<const std::uint8_t> data,
          std::size_t length) {
    Bytes input(label.begin(), label.end());
    input.push_back(0);
    input.insert(input.end(), data.begin(), data.end());
    // Placeholder for the counter byte, which the loop overwrites before each HMAC.
    input.push_back(0);
    Bytes out;
    // Each round adds 20 bytes, so a length of 48 takes three rounds and gives 60. The one-byte
    // counter keeps blocks distinct up to 256 * 20 = 5120 bytes.
    for (std::uint8_t i = 0; out.size() < length; ++i) {
        input.back() = i;
        auto block = hmac(EVP_sha1(), key, input);
        if (!block) {
            wipe(out);
            // An empty result signals failure, though a requested length of 0 gives one as well.
            return {};
        }
        out.insert(out.end(), block->begin(), block->end());
        wipe(*block);
    }
    // For a length of 48, the 12 surplus bytes are cleared first, since resize alone would leave
    // them in the vector's storage.
    if (out.size() > length) {
        wipe(std::span(out).subspan(length));
        out.resize(length);
    }
    return out;
}

Bytes pairwiseKeyExpansion(std::span<const std::uint8_t> pmk, std::span<const std::uint8_t> aa,
                           std::span<const std::uint8_t> spa, std::span<const std::uint8_t> anonce,
                           std::span<const std::uint8_t> snonce, std::size_t length) {
    Bytes data;
    // Sorting the addresses, and the nonces below, lets both ends derive the same key whichever
    // side they are on. The comparison is bytewise and unsigned, so 00:... goes before 02:....
    const bool aaFirst = std::lexicographical_compare(aa.begin(), aa.end(), spa.begin(), spa.end());
    const auto& a1 = aaFirst ? aa : spa;
    const auto& a2 = aaFirst ? spa : aa;
    data.insert(data.end(), a1.begin(), a1.end());
    data.insert(data.end(), a2.begin(), a2.end());
    const bool anFirst = std::lexicographical_compare(anonce.begin(), anonce.end(), snonce.begin(), snonce.end());
    const auto& n1 = anFirst ? anonce : snonce;
    const auto& n2 = anFirst ? snonce : anonce;
    data.insert(data.end(), n1.begin(), n1.end());
    data.insert(data.end(), n2.begin(), n2.end());
    return prf(pmk, "Pairwise key expansion", data, length);
}

Bytes pmkid(std::span<const std::uint8_t> pmk, std::span<const std::uint8_t> aa, std::span<const std::uint8_t> spa) {
    static const char kLabel[] = "PMK Name";
    // Copies 8 characters, leaving out the string's terminating zero, which must not enter the
    // HMAC.
    Bytes input(kLabel, kLabel + 8);
    input.insert(input.end(), aa.begin(), aa.end());
    input.insert(input.end(), spa.begin(), spa.end());
    auto mac = hmac(EVP_sha1(), pmk, input);
    if (!mac) return {};
    mac->resize(16);
    return *mac;
}

std::optional<Bytes> eapolKeyMic(int version, std::span<const std::uint8_t> kck, std::span<const std::uint8_t> frame) {
    std::optional<Bytes> mac;
    if (version == 1) mac = hmac(EVP_md5(), kck, frame);
    else if (version == 2) mac = hmac(EVP_sha1(), kck, frame);
    // HMAC-MD5 already gives 16 bytes; HMAC-SHA1 gives 20 and loses its last 4.
    if (mac) mac->resize(16);
    return mac;
}

std::optional<Bytes> aesUnwrap(std::span<const std::uint8_t> kek, std::span<const std::uint8_t> data) {
    return keyWrap(false, kek, data);
}

std::optional<Bytes> aesWrap(std::span<const std::uint8_t> kek, std::span<const std::uint8_t> data) {
    return keyWrap(true, kek, data);
}

bool rc4Skip(std::span<const std::uint8_t> key, std::size_t skip, std::span<std::uint8_t> data) {
    const EVP_CIPHER* rc4 = legacy().rc4();
    if (!rc4 || key.empty() || key.size() > 256) return false;
    CipherCtx c(EVP_CIPHER_CTX_new());
    if (!c) return false;
    int n = 0;
    // The order matters: the cipher is chosen first without a key, then the key length is set, and
    // only then is the key supplied, so that all of its bytes are used.
    if (EVP_EncryptInit_ex2(c.get(), rc4, nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_set_key_length(c.get(), static_cast<int>(key.size())) != 1 ||
        EVP_EncryptInit_ex2(c.get(), nullptr, key.data(), nullptr, nullptr) != 1)
        return false;
    // Encrypting zeros yields the raw keystream and advances the cipher. With skip 256, data then
    // starts at keystream byte 256. The buffer now holds keystream, hence the wipe below.
    Bytes discard(skip, 0);
    if (skip && EVP_EncryptUpdate(c.get(), discard.data(), &n, discard.data(), static_cast<int>(skip)) != 1)
        return false;
    wipe(discard);
    if (data.empty()) return true;
    // RC4 XORs data with the keystream, so this same call both encrypts and decrypts.
    return EVP_EncryptUpdate(c.get(), data.data(), &n, data.data(), static_cast<int>(data.size())) == 1;
}

bool randomBytes(std::span<std::uint8_t> out) {
    return out.empty() || RAND_bytes(out.data(), static_cast<int>(out.size())) == 1;
}

void wipe(std::span<std::uint8_t> b) {
    if (!b.empty()) OPENSSL_cleanse(b.data(), b.size());
}

}  // namespace vx::keyagent
