// HMAC-MD5 (RFC 2104, 64-byte block) over caller buffers.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vx {

// Writes the 16-byte HMAC-MD5 of text under key into digest. A key longer
// than 64 bytes is replaced by its MD5 digest (the caller's key is not
// touched). digest must not overlap text or key.
void hmacMd5(const std::uint8_t* text, std::size_t textLength, const std::uint8_t* key,
             std::size_t keyLength, std::uint8_t* digest);

}  // namespace vx
