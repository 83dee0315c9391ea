// SHA-1 (FIPS 180-1) with the interface and result codes of the RFC 3174
// reference code: a caller-held context fed with sha1Input and closed with
// sha1Result. The context lives on the caller's stack for one computation.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vx {

inline constexpr int kSha1Success = 0;
inline constexpr int kSha1Null = 1;     // null argument
inline constexpr int kSha1TooLong = 1;  // message of 2^64 bits or more
inline constexpr int kSha1StateError = 3;  // input after the result was taken

inline constexpr std::size_t kSha1DigestSize = 20;
inline constexpr std::size_t kSha1BlockSize = 64;

struct Sha1Context {
    std::uint32_t intermediateHash[5];  // H0..H4
    std::uint32_t lengthLow;            // message length in bits, low word
    std::uint32_t lengthHigh;           // message length in bits, high word
    std::int32_t messageBlockIndex;     // next free byte of messageBlock
    std::uint8_t messageBlock[kSha1BlockSize];
    std::int32_t computed;   // 1 once the digest has been produced
    std::int32_t stateCode;  // 0 good, kSha1TooLong, kSha1StateError
};

// Initial state; kSha1Null for a null context, else kSha1Success.
int sha1Reset(Sha1Context* context);
// Appends length bytes. 0 at once for length 0; kSha1Null for a null pointer;
// kSha1StateError (also stored as the state code) after the result was taken;
// the state code when it is not 0; kSha1TooLong (stored) when the bit length
// would reach 2^64, in which case nothing is appended.
int sha1Input(Sha1Context* context, const std::uint8_t* data, std::size_t length);
// Compresses the full message block and resets the block index.
void sha1ProcessBlock(Sha1Context* context);
// Appends the padding and the 64-bit big-endian bit length and compresses.
void sha1PadMessage(Sha1Context* context);
// Writes the 20-byte digest (padding on the first call only; the block and the
// length are wiped then). kSha1Null for a null pointer, the state code when it
// is not 0.
int sha1Result(Sha1Context* context, std::uint8_t* digest);

// Thin forwarders of the three calls above (HMAC-SHA1 goes through these).
int sha1ResetWrap(Sha1Context* context);
int sha1InputWrap(Sha1Context* context, const std::uint8_t* data, std::size_t length);
int sha1ResultWrap(Sha1Context* context, std::uint8_t* digest);

// The SHA-1 compression function on a 64-byte block, for the keyed helpers
// of this folder that hold precomputed pad states.
void sha1Compress(std::uint32_t hash[5], const std::uint8_t* block);

}  // namespace vx
