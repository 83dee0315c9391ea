// EAPOL-Key frames inside Ethernet frames (EtherType 0x888E): reading one
// at its offsets, bounded by the bytes received and by the EAPOL body
// length, and building one with its MIC.
//
// Offsets from the start of the EAPOL header (the Ethernet header is 14
// bytes before it): 0 version, 1 packet type (3 = Key), 2 body length (BE),
// 4 descriptor type (2 RSN, 254 WPA), 5 key information (BE), 7 key length
// (BE), 9 replay counter (8, BE), 17 nonce (32), 49 key IV (16), 65 key
// RSC (8), 73 reserved (8), 81 MIC (16), 97 key data length (BE), 99 key
// data.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "platform/keyagent/key_crypto.h"

namespace vx::keyagent {

inline constexpr std::uint16_t kEtherTypeEapol = 0x888E;
inline constexpr std::size_t kEthernetHeader = 14;
inline constexpr std::size_t kEapolKeyHeader = 99;  // up to the key data
inline constexpr std::size_t kMicOffset = 81;

inline constexpr std::uint8_t kDescriptorRsn = 2;
inline constexpr std::uint8_t kDescriptorWpa = 254;

// Key information bits.
inline constexpr std::uint16_t kInfoVersionMask = 0x0007;
inline constexpr std::uint16_t kInfoPairwise = 0x0008;
inline constexpr std::uint16_t kInfoIndexMask = 0x0030;  // WPA group key id
inline constexpr std::uint16_t kInfoInstall = 0x0040;
inline constexpr std::uint16_t kInfoAck = 0x0080;
inline constexpr std::uint16_t kInfoMic = 0x0100;
inline constexpr std::uint16_t kInfoSecure = 0x0200;
inline constexpr std::uint16_t kInfoError = 0x0400;
inline constexpr std::uint16_t kInfoRequest = 0x0800;
inline constexpr std::uint16_t kInfoEncryptedData = 0x1000;

struct EapolKeyFrame {
    std::array<std::uint8_t, 6> destination{};
    std::array<std::uint8_t, 6> source{};
    std::uint8_t eapolVersion = 1;
    std::uint8_t descriptor = kDescriptorRsn;
    std::uint16_t info = 0;
    std::uint16_t keyLength = 0;
    std::uint64_t replayCounter = 0;
    std::array<std::uint8_t, 32> nonce{};
    std::array<std::uint8_t, 16> iv{};
    std::array<std::uint8_t, 8> rsc{};
    std::array<std::uint8_t, 16> mic{};
    Bytes keyData;
    // The EAPOL frame as received (header and body only, nothing past the
    // body length), with the MIC field zeroed: what the MIC covers.
    Bytes micInput;

    int version() const { return info & kInfoVersionMask; }
};

// Reads an Ethernet frame carrying an EAPOL-Key frame; nothing when it is
// not one, is cut short, or its lengths run past what was received.
std::optional<EapolKeyFrame> parseEapolKey(std::span<const std::uint8_t> ethernetFrame);

// Builds the Ethernet frame of `f`; with a KCK the MIC is computed over it
// with the descriptor version in f.info (and f.mic is ignored).
Bytes buildEapolKey(const EapolKeyFrame& f, std::span<const std::uint8_t> kck = {});

}  // namespace vx::keyagent
