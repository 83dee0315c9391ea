// Test support for the cryptography tests: hex conversion, seeded random
// inputs and OpenSSL 3 as the second implementation (the legacy provider is
// loaded for RC4 and Blowfish).
#pragma once

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/provider.h>

#include <cstdint>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace vx::crypto_test {

using Bytes = std::vector<std::uint8_t>;

// Turns hex and text into byte vectors and bytes into hex, draws test inputs from a seeded
// generator, and wraps OpenSSL calls that supply expected results. The OpenSSL wrappers throw
// std::runtime_error on failure, so a test fails there instead of comparing against an unfilled
// buffer. The generator's position carries over between calls, which makes the order of draws part
// of a test's inputs.
inline Bytes fromHex(const std::string& hex) {
    Bytes out;
    int high = -1;
    for (char ch : hex) {
        int v;
        if (ch >= '0' && ch <= '9') v = ch - '0';
        else if (ch >= 'a' && ch <= 'f') v = ch - 'a' + 10;
        else if (ch >= 'A' && ch <= 'F') v = ch - 'A' + 10;
        else continue;  // blanks between groups
        // high is -1 while no half byte is pending: "4f" stores 4, then pushes 0x4F. A last digit
        // without a partner adds nothing.
        if (high < 0) {
            high = v;
        } else {
            out.push_back(std::uint8_t(high << 4 | v));
            high = -1;
        }
    }
    return out;
}

inline std::string toHex(const std::uint8_t* data, std::size_t length) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (std::size_t k = 0; k < length; ++k) {
        out += digits[data[k] >> 4];
        out += digits[data[k] & 15];
    }
    return out;
}
inline std::string toHex(const Bytes& b) { return toHex(b.data(), b.size()); }

inline Bytes fromText(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Deterministic random inputs: every run compares the same cases.
class RandomBytes {
public:
    explicit RandomBytes(std::uint32_t seed) : engine_(seed) {}
    Bytes bytes(std::size_t n) {
        Bytes b(n);
        for (auto& x : b) x = std::uint8_t(engine_());
        return b;
    }
    // n must not be 0, since the modulo would be undefined.
    std::size_t below(std::size_t n) { return std::size_t(engine_() % n); }
    // Both ends are included and lo must not exceed hi: range(0, 130) calls below(131), which
    // gives 0 to 130.
    std::size_t range(std::size_t lo, std::size_t hi) { return lo + below(hi - lo + 1); }
    std::string printable(std::size_t n) {
        std::string s;
        // below(95) gives 0 to 94, so characters run from the space, 0x20, to 0x7E and leave out
        // DEL.
        for (std::size_t k = 0; k < n; ++k) s += char(0x20 + below(0x7F - 0x20));
        return s;
    }

private:
    // The C++ standard fixes this engine's output for a given seed, and plain modulo keeps the
    // derived values independent of the library's distribution classes.
    std::mt19937 engine_;
};

inline void loadLegacyProviders() {
    static OSSL_PROVIDER* legacy = OSSL_PROVIDER_load(nullptr, "legacy");
    // Loading a provider explicitly turns off OpenSSL's automatic loading of the default one, so
    // it is loaded here too. The statics make both loads happen once per process.
    static OSSL_PROVIDER* base = OSSL_PROVIDER_load(nullptr, "default");
    if (legacy == nullptr || base == nullptr) throw std::runtime_error("OpenSSL legacy provider missing");
}

inline Bytes osslDigest(const char* name, const Bytes& data) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_MD* md_alg = EVP_MD_fetch(nullptr, name, nullptr);
    if (md_alg == nullptr || EVP_Digest(data.data(), data.size(), md, &length, md_alg, nullptr) != 1) {
        EVP_MD_free(md_alg);
        throw std::runtime_error("EVP_Digest failed");
    }
    EVP_MD_free(md_alg);
    return Bytes(md, md + length);
}

inline Bytes osslHmac(const EVP_MD* md, const Bytes& key, const Bytes& data) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // An empty vector may return a null data(), and a null key can mean "keep the previous key" to
    // OpenSSL's HMAC; the dummy gives a valid address while the length stays 0.
    static const unsigned char dummy = 0;
    if (HMAC(md, key.empty() ? &dummy : key.data(), int(key.size()), data.data(), data.size(), out,
             &length) == nullptr) {
        throw std::runtime_error("HMAC failed");
    }
    return Bytes(out, out + length);
}

// One pass of a cipher without padding (ECB modes, RC4, key wrap).
inline Bytes osslCipher(const char* name, const Bytes& key, const Bytes& data, bool wrap = false) {
    // Has to precede the fetch, which finds RC4 and Blowfish only once the legacy provider is
    // loaded.
    loadLegacyProviders();
    EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, name, nullptr);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    Bytes out(data.size() + 64);
    int n1 = 0, n2 = 0;
    // After the first failure ok short-circuits the remaining calls, and control still reaches the
    // two frees before the throw.
    bool ok = cipher != nullptr && ctx != nullptr;
    if (ok && wrap) EVP_CIPHER_CTX_set_flags(ctx, EVP_CIPHER_CTX_FLAG_WRAP_ALLOW);
    // Selects the cipher without a key, so that the key length can be changed before the key is
    // read, as for a 5-byte RC4 key where the default is 16.
    ok = ok && EVP_EncryptInit_ex2(ctx, cipher, nullptr, nullptr, nullptr) == 1;
    if (ok && EVP_CIPHER_CTX_get_key_length(ctx) != int(key.size())) {
        ok = EVP_CIPHER_CTX_set_key_length(ctx, int(key.size())) == 1;
    }
    ok = ok && EVP_EncryptInit_ex2(ctx, nullptr, key.data(), nullptr, nullptr) == 1;
    // Without padding a block cipher's output is as long as its input, and a partial last block
    // makes the final call fail.
    ok = ok && EVP_CIPHER_CTX_set_padding(ctx, 0) == 1;
    ok = ok && EVP_EncryptUpdate(ctx, out.data(), &n1, data.data(), int(data.size())) == 1;
    ok = ok && EVP_EncryptFinal_ex(ctx, out.data() + n1, &n2) == 1;
    EVP_CIPHER_CTX_free(ctx);
    EVP_CIPHER_free(cipher);
    if (!ok) throw std::runtime_error(std::string("OpenSSL cipher failed: ") + name);
    out.resize(std::size_t(n1 + n2));
    return out;
}

inline Bytes osslPbkdf2Sha1(const std::string& pass, const Bytes& salt, int iterations, std::size_t length) {
    // A length beyond 20 spans several PBKDF2 blocks, so a caller can ask for 20 * i bytes and
    // compare the last 20 with block i.
    Bytes out(length);
    static const unsigned char dummy = 0;
    if (PKCS5_PBKDF2_HMAC_SHA1(pass.c_str(), int(pass.size()), salt.empty() ? &dummy : salt.data(),
                               int(salt.size()), iterations, int(length), out.data()) != 1) {
        throw std::runtime_error("PBKDF2 failed");
    }
    return out;
}

}  // namespace vx::crypto_test
