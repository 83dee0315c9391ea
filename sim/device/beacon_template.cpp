// Beacon template loading, commit and the beacon rate word.
#include "sim/device/beacon_template.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "sim/device/tx_header_codec.h"

namespace vx::sim {

namespace {

std::string hex(std::uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%X", v);
    return buf;
}

// A beacon needs its header, time stamp, interval and capability.
constexpr std::size_t kMinBeaconBytes = 24 + 12;

}  // namespace

// Writing 0 opens a load and writing 1 commits it. New bytes collect in shadow_ and replace
// active_ only after every check, so a load that is unfinished or refused leaves the old template
// in use.
void BeaconTemplate::controlWritten(std::uint32_t value) {
    // Kept even when the value is refused below, because controlRead reports bit 0 of it.
    lastControl_ = static_cast<std::uint16_t>(value);
    if (value == 0) {
        loading_ = true;
        lengthWord_.reset();
        shadow_.clear();
        overflowNoted_ = false;
        ready_ = false;
        trace_.add(TraceKind::MacEvent).text = "beacon template load started";
        return;
    }
    if (value != 1) {
        trace_.violation("template control 0x694 written with " + hex(value) + " (expected 0 or 1)");
        return;
    }
    if (!loading_) {
        trace_.violation("template commit without a load");
        return;
    }
    // Cleared before the checks, so a refused commit cannot be repeated; the host has to start a
    // new load.
    loading_ = false;
    if (!lengthWord_) {
        trace_.violation("template commit without a length word: the old template stays");
        return;
    }
    // The length word holds the length minus one: 57 means 58 bytes.
    const std::size_t length = static_cast<std::size_t>(*lengthWord_) + 1;
    const std::uint32_t lengthRegister =
        memory_.get(macWord(kTemplateLengthRegister)) |
        (static_cast<std::uint32_t>(memory_.get(static_cast<std::uint16_t>(macWord(kTemplateLengthRegister) + 2)))
         << 16);
    // Only recorded: the commit goes on with the length word.
    if (lengthRegister != *lengthWord_)
        trace_.violation("template length register 0x664 holds " + hex(lengthRegister) + ", the length word " +
                         hex(*lengthWord_));
    // The test for less than 4 must come before length - 4, which would wrap around. The last four
    // bytes may be missing because the FCS is computed on sending: 58 bytes need 54.
    if (length > kTemplateCapacity || length < 4 || shadow_.size() < length - 4) {
        trace_.violation("template commit with " + std::to_string(shadow_.size()) + " of " +
                         std::to_string(length) + " bytes: the old template stays");
        return;
    }
    if (shadow_.size() > length)
        trace_.violation("template upload of " + std::to_string(shadow_.size()) + " bytes for a length of " +
                         std::to_string(length) + ": the extra bytes are not sent");
    if (length - 4 < kMinBeaconBytes) {
        trace_.violation("template of " + std::to_string(length) + " bytes is too short for a beacon");
        return;
    }
    if (faults_.fire(Fault::TemplateNeverReady, trace_)) return;
    std::vector<std::uint8_t> bytes(shadow_.begin(), shadow_.begin() + static_cast<std::ptrdiff_t>(
                                                                        std::min(length, shadow_.size())));
    // FCS bytes that were not uploaded become zeros, so the active template has its full length
    // and BeaconEngine::frame can cut off the last four.
    bytes.resize(length, 0);
    active_ = std::move(bytes);
    ready_ = true;
    TraceEntry& e = trace_.add(TraceKind::MacEvent);
    e.text = "beacon template committed";
    e.value = static_cast<std::uint32_t>(length);
    e.data = *active_;
}

void BeaconTemplate::dataWritten(std::uint32_t value) {
    if (!loading_) {
        trace_.violation("template data " + hex(value) + " written without a load");
        return;
    }
    // The first write of a load is the length word. One that is too large is kept all the same,
    // and the commit refuses it.
    if (!lengthWord_) {
        lengthWord_ = value;
        if (static_cast<std::uint64_t>(value) + 1 > kTemplateCapacity)
            trace_.violation("template length " + std::to_string(static_cast<std::uint64_t>(value) + 1) +
                             " exceeds the 512-byte template memory");
        return;
    }
    if (shadow_.size() >= kTemplateCapacity) {
        // Noted once per load, however many bytes are dropped.
        if (!overflowNoted_)
            trace_.violation("template data beyond the 512-byte template memory dropped");
        overflowNoted_ = true;
        return;
    }
    shadow_.push_back(static_cast<std::uint8_t>(value));
}

void BeaconTemplate::plcpWritten(std::uint32_t value) {
    plcpWord_ = value;
    const std::uint16_t rateBits = static_cast<std::uint16_t>(value);
    rate_ = BeaconRate{};
    // Bit 4 marks an OFDM rate and the low four bits name it; with the bit clear the default rate
    // stays. Rates count in units of 500 kb/s, so the 12 used for an unknown code is 6 Mb/s.
    if (rateBits & 0x10) {
        const std::optional<TxRate> r = txRateOfCode(static_cast<std::uint8_t>(0x10 | (rateBits & 0x0F)));
        if (r) {
            rate_ = BeaconRate{r->rate, true};
        } else {
            trace_.violation("beacon rate word " + hex(rateBits) + " names no OFDM rate: 6 Mb/s");
            rate_ = BeaconRate{12, true};
        }
    }
    checkPlcpLength();
}

// Runs when the rate word is written, not at a commit. A difference is traced but changes nothing.
void BeaconTemplate::checkPlcpLength() {
    if (!active_ || plcpWord_ == 0) return;
    const std::uint32_t length = static_cast<std::uint32_t>(active_->size());
    // 58 bytes give 58 for OFDM and 8 x 58 = 464 otherwise. With at most 512 bytes the result is
    // 4096 or less and fits 16 bits.
    const std::uint16_t expected = static_cast<std::uint16_t>(rate_.ofdm ? length : 8 * length);
    const std::uint16_t given = static_cast<std::uint16_t>(plcpWord_ >> 16);
    if (given == expected) return;
    TraceEntry& e = trace_.add(TraceKind::MacEvent);
    e.text = "beacon PLCP length " + std::to_string(given) + ", the device computes " + std::to_string(expected) +
             " for " + std::to_string(length) + " bytes";
    e.value = given;
    e.extra = expected;
}

std::uint16_t BeaconTemplate::controlRead() {
    std::uint16_t bits = static_cast<std::uint16_t>((lastControl_ & 1) | (ready_ ? 2 : 0));
    // The fault changes only the value read; ready_ stays as it is.
    if (faults_.fire(Fault::TemplateBusy, trace_)) bits |= 2;
    return bits;
}

}  // namespace vx::sim
