// RFC 3394 key wrap (section 2.2.1, the indexing form) over AES encryption,
// with the KEK's schedule built on the stack and wiped afterwards.
#include "driver/crypto/aes_keywrap.h"

#include <cstring>

#include "driver/crypto/aes.h"
#include "driver/crypto/crypto_status.h"
#include "driver/crypto/wipe.h"

namespace vx {

// Wraps key data in six passes over its 8-byte blocks. aesKeyWrap encrypts the running value a
// joined to one block, stores the second half of the result back in place, and uses aesKeyWrapXor8
// to fold a step number into the first half, which becomes the next a. Because a chains through
// the steps, their order matters. The final a fills the first 8 output bytes.
void aesKeyWrapXor8(const std::uint8_t* a, const std::uint8_t* b, std::uint8_t* output) {
    for (int k = 0; k < 8; ++k) output[k] = std::uint8_t(a[k] ^ b[k]);
}

int aesKeyWrap(std::uint8_t* output, const std::uint8_t* input, std::size_t inputLength,
               const std::uint8_t* kek, std::size_t kekLength) {
    // Zero passes the remainder test, so the minimum of 16 is what refuses it.
    if (inputLength % 8 != 0 || inputLength < 16) return kCryptoInvalidParameter;
    if (kekLength != 16 && kekLength != 24 && kekLength != 32) return kCryptoInvalidParameter;

    AesKeySchedule schedule;
    const int rounds = aesSetEncryptKey(&schedule, kek, std::uint32_t(kekLength * 8));
    const std::size_t n = inputLength / 8;

    // R[1..n] live in output bytes 8.., A in output bytes 0-7.
    std::memmove(output + 8, input, inputLength);
    std::uint8_t a[8];
    std::memset(a, 0xA6, sizeof a);
    std::uint8_t b[16];
    std::uint8_t t[8];
    for (std::uint64_t j = 0; j < 6; ++j) {
        for (std::size_t i = 1; i <= n; ++i) {
            std::uint8_t* r = output + 8 * i;
            std::memcpy(b, a, 8);
            std::memcpy(b + 8, r, 8);
            aesEncryptBlock(&schedule, rounds, b, b);
            // Runs from 1 to 6n without repeating: with n = 2 the last step (j = 5, i = 2) is 12,
            // stored big-endian, so t ends in 0x0C.
            const std::uint64_t step = std::uint64_t(n) * j + i;
            for (int k = 0; k < 8; ++k) t[k] = std::uint8_t(step >> (56 - 8 * k));
            aesKeyWrapXor8(b, t, a);
            std::memcpy(r, b + 8, 8);
        }
    }
    std::memcpy(output, a, 8);

    cryptoWipe(&schedule, sizeof schedule);
    cryptoWipe(b, sizeof b);
    cryptoWipe(a, sizeof a);
    return kCryptoSuccess;
}

}  // namespace vx
