// The independent reading of bulk-in transfers and frame areas.
#include "sim/device/rx_frame_codec.h"

#include <algorithm>
#include <array>

namespace vx::sim {

namespace {

constexpr std::uint16_t kPackedTag = 0x697E;
constexpr std::size_t kTailBytes = 8;
constexpr std::size_t kAreaOverhead = 14;

// Little-endian. Reads b[at] and b[at + 1] unchecked, so the caller must have made sure that both
// exist.
std::uint16_t u16(std::span<const std::uint8_t> b, std::size_t at) {
    return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}

}  // namespace

RxBulkInReading readBulkInData(std::span<const std::uint8_t> data, std::uint16_t maxPacket) {
    RxBulkInReading r;
    const std::size_t n = data.size();
    const std::size_t m = maxPacket;
    // With m = 512, n = 1021 leaves 509 > 508, so the next read goes to (1 + 1) x 512 = 1024. The
    // m >= 4 guard keeps m - 4 from wrapping and n % m from dividing by zero.
    if (m >= 4 && n % m > m - 4) {
        r.kind = RxReadingKind::Incomplete;
        r.continueAt = (n / m + 1) * m;
        return r;
    }
    // An odd last byte is left out of the tag search: n = 225 looks at bytes 222 and 223.
    const std::size_t end = 2 * (n / 2);
    if (end >= 2 && u16(data, end - 2) == kPackedTag) {
        r.kind = RxReadingKind::Packed;
        if (end < kTailBytes) {
            r.kind = RxReadingKind::Malformed;
            r.error = "packed tag in a transfer shorter than its tail";
            return r;
        }
        const std::size_t tail = end - kTailBytes;
        std::size_t offset = 0;
        for (std::size_t j = 0; j < 3; ++j) {
            const std::size_t length = u16(data, tail + 2 * j);
            // A length after a zero one is not looked at; three zeros give a Packed reading
            // without frames.
            if (length == 0) break;
            // Frames taken before the bad length stay in r.frames, so a caller must look at kind
            // first.
            if (offset + length > tail) {
                r.kind = RxReadingKind::Malformed;
                r.error = "packed frame " + std::to_string(j) + " of " + std::to_string(length) +
                          " bytes at offset " + std::to_string(offset) + " reaches into the tail";
                return r;
            }
            r.offsets.push_back(offset);
            r.frames.emplace_back(data.begin() + static_cast<std::ptrdiff_t>(offset),
                                  data.begin() + static_cast<std::ptrdiff_t>(offset + length));
            // Rounds up to a multiple of 4: 101 + 3 = 104 stays 104, while 100 + 3 = 103 falls
            // back to 100.
            offset = (offset + length + 3) & ~static_cast<std::size_t>(3);
        }
        return r;
    }
    r.offsets.push_back(0);
    r.frames.emplace_back(data.begin(), data.end());
    return r;
}

std::size_t RxBulkInReader::nextReadLength() const { return std::min<std::size_t>(4096, kRxBufferBytes - carried_); }

// Appends at carried_, clipped to the room left, and reads the buffer from its start. carried_ may
// move past the bytes received: after 1021 it is 1024, and bytes 1021 to 1023 keep the buffer's
// earlier contents yet count in the next reading. A reading of another kind resets it to 0.
RxBulkInReading RxBulkInReader::feed(std::span<const std::uint8_t> transfer) {
    const std::size_t room = kRxBufferBytes - carried_;
    const std::size_t got = std::min(transfer.size(), room);
    std::copy_n(transfer.begin(), got, buffer_.begin() + static_cast<std::ptrdiff_t>(carried_));
    const std::size_t n = carried_ + got;
    RxBulkInReading r = readBulkInData(std::span<const std::uint8_t>(buffer_).first(n), maxPacket_);
    carried_ = r.kind == RxReadingKind::Incomplete ? std::min(r.continueAt, kRxBufferBytes) : 0;
    return r;
}

std::optional<RxFrameAreaFields> decodeRxFrameArea(std::span<const std::uint8_t> a) {
    if (a.size() < kAreaOverhead) return std::nullopt;
    const std::size_t len = a.size();
    RxFrameAreaFields f;
    f.rateByte = a[0];
    f.service = a[1];
    f.plcpLength = u16(a, 2);
    f.reserved = a[4];
    f.mpdu.assign(a.begin() + 5, a.begin() + static_cast<std::ptrdiff_t>(len - 9));
    // Each byte is widened first, so a top byte of 0x80 or more is not shifted into the sign bit
    // of an int.
    f.fcs = static_cast<std::uint32_t>(a[len - 9]) | (static_cast<std::uint32_t>(a[len - 8]) << 8) |
            (static_cast<std::uint32_t>(a[len - 7]) << 16) | (static_cast<std::uint32_t>(a[len - 6]) << 24);
    f.signalA = a[len - 5];
    f.strength = a[len - 4];
    f.signalB = a[len - 3];
    f.cipher = a[len - 2];
    f.status = a[len - 1];
    return f;
}

std::optional<std::uint8_t> rxRateOfByte(std::uint8_t b) {
    switch (b) {
        case 0x0A: return 2;
        case 0x14: return 4;
        case 0x37: return 11;
        case 0x6E: return 22;
        default: break;
    }
    // RATE codes 8-15 and their rates.
    constexpr std::array<std::uint8_t, 8> kOfdm{96, 48, 24, 12, 108, 72, 36, 18};
    const std::uint8_t code = b & 0x0F;
    // 0xCC gives code 12 and kOfdm[4] = 108; 0x77 has equal nibbles but a code below 8, so it
    // names no rate.
    if ((b >> 4) == code && code >= 8) return kOfdm[code - 8];
    return std::nullopt;
}

}  // namespace vx::sim
