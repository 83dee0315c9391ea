// HMAC-SHA1: key pads, inner and outer SHA-1 through the SHA-1 wrappers.
// The pads and any hashed key are wiped before returning.
#include "driver/crypto/hmac_sha1.h"

#include <cstring>

#include "driver/crypto/sha1.h"
#include "driver/crypto/wipe.h"

namespace vx {

// Computes a keyed SHA-1 as two nested hashes, reusing one context that is reset before each. A
// key above 64 bytes is first reduced to its 20-byte digest, so it fits the pads. The inner hash
// of pad and text lands in digest, which then feeds the outer hash and is overwritten by the final
// result.
void hmacSha1(const std::uint8_t* text, std::size_t textLength, const std::uint8_t* key,
              std::size_t keyLength, std::uint8_t* digest) {
    std::uint8_t hashedKey[kSha1DigestSize];
    Sha1Context context;
    // The comparison is strict: 64 bytes are used as they are, 65 are hashed.
    if (keyLength > kSha1BlockSize) {
        sha1ResetWrap(&context);
        sha1InputWrap(&context, key, keyLength);
        sha1ResultWrap(&context, hashedKey);
        key = hashedKey;
        keyLength = kSha1DigestSize;
    }

    // The extra byte stays zero and is not hashed, as the XOR loop and the hash calls stop at 64.
    std::uint8_t innerPad[kSha1BlockSize + 1];
    std::uint8_t outerPad[kSha1BlockSize + 1];
    std::memset(innerPad, 0, sizeof innerPad);
    std::memset(outerPad, 0, sizeof outerPad);
    if (keyLength != 0) {
        std::memcpy(innerPad, key, keyLength);
        std::memcpy(outerPad, key, keyLength);
    }
    for (std::size_t k = 0; k < kSha1BlockSize; ++k) {
        innerPad[k] ^= 0x36;
        outerPad[k] ^= 0x5C;
    }

    sha1ResetWrap(&context);
    sha1InputWrap(&context, innerPad, kSha1BlockSize);
    sha1InputWrap(&context, text, textLength);
    sha1ResultWrap(&context, digest);

    sha1ResetWrap(&context);
    sha1InputWrap(&context, outerPad, kSha1BlockSize);
    sha1InputWrap(&context, digest, kSha1DigestSize);
    sha1ResultWrap(&context, digest);

    cryptoWipe(innerPad, sizeof innerPad);
    cryptoWipe(outerPad, sizeof outerPad);
    cryptoWipe(hashedKey, sizeof hashedKey);
    // The context has absorbed the key pads, so it is cleared along with them.
    cryptoWipe(&context, sizeof context);
}

}  // namespace vx
