// The transmitter: transfer checks, sequence numbers, channel access,
// acknowledgement wait, retries and peer reports.
#include "sim/device/tx_engine.h"

#include <algorithm>
#include <utility>

#include "sim/device/frame_check.h"

namespace vx::sim {

namespace {

constexpr std::uint16_t kCounterAired = 0x6A0;
constexpr std::uint16_t kCounterRetransmissions = 0x6CC;
constexpr std::uint16_t kCounterDropped = 0x6E4;
constexpr std::uint16_t kCounterActivity = 0x6F4;

constexpr std::size_t kAckBytes = 14;  // with FCS

constexpr std::uint8_t kFcPsPoll = 0xA4;
constexpr std::uint8_t kFcProbeRequest = 0x40;
constexpr std::uint8_t kFcAck = 0xD4;
constexpr std::uint8_t kFlagsMoreFragments = 0x04;
constexpr std::uint8_t kFlagsRetry = 0x08;
constexpr std::uint8_t kFlagsProtected = 0x40;
constexpr std::uint8_t kIvExtIv = 0x20;

std::uint8_t frameType(std::uint8_t fc) { return static_cast<std::uint8_t>((fc >> 2) & 3); }

bool fourAddress(std::span<const std::uint8_t> mpdu) { return (mpdu[1] & 0x03) == 0x03; }

bool qosData(std::uint8_t fc) { return frameType(fc) == 2 && (fc & 0x80) != 0; }

// The 802.11 header length the frame control calls for; 0 for a frame of
// the reserved type.
std::size_t headerLength(std::span<const std::uint8_t> mpdu) {
    const std::uint8_t fc = mpdu[0];
    switch (frameType(fc)) {
        case 1: {
            const std::uint8_t subtype = fc >> 4;
            return subtype == 0xC || subtype == 0xD ? 10 : 16;  // CTS, ACK: 10; RTS, PS-Poll, CF: 16
        }
        case 0: return 24;
        case 2: return 24 + (fourAddress(mpdu) ? 6 : 0) + (qosData(fc) ? 2 : 0);
        default: return 0;
    }
}

std::string hex(std::uint32_t v) {
    static const char* digits = "0123456789ABCDEF";
    std::string s = "0x";
    bool started = false;
    for (int shift = 28; shift >= 0; shift -= 4) {
        const std::uint32_t d = (v >> shift) & 0xF;
        if (d || started || shift == 0) {
            s += digits[d];
            started = true;
        }
    }
    return s;
}

}  // namespace

void TxEngine::traceTx(const Mpdu& m, const std::string& text) {
    TraceEntry& e = trace_.add(TraceKind::TxFrame);
    e.value = m.bytes.empty() ? 0 : m.bytes[0];
    e.extra = static_cast<std::uint32_t>(m.attempts);
    e.text = text;
    e.data = m.bytes;
}

TxAcceptance TxEngine::accept(std::span<const std::uint8_t> transfer) {
    auto refuse = [&](std::string why) {
        trace_.violation("bulk-out transfer of " + std::to_string(transfer.size()) + " bytes refused: " + why);
        TraceEntry& e = trace_.add(TraceKind::TxFrame);
        e.text = "refused: " + why;
        e.value = static_cast<std::uint32_t>(transfer.size());
        return TxAcceptance{false, std::move(why)};
    };
    if (transfer.size() < kTxMinTransferBytes || transfer.size() > kTxTransferMaxBytes)
        return refuse("length outside " + std::to_string(kTxMinTransferBytes) + " to " +
                      std::to_string(kTxTransferMaxBytes));
    const TxTransferHeader h = *decodeTxTransferHeader(transfer);
    const std::span<const std::uint8_t> carried = txTransferPayload(transfer);
    const std::optional<TxRate> rate = txRateOfCode(h.rateCode);
    if (!rate) return refuse("rate code " + hex(h.rateCode) + " names no rate");
    const std::optional<std::size_t> trailer = txClassTrailerBytes(h.protectionClass());
    if (!trailer) return refuse("protection class " + hex(h.protectionClass()));
    const std::size_t expected = carried.size() + 4 + *trailer;
    if (h.mpduLength != expected)
        return refuse("MPDU length " + std::to_string(h.mpduLength) + " for " + std::to_string(carried.size()) +
                      " bytes carried (expected " + std::to_string(expected) + ")");
    const std::size_t hdr = headerLength(carried);
    if (hdr == 0) return refuse("frame of the reserved type");
    if (carried.size() < hdr)
        return refuse("MPDU of " + std::to_string(carried.size()) + " bytes shorter than its " +
                      std::to_string(hdr) + "-byte header");

    Mpdu m;
    m.header = h;
    m.rate = *rate;
    m.bytes.assign(carried.begin(), carried.end());
    std::copy_n(carried.begin() + 4, 6, m.ra.begin());
    const bool group = (m.ra[0] & 1) != 0;
    m.expectAck = !group && (h.flags & kTxFlagNoAck) == 0;
    check(m, carried);
    assignSequence(m.bytes);
    fifo_.push_back(std::move(m));
    traceTx(fifo_.back(), "accepted");
    return {true, {}};
}

void TxEngine::check(const Mpdu& m, std::span<const std::uint8_t> carried) {
    const TxTransferHeader& h = m.header;
    const std::uint8_t fc = carried[0];
    auto violation = [&](const std::string& what) {
        trace_.violation("bulk-out frame " + hex(fc) + ": " + what);
    };
    const bool encrypt = (h.flags & kTxFlagEncrypt) != 0;
    const bool classed = h.protectionClass() != kTxClassNone;
    const bool protectedBit = (carried[1] & kFlagsProtected) != 0;
    if (encrypt != classed || encrypt != protectedBit)
        violation("encrypt flag " + std::to_string(encrypt) + ", protection class " + hex(h.protectionClass()) +
                  " and Protected bit " + std::to_string(protectedBit) + " disagree");
    const std::size_t hdr = headerLength(carried);
    if (protectedBit && carried.size() >= hdr + 4) {
        const std::span<const std::uint8_t> iv = carried.subspan(hdr);
        const bool extIv = (iv[3] & kIvExtIv) != 0;
        if (h.protectionClass() == kTxClassCcmp && (!extIv || iv[2] != 0))
            violation("CCMP header without Ext IV or with byte 2 not 0");
        if (h.protectionClass() == kTxClassWepTkip && extIv && iv[1] != ((iv[0] | 0x20) & 0x7F))
            violation("TKIP IV byte 1 is not (TSC1 | 0x20) & 0x7F");
    }
    if (frameType(fc) != 1 && carried.size() >= 24) {
        const std::uint16_t seq = static_cast<std::uint16_t>((carried[22] >> 4) | (carried[23] << 4));
        if (seq != 0) violation("host sequence number " + std::to_string(seq) + " (expected 0)");
    }
    if (((h.flags & kTxFlagPsPoll) != 0) != (fc == kFcPsPoll)) violation("PS-Poll flag and frame control disagree");
    const bool wantNoAck = (m.ra[0] & 1) != 0 || fc == kFcProbeRequest;
    if (((h.flags & kTxFlagNoAck) != 0) != wantNoAck)
        violation("no-acknowledgement flag " + std::to_string((h.flags & kTxFlagNoAck) != 0) + " for this receiver");
    if (h.reserved != 0) violation("header byte 5 is " + hex(h.reserved));
}

void TxEngine::assignSequence(std::vector<std::uint8_t>& mpdu) {
    const std::uint8_t fc = mpdu[0];
    if (frameType(fc) == 1) return;  // control frames have no sequence control
    const std::uint8_t fragment = mpdu[22] & 0x0F;
    std::uint16_t* next = &sharedSeq_;
    std::uint16_t* last = &sharedLast_;
    if (qosData(fc)) {
        const std::size_t at = 24 + (fourAddress(mpdu) ? 6 : 0);
        const std::uint8_t tid = mpdu[at] & 0x0F;
        next = &tidSeq_[tid];
        last = &tidLast_[tid];
    }
    std::uint16_t seq = *last;
    if (fragment == 0) {
        seq = *next;
        *next = static_cast<std::uint16_t>((*next + 1) & 0x0FFF);
        *last = seq;
    }
    mpdu[22] = static_cast<std::uint8_t>(fragment | ((seq & 0x0F) << 4));
    mpdu[23] = static_cast<std::uint8_t>(seq >> 4);
}

Nanos TxEngine::slotTime(const TxConditions& c) const {
    if (c.band == air::AirBand::Band5) return 9 * kNanosPerMicro;
    return (c.aifsUs[0] >= 50 ? 20 : 9) * kNanosPerMicro;
}

void TxEngine::startContention(TxAir& air, const TxConditions& c, Nanos now) {
    Mpdu& m = fifo_.front();
    const std::uint8_t q = m.header.queue();
    if (!m.cwSet) {
        m.cw = c.cwMin[q];
        m.cwSet = true;
    }
    const Nanos busy = air.busyUntil();
    Nanos start = std::max(now, busy);
    const bool nextFragment = fragmentBurstAt_ && *fragmentBurstAt_ == now && (m.bytes[22] & 0x0F) != 0;
    fragmentBurstAt_.reset();
    if (nextFragment) {
        // The next fragment of the MSDU just acknowledged keeps the channel.
        start = now + air::sifs(c.band);
    } else if (m.header.flags & kTxFlagNewAccess) {
        const std::uint32_t slots = std::uniform_int_distribution<std::uint32_t>(0, m.cw)(random_);
        start += static_cast<Nanos>(c.aifsUs[q]) * kNanosPerMicro + static_cast<Nanos>(slots) * slotTime(c);
    } else if (busy > now) {
        start += air::sifs(c.band);
    }
    phase_ = Phase::Contending;
    phaseDue_ = start;
    air.wakeAt(start);
}

void TxEngine::sendHead(TxAir& air, const TxConditions& c, Nanos now) {
    Mpdu& m = fifo_.front();
    std::vector<std::uint8_t> bytes = m.bytes;
    if (m.attempts > 0) bytes[1] |= kFlagsRetry;
    appendFrameCheck(bytes);
    air::TxRequest request;
    request.bytes = std::move(bytes);
    request.rate = m.rate.rate;
    request.shortPreamble = m.rate.shortPreamble;
    request.at = now;
    const std::optional<Nanos> end = air.transmit(std::move(request));
    if (!end) {
        // On no channel after all: hold and look again.
        phase_ = Phase::Idle;
        holdUntil_ = now + kTxHoldPoll;
        air.wakeAt(holdUntil_);
        return;
    }
    ++m.attempts;
    if (m.attempts > 1) counters_.count(kCounterRetransmissions);
    traceTx(m, "aired attempt " + std::to_string(m.attempts));
    airEnd_ = *end;
    if (m.expectAck) {
        const std::uint8_t ackRate = m.rate.ofdm ? 12 : 2;
        phaseDue_ = *end + air::sifs(c.band) + slotTime(c) + air::airTime(kAckBytes, ackRate, false, c.band);
        phase_ = Phase::AwaitAck;
    } else {
        phaseDue_ = *end;
        phase_ = Phase::OnAir;
    }
    air.wakeAt(phaseDue_);
}

void TxEngine::finishHead(bool delivered, const char* how, Nanos now) {
    Mpdu& m = fifo_.front();
    fragmentBurstAt_.reset();
    if (delivered && m.expectAck && (m.bytes[1] & kFlagsMoreFragments)) fragmentBurstAt_ = now;
    if (delivered) {
        counters_.count(kCounterAired);
        counters_.count(kCounterActivity);
    } else {
        counters_.count(kCounterDropped);
        reports_.push(peerReport(m.ra, 1));
    }
    traceTx(m, how);
    fifo_.pop_front();
    phase_ = Phase::Idle;
}

void TxEngine::run(TxAir* air, const TxConditions& c) {
    if (!air) {
        while (!fifo_.empty()) {
            traceTx(fifo_.front(), "dropped: no medium");
            fifo_.pop_front();
        }
        phase_ = Phase::Idle;
        return;
    }
    const Nanos now = air->now();
    // Each pass ends an exchange or returns, so the FIFO bounds the loop.
    for (int pass = 0; pass < 4 * static_cast<int>(kTxFifoFrames) + 4; ++pass) {
        switch (phase_) {
            case Phase::Idle:
                if (fifo_.empty()) return;
                if (!c.transmitAllowed) {
                    if (holdUntil_ <= now) {
                        holdUntil_ = now + kTxHoldPoll;
                        air->wakeAt(holdUntil_);
                    }
                    return;
                }
                startContention(*air, c, now);
                if (phaseDue_ > now) return;
                break;
            case Phase::Contending:
                if (now < phaseDue_) return;
                if (!c.transmitAllowed) {
                    phase_ = Phase::Idle;
                    break;
                }
                if (air->busyUntil() > now) {
                    // Someone took the channel meanwhile: contend again.
                    startContention(*air, c, now);
                    return;
                }
                sendHead(*air, c, now);
                return;
            case Phase::OnAir:
                if (now < phaseDue_) return;
                finishHead(true, "sent", now);
                break;
            case Phase::AwaitAck: {
                if (now < phaseDue_) return;
                Mpdu& m = fifo_.front();
                const std::uint8_t q = m.header.queue();
                if (m.attempts >= 1 + c.retryLimit[q]) {
                    finishHead(false, "dropped: no acknowledgement", now);
                    break;
                }
                const std::uint16_t ceiling = std::max(c.cwMax[q], c.cwMin[q]);
                m.cw = static_cast<std::uint16_t>(std::min<std::uint32_t>(2u * m.cw + 1u, ceiling));
                traceTx(m, "no acknowledgement");
                phase_ = Phase::Idle;
                break;
            }
        }
    }
}

void TxEngine::heard(TxAir* air, const air::AirFrame& frame, const TxConditions& c) {
    if (phase_ != Phase::AwaitAck || fifo_.empty()) return;
    const auto& b = frame.bytes;
    if (b.size() != kAckBytes || b[0] != kFcAck || frame.fcsBad || !frameCheckGood(b)) return;
    if (!std::equal(c.own.begin(), c.own.end(), b.begin() + 4)) return;
    if (frame.start < airEnd_ || frame.start > phaseDue_) return;
    finishHead(true, "acknowledged", frame.end);
    if (air) run(air, c);
}

void TxEngine::flush() {
    while (!fifo_.empty()) {
        traceTx(fifo_.front(), "dropped: queue reset");
        fifo_.pop_front();
    }
    phase_ = Phase::Idle;
}

}  // namespace vx::sim
