// The AES key wrap of RFC 3394 (default initial value A6A6A6A6A6A6A6A6),
// wrapping only: the authenticator encrypts EAPOL-Key key data with it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vx {

// Wraps inputLength bytes (a multiple of 8, at least 16) under a KEK of 16, 24
// or 32 bytes into inputLength + 8 bytes of output. kCryptoInvalidParameter,
// with nothing written, for any other length; else kCryptoSuccess. output may
// be the input buffer itself.
int aesKeyWrap(std::uint8_t* output, const std::uint8_t* input, std::size_t inputLength,
               const std::uint8_t* kek, std::size_t kekLength);

// output = a XOR b over 8 bytes; output may be a (or b).
void aesKeyWrapXor8(const std::uint8_t* a, const std::uint8_t* b, std::uint8_t* output);

}  // namespace vx
