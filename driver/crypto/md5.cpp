// MD5 (RFC 1321): buffering, padding and the 64-step compression.
#include "driver/crypto/md5.h"

#include <cstring>

#include "driver/crypto/byte_order.h"
#include "driver/crypto/md5_tables.h"
#include "driver/crypto/wipe.h"

namespace vx {

using crypto_bytes::loadLe32;
using crypto_bytes::rotl32;
using crypto_bytes::storeLe32;
using md5_tables::kT;

namespace {

// Hashes a byte stream of arbitrary chunk sizes. md5Init sets the state, md5Update counts the bits
// and passes full 64-byte blocks to md5Transform, keeping a remainder in the context buffer, and
// md5Final pads, appends the length and writes the digest. The four small functions here are the
// bitwise mixers for the four groups of sixteen steps. md5Final wipes the context, so another
// message needs md5Init again.
inline std::uint32_t fF(std::uint32_t x, std::uint32_t y, std::uint32_t z) { return z ^ (x & (y ^ z)); }
// Picks bits of x where z is 1 and bits of y where z is 0, written with one AND instead of two.
inline std::uint32_t fG(std::uint32_t x, std::uint32_t y, std::uint32_t z) { return y ^ (z & (x ^ y)); }
inline std::uint32_t fH(std::uint32_t x, std::uint32_t y, std::uint32_t z) { return x ^ y ^ z; }
inline std::uint32_t fI(std::uint32_t x, std::uint32_t y, std::uint32_t z) { return y ^ (x | ~z); }

}  // namespace

// Step i: a = b + rotl(a + f(b, c, d) + X[k] + T[i], s).
#define VX_MD5_STEP(f, a, b, c, d, k, s, i) \
    do {                                    \
        a += f(b, c, d) + x[k] + kT[i];     \
        a = rotl32(a, s) + b;               \
    } while (0)

// Folds one 64-byte block into the state. The block may be the context buffer or the caller's data
// directly, and needs no alignment since words are loaded byte by byte.
void md5Transform(std::uint32_t state[4], const std::uint8_t* block) {
    std::uint32_t x[16];
    for (int k = 0; k < 16; ++k) x[k] = loadLe32(block + 4 * k);
    std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3];

    // Instead of moving values between variables, successive steps rotate the argument names, so
    // each step updates the next register; after four steps the names line up again. This group
    // reads the words in order.
    VX_MD5_STEP(fF, a, b, c, d, 0, 7, 0);
    VX_MD5_STEP(fF, d, a, b, c, 1, 12, 1);
    VX_MD5_STEP(fF, c, d, a, b, 2, 17, 2);
    VX_MD5_STEP(fF, b, c, d, a, 3, 22, 3);
    VX_MD5_STEP(fF, a, b, c, d, 4, 7, 4);
    VX_MD5_STEP(fF, d, a, b, c, 5, 12, 5);
    VX_MD5_STEP(fF, c, d, a, b, 6, 17, 6);
    VX_MD5_STEP(fF, b, c, d, a, 7, 22, 7);
    VX_MD5_STEP(fF, a, b, c, d, 8, 7, 8);
    VX_MD5_STEP(fF, d, a, b, c, 9, 12, 9);
    VX_MD5_STEP(fF, c, d, a, b, 10, 17, 10);
    VX_MD5_STEP(fF, b, c, d, a, 11, 22, 11);
    VX_MD5_STEP(fF, a, b, c, d, 12, 7, 12);
    VX_MD5_STEP(fF, d, a, b, c, 13, 12, 13);
    VX_MD5_STEP(fF, c, d, a, b, 14, 17, 14);
    VX_MD5_STEP(fF, b, c, d, a, 15, 22, 15);

    // The word index now advances by 5 modulo 16, starting at 1: 1, 6, 11, 0 and so on, so each
    // word is used once in the group.
    VX_MD5_STEP(fG, a, b, c, d, 1, 5, 16);
    VX_MD5_STEP(fG, d, a, b, c, 6, 9, 17);
    VX_MD5_STEP(fG, c, d, a, b, 11, 14, 18);
    VX_MD5_STEP(fG, b, c, d, a, 0, 20, 19);
    VX_MD5_STEP(fG, a, b, c, d, 5, 5, 20);
    VX_MD5_STEP(fG, d, a, b, c, 10, 9, 21);
    VX_MD5_STEP(fG, c, d, a, b, 15, 14, 22);
    VX_MD5_STEP(fG, b, c, d, a, 4, 20, 23);
    VX_MD5_STEP(fG, a, b, c, d, 9, 5, 24);
    VX_MD5_STEP(fG, d, a, b, c, 14, 9, 25);
    VX_MD5_STEP(fG, c, d, a, b, 3, 14, 26);
    VX_MD5_STEP(fG, b, c, d, a, 8, 20, 27);
    VX_MD5_STEP(fG, a, b, c, d, 13, 5, 28);
    VX_MD5_STEP(fG, d, a, b, c, 2, 9, 29);
    VX_MD5_STEP(fG, c, d, a, b, 7, 14, 30);
    VX_MD5_STEP(fG, b, c, d, a, 12, 20, 31);

    // Here the word index starts at 5 and advances by 3 modulo 16.
    VX_MD5_STEP(fH, a, b, c, d, 5, 4, 32);
    VX_MD5_STEP(fH, d, a, b, c, 8, 11, 33);
    VX_MD5_STEP(fH, c, d, a, b, 11, 16, 34);
    VX_MD5_STEP(fH, b, c, d, a, 14, 23, 35);
    VX_MD5_STEP(fH, a, b, c, d, 1, 4, 36);
    VX_MD5_STEP(fH, d, a, b, c, 4, 11, 37);
    VX_MD5_STEP(fH, c, d, a, b, 7, 16, 38);
    VX_MD5_STEP(fH, b, c, d, a, 10, 23, 39);
    VX_MD5_STEP(fH, a, b, c, d, 13, 4, 40);
    VX_MD5_STEP(fH, d, a, b, c, 0, 11, 41);
    VX_MD5_STEP(fH, c, d, a, b, 3, 16, 42);
    VX_MD5_STEP(fH, b, c, d, a, 6, 23, 43);
    VX_MD5_STEP(fH, a, b, c, d, 9, 4, 44);
    VX_MD5_STEP(fH, d, a, b, c, 12, 11, 45);
    VX_MD5_STEP(fH, c, d, a, b, 15, 16, 46);
    VX_MD5_STEP(fH, b, c, d, a, 2, 23, 47);

    // The last group starts at word 0 and advances by 7 modulo 16.
    VX_MD5_STEP(fI, a, b, c, d, 0, 6, 48);
    VX_MD5_STEP(fI, d, a, b, c, 7, 10, 49);
    VX_MD5_STEP(fI, c, d, a, b, 14, 15, 50);
    VX_MD5_STEP(fI, b, c, d, a, 5, 21, 51);
    VX_MD5_STEP(fI, a, b, c, d, 12, 6, 52);
    VX_MD5_STEP(fI, d, a, b, c, 3, 10, 53);
    VX_MD5_STEP(fI, c, d, a, b, 10, 15, 54);
    VX_MD5_STEP(fI, b, c, d, a, 1, 21, 55);
    VX_MD5_STEP(fI, a, b, c, d, 8, 6, 56);
    VX_MD5_STEP(fI, d, a, b, c, 15, 10, 57);
    VX_MD5_STEP(fI, c, d, a, b, 6, 15, 58);
    VX_MD5_STEP(fI, b, c, d, a, 13, 21, 59);
    VX_MD5_STEP(fI, a, b, c, d, 4, 6, 60);
    VX_MD5_STEP(fI, d, a, b, c, 11, 10, 61);
    VX_MD5_STEP(fI, c, d, a, b, 2, 15, 62);
    VX_MD5_STEP(fI, b, c, d, a, 9, 21, 63);

    // Adding the old state back, modulo 2^32, makes the block's result depend on the blocks before
    // it.
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
}

#undef VX_MD5_STEP

void md5Init(Md5Context* context) {
    context->state[0] = 0x67452301u;
    context->state[1] = 0xEFCDAB89u;
    context->state[2] = 0x98BADCFEu;
    context->state[3] = 0x10325476u;
    // count holds the message length in bits, low word first; its low part also gives the buffer
    // position, so both must start at zero.
    context->count[0] = 0;
    context->count[1] = 0;
}

void md5Update(Md5Context* context, const std::uint8_t* data, std::size_t length) {
    if (length == 0) return;
    // Bytes already waiting in the buffer, taken from the count before it is advanced: 80 bits
    // give index 10.
    std::size_t index = (context->count[0] >> 3) & 0x3F;
    // Adding in 64 bits carries from the low word into the high one.
    const std::uint64_t bits =
        ((std::uint64_t(context->count[1]) << 32) | context->count[0]) + (std::uint64_t(length) << 3);
    context->count[0] = std::uint32_t(bits);
    context->count[1] = std::uint32_t(bits >> 32);

    if (index != 0) {
        std::size_t take = kMd5BlockSize - index;
        // Too little data to complete the block: it is appended, and the count updated above makes
        // the next call continue behind it.
        if (take > length) {
            std::memcpy(context->buffer + index, data, length);
            return;
        }
        std::memcpy(context->buffer + index, data, take);
        md5Transform(context->state, context->buffer);
        data += take;
        length -= take;
    }
    // Whole blocks are compressed straight from the input without passing through the buffer.
    while (length >= kMd5BlockSize) {
        md5Transform(context->state, data);
        data += kMd5BlockSize;
        length -= kMd5BlockSize;
    }
    // The buffer is empty at this point, so the remainder of under 64 bytes goes to its start.
    if (length != 0) std::memcpy(context->buffer, data, length);
}

void md5Final(std::uint8_t* digest, Md5Context* context) {
    std::uint8_t bitCount[8];
    // The length must be saved before padding, because the md5Update calls below advance the count
    // too.
    storeLe32(bitCount, context->count[0]);
    storeLe32(bitCount + 4, context->count[1]);
    const std::size_t index = (context->count[0] >> 3) & 0x3F;
    // Pads to 56 bytes modulo 64, leaving room for the 8-byte length. Index 55 needs 1 byte; index
    // 56 has no room left and needs 64, spilling into another block. At least one byte is added,
    // for the 0x80 marker.
    const std::size_t padLength = index < 56 ? 56 - index : 120 - index;
    std::uint8_t padding[kMd5BlockSize + 8] = {0x80};
    md5Update(context, padding, padLength);
    // These 8 bytes complete the block, so md5Update compresses it at once and the state is final
    // when the digest is read.
    md5Update(context, bitCount, 8);
    for (int k = 0; k < 4; ++k) storeLe32(digest + 4 * k, context->state[k]);
    cryptoWipe(context, sizeof *context);
}

}  // namespace vx
