// AES encryption (FIPS-197) for 128-, 192- and 256-bit keys: key expansion
// and single-block encryption. There is no decryption.
#pragma once

#include <cstdint>

namespace vx {

inline constexpr int kAesBlockSize = 16;

// The expanded encryption key: four round-key words per round plus four, words
// in the big-endian order of FIPS-197. The caller keeps the round count.
struct AesKeySchedule {
    std::uint32_t roundKey[60];
};

// Expands key (keyBits / 8 bytes). Returns the round count 10, 12 or 14 for
// 128, 192 or 256 bits; 0 for any other length (schedule unusable).
int aesSetEncryptKey(AesKeySchedule* schedule, const std::uint8_t* key, std::uint32_t keyBits);

// Encrypts one 16-byte block; input and output may be the same buffer.
void aesEncryptBlock(const AesKeySchedule* schedule, int rounds, const std::uint8_t* input,
                     std::uint8_t* output);

}  // namespace vx
