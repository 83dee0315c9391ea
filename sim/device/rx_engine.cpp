// The receiver: FCS check, filter, response frames, FIFO and transfers.
#include "sim/device/rx_engine.h"

#include <algorithm>
#include <string>

#include "sim/device/frame_check.h"
#include "sim/device/frame_cipher.h"
#include "sim/device/rx_frame_area.h"

namespace vx::sim {

namespace {

// A heard frame runs through hear() once: checks of size, rate and FCS come first, then the
// filter's verdict, which settles the answer and the delivery separately. A delivered frame is
// decrypted when a key cache is set and the frame is protected, turned into a frame area and
// appended to fifo_. nextTransfer() builds a transfer from the front of that queue without
// removing the frames it carries; taken() must follow once the transfer has gone out, or the same
// frames are built again.
constexpr std::uint16_t kCounterFifoFull = 0x688;
constexpr std::uint16_t kCounterFcsCck = 0x6A4;
constexpr std::uint16_t kCounterFcsOfdm = 0x6A8;
constexpr std::uint16_t kCounterAccepted = 0x6B0;
constexpr std::uint16_t kCounterActivity = 0x6F4;
constexpr std::uint16_t kCounterUndecryptable = 0x6AC;
constexpr std::uint16_t kCounterUndecryptableGroup = 0x6BC;

constexpr std::uint8_t kFcProtected = 0x40;
constexpr std::uint8_t kIvExtIv = 0x20;

// 2 bytes of frame control, 2 of duration, 6 of address and 4 of FCS.
constexpr std::size_t kResponseBytes = 14;  // ACK and CTS with FCS

air::AirBand bandOf(const air::AirFrame& f) { return f.band; }

std::uint16_t durationOf(std::span<const std::uint8_t> mpdu) {
    return static_cast<std::uint16_t>(mpdu[2] | (mpdu[3] << 8));
}

const char* formName(RxTransferForm form) {
    switch (form) {
        case RxTransferForm::Single: return "single";
        case RxTransferForm::Packed: return "packed";
        case RxTransferForm::SplitFirst: return "split first";
        case RxTransferForm::SplitRest: return "split rest";
        case RxTransferForm::Undeliverable: return "undeliverable";
    }
    return "?";
}

}  // namespace

// At most the first 24 bytes are kept, and an empty frame gets value 0, because frames refused as
// malformed are traced here too.
void RxEngine::traceFrame(const air::AirFrame& frame, const std::string& text) {
    TraceEntry& e = trace_.add(TraceKind::RxFrame);
    e.value = frame.bytes.empty() ? 0 : frame.bytes[0];
    e.text = text;
    e.data.assign(frame.bytes.begin(), frame.bytes.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(24, frame.bytes.size())));
}

std::optional<RxResponseFrame> RxEngine::hear(const air::AirFrame& frame, const RxConditions& c) {
    const bool ofdm = rxRateIsOfdm(frame.rate);
    // Both tests protect later steps: the FCS is cut off by subtracting 4 from the size, and
    // rxRateByte() gives 0 for a rate missing from the table, for which buildRxFrameArea() would
    // return an empty area.
    if (frame.bytes.size() < 4 || !rxRateByte(frame.rate)) {
        traceFrame(frame, "dropped: malformed");
        return std::nullopt;
    }
    // Comes before the OFDM switch, so a damaged OFDM frame is counted even while OFDM reception
    // is off.
    if (frame.fcsBad || !frameCheckGood(frame.bytes)) {
        counters_.count(ofdm ? kCounterFcsOfdm : kCounterFcsCck);
        traceFrame(frame, "dropped: bad FCS");
        return std::nullopt;
    }
    if (ofdm && c.ofdmOff) {
        traceFrame(frame, "dropped: OFDM reception off");
        return std::nullopt;
    }
    const std::span<const std::uint8_t> mpdu(frame.bytes.data(), frame.bytes.size() - 4);
    const RxDecision d = filterReceivedFrame(mpdu, c.filter);

    std::optional<RxResponseFrame> response;
    // Built before the delivery test because an RTS is answered but not delivered. Reading address
    // 2 at bytes 10 to 15 needs 16 bytes, which the filter requires of the frames it answers.
    if (d.response != RxResponse::None) {
        RxResponseFrame r;
        r.rate = responseRate(frame.rate, c.basicRates, c.mandatoryRates);
        r.shortPreamble = frame.shortPreamble && !rxRateIsOfdm(r.rate);
        const Nanos sifs = air::sifs(bandOf(frame));
        const Nanos responseAir = air::airTime(kResponseBytes, r.rate, r.shortPreamble, bandOf(frame));
        // ACK after a last fragment or an unfragmented frame: 0; otherwise,
        // and for a CTS, what is left of the frame's reservation.
        std::int64_t duration = 0;
        if (d.response == RxResponse::Cts || (mpdu[1] & 0x04)) {
            // Signed arithmetic lets a reservation shorter than the answer go negative and be
            // clamped to 0. SIFS plus air time is rounded up to whole microseconds, so 54.2 counts
            // as 55: a duration of 500 leaves 445, one of 40 leaves 0.
            const std::int64_t us = static_cast<std::int64_t>(durationOf(mpdu) & 0x7FFF) -
                                    static_cast<std::int64_t>((sifs + responseAir + kNanosPerMicro - 1) / kNanosPerMicro);
            duration = std::max<std::int64_t>(0, us);
        }
        r.bytes = {static_cast<std::uint8_t>(d.response == RxResponse::Ack ? 0xD4 : 0xC4), 0,
                   static_cast<std::uint8_t>(duration & 0xFF), static_cast<std::uint8_t>(duration >> 8)};
        // The ACK and CTS go to the frame's transmitter (address 2).
        r.bytes.insert(r.bytes.end(), mpdu.begin() + 10, mpdu.begin() + 16);
        appendFrameCheck(r.bytes);
        r.at = frame.end + sifs;
        response = std::move(r);
        traceFrame(frame, d.response == RxResponse::Ack ? "acknowledged" : "answered with CTS");
    }
    if (!d.deliver) {
        traceFrame(frame, std::string("dropped: ") + d.reason);
        return response;
    }

    // Counted ahead of the size and FIFO checks, so these counters include frames that are dropped
    // below.
    counters_.count(kCounterAccepted);
    counters_.count(kCounterActivity);
    RxFrameFacts facts;
    std::vector<std::uint8_t> plain;
    facts.frame = frame.bytes;
    if (keys_ && (mpdu[1] & kFcProtected) && protectedHeaderLength(mpdu) != 0) {
        // decrypt() changes its argument, so it gets a copy; after a failure the copy still holds
        // the frame as heard.
        plain = frame.bytes;
        decrypt(plain, facts.cipher, facts.errors);
        facts.frame = plain;
    }
    facts.rate = frame.rate;
    facts.signal = rxSignalStrength(frame.signalDbm, c.lowGainDrop);
    std::vector<std::uint8_t> area = buildRxFrameArea(facts);
    if (area.size() > kRxMaxFrameArea) {
        traceFrame(frame, "dropped: frame area of " + std::to_string(area.size()) + " bytes");
        return response;
    }
    // The comparison also holds when setFifoCapacity() has lowered the limit below the number
    // already queued; those areas stay.
    if (fifo_.size() >= capacity_) {
        counters_.count(kCounterFifoFull);
        traceFrame(frame, "dropped: receive FIFO full");
        return response;
    }
    fifo_.push_back(std::move(area));
    traceFrame(frame, std::string("accepted: ") + d.reason);
    return response;
}

// The attempt runs on a copy of the MPDU that goes back into heard on success alone. The last four
// bytes of heard are not written, so the FCS remains the one received with the encrypted frame.
void RxEngine::decrypt(std::vector<std::uint8_t>& heard, std::uint8_t& cipher, std::uint8_t& errors) {
    const std::span<const std::uint8_t> mpdu(heard.data(), heard.size() - 4);
    const std::size_t hdr = protectedHeaderLength(mpdu);
    const bool group = (mpdu[4] & 1) != 0;
    // Captures cipher by reference, so the trace shows the value set before the call: the
    // integrity case sets it first, the others leave it as the caller passed it.
    auto fail = [&](std::uint8_t bit, const std::string& why) {
        errors = bit;
        counters_.count(group ? kCounterUndecryptableGroup : kCounterUndecryptable);
        TraceEntry& e = trace_.add(TraceKind::RxFrame);
        e.value = mpdu[0];
        e.extra = cipher;
        e.text = "not decrypted: " + why;
    };
    // The flags are the fourth byte of the IV header, so a 24-byte MAC header needs at least 28
    // bytes here.
    if (mpdu.size() < hdr + 4) return fail(kRxStatusNoKey, "no IV header");
    const std::uint8_t ivFlags = mpdu[hdr + 3];
    const KeyFamily family = (ivFlags & kIvExtIv) ? KeyFamily::ExtIv : KeyFamily::Wep;
    // The key id is the top two bits of the flags: 0x60 gives id 1 with the Ext IV bit set.
    const KeyLookup k = keys_->choose(group, std::span<const std::uint8_t, 6>(mpdu.data() + 10, 6),
                                      static_cast<std::uint8_t>(ivFlags >> 6), family);
    if (k.status == KeyLookupStatus::Mismatch) return fail(kRxStatusNoKey, "key cipher does not match the frame");
    if (k.status != KeyLookupStatus::Found) return fail(kRxStatusNoKey, "no key");
    std::vector<std::uint8_t> body(mpdu.begin(), mpdu.end());
    switch (decryptMpdu(k.choice.cipher, k.choice.key, body)) {
        case CipherResult::Ok:
            std::copy(body.begin(), body.end(), heard.begin());
            cipher = k.choice.cipher;
            return;
        case CipherResult::Integrity:
            cipher = k.choice.cipher;
            return fail(kRxStatusIntegrity, k.choice.cipher == kCipherCcmp ? "MIC failure" : "ICV failure");
        case CipherResult::Malformed:
            return fail(kRxStatusNoKey, "too short for its cipher");
    }
}

// Each pass returns or removes the front area, so the loop ends. An area too long for this read is
// tried again with the longest read, which tells a frame that must wait from one that can never go
// out.
std::optional<RxTransfer> RxEngine::nextTransfer(std::size_t readLength) {
    for (;;) {
        std::optional<RxTransfer> t = framer_.build(fifo_, readLength);
        if (!t || t->form != RxTransferForm::Undeliverable) return t;
        if (readLength < kRxLongestRead) {
            std::optional<RxTransfer> full = framer_.build(fifo_, kRxLongestRead);
            if (full && full->form != RxTransferForm::Undeliverable) {
                // A read longer than this one would carry the frame: this
                // read waits (the host always asks for the longest).
                trace_.violation("bulk-in read of " + std::to_string(readLength) +
                                 " bytes is too short for the waiting frame area of " +
                                 std::to_string(fifo_.front().size()) + " bytes");
                return std::nullopt;
            }
        }
        TraceEntry& e = trace_.add(TraceKind::RxFrame);
        e.text = "dropped: no transfer form carries a frame area of " + std::to_string(fifo_.front().size()) +
                 " bytes";
        fifo_.pop_front();
    }
}

void RxEngine::taken(const RxTransfer& transfer) {
    TraceEntry& e = trace_.add(TraceKind::RxFrame);
    e.text = formName(transfer.form);
    e.value = static_cast<std::uint32_t>(transfer.bytes.size());
    e.extra = static_cast<std::uint32_t>(transfer.frames);
    framer_.taken(transfer, fifo_);
}

}  // namespace vx::sim
