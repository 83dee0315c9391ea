// A reading of what the adapter sends on the bulk-in pipe, independent of
// the driver's: transfers split into frame areas as the host's framing
// takes them, and each frame area split into its fields. Tests use it to
// check what the device delivers (the device writes with rx_frame_area.h
// and bulk_in_framing.h).
//
// A transfer of n bytes (counting bytes carried over from an incomplete
// one) with maximum packet size m is
//   - incomplete when n mod m > m - 4: the bytes stay and the next read
//     lands at offset (n div m + 1) x m of the same buffer;
//   - packed when the u16 at offset 2 x (n / 2) - 2 is 0x697E: the 8 bytes
//     ending there are {u16 length 0, u16 length 1, u16 length 2, 0x697E};
//     frame 0 at offset 0, each further one at the end of the previous one
//     raised to a multiple of 4, a zero length ending the list;
//   - else one frame of n bytes.
//
// Frame area of len bytes: 0 rate byte, 1 SERVICE, 2-3 PLCP LENGTH, 4 0,
// 5 .. len - 10 the MPDU without FCS, len - 9 .. len - 6 the FCS, len - 5
// signal A, len - 4 signal strength, len - 3 signal B, len - 2 cipher code,
// len - 1 status (bit 0 OFDM, 3 integrity, 4 no key, 6 FCS, 7 any error).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vx::sim {

constexpr std::size_t kRxBufferBytes = 4800;

enum class RxReadingKind { Single, Packed, Incomplete, Malformed };

struct RxBulkInReading {
    RxReadingKind kind = RxReadingKind::Single;
    std::vector<std::vector<std::uint8_t>> frames;  // frame areas in order
    std::vector<std::size_t> offsets;               // where each started
    std::size_t continueAt = 0;                     // Incomplete: the next read's offset
    std::string error;                              // Malformed: why
};

// The reading of `data` (the whole buffer contents, carried bytes included).
// A packed tail whose lengths reach beyond the data, or data shorter than
// the tail, reads as Malformed.
RxBulkInReading readBulkInData(std::span<const std::uint8_t> data, std::uint16_t maxPacket);

// The host's side of a stream of bulk-in transfers into one 4800-byte
// buffer: carries incomplete transfers over as the host does.
class RxBulkInReader {
public:
    explicit RxBulkInReader(std::uint16_t maxPacket) : maxPacket_(maxPacket) {}
    // Length the host asks for next: 4800 less the carried bytes, at most 4096.
    std::size_t nextReadLength() const;
    RxBulkInReading feed(std::span<const std::uint8_t> transfer);

private:
    std::uint16_t maxPacket_;
    std::vector<std::uint8_t> buffer_ = std::vector<std::uint8_t>(kRxBufferBytes, 0);
    std::size_t carried_ = 0;
};

struct RxFrameAreaFields {
    std::uint8_t rateByte = 0;
    std::uint8_t service = 0;
    std::uint16_t plcpLength = 0;
    std::uint8_t reserved = 0;   // byte 4
    std::vector<std::uint8_t> mpdu;  // without FCS
    std::uint32_t fcs = 0;
    std::uint8_t signalA = 0;
    std::uint8_t strength = 0;
    std::uint8_t signalB = 0;
    std::uint8_t cipher = 0;
    std::uint8_t status = 0;

    bool ofdm() const { return (status & 0x01) != 0; }
    bool error() const { return (status & 0x80) != 0; }
};

// Nothing for an area shorter than its 14 bytes of overhead.
std::optional<RxFrameAreaFields> decodeRxFrameArea(std::span<const std::uint8_t> area);
// The rate (500-kb/s units) a rate byte names: CCK 0x0A, 0x14, 0x37, 0x6E;
// OFDM by the RATE code in the low nibble (both nibbles equal). Nothing for
// another byte.
std::optional<std::uint8_t> rxRateOfByte(std::uint8_t rateByte);

}  // namespace vx::sim
