// Blowfish (the published algorithm of 1993): key schedule, block encryption
// and decryption over 32-bit halves. The configuration OID's enciphered WEP
// keys are deciphered with it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vx {

// The P array followed by the four S-boxes: 18 + 4 x 256 = 1042 words.
struct BlowfishKeySchedule {
    std::uint32_t p[18];
    std::uint32_t s[4][256];
};
static_assert(sizeof(BlowfishKeySchedule) == 1042 * sizeof(std::uint32_t));

// Key schedule from a key of 1 byte or more (cycled over the 72 key bytes
// the P array takes; bytes past 72 have no effect).
void blowfishSetKey(BlowfishKeySchedule* schedule, const std::uint8_t* key, std::size_t keyLength);
// Encrypts one 64-bit block held as two halves (left = first four bytes as the
// most significant), in place.
void blowfishEncrypt(const BlowfishKeySchedule* schedule, std::uint32_t* left, std::uint32_t* right);
// F(x) = ((S0[x >> 24] + S1[x >> 16 & 0xFF]) ^ S2[x >> 8 & 0xFF]) + S3[x & 0xFF].
std::uint32_t blowfishF(const BlowfishKeySchedule* schedule, std::uint32_t x);
// The inverse of blowfishEncrypt, in place.
void blowfishDecrypt(const BlowfishKeySchedule* schedule, std::uint32_t* left, std::uint32_t* right);

}  // namespace vx
