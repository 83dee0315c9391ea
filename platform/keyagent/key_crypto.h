// keyagent's cryptographic primitives, all on OpenSSL: the PSK (PBKDF2
// with HMAC-SHA1), the 802.11 PRF, the PMKID, the EAPOL-Key MICs
// (HMAC-MD5, HMAC-SHA1 cut to 16 bytes), AES key unwrap (RFC 3394) and RC4
// with the first 256 keystream bytes skipped, and random bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace vx::keyagent {

using Bytes = std::vector<std::uint8_t>;

// PBKDF2-HMAC-SHA1(passphrase, ssid, iterations) into out; false on failure.
bool derivePassphraseKey(std::string_view passphrase, std::span<const std::uint8_t> ssid, int iterations,
                         std::span<std::uint8_t> out);

// PRF-n of 802.11: HMAC-SHA1(key, label || 0 || data || i) for i = 0, 1, ...
Bytes prf(std::span<const std::uint8_t> key, std::string_view label, std::span<const std::uint8_t> data,
          std::size_t length);

// The pairwise key expansion: PRF(PMK, "Pairwise key expansion",
// min(AA,SPA) || max(AA,SPA) || min(ANonce,SNonce) || max(ANonce,SNonce)).
Bytes pairwiseKeyExpansion(std::span<const std::uint8_t> pmk, std::span<const std::uint8_t> aa,
                           std::span<const std::uint8_t> spa, std::span<const std::uint8_t> anonce,
                           std::span<const std::uint8_t> snonce, std::size_t length);

// HMAC-SHA1-128(PMK, "PMK Name" || AA || SPA).
Bytes pmkid(std::span<const std::uint8_t> pmk, std::span<const std::uint8_t> aa, std::span<const std::uint8_t> spa);

// The 16-byte EAPOL-Key MIC of descriptor version 1 (HMAC-MD5) or 2
// (HMAC-SHA1, first 16 bytes); nothing for any other version.
std::optional<Bytes> eapolKeyMic(int version, std::span<const std::uint8_t> kck, std::span<const std::uint8_t> frame);

// RFC 3394 unwrap with the default IV check; nothing when the data is not
// a multiple of 8 of at least 16 bytes or the integrity check fails.
std::optional<Bytes> aesUnwrap(std::span<const std::uint8_t> kek, std::span<const std::uint8_t> data);
// RFC 3394 wrap (used by tests and test authenticators).
std::optional<Bytes> aesWrap(std::span<const std::uint8_t> kek, std::span<const std::uint8_t> data);

// RC4 keyed with `key`, the first `skip` keystream bytes discarded, over
// data in place; false when RC4 is not available.
bool rc4Skip(std::span<const std::uint8_t> key, std::size_t skip, std::span<std::uint8_t> data);

// Bytes from the operating system's random source; false when it fails.
bool randomBytes(std::span<std::uint8_t> out);

// Clears a buffer that held key material (not optimised away).
void wipe(std::span<std::uint8_t> b);

}  // namespace vx::keyagent
