// The adapter's receive filter: which frames heard on its channel it takes
// into its receive FIFO, and which it answers (ACK, CTS). The host never
// checks the receiver address of unicast frames, so the device must.
//
// Control frames:
//   - ACK (0xD4) and CTS (0xC4) to the own address: delivered (the host
//     counts them), not answered;
//   - RTS (0xB4) to the own address: answered with a CTS, not delivered;
//   - PS-Poll (0xA4) to the own address, or to the BSSID while the device
//     beacons as an access point: delivered and acknowledged;
//   - every other control frame: dropped.
// Management and data frames, by address 1 (RA):
//   - RA = own address (registers 0x610/0x614, what the host wrote, so an
//     address the host chose over the factory one works), or RA = BSSID
//     (0x618/0x61C) while 0x520 bit 24 (access point) is set: delivered and
//     acknowledged;
//   - group RA: delivered when it is the broadcast address or bit
//     (RA[5] >> 2) of the 64-bit hash 0x624 (bits 0-31) / 0x628 (bits 32-63)
//     is set; never acknowledged;
//   - beacons (0x80) and probe responses (0x50) addressed elsewhere:
//     delivered (scans need every network's), not acknowledged;
//   - anything else: delivered without acknowledgement only while 0x674
//     bit 0 (promiscuous) is set; else dropped.
// Frames too short for their header (10 bytes for ACK and CTS, 16 for RTS
// and PS-Poll, 24 for management and data) and frames of the reserved type
// are dropped as malformed.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace vx::sim {

using MacAddress = std::array<std::uint8_t, 6>;

struct RxFilterSettings {
    MacAddress own{};    // 0x610/0x614
    MacAddress bssid{};  // 0x618/0x61C
    bool accessPoint = false;         // 0x520 bit 24
    std::uint64_t multicastHash = 0;  // 0x624 | 0x628 << 32
    bool promiscuous = false;         // 0x674 bit 0
};

enum class RxResponse { None, Ack, Cts };

struct RxDecision {
    bool deliver = false;
    RxResponse response = RxResponse::None;
    const char* reason = "";  // why (for the trace)
};

// `mpdu`: the frame without its FCS.
RxDecision filterReceivedFrame(std::span<const std::uint8_t> mpdu, const RxFilterSettings& settings);

// The rate (500-kb/s units) of the device's ACK or CTS to a frame heard at
// `rate`: the highest rate not above it, of the same modulation class, set
// in the basic-rate bitmap `basicRates` (0x630); if none, in `mandatoryRates`
// (0x634); if none, 1 Mb/s (CCK) or 6 Mb/s (OFDM). Bitmap bits 0-3: 1, 2,
// 5.5, 11 Mb/s; bits 8-15: 6, 9, 12, 18, 24, 36, 48, 54 Mb/s.
std::uint8_t responseRate(std::uint8_t rate, std::uint32_t basicRates, std::uint32_t mandatoryRates);

}  // namespace vx::sim
