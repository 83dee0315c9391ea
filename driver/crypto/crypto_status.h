// Result codes of the cryptographic primitives that can refuse their
// arguments (the authenticator's status convention).
#pragma once

namespace vx {

inline constexpr int kCryptoSuccess = 0;
inline constexpr int kCryptoInvalidParameter = 14;

}  // namespace vx
