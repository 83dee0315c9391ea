// The adapter's transmitter: bulk-out transfers (tx_header_codec.h) checked
// and taken into a transmit FIFO of two MPDUs, numbered, put on the medium
// at the header's rate after channel access, acknowledged or retried, and
// reported to the host with a peer report when their attempts run out.
//
// The device takes every transfer (it completes when its MPDU enters the
// FIFO) and records each rule a transfer breaks as a violation; the frame
// still goes out as its bytes say:
//   - 27 <= transfer length <= 2402 (a PS-Poll is 11 + 16 bytes);
//   - the MPDU length equals the bytes carried + 4 (FCS) + 4 (ICV, class
//     0x11) or + 8 (MIC, class 0x0D); the class is one of 0x15, 0x11, 0x0D.
//     A frame whose MPDU length says fewer bytes goes out that long;
//   - flag 0x40 <=> class != 0x15 <=> Protected bit; class 0x0D with the
//     Ext IV bit and IV byte 2 = 0; class 0x11 with Ext IV (TKIP) with IV
//     byte 1 = (IV byte 0 | 0x20) & 0x7F; sequence number 0 from the host;
//     flag 0x04 <=> frame control 0xA4; flag 0x02 <=> group receiver or
//     probe request; byte 5 = 0.
// Dropped (traced, the transfer still completes): a transfer shorter than
// its 11-byte header, a rate code that names no rate, an MPDU shorter than
// the 802.11 header its frame control calls for, and a frame marked for
// hardware encryption (flag 0x40) for which the key cache (key_cache.h)
// has no key of its cipher, or that is too short for its IV header: it is
// never sent in the clear.
//
// Encryption (flag 0x40): class 0x0D asks for CCMP, class 0x11 for TKIP
// when the IV has Ext IV, else WEP. The key is the key cache's choice for
// the receiver (address 1) and the IV's key id; the MPDU is encrypted once,
// when it enters the FIFO (frame_cipher.h), so retransmissions carry the
// same bytes.
//
// Sequence numbers (the host writes 0): one 12-bit counter for management
// and non-QoS data frames and one per TID for QoS data; an MPDU with
// fragment number 0 takes the counter's next value, later fragments of the
// MSDU the same value. Control frames (PS-Poll included) carry none.
//
// On the air: the FCS (CRC-32) is appended; the frame goes at the header's
// rate and preamble. A frame with flag 0x01 waits until the channel is idle,
// then AIFS of its queue (0xB10/0xB14) plus a backoff of r slots, r uniform
// in [0, CW], CW from CWmin (0xB00 + 4q) doubling (2 CW + 1) up to CWmax
// after each failed attempt; slot 9 us on 5 GHz, on 2.4 GHz 20 us when
// AIFS(0) >= 50, else 9 us. When the next MPDU already waits as an
// exchange ends, its AIFS and backoff count from that exchange's end on the
// medium's stamped times (the channel has been idle since), however late the
// call that ends it comes on the real clock. A frame without it goes SIFS after the channel
// is free, and so does the next fragment of an MSDU whose previous
// fragment was just acknowledged. Unicast frames without flag 0x02 wait for an ACK to the own
// address within SIFS + slot + the ACK's air time at the lowest rate of the
// frame's class; without one the frame is sent again with the Retry bit set
// (FCS recomputed), at most 1 + retry limit (byte q of 0xB28) attempts.
// An answer (this ACK, the CTS below) counts when, on the times the medium
// stamped, it starts after the frame and has ended within its window; on
// the real clock the wait lasts the medium's response grace past the
// window's end, for an answer stamped in time but delivered late.
// After the last: dropped, counted in 0x6E4, and a peer report {01 A0 00 00,
// receiver address, count 1} queued. Success counts in 0x6A0 and 0x6F4,
// every retransmission in 0x6CC.
//
// Choices of the device model: a transfer is completed when its MPDU enters
// the FIFO; while the FIFO is full the transfer stays pending.
//
// Protection: flag 0x20 on a unicast frame sends an RTS (16 bytes + FCS)
// to the receiver first and the frame SIFS after the CTS to the own
// address; no CTS within SIFS + slot + its air time is a failed attempt.
// Flag 0x80 without 0x20 sends a CTS-to-self (to the own address) and the
// frame SIFS after it. Both go at the lowest basic rate (0x630) of the
// frame's modulation class, else 1 Mb/s (6 Mb/s on 5 GHz), and carry the
// Duration of IEEE 802.11 for the rest of the exchange. The
// transmitter holds (frames stay in the FIFO) while the radio is on no
// channel, register 0x60 is 0 (transmitter quiet) or a transmit stall
// holds; it looks again every millisecond. The
// Duration field is sent as the host wrote it; the advisory PLCP length
// bytes (us of air time for the MPDU length: 8n, 4n, 16n/11 and 8n/11
// rounded up with the length-extension bit 0x80 when 8n mod 11 is 1-3,
// 8n / Mb/s for OFDM) are compared with the device's own figure and a
// difference is traced, never a violation (a burst's first frame carries a
// multiple). The ACK a unicast frame waits for is one the
// device hears: heard() must be given every frame the radio receives.
//
// The FIFO empties (the exchange in progress ends) on a queue reset or a
// flush of register 0x500; the adapter calls flush().
//
// Not thread-safe: the device calls it under its own lock.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "sim/air/medium.h"
#include "sim/device/device_trace.h"
#include "sim/device/interrupt_reports.h"
#include "sim/device/key_cache.h"
#include "sim/device/statistics_counters.h"
#include "sim/device/tx_header_codec.h"

namespace vx::sim {

constexpr std::size_t kTxFifoFrames = 2;
constexpr std::size_t kTxMinTransferBytes = kTxTransferHeaderBytes + 16;
constexpr Nanos kTxHoldPoll = 1 * kNanosPerMilli;

// What the transmitter needs of the registers and the radio, read at each
// step.
struct TxConditions {
    std::array<std::uint8_t, 6> own{};           // 0x610/0x614
    std::array<std::uint16_t, 4> cwMin{};        // 0xB00 + 4q bits 0-15
    std::array<std::uint16_t, 4> cwMax{};        // bits 16-31
    std::array<std::uint16_t, 4> aifsUs{};       // 0xB10, 0xB14
    std::array<std::uint8_t, 4> retryLimit{2, 2, 2, 2};  // 0xB28 byte q
    std::uint32_t basicRates = 0;                // 0x630 (rate bitmap of rx_filter.h)
    bool transmitAllowed = true;  // radio on a channel, 0x60 not 0, no transmit stall
    air::AirBand band = air::AirBand::Band24;
};

// How the transmitter reaches the medium (the adapter's attachment; a test
// double in tests).
class TxAir {
public:
    virtual ~TxAir() = default;
    virtual Nanos now() const = 0;
    // The first bit at request.at (or now); the last bit's time, or nothing
    // when the frame reaches nobody (no channel).
    virtual std::optional<Nanos> transmit(air::TxRequest request) = 0;
    virtual Nanos busyUntil() const = 0;
    // How long past the end of its window an ACK or CTS wait lasts for a
    // response delivered late (air::Medium::responseGrace()).
    virtual Nanos responseGrace() const = 0;
    // Asks for a call of TxEngine::run() at `when`.
    virtual void wakeAt(Nanos when) = 0;
};

// What became of one transfer: taken into the FIFO, or dropped and why.
struct TxAcceptance {
    bool accepted = false;
    std::string refusal;  // why, when dropped
};

class TxEngine {
public:
    TxEngine(DeviceTrace& trace, StatisticsCounters& counters, InterruptReports& reports)
        : trace_(trace), counters_(counters), reports_(reports) {}

    bool fifoFull() const { return fifo_.size() >= kTxFifoFrames; }
    std::size_t queued() const { return fifo_.size(); }

    // Checks a transfer and takes its MPDU into the FIFO (the caller checks
    // fifoFull() first). Dropped transfers leave nothing behind.
    TxAcceptance accept(std::span<const std::uint8_t> transfer);
    // Moves the transmitter on: starts, ends and retries exchanges due by
    // now. `air` may be null (no medium): frames in the FIFO are then
    // dropped, traced.
    void run(TxAir* air, const TxConditions& c);
    // A frame heard by the radio (an ACK to the own address ends the
    // exchange waiting for it).
    void heard(TxAir* air, const air::AirFrame& frame, const TxConditions& c);
    // Empties the FIFO and aborts the exchange in progress (queue reset).
    void flush();

    // The sequence number the next MSDU of the shared counter gets.
    std::uint16_t nextSequence() const { return sharedSeq_; }
    // Takes the shared counter's next number for a frame the device makes
    // itself (a beacon from the template).
    std::uint16_t takeSharedSequence() {
        const std::uint16_t seq = sharedSeq_;
        sharedSeq_ = static_cast<std::uint16_t>((sharedSeq_ + 1) & 0x0FFF);
        return seq;
    }
    // Seeds the backoff draws.
    void seed(std::uint32_t value) { random_.seed(value); }
    // The key cache that frames marked for encryption take their key from
    // (none: every such frame is dropped).
    void setKeyCache(const KeyCache* keys) { keys_ = keys; }

private:
    struct Mpdu {
        std::vector<std::uint8_t> bytes;  // the MPDU without FCS, sequence number filled in
        TxTransferHeader header;
        TxRate rate;
        bool expectAck = false;
        std::array<std::uint8_t, 6> ra{};
        int attempts = 0;
        int dataAired = 0;            // times the MPDU itself went out
        bool protectionDone = false;  // RTS answered or CTS-to-self sent: the MPDU follows SIFS after
        std::uint16_t cw = 0;
        bool cwSet = false;
    };
    enum class Phase { Idle, Contending, AwaitAck, AwaitCts, OnAir };

    void check(const Mpdu& m, std::span<const std::uint8_t> carried);
    // Encrypts a frame marked for it; why not, when it cannot be.
    std::string encrypt(Mpdu& m);
    void assignSequence(std::vector<std::uint8_t>& mpdu);
    void startContention(TxAir& air, const TxConditions& c, Nanos now);
    void sendHead(TxAir& air, const TxConditions& c, Nanos now);
    // The RTS or CTS-to-self before the head MPDU; false when it reached
    // no channel.
    bool sendProtection(TxAir& air, const TxConditions& c, Nanos now);
    void noteFailedAttempt(const TxConditions& c);
    void finishHead(bool delivered, const char* how, Nanos now);
    Nanos slotTime(const TxConditions& c) const;
    void traceTx(const Mpdu& m, const std::string& text);

    DeviceTrace& trace_;
    StatisticsCounters& counters_;
    InterruptReports& reports_;
    const KeyCache* keys_ = nullptr;
    std::deque<Mpdu> fifo_;
    Phase phase_ = Phase::Idle;
    Nanos phaseDue_ = 0;       // Contending: first bit; AwaitAck/AwaitCts: window end; OnAir: last bit
    Nanos airEnd_ = 0;         // last bit of the frame on the air
    Nanos holdUntil_ = 0;      // next look while holding
    // When an acknowledged fragment with More Fragments ended its exchange:
    // the next fragment then follows SIFS after it, without backoff.
    std::optional<Nanos> fragmentBurstAt_;
    // When the last exchange ended, on the medium's stamped times (the ACK's
    // last bit, a group frame's last bit). The next head's AIFS and backoff
    // count from there: on the real clock the call that ends an exchange
    // comes late, and the channel has been idle since that instant.
    std::optional<Nanos> exchangeEnd_;
    std::uint16_t sharedSeq_ = 0;
    std::uint16_t sharedLast_ = 0;
    std::array<std::uint16_t, 16> tidSeq_{};
    std::array<std::uint16_t, 16> tidLast_{};
    std::mt19937 random_{0x7A5EEDu};
};

}  // namespace vx::sim
