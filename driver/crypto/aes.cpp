// AES encryption with the four T-tables: each inner round is 16 table look-ups
// and XORs per block; the last round takes the plain S-box from Te4.
#include "driver/crypto/aes.h"

#include "driver/crypto/aes_tables.h"
#include "driver/crypto/byte_order.h"

namespace vx {

using aes_tables::kRcon;
using aes_tables::kTe0;
using aes_tables::kTe1;
using aes_tables::kTe2;
using aes_tables::kTe3;
using aes_tables::kTe4;
using crypto_bytes::loadBe32;
using crypto_bytes::storeBe32;

namespace {

// Expands AES keys and encrypts single blocks, working on big-endian 32-bit columns.
// aesSetEncryptKey must run first; it fills the schedule and returns the round count that the
// caller passes to aesEncryptBlock with the same schedule. Both take plain S-box bytes from kTe4,
// masking out the byte already in the wanted position so that no shift is needed. No state is kept
// between calls beyond the caller's schedule.
inline std::uint32_t subWord(std::uint32_t w) {
    return (kTe4[w >> 24] & 0xFF000000u) ^ (kTe4[(w >> 16) & 0xFF] & 0x00FF0000u) ^
           (kTe4[(w >> 8) & 0xFF] & 0x0000FF00u) ^ (kTe4[w & 0xFF] & 0x000000FFu);
}

// Rotates left by one byte: 0x01020304 becomes 0x02030401.
inline std::uint32_t rotWord(std::uint32_t w) { return (w << 8) | (w >> 24); }

}  // namespace

int aesSetEncryptKey(AesKeySchedule* schedule, const std::uint8_t* key, std::uint32_t keyBits) {
    int nk;
    int rounds;
    switch (keyBits) {
        case 128: nk = 4; rounds = 10; break;
        case 192: nk = 6; rounds = 12; break;
        case 256: nk = 8; rounds = 14; break;
        default: return 0;
    }
    std::uint32_t* w = schedule->roundKey;
    for (int k = 0; k < nk; ++k) w[k] = loadBe32(key + 4 * k);
    // One round key of four words for each round and one for the initial XOR: 44, 52 or 60 words,
    // the last filling roundKey exactly.
    const int total = 4 * (rounds + 1);
    for (int k = nk; k < total; ++k) {
        std::uint32_t t = w[k - 1];
        if (k % nk == 0) {
            // The index starts at 0: with a 128-bit key, k = 4 uses kRcon[0] and k = 40 uses
            // kRcon[9].
            t = subWord(rotWord(t)) ^ kRcon[k / nk - 1];
        } else if (nk > 6 && k % nk == 4) {
            // Only 256-bit keys get this extra substitution, halfway through each group of eight
            // words: k = 12, 20, 28 and so on.
            t = subWord(t);
        }
        w[k] = w[k - nk] ^ t;
    }
    return rounds;
}

// The sources shift by one column per output, which performs ShiftRows. Destinations must differ
// from sources, since s0 is still read after d0 is written.
#define VX_AES_ROUND(d0, d1, d2, d3, s0, s1, s2, s3, rk)                                                  \
    do {                                                                                                  \
        d0 = kTe0[s0 >> 24] ^ kTe1[(s1 >> 16) & 0xFF] ^ kTe2[(s2 >> 8) & 0xFF] ^ kTe3[s3 & 0xFF] ^ (rk)[0]; \
        d1 = kTe0[s1 >> 24] ^ kTe1[(s2 >> 16) & 0xFF] ^ kTe2[(s3 >> 8) & 0xFF] ^ kTe3[s0 & 0xFF] ^ (rk)[1]; \
        d2 = kTe0[s2 >> 24] ^ kTe1[(s3 >> 16) & 0xFF] ^ kTe2[(s0 >> 8) & 0xFF] ^ kTe3[s1 & 0xFF] ^ (rk)[2]; \
        d3 = kTe0[s3 >> 24] ^ kTe1[(s0 >> 16) & 0xFF] ^ kTe2[(s1 >> 8) & 0xFF] ^ kTe3[s2 & 0xFF] ^ (rk)[3]; \
    } while (0)

// rounds must be the 10, 12 or 14 returned by aesSetEncryptKey, as the loop ends only when half of
// it counts down to exactly 0.
void aesEncryptBlock(const AesKeySchedule* schedule, int rounds, const std::uint8_t* input,
                     std::uint8_t* output) {
    const std::uint32_t* rk = schedule->roundKey;
    std::uint32_t s0 = loadBe32(input) ^ rk[0];
    std::uint32_t s1 = loadBe32(input + 4) ^ rk[1];
    std::uint32_t s2 = loadBe32(input + 8) ^ rk[2];
    std::uint32_t s3 = loadBe32(input + 12) ^ rk[3];
    std::uint32_t t0, t1, t2, t3;

    // Two rounds per pass; rounds is even, the last round is done below.
    for (int r = rounds >> 1;;) {
        VX_AES_ROUND(t0, t1, t2, t3, s0, s1, s2, s3, rk + 4);
        // Moves on before the exit test, so rk points at the last round key on leaving: with 10
        // rounds, five passes do nine table rounds and end at word 40.
        rk += 8;
        if (--r == 0) break;
        VX_AES_ROUND(s0, s1, s2, s3, t0, t1, t2, t3, rk);
    }

    // The last round has no MixColumns, hence bare S-box bytes instead of the kTe0 to kTe3
    // look-ups.
    s0 = (kTe4[t0 >> 24] & 0xFF000000u) ^ (kTe4[(t1 >> 16) & 0xFF] & 0x00FF0000u) ^
         (kTe4[(t2 >> 8) & 0xFF] & 0x0000FF00u) ^ (kTe4[t3 & 0xFF] & 0x000000FFu) ^ rk[0];
    s1 = (kTe4[t1 >> 24] & 0xFF000000u) ^ (kTe4[(t2 >> 16) & 0xFF] & 0x00FF0000u) ^
         (kTe4[(t3 >> 8) & 0xFF] & 0x0000FF00u) ^ (kTe4[t0 & 0xFF] & 0x000000FFu) ^ rk[1];
    s2 = (kTe4[t2 >> 24] & 0xFF000000u) ^ (kTe4[(t3 >> 16) & 0xFF] & 0x00FF0000u) ^
         (kTe4[(t0 >> 8) & 0xFF] & 0x0000FF00u) ^ (kTe4[t1 & 0xFF] & 0x000000FFu) ^ rk[2];
    s3 = (kTe4[t3 >> 24] & 0xFF000000u) ^ (kTe4[(t0 >> 16) & 0xFF] & 0x00FF0000u) ^
         (kTe4[(t1 >> 8) & 0xFF] & 0x0000FF00u) ^ (kTe4[t2 & 0xFF] & 0x000000FFu) ^ rk[3];
    // Written only after the whole input has been read, which lets input and output be the same
    // buffer.
    storeBe32(output, s0);
    storeBe32(output + 4, s1);
    storeBe32(output + 8, s2);
    storeBe32(output + 12, s3);
}

#undef VX_AES_ROUND

}  // namespace vx
