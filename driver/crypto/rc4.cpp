// RC4 key scheduling and keystream, and the skip-then-encrypt call.
//
// Long streams run on a word-sized copy of the permutation, eight bytes per
// pass: the index i is brought to a multiple of 8 first, so the eight S[i]
// of a pass sit at fixed offsets from one pointer, S[i + 1] is read right
// after the store to S[j] (so it sees that store when j = i + 1), and the
// eight keystream bytes are XORed into the data as one 64-bit word.
#include "driver/crypto/rc4.h"

#include "driver/crypto/wipe.h"

namespace vx {

namespace {

// Written out byte by byte so that compilers turn them into single moves.
inline std::uint64_t loadLe64(const std::uint8_t* p) {
    return std::uint64_t(p[0]) | (std::uint64_t(p[1]) << 8) | (std::uint64_t(p[2]) << 16) |
           (std::uint64_t(p[3]) << 24) | (std::uint64_t(p[4]) << 32) | (std::uint64_t(p[5]) << 40) |
           (std::uint64_t(p[6]) << 48) | (std::uint64_t(p[7]) << 56);
}

inline void storeLe64(std::uint8_t* p, std::uint64_t v) {
    p[0] = std::uint8_t(v);
    p[1] = std::uint8_t(v >> 8);
    p[2] = std::uint8_t(v >> 16);
    p[3] = std::uint8_t(v >> 24);
    p[4] = std::uint8_t(v >> 32);
    p[5] = std::uint8_t(v >> 40);
    p[6] = std::uint8_t(v >> 48);
    p[7] = std::uint8_t(v >> 56);
}

// Below this length the word copy of the permutation costs more than it saves.
constexpr std::size_t kWideStreamMinimum = 64;

template <typename Cell>
inline void rc4Bytes(Cell* s, std::uint32_t& i, std::uint8_t& j, std::uint8_t* output,
                     const std::uint8_t* input, std::size_t length) {
    for (std::size_t k = 0; k < length; ++k) {
        i = (i + 1) & 0xFF;
        const std::uint32_t si = s[i];
        j = std::uint8_t(j + si);
        const std::uint32_t sj = s[j];
        s[i] = Cell(sj);
        s[j] = Cell(si);
        output[k] = std::uint8_t(input[k] ^ s[std::uint8_t(si + sj)]);
    }
}

void rc4StreamWide(Rc4State* state, std::uint8_t* output, const std::uint8_t* input, std::size_t length) {
    std::uint32_t s[256];
    for (int k = 0; k < 256; ++k) s[k] = state->s[k];
    std::uint32_t i = state->i;
    std::uint8_t j = std::uint8_t(state->j);

    // Up to seven single bytes, until the next i is a multiple of 8.
    std::size_t head = (8 - ((i + 1) & 7)) & 7;
    if (head > length) head = length;
    rc4Bytes(s, i, j, output, input, head);
    std::size_t k = head;

    if (length - k >= 8) {
        std::uint32_t* p = s + ((i + 1) & 0xFF);  // S[i + 1] .. S[i + 8]
        std::uint32_t tx = p[0];
        for (; length - k >= 8; k += 8) {
            std::uint32_t low = 0;
            std::uint32_t high = 0;
#define VX_RC4_STEP(m, acc, shift)                       \
    {                                                    \
        j = std::uint8_t(j + tx);                        \
        const std::uint32_t ty = s[j];                   \
        s[j] = tx;                                       \
        const std::uint32_t next = p[(m) + 1];           \
        p[m] = ty;                                       \
        acc |= s[std::uint8_t(tx + ty)] << (shift);      \
        tx = next;                                       \
    }
            VX_RC4_STEP(0, low, 0)
            VX_RC4_STEP(1, low, 8)
            VX_RC4_STEP(2, low, 16)
            VX_RC4_STEP(3, low, 24)
            VX_RC4_STEP(4, high, 0)
            VX_RC4_STEP(5, high, 8)
            VX_RC4_STEP(6, high, 16)
#undef VX_RC4_STEP
            {
                j = std::uint8_t(j + tx);
                const std::uint32_t ty = s[j];
                s[j] = tx;
                p[7] = ty;
                high |= s[std::uint8_t(tx + ty)] << 24;
            }
            i = (i + 8) & 0xFF;
            p = s + ((i + 1) & 0xFF);
            tx = p[0];
            // Keystream byte n goes with data byte n: the word is little-endian.
            const std::uint64_t word = loadLe64(input + k) ^ ((std::uint64_t(high) << 32) | low);
            storeLe64(output + k, word);
        }
    }
    rc4Bytes(s, i, j, output + k, input + k, length - k);

    for (int q = 0; q < 256; ++q) state->s[q] = std::uint8_t(s[q]);
    state->i = i;
    state->j = j;
    volatile std::uint32_t* wipe = s;
    for (int q = 0; q < 256; ++q) wipe[q] = 0;
}

}  // namespace

void rc4SetKey(Rc4State* state, const std::uint8_t* key, std::size_t keyLength) {
    std::uint8_t* s = state->s;
    for (unsigned k = 0; k < 256; ++k) s[k] = std::uint8_t(k);
    std::uint8_t j = 0;
    std::size_t keyIndex = 0;
    for (unsigned k = 0; k < 256; ++k) {
        const std::uint8_t v = s[k];
        j = std::uint8_t(j + v + key[keyIndex]);
        s[k] = s[j];
        s[j] = v;
        if (++keyIndex == keyLength) keyIndex = 0;
    }
    state->i = 0;
    state->j = 0;
}

std::uint8_t rc4Byte(Rc4State* state) {
    std::uint8_t* s = state->s;
    const std::uint32_t i = (state->i + 1) & 0xFF;
    const std::uint8_t si = s[i];
    const std::uint32_t j = (state->j + si) & 0xFF;
    const std::uint8_t sj = s[j];
    s[i] = sj;
    s[j] = si;
    state->i = i;
    state->j = j;
    return s[std::uint8_t(si + sj)];
}

void rc4Stream(Rc4State* state, std::uint8_t* output, const std::uint8_t* input, std::size_t length) {
    if (length >= kWideStreamMinimum) {
        rc4StreamWide(state, output, input, length);
        return;
    }
    std::uint32_t i = state->i;
    std::uint8_t j = std::uint8_t(state->j);
    rc4Bytes(state->s, i, j, output, input, length);
    state->i = i;
    state->j = j;
}

void rc4Crypt(std::uint8_t* output, const std::uint8_t* input, std::size_t length,
              const std::uint8_t* key, std::size_t keyLength, std::uint8_t* scratch,
              std::size_t skipCount) {
    Rc4State state;
    rc4SetKey(&state, key, keyLength);
    rc4Stream(&state, scratch, scratch, skipCount);
    rc4Stream(&state, output, input, length);
    // The skipped keystream is no business of the caller's.
    cryptoWipe(scratch, skipCount);
    cryptoWipe(&state, sizeof state);
}

}  // namespace vx
