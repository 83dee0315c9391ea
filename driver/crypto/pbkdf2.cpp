// PBKDF2-HMAC-SHA1 and the WPA pass-phrase mapping. The HMAC key pads are
// compressed once per block; each further iteration then costs two SHA-1
// compressions over a 20-byte message in a prepared padded block. Every
// intermediate value is wiped before returning.
#include "driver/crypto/pbkdf2.h"

#include <cstring>

#include "driver/crypto/byte_order.h"
#include "driver/crypto/crypto_status.h"
#include "driver/crypto/sha1.h"
#include "driver/crypto/wipe.h"

namespace vx {

using crypto_bytes::storeBe32;

namespace {

struct KeyedSha1 {
    Sha1Context inner;  // after the inner pad block
    Sha1Context outer;  // after the outer pad block
};

void keyPads(KeyedSha1* keyed, const std::uint8_t* key, std::size_t keyLength) {
    std::uint8_t hashedKey[kSha1DigestSize];
    if (keyLength > kSha1BlockSize) {
        Sha1Context context;
        sha1Reset(&context);
        sha1Input(&context, key, keyLength);
        sha1Result(&context, hashedKey);
        cryptoWipe(&context, sizeof context);
        key = hashedKey;
        keyLength = kSha1DigestSize;
    }
    std::uint8_t pad[kSha1BlockSize];
    std::memset(pad, 0, sizeof pad);
    if (keyLength != 0) std::memcpy(pad, key, keyLength);
    for (auto& b : pad) b ^= 0x36;
    sha1Reset(&keyed->inner);
    sha1Input(&keyed->inner, pad, sizeof pad);
    for (auto& b : pad) b ^= 0x36 ^ 0x5C;
    sha1Reset(&keyed->outer);
    sha1Input(&keyed->outer, pad, sizeof pad);
    cryptoWipe(pad, sizeof pad);
    cryptoWipe(hashedKey, sizeof hashedKey);
}

// A 20-byte message after one 64-byte pad block: the message, 0x80, zeros and
// the bit length 672, in one block.
void prepareDigestBlock(std::uint8_t block[kSha1BlockSize]) {
    std::memset(block, 0, kSha1BlockSize);
    block[kSha1DigestSize] = 0x80;
    storeBe32(block + 60, (kSha1BlockSize + kSha1DigestSize) * 8);
}

void storeHash(std::uint8_t* out, const std::uint32_t hash[5]) {
    for (int k = 0; k < 5; ++k) storeBe32(out + 4 * k, hash[k]);
}

}  // namespace

int pbkdf2Sha1Block(const char* passphrase, const std::uint8_t* salt, std::size_t saltLength,
                    std::uint32_t iterationCount, std::uint32_t blockIndex, std::uint8_t* output) {
    if (saltLength > kPbkdf2MaxSalt) return kCryptoInvalidParameter;

    KeyedSha1 keyed;
    keyPads(&keyed, reinterpret_cast<const std::uint8_t*>(passphrase), std::strlen(passphrase));

    // U1 = HMAC(P, S || INT(i)).
    std::uint8_t saltAndIndex[kPbkdf2MaxSalt + 4];
    if (saltLength != 0) std::memcpy(saltAndIndex, salt, saltLength);
    storeBe32(saltAndIndex + saltLength, blockIndex);
    std::uint8_t u[kSha1BlockSize];  // U(j) in bytes 0-19 of a padded block
    prepareDigestBlock(u);
    Sha1Context context = keyed.inner;
    sha1Input(&context, saltAndIndex, saltLength + 4);
    sha1Result(&context, u);
    context = keyed.outer;
    sha1Input(&context, u, kSha1DigestSize);
    sha1Result(&context, u);
    // sha1Result overwrote only bytes 0-19, so u is still a padded block.

    std::uint32_t result[5];
    for (int k = 0; k < 5; ++k) result[k] = crypto_bytes::loadBe32(u + 4 * k);
    std::uint32_t h[5];
    for (std::uint32_t j = 2; j <= iterationCount; ++j) {
        std::memcpy(h, keyed.inner.intermediateHash, sizeof h);
        sha1Compress(h, u);
        storeHash(u, h);
        std::memcpy(h, keyed.outer.intermediateHash, sizeof h);
        sha1Compress(h, u);
        storeHash(u, h);
        for (int k = 0; k < 5; ++k) result[k] ^= h[k];
    }
    storeHash(output, result);

    cryptoWipe(&keyed, sizeof keyed);
    cryptoWipe(&context, sizeof context);
    cryptoWipe(saltAndIndex, sizeof saltAndIndex);
    cryptoWipe(u, sizeof u);
    cryptoWipe(result, sizeof result);
    cryptoWipe(h, sizeof h);
    return kCryptoSuccess;
}

int wpaPassphraseToPsk(const char* passphrase, const std::uint8_t* ssid, std::size_t ssidLength,
                       std::uint8_t* output) {
    if (std::strlen(passphrase) >= kWpaPassphraseLimit || ssidLength > kWpaMaxSsid) {
        return kWpaPassphraseRefused;
    }
    pbkdf2Sha1Block(passphrase, ssid, ssidLength, 4096, 1, output);
    pbkdf2Sha1Block(passphrase, ssid, ssidLength, 4096, 2, output + kSha1DigestSize);
    return 0;
}

}  // namespace vx
