// The transmitter: transfer checks, sequence numbers, channel access,
// acknowledgement wait, retries and peer reports.
#include "sim/device/tx_engine.h"

#include <algorithm>
#include <array>
#include <utility>

#include "sim/device/frame_check.h"
#include "sim/device/frame_cipher.h"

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
constexpr std::uint8_t kFcCts = 0xC4;
constexpr std::uint8_t kFcRts = 0xB4;
constexpr std::size_t kCtsBytes = 14;  // with FCS
constexpr std::uint8_t kFlagsMoreFragments = 0x04;
constexpr std::uint8_t kFlagsRetry = 0x08;
constexpr std::uint8_t kFlagsProtected = 0x40;
constexpr std::uint8_t kIvExtIv = 0x20;

// Bits 2-3 of the first frame control byte: 0 is management, 1 control, 2 data, 3 reserved. 0x88
// gives 2 and 0xA4 gives 1.
std::uint8_t frameType(std::uint8_t fc) { return static_cast<std::uint8_t>((fc >> 2) & 3); }

// To DS and From DS both set means the header holds a fourth address, 6 bytes more. Reads byte 1,
// so the caller must have at least 2 bytes.
bool fourAddress(std::span<const std::uint8_t> mpdu) { return (mpdu[1] & 0x03) == 0x03; }

bool qosData(std::uint8_t fc) { return frameType(fc) == 2 && (fc & 0x80) != 0; }

// The 802.11 header length the frame control calls for; 0 for a frame of
// the reserved type.
std::size_t headerLength(std::span<const std::uint8_t> mpdu) {
    // accept() makes sure of two bytes before it calls this, because the data case also looks at
    // byte 1. A plain data frame gives 24, QoS data 26, and QoS data with four addresses 32.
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

// Basic-rate bitmap bits 0-3 (CCK) and 8-15 (OFDM) and their rates.
constexpr std::array<std::uint8_t, 4> kCckBitRates{2, 4, 11, 22};
constexpr std::array<std::uint8_t, 8> kOfdmBitRates{12, 18, 24, 36, 48, 72, 96, 108};

// Both tables rise, so the first set bit is the slowest basic rate of the class. With basicRates
// 0x150 an OFDM frame finds bit 8 and gets 12 (6 Mb/s), while a CCK frame finds none of bits 0-3
// and takes the fallback.
std::uint8_t protectionRate(bool ofdm, std::uint32_t basicRates, air::AirBand band) {
    if (ofdm) {
        for (std::size_t k = 0; k < kOfdmBitRates.size(); ++k)
            if (basicRates & (1u << (8 + k))) return kOfdmBitRates[k];
    } else {
        for (std::size_t k = 0; k < kCckBitRates.size(); ++k)
            if (basicRates & (1u << k)) return kCckBitRates[k];
    }
    // The fallback goes by band and not by modulation: 5 GHz has no CCK rates, so 1 Mb/s cannot be
    // used there.
    return band == air::AirBand::Band5 ? 12 : 2;
}

// Whole microseconds, rounded up, for a Duration field.
std::uint16_t durationUs(Nanos t) {
    // Rounding up keeps the reservation from ending before the exchange does: 44001 ns becomes 45
    // us. The cap is the largest duration the field can express, since bit 15 set gives it another
    // meaning.
    const Nanos us = (t + kNanosPerMicro - 1) / kNanosPerMicro;
    return static_cast<std::uint16_t>(std::min<Nanos>(us, 32767));
}

// `ta` is null for a CTS, which names a receiver only: 4 + 6 + 4 FCS = 14 bytes. An RTS adds the
// transmitter address and comes to 20. The FCS goes on last because it covers everything before
// it.
std::vector<std::uint8_t> controlFrame(std::uint8_t fc, std::uint16_t duration, const std::array<std::uint8_t, 6>& ra,
                                       const std::array<std::uint8_t, 6>* ta) {
    std::vector<std::uint8_t> f = {fc, 0, static_cast<std::uint8_t>(duration),
                                   static_cast<std::uint8_t>(duration >> 8)};
    f.insert(f.end(), ra.begin(), ra.end());
    if (ta) f.insert(f.end(), ta->begin(), ta->end());
    appendFrameCheck(f);
    return f;
}

// The PLCP LENGTH (us of air time) of n MPDU bytes at a rate (500-kb/s
// units), and whether 11 Mb/s needs the length-extension bit.
std::uint16_t plcpLengthUs(std::uint8_t rate, std::size_t n, bool& extension) {
    extension = false;
    switch (rate) {
        case 2: return static_cast<std::uint16_t>(8 * n);
        case 4: return static_cast<std::uint16_t>(4 * n);
        case 11: return static_cast<std::uint16_t>((16 * n + 10) / 11);
        case 22: {
            // At 11 Mb/s one microsecond holds more than a byte, so a rounded-up length can fit
            // two byte counts. For n = 14, 112 bits round up to 11 us, which could also hold 15
            // bytes; 112 mod 11 = 2 sets the bit that tells the receiver to take one off. For n =
            // 100 the remainder is 8, and 73 us can only mean 100 bytes.
            const std::size_t r = (8 * n) % 11;
            extension = r >= 1 && r <= 3;
            return static_cast<std::uint16_t>((8 * n + 10) / 11);
        }
        // OFDM rates are rounded down: 1500 bytes at rate 108 give 24000 / 108 = 222.
        default: return static_cast<std::uint16_t>(16 * n / rate);
    }
}

std::string hex(std::uint32_t v) {
    static const char* digits = "0123456789ABCDEF";
    std::string s = "0x";
    bool started = false;
    for (int shift = 28; shift >= 0; shift -= 4) {
        const std::uint32_t d = (v >> shift) & 0xF;
        // Leading zero digits are skipped, but the last digit is written in any case, so 0 prints
        // as 0x0 and 0xA4 as 0xA4.
        if (d || started || shift == 0) {
            s += digits[d];
            started = true;
        }
    }
    return s;
}

}  // namespace

// The traced bytes are the FIFO's copy: no FCS, and no Retry bit on a retransmission, because
// sendHead() adds both to a copy of its own.
void TxEngine::traceTx(const Mpdu& m, const std::string& text) {
    TraceEntry& e = trace_.add(TraceKind::TxFrame);
    e.value = m.bytes.empty() ? 0 : m.bytes[0];
    e.extra = static_cast<std::uint32_t>(m.attempts);
    e.text = text;
    e.data = m.bytes;
}

TxAcceptance TxEngine::accept(std::span<const std::uint8_t> transfer) {
    // The device takes every transfer; one it cannot put on the air is
    // dropped, traced, and its transfer still completes.
    auto drop = [&](std::string why) {
        trace_.violation("bulk-out transfer of " + std::to_string(transfer.size()) + " bytes dropped: " + why);
        TraceEntry& e = trace_.add(TraceKind::TxFrame);
        e.text = "dropped: " + why;
        e.value = static_cast<std::uint32_t>(transfer.size());
        return TxAcceptance{false, std::move(why)};
    };
    const std::optional<TxTransferHeader> decoded = decodeTxTransferHeader(transfer);
    if (!decoded) return drop("shorter than its " + std::to_string(kTxTransferHeaderBytes) + "-byte header");
    const TxTransferHeader h = *decoded;
    // A length outside the limits is only recorded; the transfer goes on and is dropped only if a
    // later step cannot use it.
    if (transfer.size() < kTxMinTransferBytes || transfer.size() > kTxTransferMaxBytes)
        trace_.violation("bulk-out transfer of " + std::to_string(transfer.size()) + " bytes: length outside " +
                         std::to_string(kTxMinTransferBytes) + " to " + std::to_string(kTxTransferMaxBytes));
    std::span<const std::uint8_t> carried = txTransferPayload(transfer);
    const std::optional<TxRate> rate = txRateOfCode(h.rateCode);
    if (!rate) return drop("rate code " + hex(h.rateCode) + " names no rate");
    // An unknown protection class counts as no trailer, so the length check below still has a
    // figure to work with.
    const std::size_t trailer = txClassTrailerBytes(h.protectionClass()).value_or(0);
    if (!txClassTrailerBytes(h.protectionClass()))
        trace_.violation("bulk-out transfer: protection class " + hex(h.protectionClass()));
    const std::size_t expected = carried.size() + 4 + trailer;
    if (h.mpduLength != expected) {
        // The MPDU goes out as long as the header says, up to the bytes
        // carried.
        trace_.violation("bulk-out transfer: MPDU length " + std::to_string(h.mpduLength) + " for " +
                         std::to_string(carried.size()) + " bytes carried (expected " + std::to_string(expected) +
                         ")");
        // Takes FCS and trailer off the stated length, with 0 in place of an unsigned underflow.
        // With class 0x0D and 132 bytes carried, 144 is expected; a header that says 140 leaves
        // 140 - 4 - 8 = 128 bytes. A length that is too large cannot read past the transfer,
        // because of the min().
        const std::size_t said = h.mpduLength >= 4 + trailer ? h.mpduLength - 4 - trailer : 0;
        carried = carried.first(std::min(said, carried.size()));
    }
    if (carried.size() < 2) return drop("no frame control");
    const std::size_t hdr = headerLength(carried);
    if (hdr == 0) return drop("frame of the reserved type");
    if (carried.size() < hdr)
        return drop("MPDU of " + std::to_string(carried.size()) + " bytes shorter than its " + std::to_string(hdr) +
                    "-byte header");

    Mpdu m;
    m.header = h;
    m.rate = *rate;
    m.bytes.assign(carried.begin(), carried.end());
    // Address 1 is at bytes 4-9 of the frame. The shortest header headerLength() returns is 10
    // bytes, and the length test above has passed, so these bytes exist.
    std::copy_n(carried.begin() + 4, 6, m.ra.begin());
    const bool group = (m.ra[0] & 1) != 0;
    // The wait for an ACK follows the host's flag, even where check() reports that flag as wrong.
    // Only a group receiver overrides it.
    m.expectAck = !group && (h.flags & kTxFlagNoAck) == 0;
    // Works on the transfer's own bytes, as the host wrote them, so it must see the host's
    // sequence number and IV and not what the steps below put into m.bytes.
    check(m, carried);
    // A frame marked for hardware encryption without a key for it is never
    // sent in the clear.
    if (h.flags & kTxFlagEncrypt) {
        std::string why = encrypt(m);
        if (!why.empty()) {
            TraceEntry& e = trace_.add(TraceKind::TxFrame);
            e.text = "dropped: " + why;
            e.value = carried[0];
            e.data = m.bytes;
            return {false, std::move(why)};
        }
    }
    // Comes after encryption so that a frame dropped for want of a key uses up no sequence number.
    // Encrypting first is possible because CCMP leaves the sequence number out of its
    // authenticated data; the fragment number is included, and assignSequence() keeps it.
    assignSequence(m.bytes);
    fifo_.push_back(std::move(m));
    // `m` has been moved from by now, so the trace reads the FIFO's entry.
    traceTx(fifo_.back(), "accepted");
    return {true, {}};
}

std::string TxEngine::encrypt(Mpdu& m) {
    const std::size_t hdr = protectedHeaderLength(m.bytes);
    // The fourth IV byte is read next: it holds the Ext IV bit and, in its top two bits, the key
    // id.
    if (hdr == 0 || m.bytes.size() < hdr + 4) return "no IV header";
    const std::uint8_t ivFlags = m.bytes[hdr + 3];
    const bool extIv = (ivFlags & kIvExtIv) != 0;
    // The IV alone only tells WEP from the Ext IV ciphers. A known protection class then narrows
    // the choice: CCMP regardless of the IV, or for the WEP/TKIP class whichever of the two the
    // Ext IV bit shows.
    KeyFamily family = extIv ? KeyFamily::ExtIv : KeyFamily::Wep;
    if (m.header.protectionClass() == kTxClassCcmp) family = KeyFamily::Ccmp;
    if (m.header.protectionClass() == kTxClassWepTkip) family = extIv ? KeyFamily::Tkip : KeyFamily::Wep;
    if (!keys_) return "no key";
    const bool group = (m.ra[0] & 1) != 0;
    const KeyLookup k = keys_->choose(group, m.ra, static_cast<std::uint8_t>(ivFlags >> 6), family);
    if (k.status == KeyLookupStatus::Mismatch) return "key cipher does not match the frame";
    if (k.status != KeyLookupStatus::Found) return "no key";
    if (encryptMpdu(k.choice.cipher, k.choice.key, m.bytes) != CipherResult::Ok)
        return "frame too short for its cipher";
    TraceEntry& e = trace_.add(TraceKind::TxFrame);
    e.value = m.bytes[0];
    e.extra = k.choice.cipher;
    e.text = "encrypted with " +
             (k.choice.entry >= 0 ? "entry " + std::to_string(k.choice.entry)
                                  : "default key " + std::to_string(k.choice.defaultKey));
    return {};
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
    // The three must be all true or all false; comparing the flag with each of the others covers
    // the third pair too.
    if (encrypt != classed || encrypt != protectedBit)
        violation("encrypt flag " + std::to_string(encrypt) + ", protection class " + hex(h.protectionClass()) +
                  " and Protected bit " + std::to_string(protectedBit) + " disagree");
    const std::size_t hdr = headerLength(carried);
    if (protectedBit && carried.size() >= hdr + 4) {
        const std::span<const std::uint8_t> iv = carried.subspan(hdr);
        const bool extIv = (iv[3] & kIvExtIv) != 0;
        if (h.protectionClass() == kTxClassCcmp && (!extIv || iv[2] != 0))
            violation("CCMP header without Ext IV or with byte 2 not 0");
        // TKIP derives this byte from TSC1 to steer clear of weak WEP keys: a TSC1 of 0xC5 must be
        // followed by (0xC5 | 0x20) & 0x7F = 0x65.
        if (h.protectionClass() == kTxClassWepTkip && extIv && iv[1] != ((iv[0] | 0x20) & 0x7F))
            violation("TKIP IV byte 1 is not (TSC1 | 0x20) & 0x7F");
    }
    if (frameType(fc) != 1 && carried.size() >= 24) {
        // The low four bits of byte 22 are the fragment number, so the 12-bit sequence number
        // straddles both bytes: 0x50, 0x12 reads as 0x125.
        const std::uint16_t seq = static_cast<std::uint16_t>((carried[22] >> 4) | (carried[23] << 4));
        if (seq != 0) violation("host sequence number " + std::to_string(seq) + " (expected 0)");
    }
    if (((h.flags & kTxFlagPsPoll) != 0) != (fc == kFcPsPoll)) violation("PS-Poll flag and frame control disagree");
    const bool wantNoAck = (m.ra[0] & 1) != 0 || fc == kFcProbeRequest;
    if (((h.flags & kTxFlagNoAck) != 0) != wantNoAck)
        violation("no-acknowledgement flag " + std::to_string((h.flags & kTxFlagNoAck) != 0) + " for this receiver");
    if (h.reserved != 0) violation("header byte 5 is " + hex(h.reserved));
    // The PLCP length bytes are advisory (the first frame of a burst carries
    // a multiple): a difference from the device's own figure is noted only.
    bool extension = false;
    const std::uint16_t plcp = plcpLengthUs(m.rate.rate, h.mpduLength, extension);
    // The length-extension bit has a meaning at CCK rates only, so the service byte of an OFDM
    // frame is not compared.
    const bool serviceDiffers = !m.rate.ofdm && ((h.service & 0x80) != 0) != extension;
    if (plcp != h.plcpLength || serviceDiffers) {
        TraceEntry& e = trace_.add(TraceKind::TxFrame);
        e.value = fc;
        e.text = "PLCP length " + std::to_string(h.plcpLength) + " service " + hex(h.service) +
                 ", the device computes " + std::to_string(plcp) + (extension ? " with" : " without") +
                 " length extension";
    }
}

// Each counter is a pair: the next number to give out and the last one given. If next is 5,
// fragment 0 takes 5 and leaves next at 6, and fragment 1 takes 5 again from last. After 4095 the
// counter returns to 0.
void TxEngine::assignSequence(std::vector<std::uint8_t>& mpdu) {
    const std::uint8_t fc = mpdu[0];
    if (frameType(fc) == 1) return;  // control frames have no sequence control
    const std::uint8_t fragment = mpdu[22] & 0x0F;
    std::uint16_t* next = &sharedSeq_;
    std::uint16_t* last = &sharedLast_;
    if (qosData(fc)) {
        // The QoS control field follows the addresses, at byte 24 or 30. accept() has already
        // checked the frame against a header length that includes it.
        const std::size_t at = 24 + (fourAddress(mpdu) ? 6 : 0);
        const std::uint8_t tid = mpdu[at] & 0x0F;
        next = &tidSeq_[tid];
        last = &tidLast_[tid];
    }
    // A later fragment reads `last` and not next - 1, because takeSharedSequence() can move the
    // shared counter on between two fragments of one MSDU.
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
    // Set once per MPDU, so the window that noteFailedAttempt() widened survives the contention
    // for the next attempt, and a new MPDU starts from CWmin.
    if (!m.cwSet) {
        m.cw = c.cwMin[q];
        m.cwSet = true;
    }
    const Nanos busy = air.busyUntil();
    // The channel has been idle since the own exchange ended (when that was
    // stamped before now), unless it is busy now.
    const Nanos from = exchangeEnd_ && *exchangeEnd_ < now ? *exchangeEnd_ : now;
    // The stamp serves one contention only. A retry, or a new try after the channel was taken,
    // counts from the time of its own call.
    exchangeEnd_.reset();
    Nanos start = std::max(from, busy);
    const bool nextFragment = fragmentBurstAt_ && *fragmentBurstAt_ == from && (m.bytes[22] & 0x0F) != 0;
    fragmentBurstAt_.reset();
    // Protection holds only for the channel access it opened. If the channel is lost before the
    // MPDU goes out, the RTS or CTS-to-self must be sent again.
    m.protectionDone = false;
    if (nextFragment) {
        // The next fragment of the MSDU just acknowledged keeps the channel.
        start = from + air::sifs(c.band);
    } else if (m.header.flags & kTxFlagNewAccess) {
        // Example with exchange end 1000 us, now 1300 us, AIFS 34 us, a draw of 3 and 9 us slots:
        // the start is 1000 + 34 + 27 = 1061 us, already past, so run() sends in the same call. A
        // new contention draws afresh; no remainder of an earlier backoff is kept.
        const std::uint32_t slots = std::uniform_int_distribution<std::uint32_t>(0, m.cw)(random_);
        start += static_cast<Nanos>(c.aifsUs[q]) * kNanosPerMicro + static_cast<Nanos>(slots) * slotTime(c);
    } else if (busy > now) {
        start += air::sifs(c.band);
    }
    // A start already passed (the exchange ended longer ago than AIFS and
    // the backoff) is sent at once, stamped where it was due.
    phase_ = Phase::Contending;
    phaseDue_ = start;
    air.wakeAt(start);
}

bool TxEngine::sendProtection(TxAir& air, const TxConditions& c, Nanos now) {
    Mpdu& m = fifo_.front();
    const bool rts = (m.header.flags & kTxFlagRtsCts) != 0;
    const std::uint8_t rate = protectionRate(m.rate.ofdm, c.basicRates, c.band);
    const std::uint8_t slowest = m.rate.ofdm ? 12 : 2;
    const Nanos sifs = air::sifs(c.band);
    const Nanos data = air::airTime(m.bytes.size() + 4, m.rate.rate, m.rate.shortPreamble, c.band);
    const Nanos ack = m.expectAck ? sifs + air::airTime(kAckBytes, slowest, false, c.band) : 0;
    const Nanos cts = air::airTime(kCtsBytes, rate, false, c.band);
    air::TxRequest request;
    // The Duration covers what follows the frame itself. After an RTS that includes the CTS and
    // one more SIFS; after a CTS-to-self only the MPDU and its ACK, if it expects one.
    if (rts)
        request.bytes = controlFrame(kFcRts, durationUs(sifs + cts + sifs + data + ack), m.ra, &c.own);
    else
        request.bytes = controlFrame(kFcCts, durationUs(sifs + data + ack), c.own, nullptr);
    request.rate = rate;
    request.at = now;
    request.accessEnd = phaseDue_;
    const std::optional<Nanos> end = air.transmit(std::move(request));
    // Returns before the attempt is counted, so time spent without a channel does not use up the
    // retry limit.
    if (!end) return false;
    // The attempt is counted here, so that an RTS without an answer counts as one; sendHead() then
    // does not count again for the MPDU that follows.
    ++m.attempts;
    if (m.attempts > 1) counters_.count(kCounterRetransmissions);
    traceTx(m, std::string(rts ? "RTS" : "CTS-to-self") + " before attempt " + std::to_string(m.attempts));
    airEnd_ = *end;
    if (rts) {
        phase_ = Phase::AwaitCts;
        phaseDue_ = *end + sifs + slotTime(c) + air::airTime(kCtsBytes, rate, false, c.band);
        air.wakeAt(phaseDue_ + air.responseGrace());
    } else {
        m.protectionDone = true;
        // Contending is used again with a due time of SIFS after the CTS, so run() brings the MPDU
        // out through sendHead(), which sees protectionDone and skips this step.
        phase_ = Phase::Contending;
        phaseDue_ = *end + sifs;
        air.wakeAt(phaseDue_);
    }
    return true;
}

void TxEngine::sendHead(TxAir& air, const TxConditions& c, Nanos now) {
    Mpdu& m = fifo_.front();
    const bool wantsRts = (m.header.flags & kTxFlagRtsCts) != 0 && m.expectAck;
    // Both flags are masked so that only 0x80 without 0x20 matches. A frame with flag 0x20 that
    // expects no ACK therefore goes out with no protection at all, even if it also has 0x80.
    const bool wantsCtsToSelf = (m.header.flags & (kTxFlagRtsCts | kTxFlagCtsToSelf)) == kTxFlagCtsToSelf;
    if ((wantsRts || wantsCtsToSelf) && !m.protectionDone) {
        if (!sendProtection(air, c, now)) {
            phase_ = Phase::Idle;
            holdUntil_ = now + kTxHoldPoll;
            air.wakeAt(holdUntil_);
        }
        return;
    }
    const bool protectedExchange = m.protectionDone;
    m.protectionDone = false;
    std::vector<std::uint8_t> bytes = m.bytes;
    // Goes by how often the MPDU itself was aired, not by attempts: after an RTS that got no CTS
    // the receiver has never seen the MPDU, so its first airing has no Retry bit. The change is
    // made before the FCS is computed, and on a copy.
    if (m.dataAired > 0) bytes[1] |= kFlagsRetry;
    appendFrameCheck(bytes);
    air::TxRequest request;
    request.bytes = std::move(bytes);
    request.rate = m.rate.rate;
    request.shortPreamble = m.rate.shortPreamble;
    request.at = now;
    // The channel access ended at phaseDue_ (the Contending phase's due
    // time), also when this call comes later than that.
    request.accessEnd = phaseDue_;
    const std::optional<Nanos> end = air.transmit(std::move(request));
    if (!end) {
        // On no channel after all: hold and look again.
        phase_ = Phase::Idle;
        holdUntil_ = now + kTxHoldPoll;
        air.wakeAt(holdUntil_);
        return;
    }
    if (!protectedExchange) {
        ++m.attempts;
        if (m.attempts > 1) counters_.count(kCounterRetransmissions);
    }
    ++m.dataAired;
    traceTx(m, "aired attempt " + std::to_string(m.attempts));
    airEnd_ = *end;
    if (m.expectAck) {
        const std::uint8_t ackRate = m.rate.ofdm ? 12 : 2;
        phaseDue_ = *end + air::sifs(c.band) + slotTime(c) + air::airTime(kAckBytes, ackRate, false, c.band);
        phase_ = Phase::AwaitAck;
        air.wakeAt(phaseDue_ + air.responseGrace());
    } else {
        phaseDue_ = *end;
        phase_ = Phase::OnAir;
        air.wakeAt(phaseDue_);
    }
}

void TxEngine::finishHead(bool delivered, const char* how, Nanos now) {
    Mpdu& m = fifo_.front();
    fragmentBurstAt_.reset();
    // Takes the same instant as exchangeEnd_ below. startContention() compares the two for
    // equality to see that the fragment's exchange was the last one.
    if (delivered && m.expectAck && (m.bytes[1] & kFlagsMoreFragments)) fragmentBurstAt_ = now;
    if (delivered) {
        counters_.count(kCounterAired);
        counters_.count(kCounterActivity);
    } else {
        counters_.count(kCounterDropped);
        reports_.push(peerReport(m.ra, 1));
    }
    // Must come before pop_front(), since `m` refers to the entry that is removed.
    traceTx(m, how);
    fifo_.pop_front();
    phase_ = Phase::Idle;
    exchangeEnd_ = now;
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
                if (fifo_.empty()) {
                    // A frame that comes later contends from when it came.
                    exchangeEnd_.reset();
                    return;
                }
                if (!c.transmitAllowed) {
                    exchangeEnd_.reset();
                    // run() may be called many times during a hold; the test keeps it to one
                    // wake-up request per poll interval.
                    if (holdUntil_ <= now) {
                        holdUntil_ = now + kTxHoldPoll;
                        air->wakeAt(holdUntil_);
                    }
                    return;
                }
                startContention(*air, c, now);
                // A start that is already due goes straight on to the Contending case in the next
                // pass, without waiting for a wake-up.
                if (phaseDue_ > now) return;
                break;
            case Phase::Contending:
                if (now < phaseDue_) return;
                if (!c.transmitAllowed) {
                    // The next pass finds Idle with transmission not allowed and begins the hold
                    // there.
                    phase_ = Phase::Idle;
                    break;
                }
                if (air->busyUntil() > now) {
                    // Someone took the channel meanwhile: contend again.
                    startContention(*air, c, now);
                    return;
                }
                // The return below limits a call of run() to one transmission; the wake-up asked
                // for inside sendHead() carries the exchange on.
                sendHead(*air, c, now);
                return;
            case Phase::OnAir:
                if (now < phaseDue_) return;
                // Ends the exchange at the frame's last bit and not at `now`, so a late call does
                // not delay the next frame's contention.
                finishHead(true, "sent", phaseDue_);
                break;
            case Phase::AwaitAck:
            case Phase::AwaitCts: {
                // An answer stamped within the window may still be on its
                // way (real clock): heard() ends the wait when it comes.
                if (now < phaseDue_ + air->responseGrace()) return;
                Mpdu& m = fifo_.front();
                const std::uint8_t q = m.header.queue();
                const bool cts = phase_ == Phase::AwaitCts;
                // With a retry limit of 2 the third failed attempt drops the frame: attempts is 3,
                // and 3 >= 1 + 2. Two retransmissions have been counted by then.
                if (m.attempts >= 1 + c.retryLimit[q]) {
                    finishHead(false, cts ? "dropped: no CTS" : "dropped: no acknowledgement", now);
                    break;
                }
                noteFailedAttempt(c);
                traceTx(m, cts ? "no CTS" : "no acknowledgement");
                phase_ = Phase::Idle;
                break;
            }
        }
    }
}

void TxEngine::noteFailedAttempt(const TxConditions& c) {
    Mpdu& m = fifo_.front();
    const std::uint8_t q = m.header.queue();
    // A CWmax set below CWmin would shrink the window after a failure; the larger of the two is
    // the limit. From 15 the window goes 31, 63, 127 until it reaches the limit.
    const std::uint16_t ceiling = std::max(c.cwMax[q], c.cwMin[q]);
    m.cw = static_cast<std::uint16_t>(std::min<std::uint32_t>(2u * m.cw + 1u, ceiling));
}

void TxEngine::heard(TxAir* air, const air::AirFrame& frame, const TxConditions& c) {
    if ((phase_ != Phase::AwaitAck && phase_ != Phase::AwaitCts) || fifo_.empty()) return;
    const std::uint8_t want = phase_ == Phase::AwaitAck ? kFcAck : kFcCts;
    const auto& b = frame.bytes;
    // ACK and CTS have the same size, so the first byte tells them apart. The exact size also
    // guarantees the receiver address at bytes 4-9 that is compared next.
    if (b.size() != kAckBytes || b[0] != want || frame.fcsBad || !frameCheckGood(b)) return;
    if (!std::equal(c.own.begin(), c.own.end(), b.begin() + 4)) return;
    // On the stamped times: the answer starts after the own frame and has
    // ended by the window's end, also when it is delivered later than that.
    if (frame.start < airEnd_ || frame.end > phaseDue_) return;
    if (phase_ == Phase::AwaitCts) {
        // The MPDU follows SIFS after the CTS.
        Mpdu& m = fifo_.front();
        m.protectionDone = true;
        traceTx(m, "CTS heard");
        // Not a new contention: the due time is already fixed, and the MPDU goes out when run() is
        // next called at or after it.
        phase_ = Phase::Contending;
        phaseDue_ = frame.end + air::sifs(c.band);
        if (air) air->wakeAt(phaseDue_);
        return;
    }
    // The ACK's own end is passed on, so the next frame's AIFS and backoff count from the medium's
    // time even if the ACK was delivered late. run() then starts on that frame at once.
    finishHead(true, "acknowledged", frame.end);
    if (air) run(air, c);
}

void TxEngine::flush() {
    while (!fifo_.empty()) {
        traceTx(fifo_.front(), "dropped: queue reset");
        fifo_.pop_front();
    }
    // Wake-ups already asked for still arrive; run() then finds Idle and an empty FIFO and
    // returns. An ACK that comes late is ignored by heard(), because no wait is in progress.
    phase_ = Phase::Idle;
    exchangeEnd_.reset();
}

}  // namespace vx::sim
