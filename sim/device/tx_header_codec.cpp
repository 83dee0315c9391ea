// Reading and writing the bulk-out transfer header and the host's header
// record, byte by byte.
#include "sim/device/tx_header_codec.h"

namespace vx::sim {

namespace {

// Translates between raw bytes and plain structs for the transfer header and the host record, and
// between rate or class codes and their meaning. Each decoder checks the length once and then
// reads fixed offsets, so u16 and put16, which handle the low byte first, do no bounds check of
// their own. A record becomes a transfer through decodeTxHeaderRecord, txTransferHeaderOf and
// encodeTxTransfer in turn. No state is kept, and header fields pass through unjudged; unknown
// codes are turned down by the rate and class functions.
std::uint16_t u16(std::span<const std::uint8_t> b, std::size_t at) {
    return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}

void put16(std::uint8_t* p, std::uint16_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}

constexpr std::array<std::uint8_t, 4> kCckRates{2, 4, 11, 22};
// OFDM RATE codes 8-15 and their rates.
constexpr std::array<std::uint8_t, 8> kOfdmRateByCode{96, 48, 24, 12, 108, 72, 36, 18};

}  // namespace

std::optional<TxTransferHeader> decodeTxTransferHeader(std::span<const std::uint8_t> t) {
    if (t.size() < kTxTransferHeaderBytes) return std::nullopt;
    TxTransferHeader h;
    h.rateCode = t[0];
    h.mpduLength = u16(t, 1);
    h.flags = t[3];
    h.queueClass = t[4];
    // Kept even when it is not 0, so that decoding and encoding again gives back the same bytes.
    h.reserved = t[5];
    h.plcpLength = u16(t, 6);
    h.service = t[8];
    h.nextPlcpLength = u16(t, 9);
    return h;
}

std::array<std::uint8_t, kTxTransferHeaderBytes> encodeTxTransferHeader(const TxTransferHeader& h) {
    std::array<std::uint8_t, kTxTransferHeaderBytes> b{};
    b[0] = h.rateCode;
    put16(&b[1], h.mpduLength);
    b[3] = h.flags;
    b[4] = h.queueClass;
    b[5] = h.reserved;
    put16(&b[6], h.plcpLength);
    b[8] = h.service;
    put16(&b[9], h.nextPlcpLength);
    return b;
}

std::vector<std::uint8_t> encodeTxTransfer(const TxTransferHeader& h, std::span<const std::uint8_t> carried) {
    const auto head = encodeTxTransferHeader(h);
    std::vector<std::uint8_t> out(kTxTransferHeaderBytes + carried.size());
    for (std::size_t k = 0; k < kTxTransferHeaderBytes; ++k) out[k] = head[k];
    for (std::size_t k = 0; k < carried.size(); ++k) out[kTxTransferHeaderBytes + k] = carried[k];
    return out;
}

std::span<const std::uint8_t> txTransferPayload(std::span<const std::uint8_t> t) {
    if (t.size() < kTxTransferHeaderBytes) return {};
    // This is a view into the caller's bytes, not a copy, so it must not outlive them.
    return t.subspan(kTxTransferHeaderBytes);
}

std::optional<TxHeaderRecord> decodeTxHeaderRecord(std::span<const std::uint8_t> r) {
    if (r.size() < kTxHeaderRecordBytes) return std::nullopt;
    TxHeaderRecord h;
    h.rateCode = r[0];
    h.mpduLength = u16(r, 1);
    h.flags = r[11];
    for (std::size_t k = 0; k < 6; ++k) h.rateAddress[k] = r[12 + k];
    h.queueClass = r[18];
    h.plcpLength = u16(r, 20);
    h.service = r[22];
    h.nextPlcpLength = u16(r, 23);
    h.nextMpduLength = u16(r, 26);
    // The flag starts true and is only ever cleared. The stray values are not kept:
    // encodeTxHeaderRecord writes zeros in their place.
    for (std::size_t k = 3; k <= 10; ++k)
        if (r[k] != 0) h.reservedClear = false;
    if (r[19] != 0 || r[25] != 0) h.reservedClear = false;
    return h;
}

std::array<std::uint8_t, kTxHeaderRecordBytes> encodeTxHeaderRecord(const TxHeaderRecord& h) {
    std::array<std::uint8_t, kTxHeaderRecordBytes> b{};
    b[0] = h.rateCode;
    put16(&b[1], h.mpduLength);
    b[11] = h.flags;
    for (std::size_t k = 0; k < 6; ++k) b[12 + k] = h.rateAddress[k];
    b[18] = h.queueClass;
    put16(&b[20], h.plcpLength);
    b[22] = h.service;
    put16(&b[23], h.nextPlcpLength);
    put16(&b[26], h.nextMpduLength);
    return b;
}

// The rate address and the next MPDU length have no place in the transfer header and are dropped;
// its reserved byte stays at the default 0.
TxTransferHeader txTransferHeaderOf(const TxHeaderRecord& r) {
    TxTransferHeader h;
    h.rateCode = r.rateCode;
    h.mpduLength = r.mpduLength;
    h.flags = r.flags;
    h.queueClass = r.queueClass;
    h.plcpLength = r.plcpLength;
    h.service = r.service;
    h.nextPlcpLength = r.nextPlcpLength;
    return h;
}

std::optional<TxRate> txRateOfCode(std::uint8_t code) {
    const std::uint8_t c = code & 0x3F;  // without channel 14 and continuation
    if (c & kTxRateOfdm) {
        if (c & kTxRateShortPreamble) return std::nullopt;
        // The table starts at code 8: 0x1B gives 11, so entry 3, rate 12 (6 Mb/s). 0x17 gives 7
        // and must be turned away before the subtraction.
        const std::uint8_t rc = c & 0x0F;
        if (rc < 8) return std::nullopt;
        return TxRate{kOfdmRateByCode[rc - 8], true, false};
    }
    const std::uint8_t index = c & 0x1F;
    if (index > 3) return std::nullopt;
    const bool shortPreamble = (c & kTxRateShortPreamble) != 0;
    if (index == 0 && shortPreamble) return std::nullopt;
    return TxRate{kCckRates[index], false, shortPreamble};
}

// A short preamble that the rate cannot have is ignored, not refused: 11 with it gives 0x22, but 2
// with it gives 0x00 and 12 gives 0x1B. Bits 0x40 and 0x80 are never set here.
std::optional<std::uint8_t> txRateCodeOf(std::uint8_t rate, bool shortPreamble) {
    for (std::size_t i = 0; i < kCckRates.size(); ++i)
        if (kCckRates[i] == rate)
            return static_cast<std::uint8_t>(i | (shortPreamble && i > 0 ? kTxRateShortPreamble : 0));
    for (std::size_t k = 0; k < kOfdmRateByCode.size(); ++k)
        if (kOfdmRateByCode[k] == rate) return static_cast<std::uint8_t>(kTxRateOfdm | (8 + k));
    return std::nullopt;
}

// Expects the class already masked, as protectionClass() returns it: 0x0D gives 8, while a whole
// queue byte such as 0x8D gives nothing.
std::optional<std::size_t> txClassTrailerBytes(std::uint8_t protectionClass) {
    switch (protectionClass) {
        case kTxClassNone: return 0;
        case kTxClassWepTkip: return 4;
        case kTxClassCcmp: return 8;
        default: return std::nullopt;
    }
}

}  // namespace vx::sim
