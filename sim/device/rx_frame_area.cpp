// Building the frame area of one received frame.
#include "sim/device/rx_frame_area.h"

#include <algorithm>

namespace vx::sim {

namespace {

// buildRxFrameArea() lays out rate and length bytes, the frame as given, and a trailer addressed
// from the end of the area, since its place depends on the frame's length. One rate table supplies
// the rate byte and the modulation class, which selects how the length and two of the trailer
// bytes are encoded. The small lookups give callers the same facts before an area exists.
struct RateRow {
    std::uint8_t rate;  // 500-kb/s units
    std::uint8_t byte;
    bool ofdm;
};

// No byte here is 0, which lets rxRateByte() return 0 for an unknown rate.
constexpr RateRow kRates[] = {
    {2, 0x0A, false},  {4, 0x14, false},  {11, 0x37, false}, {22, 0x6E, false},
    {12, 0xBB, true},  {18, 0xFF, true},  {24, 0xAA, true},  {36, 0xEE, true},
    {48, 0x99, true},  {72, 0xDD, true},  {96, 0x88, true},  {108, 0xCC, true},
};

const RateRow* rateRow(std::uint8_t rate) {
    for (const RateRow& r : kRates)
        if (r.rate == rate) return &r;
    return nullptr;
}

}  // namespace

std::uint8_t rxRateByte(std::uint8_t rate) {
    const RateRow* r = rateRow(rate);
    return r ? r->byte : 0;
}

bool rxRateIsOfdm(std::uint8_t rate) {
    const RateRow* r = rateRow(rate);
    return r && r->ofdm;
}

int rxSignalStrength(int levelDbm, int lowGainDrop) {
    // -55 dBm gives 45; a drop of 20 leaves 25, and a drop of 50 stops at 1.
    const int s = std::clamp(levelDbm + 100, 1, 100);
    return std::max(1, s - lowGainDrop);
}

std::vector<std::uint8_t> buildRxFrameArea(const RxFrameFacts& facts) {
    const RateRow* row = rateRow(facts.rate);
    if (!row || facts.frame.size() < 4) return {};
    const std::size_t heard = facts.frame.size();  // MPDU with FCS
    // The trailer size includes the FCS, which heard has already counted.
    const std::size_t len = kRxMpduOffset + heard + (kRxTrailerBytes - 4);
    std::vector<std::uint8_t> area(len, 0);

    area[0] = row->byte;
    // OFDM keeps the length in bytes; the CCK rates replace it with the air time in microseconds.
    std::uint32_t plcpLength = static_cast<std::uint32_t>(heard);
    std::uint8_t service = 0;
    if (!row->ofdm) {
        const std::uint32_t bits = 8u * static_cast<std::uint32_t>(heard);
        service = 0x04;
        switch (facts.rate) {
            case 2: plcpLength = bits; break;
            case 4: plcpLength = bits / 2; break;
            case 11: plcpLength = (2 * bits + 10) / 11; break;
            default: {  // 11 Mb/s: the extension bit says the last symbol is short
                // Rounds up, so 36 bytes (288 bits) and 37 bytes (296 bits) both give 27. The
                // remainder tells them apart: 288 % 11 is 2 and sets the bit, 296 % 11 is 10 and
                // does not.
                plcpLength = (bits + 10) / 11;
                const std::uint32_t r = bits % 11;
                if (r >= 1 && r <= 3) service |= 0x80;
            }
        }
    }
    area[1] = service;
    area[2] = static_cast<std::uint8_t>(plcpLength & 0xFF);
    area[3] = static_cast<std::uint8_t>(plcpLength >> 8);
    std::copy(facts.frame.begin(), facts.frame.end(), area.begin() + kRxMpduOffset);

    const int s = std::clamp(facts.signal, 1, 100);
    // A signal of 100 would give 0 here, so the CCK value is held at 1 or more.
    area[len - 5] = row->ofdm ? 0 : static_cast<std::uint8_t>(std::clamp(100 - s, 1, 255));
    area[len - 4] = static_cast<std::uint8_t>(s);
    area[len - 3] = row->ofdm
                        ? static_cast<std::uint8_t>(std::clamp<std::size_t>(
                              static_cast<std::size_t>(100 - s) * (len - 5) / 1000, 0, 255))
                        : 0;
    area[len - 2] = facts.cipher;
    std::uint8_t status = facts.errors & (kRxStatusIntegrity | kRxStatusNoKey | kRxStatusFcsError);
    if (status) status |= kRxStatusError;
    if (row->ofdm) status |= kRxStatusOfdm;
    area[len - 1] = status;
    return area;
}

}  // namespace vx::sim
