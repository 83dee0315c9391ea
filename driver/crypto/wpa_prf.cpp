// The IEEE 802.11i PRF: HMAC-SHA1 blocks over label || 0x00 || data || counter,
// built in a per-call buffer that is cleared afterwards.
#include "driver/crypto/wpa_prf.h"

#include <cstring>

#include "driver/crypto/crypto_status.h"
#include "driver/crypto/hmac_sha1.h"
#include "driver/crypto/sha1.h"
#include "driver/crypto/wipe.h"

namespace vx {

int wpaPrf(const std::uint8_t* key, std::size_t keyLength, const std::uint8_t* label,
           std::size_t labelLength, const std::uint8_t* data, std::size_t dataLength,
           std::uint8_t* output, std::size_t outputLength) {
    // label + 0x00 + data + counter must fit (compared without overflow).
    if (labelLength > kWpaPrfMaxInput - 2 || dataLength > kWpaPrfMaxInput - 2 - labelLength) {
        return kCryptoInvalidParameter;
    }
    std::uint8_t input[kWpaPrfMaxInput];
    std::size_t used = 0;
    if (labelLength != 0) std::memcpy(input, label, labelLength);
    used += labelLength;
    input[used++] = 0;
    if (dataLength != 0) std::memcpy(input + used, data, dataLength);
    used += dataLength;
    const std::size_t counterAt = used++;
    input[counterAt] = 0;

    std::uint8_t block[kSha1DigestSize];
    const std::size_t blocks = (outputLength + kSha1DigestSize - 1) / kSha1DigestSize;
    std::size_t written = 0;
    for (std::size_t i = 0; i < blocks; ++i) {
        hmacSha1(input, used, key, keyLength, block);
        std::size_t take = outputLength - written;
        if (take > kSha1DigestSize) take = kSha1DigestSize;
        std::memcpy(output + written, block, take);
        written += take;
        ++input[counterAt];
    }
    cryptoWipe(block, sizeof block);
    cryptoWipe(input, used);
    return kCryptoSuccess;
}

}  // namespace vx
