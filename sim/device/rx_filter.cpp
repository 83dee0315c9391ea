// The receive filter and the response rate.
#include "sim/device/rx_filter.h"

#include <algorithm>

namespace vx::sim {

namespace {

// Frames are judged by length, type and address 1, and the first rule that matches decides, so the
// order of the tests in filterReceivedFrame() is part of the behaviour. Its verdict keeps delivery
// and answer apart. responseRate() picks the speed of an answer from a table that ties rates to
// bitmap bits. No state is kept between calls.
constexpr std::uint8_t kFcAck = 0xD4;
constexpr std::uint8_t kFcCts = 0xC4;
constexpr std::uint8_t kFcRts = 0xB4;
constexpr std::uint8_t kFcPsPoll = 0xA4;
constexpr std::uint8_t kFcBeacon = 0x80;
constexpr std::uint8_t kFcProbeResponse = 0x50;

// Reads six bytes without a length check; filterReceivedFrame() has required 10 bytes before it
// looks at offset 4.
bool addressIs(std::span<const std::uint8_t> mpdu, std::size_t at, const MacAddress& a) {
    return std::equal(a.begin(), a.end(), mpdu.begin() + static_cast<std::ptrdiff_t>(at));
}

bool broadcast(std::span<const std::uint8_t> ra) {
    return std::all_of(ra.begin(), ra.end(), [](std::uint8_t b) { return b == 0xFF; });
}

struct RateBit {
    std::uint8_t rate;
    int bit;
    bool ofdm;
};

constexpr RateBit kRateBits[] = {
    {2, 0, false},  {4, 1, false},  {11, 2, false}, {22, 3, false}, {12, 8, true},  {18, 9, true},
    {24, 10, true}, {36, 11, true}, {48, 12, true}, {72, 13, true}, {96, 14, true}, {108, 15, true},
};

// 0 means no match, as no table rate is 0. Rate 72 with bits 8 and 10 set (0x500) gives 24.
std::uint8_t highestSet(std::uint8_t rate, bool ofdm, std::uint32_t bitmap) {
    std::uint8_t best = 0;
    for (const RateBit& r : kRateBits)
        if (r.ofdm == ofdm && r.rate <= rate && (bitmap >> r.bit) & 1) best = std::max(best, r.rate);
    return best;
}

}  // namespace

RxDecision filterReceivedFrame(std::span<const std::uint8_t> mpdu, const RxFilterSettings& s) {
    if (mpdu.size() < 10) return {false, RxResponse::None, "malformed"};
    const std::uint8_t fc = mpdu[0];
    const int type = (fc >> 2) & 3;
    if (type == 3) return {false, RxResponse::None, "reserved type"};
    const bool toOwn = addressIs(mpdu, 4, s.own);
    if (type == 1) {
        switch (fc) {
            case kFcAck:
            case kFcCts:
                return toOwn ? RxDecision{true, RxResponse::None, "response to own"}
                             : RxDecision{false, RxResponse::None, "response to another"};
            case kFcRts:
                // Address 2, where the answer goes, takes bytes 10 to 15.
                if (mpdu.size() < 16) return {false, RxResponse::None, "malformed"};
                return toOwn ? RxDecision{false, RxResponse::Cts, "RTS to own"}
                             : RxDecision{false, RxResponse::None, "RTS to another"};
            case kFcPsPoll:
                if (mpdu.size() < 16) return {false, RxResponse::None, "malformed"};
                if (toOwn || (s.accessPoint && addressIs(mpdu, 4, s.bssid)))
                    return {true, RxResponse::Ack, "PS-Poll to own"};
                return {false, RxResponse::None, "PS-Poll to another"};
            default:
                return {false, RxResponse::None, "control frame"};
        }
    }
    if (mpdu.size() < 24) return {false, RxResponse::None, "malformed"};
    // Tested before the promiscuous rule, so frames to the own address are still acknowledged in
    // that mode.
    if (toOwn) return {true, RxResponse::Ack, "to own"};
    if (s.accessPoint && addressIs(mpdu, 4, s.bssid)) return {true, RxResponse::Ack, "to BSSID"};
    const std::span<const std::uint8_t> ra = mpdu.subspan(4, 6);
    if (ra[0] & 1) {
        if (broadcast(ra)) return {true, RxResponse::None, "broadcast"};
        // The shifted byte is 0 to 63, so it stays inside the 64-bit hash. A miss is not final:
        // the beacon, probe response and promiscuous rules below can still deliver the frame.
        if ((s.multicastHash >> (ra[5] >> 2)) & 1) return {true, RxResponse::None, "multicast"};
    }
    if (fc == kFcBeacon) return {true, RxResponse::None, "beacon"};
    if (fc == kFcProbeResponse) return {true, RxResponse::None, "probe response"};
    if (s.promiscuous) return {true, RxResponse::None, "promiscuous"};
    return {false, RxResponse::None, ra[0] & 1 ? "multicast not in hash" : "to another"};
}

std::uint8_t responseRate(std::uint8_t rate, std::uint32_t basicRates, std::uint32_t mandatoryRates) {
    // A rate that is not in the table is handled as CCK.
    bool ofdm = false;
    for (const RateBit& r : kRateBits)
        if (r.rate == rate) ofdm = r.ofdm;
    if (std::uint8_t r = highestSet(rate, ofdm, basicRates)) return r;
    // Reached when the basic rates hold nothing usable: rate 108 with basic 0x3 and mandatory
    // 0x1500 gives 48, which is 24 Mb/s.
    if (std::uint8_t r = highestSet(rate, ofdm, mandatoryRates)) return r;
    return ofdm ? 12 : 2;
}

}  // namespace vx::sim
