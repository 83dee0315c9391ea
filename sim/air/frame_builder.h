// Building and reading 802.11 frames on the medium: the FCS (CRC-32), the
// management header, information elements, ACKs, and the few header fields
// a scripted peer reads from a received frame. Every read checks the length.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace vx::air {

using Mac = std::array<std::uint8_t, 6>;
constexpr Mac kBroadcast{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

// Frame type/subtype as the first frame-control byte has them.
constexpr std::uint8_t kFcAssocRequest = 0x00;
constexpr std::uint8_t kFcAssocResponse = 0x10;
constexpr std::uint8_t kFcReassocRequest = 0x20;
constexpr std::uint8_t kFcReassocResponse = 0x30;
constexpr std::uint8_t kFcProbeRequest = 0x40;
constexpr std::uint8_t kFcProbeResponse = 0x50;
constexpr std::uint8_t kFcBeacon = 0x80;
constexpr std::uint8_t kFcDisassoc = 0xA0;
constexpr std::uint8_t kFcAuth = 0xB0;
constexpr std::uint8_t kFcDeauth = 0xC0;
constexpr std::uint8_t kFcAck = 0xD4;

// Element ids.
constexpr std::uint8_t kEidSsid = 0;
constexpr std::uint8_t kEidRates = 1;
constexpr std::uint8_t kEidDsParams = 3;
constexpr std::uint8_t kEidTim = 5;
constexpr std::uint8_t kEidErp = 42;
constexpr std::uint8_t kEidRsn = 48;
constexpr std::uint8_t kEidExtRates = 50;
constexpr std::uint8_t kEidVendor = 221;

// IEEE 802.11 CRC-32 over `bytes`.
std::uint32_t crc32(std::span<const std::uint8_t> bytes);
// Appends the FCS (little-endian) to an MPDU.
void appendFcs(std::vector<std::uint8_t>& mpdu);
// True when the frame is at least an FCS long and its last four bytes are
// the CRC-32 of the rest.
bool fcsValid(std::span<const std::uint8_t> frameWithFcs);

// A 24-byte management header: frame control (type/subtype byte, flags
// byte 0), duration 0, addresses 1-3, sequence control `sequence << 4`.
std::vector<std::uint8_t> managementHeader(std::uint8_t fc0, const Mac& a1, const Mac& a2, const Mac& a3,
                                           std::uint16_t sequence);
// An ACK (10 bytes without FCS) to `ra`.
std::vector<std::uint8_t> ackFrame(const Mac& ra, std::uint16_t duration = 0);

// Appends element `id` with `body` (at most 255 bytes; longer is cut).
void appendElement(std::vector<std::uint8_t>& out, std::uint8_t id, std::span<const std::uint8_t> body);
void appendElement(std::vector<std::uint8_t>& out, std::uint8_t id, std::initializer_list<std::uint8_t> body);
void put16le(std::vector<std::uint8_t>& out, std::uint16_t v);
void put64le(std::vector<std::uint8_t>& out, std::uint64_t v);

// Reading a received frame (FCS excluded from `mpdu`).
struct FrameHeader {
    std::uint8_t fc0 = 0;
    std::uint8_t fc1 = 0;
    Mac a1{};
    std::optional<Mac> a2;  // absent in ACK and CTS
    std::optional<Mac> a3;
    std::uint16_t sequenceControl = 0;  // sequence << 4 | fragment; management and data frames
    std::size_t headerLength = 0;  // 24 for management frames
};
std::optional<FrameHeader> readHeader(std::span<const std::uint8_t> mpdu);
bool isGroup(const Mac& a);
bool isControl(std::uint8_t fc0);
bool isManagement(std::uint8_t fc0);
// The retransmission flag of the second frame-control byte.
constexpr std::uint8_t kFc1Retry = 0x08;
// The body of the first element `id` in `elements`, or nullopt when absent
// or when the element list is malformed before it.
std::optional<std::span<const std::uint8_t>> findElement(std::span<const std::uint8_t> elements, std::uint8_t id);

}  // namespace vx::air
