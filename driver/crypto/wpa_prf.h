// The IEEE 802.11i pseudo-random function PRF-n over HMAC-SHA1: it derives
// the authenticator's counters, nonces and keys from a key, a text label and
// data.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vx {

// Largest HMAC input the PRF builds: label || 0x00 || data || counter.
inline constexpr std::size_t kWpaPrfMaxInput = 1024;

// Writes exactly outputLength bytes: the first outputLength bytes of
// HMAC-SHA1(key, label || 0 || data || i) for i = 0, 1, ... The input is built
// in a buffer of this call (cleared before returning), so calls may run at the
// same time. kCryptoInvalidParameter, with nothing written, when
// labelLength + dataLength + 2 exceeds kWpaPrfMaxInput; else kCryptoSuccess.
int wpaPrf(const std::uint8_t* key, std::size_t keyLength, const std::uint8_t* label,
           std::size_t labelLength, const std::uint8_t* data, std::size_t dataLength,
           std::uint8_t* output, std::size_t outputLength);

}  // namespace vx
