// The per-frame ciphers the adapter runs in hardware: WEP, TKIP and CCMP
// over one MPDU, on OpenSSL's primitives (RC4 from its legacy provider,
// AES-CCM through EVP) with the CRC-32 of frame_check.h as the ICV. The
// TKIP per-packet key mixing (phase 1 and phase 2) is done here.
//
// MPDU layout the functions work on (no FCS): the 802.11 header (24 bytes,
// 30 with address 4, 2 more with QoS control), the IV header (WEP 4 bytes
// {IV0, IV1, IV2, key id << 6}; TKIP 8 bytes {TSC1, (TSC1 | 0x20) & 0x7F,
// TSC0, key id << 6 | 0x20, TSC2, TSC3, TSC4, TSC5}; CCMP 8 bytes {PN0,
// PN1, 0, key id << 6 | 0x20, PN2, PN3, PN4, PN5}), the body, then the
// trailer the cipher adds (ICV 4 bytes for WEP and TKIP, MIC 8 for CCMP).
//
// - WEP: RC4 keyed with IV0 IV1 IV2 || key over body || ICV, ICV = CRC-32
//   of the body, little-endian.
// - TKIP: phase 1 from the 16-byte temporal key, the transmitter address
//   (address 2) and TSC2-5; phase 2 with TSC0-1 gives the 16-byte RC4 key;
//   then as WEP. The body already holds the Michael MIC (the host's).
// - CCMP: AES-128-CCM, M = 8, L = 2; nonce = priority (QoS TID, else 0) ||
//   address 2 || PN5..PN0; AAD = frame control with the data subtype bits
//   4-6, Retry, Power Management and More Data cleared and Protected set,
//   addresses 1-3, sequence control with the sequence number cleared,
//   address 4 when present, QoS control reduced to its TID.
//
// Decryption replaces the body in place and leaves the IV header and the
// ICV or MIC where they are. No replay check and no Michael check: those
// are the host's.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace vx::sim {

// Key-cache cipher codes.
constexpr std::uint8_t kCipherNone = 0;
constexpr std::uint8_t kCipherWep40 = 1;
constexpr std::uint8_t kCipherTkip = 2;
constexpr std::uint8_t kCipherCcmp = 4;
constexpr std::uint8_t kCipherWep104 = 5;
constexpr std::uint8_t kCipherWep232 = 6;

// Key bytes a cipher code uses (0 for a code that names no cipher).
std::size_t cipherKeyBytes(std::uint8_t cipher);
bool cipherIsWep(std::uint8_t cipher);
// IV header and trailer bytes of a cipher code.
std::size_t cipherIvBytes(std::uint8_t cipher);
std::size_t cipherTrailerBytes(std::uint8_t cipher);

// The 802.11 header length of an MPDU by its frame control (24 for
// management, 24/30 + 2 with QoS for data; 0 for control frames, the
// reserved type or fewer than 2 bytes).
std::size_t protectedHeaderLength(std::span<const std::uint8_t> mpdu);

enum class CipherResult {
    Ok,
    Integrity,  // ICV or MIC does not match
    Malformed,  // too short for header, IV and trailer, or a bad key length
};

// Encrypts `mpdu` (header, IV header, plaintext body) in place and appends
// the ICV or MIC.
CipherResult encryptMpdu(std::uint8_t cipher, std::span<const std::uint8_t> key, std::vector<std::uint8_t>& mpdu);
// Decrypts `mpdu` (header, IV header, ciphertext, ICV or MIC) in place.
// On an integrity failure the bytes are left as they came.
CipherResult decryptMpdu(std::uint8_t cipher, std::span<const std::uint8_t> key, std::vector<std::uint8_t>& mpdu);

// The building blocks, for tests.
using TkipTtak = std::array<std::uint16_t, 5>;
TkipTtak tkipPhase1(std::span<const std::uint8_t, 16> tk, std::span<const std::uint8_t, 6> ta, std::uint32_t iv32);
std::array<std::uint8_t, 16> tkipPhase2(const TkipTtak& ttak, std::span<const std::uint8_t, 16> tk,
                                        std::uint16_t iv16);
// RC4 of `data` in place with `key` (1-256 bytes); false when OpenSSL
// refuses.
bool rc4Crypt(std::span<const std::uint8_t> key, std::span<std::uint8_t> data);

}  // namespace vx::sim
