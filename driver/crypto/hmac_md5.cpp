// HMAC-MD5: key pads, inner and outer MD5; pads and any hashed key are wiped
// before returning.
#include "driver/crypto/hmac_md5.h"

#include <cstring>

#include "driver/crypto/md5.h"
#include "driver/crypto/wipe.h"

namespace vx {

// Computes a keyed MD5 in two passes that share one context. The key, first hashed if it exceeds a
// block, is copied into two zero-filled pads that are XORed with different constants. The first
// pass hashes the inner pad and the text into digest; the second hashes the outer pad and that
// digest. md5Final clears the context, so each pass must begin with md5Init.
void hmacMd5(const std::uint8_t* text, std::size_t textLength, const std::uint8_t* key,
             std::size_t keyLength, std::uint8_t* digest) {
    std::uint8_t hashedKey[kMd5DigestSize];
    Md5Context context;
    if (keyLength > kMd5BlockSize) {
        md5Init(&context);
        md5Update(&context, key, keyLength);
        md5Final(hashedKey, &context);
        key = hashedKey;
        keyLength = kMd5DigestSize;
    }

    std::uint8_t innerPad[kMd5BlockSize + 1];
    std::uint8_t outerPad[kMd5BlockSize + 1];
    std::memset(innerPad, 0, sizeof innerPad);
    std::memset(outerPad, 0, sizeof outerPad);
    // An empty key may come with a null pointer, which memcpy must not receive even for zero
    // bytes; the pads then hold just the constants.
    if (keyLength != 0) {
        std::memcpy(innerPad, key, keyLength);
        std::memcpy(outerPad, key, keyLength);
    }
    for (std::size_t k = 0; k < kMd5BlockSize; ++k) {
        innerPad[k] ^= 0x36;
        outerPad[k] ^= 0x5C;
    }

    md5Init(&context);
    md5Update(&context, innerPad, kMd5BlockSize);
    md5Update(&context, text, textLength);
    md5Final(digest, &context);

    md5Init(&context);
    md5Update(&context, outerPad, kMd5BlockSize);
    // digest is both input and output here: it is absorbed before md5Final overwrites it.
    md5Update(&context, digest, kMd5DigestSize);
    md5Final(digest, &context);

    cryptoWipe(innerPad, sizeof innerPad);
    cryptoWipe(outerPad, sizeof outerPad);
    cryptoWipe(hashedKey, sizeof hashedKey);
}

}  // namespace vx
