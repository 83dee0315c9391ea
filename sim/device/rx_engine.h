// The adapter's receiver: frames heard on the medium go through the receive
// filter (rx_filter.h), get their frame area (rx_frame_area.h) and wait in
// the receive FIFO until a bulk-in read is parked; then they go out in the
// transfer forms of bulk_in_framing.h. Unicast frames to the device are
// answered with an ACK (an RTS with a CTS) SIFS after their end.
//
// Per heard frame, in order:
//   1. a bad FCS (the medium's mark, or a CRC that does not match) drops it,
//      counted in 0x6A4 (CCK) or 0x6A8 (OFDM);
//   2. OFDM frames are dropped while OFDM reception is off (0x674 bit 16);
//   3. the filter decides; the response frame is made for every accepted
//      unicast frame, also when the FIFO then turns out to be full;
//   4. an accepted frame counts in 0x6B0 and 0x6F4, then enters the FIFO
//      (capacity 16 frame areas); a full FIFO drops it, counted in 0x688.
// Every decision is traced (TraceKind::RxFrame).
//
// Protected frames (Protected bit) that the filter delivers are decrypted
// with the key cache's choice (key_cache.h: the receiver address decides
// group or unicast, the transmitter address is the peer, Ext IV and the
// key id come from the IV header): the body is replaced in place, the IV
// header, the ICV or MIC and the Protected bit stay, and the trailer
// carries the cipher code. A frame without a usable key (none, the key
// cache off, a key of another cipher, too short for its IV header) is
// delivered as heard with cipher code 0 and status bits 7 and 4; one whose
// ICV or MIC fails is delivered as heard with the key's cipher code and
// status bits 7 and 3. Both count in 0x6AC (unicast receiver) or 0x6BC
// (group receiver). Without a key cache (setKeyCache()) protected frames
// are delivered as heard with cipher code 0. The device checks no replays.
//
// Choices of the device model: a frame area
// longer than the host's 4800-byte limit, or one no transfer form can
// carry (bulk_in_framing.h), is dropped and traced. The device's ACK and
// CTS carry the Duration of IEEE 802.11: 0 after a last fragment, else the
// frame's Duration less SIFS and the response's air time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "sim/air/medium.h"
#include "sim/device/bulk_in_framing.h"
#include "sim/device/device_trace.h"
#include "sim/device/key_cache.h"
#include "sim/device/rx_filter.h"
#include "sim/device/statistics_counters.h"

namespace vx::sim {

constexpr std::size_t kRxFifoFrames = 16;
constexpr std::size_t kRxMaxFrameArea = 4800;
// The longest bulk-in read the host makes (with nothing carried over).
constexpr std::size_t kRxLongestRead = 4096;

// What the receiver needs of the registers, read when a frame is heard.
struct RxConditions {
    RxFilterSettings filter;
    bool ofdmOff = false;            // 0x674 bit 16
    std::uint32_t basicRates = 0;    // 0x630
    std::uint32_t mandatoryRates = 0;  // 0x634
    int lowGainDrop = 0;             // dB taken off the signal bytes
};

// A frame the device sends in answer.
struct RxResponseFrame {
    std::vector<std::uint8_t> bytes;  // MPDU with its FCS
    std::uint8_t rate = 2;
    bool shortPreamble = false;
    Nanos at = 0;  // first bit
};

// Not thread-safe: the device calls it under its own lock.
class RxEngine {
public:
    RxEngine(DeviceTrace& trace, StatisticsCounters& counters, std::uint16_t maxPacket)
        : trace_(trace), counters_(counters), framer_(maxPacket) {}

    // A frame heard on the device's channel; the ACK or CTS to send, if any.
    std::optional<RxResponseFrame> hear(const air::AirFrame& frame, const RxConditions& conditions);

    // The next transfer for a bulk-in read of `readLength` bytes; frames
    // that no form can carry even in the longest read are dropped (traced)
    // on the way. Nothing when nothing waits, or when the front frame needs
    // a longer read (a violation: the read stays parked). The transfer's
    // frames stay queued until taken().
    std::optional<RxTransfer> nextTransfer(std::size_t readLength);
    void taken(const RxTransfer& transfer);

    std::size_t queued() const { return fifo_.size(); }
    void setFifoCapacity(std::size_t frames) { capacity_ = frames; }
    // 0: off; 1-3: the split test mode with that gap (bulk_in_framing.h).
    void setSplitGap(int gap) { framer_.setSplitGap(gap); }
    const BulkInFramer& framer() const { return framer_; }
    // The key cache that decrypts protected frames.
    void setKeyCache(const KeyCache* keys) { keys_ = keys; }

private:
    void traceFrame(const air::AirFrame& frame, const std::string& text);
    // Decrypts a protected MPDU (with its FCS) in place; the cipher code
    // and error bits for the trailer.
    void decrypt(std::vector<std::uint8_t>& heard, std::uint8_t& cipher, std::uint8_t& errors);

    DeviceTrace& trace_;
    StatisticsCounters& counters_;
    const KeyCache* keys_ = nullptr;
    BulkInFramer framer_;
    std::deque<std::vector<std::uint8_t>> fifo_;
    std::size_t capacity_ = kRxFifoFrames;
};

}  // namespace vx::sim
