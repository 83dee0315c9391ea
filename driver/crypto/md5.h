// MD5 (RFC 1321) over a caller-held context.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vx {

inline constexpr std::size_t kMd5DigestSize = 16;
inline constexpr std::size_t kMd5BlockSize = 64;

struct Md5Context {
    std::uint32_t state[4];  // A..D
    std::uint32_t count[2];  // bit count, low word then high word
    std::uint8_t buffer[kMd5BlockSize];
};

// Initial state A..D of RFC 1321, bit count 0.
void md5Init(Md5Context* context);
// Appends length bytes.
void md5Update(Md5Context* context, const std::uint8_t* data, std::size_t length);
// The MD5 compression of one 64-byte block into state.
void md5Transform(std::uint32_t state[4], const std::uint8_t* block);
// Pads, writes the 16-byte digest (A..D little-endian) and wipes the context.
void md5Final(std::uint8_t* digest, Md5Context* context);

}  // namespace vx
