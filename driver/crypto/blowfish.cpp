// Blowfish: the 16-round Feistel network and the key schedule (key XORed into
// the pi-digit P array, then 521 encryptions refill P and the S-boxes).
#include "driver/crypto/blowfish.h"

#include <cstring>

#include "driver/crypto/blowfish_tables.h"

namespace vx {

std::uint32_t blowfishF(const BlowfishKeySchedule* schedule, std::uint32_t x) {
    const auto& s = schedule->s;
    return ((s[0][x >> 24] + s[1][(x >> 16) & 0xFF]) ^ s[2][(x >> 8) & 0xFF]) + s[3][x & 0xFF];
}

void blowfishEncrypt(const BlowfishKeySchedule* schedule, std::uint32_t* left, std::uint32_t* right) {
    std::uint32_t l = *left;
    std::uint32_t r = *right;
    for (int round = 0; round < 16; round += 2) {
        l ^= schedule->p[round];
        r ^= blowfishF(schedule, l);
        r ^= schedule->p[round + 1];
        l ^= blowfishF(schedule, r);
    }
    // Two rounds per pass leave the halves unswapped; undoing the last swap
    // of the sixteen-round form is folded into the final whitening here.
    *left = r ^ schedule->p[17];
    *right = l ^ schedule->p[16];
}

void blowfishDecrypt(const BlowfishKeySchedule* schedule, std::uint32_t* left, std::uint32_t* right) {
    std::uint32_t l = *left;
    std::uint32_t r = *right;
    for (int round = 17; round > 1; round -= 2) {
        l ^= schedule->p[round];
        r ^= blowfishF(schedule, l);
        r ^= schedule->p[round - 1];
        l ^= blowfishF(schedule, r);
    }
    *left = r ^ schedule->p[0];
    *right = l ^ schedule->p[1];
}

void blowfishSetKey(BlowfishKeySchedule* schedule, const std::uint8_t* key, std::size_t keyLength) {
    std::memcpy(schedule->s[0], blowfish_tables::kInitS0, sizeof schedule->s[0]);
    std::memcpy(schedule->s[1], blowfish_tables::kInitS1, sizeof schedule->s[1]);
    std::memcpy(schedule->s[2], blowfish_tables::kInitS2, sizeof schedule->s[2]);
    std::memcpy(schedule->s[3], blowfish_tables::kInitS3, sizeof schedule->s[3]);

    std::size_t keyIndex = 0;
    for (int k = 0; k < 18; ++k) {
        std::uint32_t word = 0;
        for (int b = 0; b < 4; ++b) {
            word = (word << 8) | key[keyIndex];
            if (++keyIndex == keyLength) keyIndex = 0;
        }
        schedule->p[k] = blowfish_tables::kInitP[k] ^ word;
    }

    std::uint32_t l = 0;
    std::uint32_t r = 0;
    for (int k = 0; k < 18; k += 2) {
        blowfishEncrypt(schedule, &l, &r);
        schedule->p[k] = l;
        schedule->p[k + 1] = r;
    }
    for (auto& box : schedule->s) {
        for (int k = 0; k < 256; k += 2) {
            blowfishEncrypt(schedule, &l, &r);
            box[k] = l;
            box[k + 1] = r;
        }
    }
}

}  // namespace vx
