// SHA-1 (FIPS 180-1): context handling with the RFC 3174 result codes and
// the compression function. Whole blocks of the input are compressed straight
// from the caller's buffer; only a partial block is copied into the context.
#include "driver/crypto/sha1.h"

#include <cstring>

#include "driver/crypto/byte_order.h"

namespace vx {

using crypto_bytes::loadBe32;
using crypto_bytes::rotl32;
using crypto_bytes::storeBe32;

namespace {

constexpr std::uint32_t kK0 = 0x5A827999u;
constexpr std::uint32_t kK1 = 0x6ED9EBA1u;
constexpr std::uint32_t kK2 = 0x8F1BBCDCu;
constexpr std::uint32_t kK3 = 0xCA62C1D6u;

inline std::uint32_t chooseF(std::uint32_t b, std::uint32_t c, std::uint32_t d) { return d ^ (b & (c ^ d)); }
inline std::uint32_t parityF(std::uint32_t b, std::uint32_t c, std::uint32_t d) { return b ^ c ^ d; }
inline std::uint32_t majorityF(std::uint32_t b, std::uint32_t c, std::uint32_t d) {
    // (b & c) and (d & (b ^ c)) never share a bit, so + equals | here and
    // lets the two halves join the round's sum separately.
    return (b & c) + (d & (b ^ c));
}

}  // namespace

// One round: e += rotl(a, 5) + f(b, c, d) + K + W[t]; b = rotl(b, 30). The
// five working variables rotate by renaming, five rounds per group, and every
// round is written out so that the message-schedule indices are constants.
#define VX_SHA1_ROUND(f, k, a, b, c, d, e, wv)       \
    do {                                             \
        e += rotl32(a, 5) + f(b, c, d) + (k) + (wv); \
        b = rotl32(b, 30);                           \
    } while (0)

// W[t] for t >= 16, kept in a 16-word ring.
#define VX_SHA1_EXPAND(t) \
    (w[(t) & 15] = rotl32(w[((t) + 13) & 15] ^ w[((t) + 8) & 15] ^ w[((t) + 2) & 15] ^ w[(t) & 15], 1))
#define VX_SHA1_W(t) ((t) < 16 ? w[(t) & 15] : VX_SHA1_EXPAND(t))

#define VX_SHA1_FIVE(f, k, t)                                   \
    VX_SHA1_ROUND(f, k, a, b, c, d, e, VX_SHA1_W(t));           \
    VX_SHA1_ROUND(f, k, e, a, b, c, d, VX_SHA1_W((t) + 1));     \
    VX_SHA1_ROUND(f, k, d, e, a, b, c, VX_SHA1_W((t) + 2));     \
    VX_SHA1_ROUND(f, k, c, d, e, a, b, VX_SHA1_W((t) + 3));     \
    VX_SHA1_ROUND(f, k, b, c, d, e, a, VX_SHA1_W((t) + 4))

void sha1Compress(std::uint32_t hash[5], const std::uint8_t* block) {
    std::uint32_t w[16];
    for (int t = 0; t < 16; ++t) w[t] = loadBe32(block + 4 * t);
    std::uint32_t a = hash[0], b = hash[1], c = hash[2], d = hash[3], e = hash[4];

    VX_SHA1_FIVE(chooseF, kK0, 0);
    VX_SHA1_FIVE(chooseF, kK0, 5);
    VX_SHA1_FIVE(chooseF, kK0, 10);
    VX_SHA1_FIVE(chooseF, kK0, 15);
    VX_SHA1_FIVE(parityF, kK1, 20);
    VX_SHA1_FIVE(parityF, kK1, 25);
    VX_SHA1_FIVE(parityF, kK1, 30);
    VX_SHA1_FIVE(parityF, kK1, 35);
    VX_SHA1_FIVE(majorityF, kK2, 40);
    VX_SHA1_FIVE(majorityF, kK2, 45);
    VX_SHA1_FIVE(majorityF, kK2, 50);
    VX_SHA1_FIVE(majorityF, kK2, 55);
    VX_SHA1_FIVE(parityF, kK3, 60);
    VX_SHA1_FIVE(parityF, kK3, 65);
    VX_SHA1_FIVE(parityF, kK3, 70);
    VX_SHA1_FIVE(parityF, kK3, 75);

    hash[0] += a;
    hash[1] += b;
    hash[2] += c;
    hash[3] += d;
    hash[4] += e;
}

#undef VX_SHA1_FIVE
#undef VX_SHA1_W
#undef VX_SHA1_EXPAND
#undef VX_SHA1_ROUND

int sha1Reset(Sha1Context* context) {
    if (context == nullptr) return kSha1Null;
    context->intermediateHash[0] = 0x67452301u;
    context->intermediateHash[1] = 0xEFCDAB89u;
    context->intermediateHash[2] = 0x98BADCFEu;
    context->intermediateHash[3] = 0x10325476u;
    context->intermediateHash[4] = 0xC3D2E1F0u;
    context->lengthLow = 0;
    context->lengthHigh = 0;
    context->messageBlockIndex = 0;
    std::memset(context->messageBlock, 0, sizeof context->messageBlock);
    context->computed = 0;
    context->stateCode = kSha1Success;
    return kSha1Success;
}

int sha1Input(Sha1Context* context, const std::uint8_t* data, std::size_t length) {
    if (length == 0) return kSha1Success;
    if (context == nullptr || data == nullptr) return kSha1Null;
    if (context->computed) {
        context->stateCode = kSha1StateError;
        return kSha1StateError;
    }
    if (context->stateCode != kSha1Success) return context->stateCode;

    // The bit length is a multiple of 8 below 2^64, so the byte count stays
    // below 2^61; reaching it is the "message too long" state.
    const std::uint64_t bytesSoFar =
        ((std::uint64_t(context->lengthHigh) << 32) | context->lengthLow) >> 3;
    constexpr std::uint64_t kByteLimit = std::uint64_t(1) << 61;
    if (std::uint64_t(length) >= kByteLimit - bytesSoFar) {
        context->stateCode = kSha1TooLong;
        return kSha1TooLong;
    }
    const std::uint64_t bits = (bytesSoFar + length) << 3;
    context->lengthLow = std::uint32_t(bits);
    context->lengthHigh = std::uint32_t(bits >> 32);

    std::size_t index = std::size_t(context->messageBlockIndex);
    if (index != 0) {
        std::size_t take = kSha1BlockSize - index;
        if (take > length) take = length;
        std::memcpy(context->messageBlock + index, data, take);
        index += take;
        data += take;
        length -= take;
        context->messageBlockIndex = std::int32_t(index);
        if (index < kSha1BlockSize) return kSha1Success;
        sha1ProcessBlock(context);
    }
    while (length >= kSha1BlockSize) {
        sha1Compress(context->intermediateHash, data);
        data += kSha1BlockSize;
        length -= kSha1BlockSize;
    }
    if (length != 0) std::memcpy(context->messageBlock, data, length);
    context->messageBlockIndex = std::int32_t(length);
    return kSha1Success;
}

void sha1ProcessBlock(Sha1Context* context) {
    sha1Compress(context->intermediateHash, context->messageBlock);
    context->messageBlockIndex = 0;
}

void sha1PadMessage(Sha1Context* context) {
    std::int32_t index = context->messageBlockIndex;
    context->messageBlock[index++] = 0x80;
    if (index > 56) {
        while (index < 64) context->messageBlock[index++] = 0;
        sha1ProcessBlock(context);
        index = 0;
    }
    while (index < 56) context->messageBlock[index++] = 0;
    storeBe32(context->messageBlock + 56, context->lengthHigh);
    storeBe32(context->messageBlock + 60, context->lengthLow);
    sha1ProcessBlock(context);
}

int sha1Result(Sha1Context* context, std::uint8_t* digest) {
    if (context == nullptr || digest == nullptr) return kSha1Null;
    if (context->stateCode != kSha1Success) return context->stateCode;
    if (!context->computed) {
        sha1PadMessage(context);
        std::memset(context->messageBlock, 0, sizeof context->messageBlock);
        context->lengthLow = 0;
        context->lengthHigh = 0;
        context->computed = 1;
    }
    for (int k = 0; k < 5; ++k) storeBe32(digest + 4 * k, context->intermediateHash[k]);
    return kSha1Success;
}

int sha1ResetWrap(Sha1Context* context) { return sha1Reset(context); }

int sha1InputWrap(Sha1Context* context, const std::uint8_t* data, std::size_t length) {
    return sha1Input(context, data, length);
}

int sha1ResultWrap(Sha1Context* context, std::uint8_t* digest) { return sha1Result(context, digest); }

}  // namespace vx
