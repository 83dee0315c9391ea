// PBKDF2-HMAC-SHA1 (RFC 2898) one output block at a time, and the WPA mapping
// of a pass-phrase and SSID to the 256-bit pre-shared key (IEEE 802.11i:
// PSK = PBKDF2(pass-phrase, SSID, 4096, 256)).
#pragma once

#include <cstddef>
#include <cstdint>

namespace vx {

// Longest salt pbkdf2Sha1Block takes (an SSID).
inline constexpr std::size_t kPbkdf2MaxSalt = 32;
// Pass-phrases of this many characters or more are not pass-phrases (a
// 64-digit key is given instead).
inline constexpr std::size_t kWpaPassphraseLimit = 64;
inline constexpr std::size_t kWpaMaxSsid = 32;
inline constexpr int kWpaPassphraseRefused = -1;

// Output block blockIndex (from 1) of PBKDF2-HMAC-SHA1 with the zero-terminated
// passphrase as the key (its string length), iterationCount iterations (the
// output is U1 for a count of 0 or 1): 20 bytes into output. Returns
// kCryptoSuccess, or kCryptoInvalidParameter with nothing written for a salt
// longer than kPbkdf2MaxSalt.
int pbkdf2Sha1Block(const char* passphrase, const std::uint8_t* salt, std::size_t saltLength,
                    std::uint32_t iterationCount, std::uint32_t blockIndex, std::uint8_t* output);

// Blocks 1 and 2 with 4096 iterations and the SSID as salt, into output bytes
// 0-19 and 20-39 (the pre-shared key is bytes 0-31); returns 0. Returns
// kWpaPassphraseRefused with nothing written for a passphrase of 64 or more
// characters or an SSID longer than 32 bytes.
int wpaPassphraseToPsk(const char* passphrase, const std::uint8_t* ssid, std::size_t ssidLength,
                       std::uint8_t* output);

}  // namespace vx
