// The radio tuning model: canonical RF words, the shadow RF register file,
// channel decoding per RF type and settling.
#include "sim/device/rf_tuning.h"

#include <cstdio>

#include "sim/device/rf_channel_tables.h"

namespace vx::sim {

namespace {

constexpr std::uint32_t kAll = 0xFFFFFFFF;
constexpr std::uint32_t kBandRegister24 = 0x30000;
constexpr std::uint32_t kBandRegister5 = 0x01090109;

// Bits of value at or above the given width are dropped, and the width must not exceed 32. With 24
// bits, 0x93C becomes 0x3C9000.
std::uint32_t reverseBits(std::uint32_t value, std::uint32_t bits) {
    std::uint32_t out = 0;
    for (std::uint32_t i = 0; i < bits; ++i)
        if (value & (1u << i)) out |= 1u << (bits - 1 - i);
    return out;
}

// Type 8 is absent although it receives three-byte words: canonical() turns those into serial form
// so that they fit type 9's rows.
bool threeByteTable(int type) {
    return type == 3 || type == 4 || type == 5 || type == 6 || type == 10 || type == 12;
}

std::string hex(std::uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%X", v);
    return buf;
}

using Row = RfTuning::Row;

Row row(int channel, RfBand band, std::vector<RfTuning::Key> keys) { return {channel, band, std::move(keys)}; }

}  // namespace

const char* bandName(RfBand band) { return band == RfBand::Band5 ? "5" : "2.4"; }

RfTuning::RfTuning(int rfType, DeviceTrace& trace) : type_(rfType), trace_(trace), rows_(rowsFor(rfType)) {}

int RfTuning::effectiveRfType(const DeviceProfile& profile) {
    // The configuration word the device serves holds type 10 as nibble 4
    // with bit 7; the host turns nibble 4 with bit 7 into 10 either way.
    const std::uint32_t word =
        (profile.rfType == 10 ? 0x84u : static_cast<std::uint32_t>(profile.rfType)) | profile.configBits;
    const int nibble = static_cast<int>(word & 0xF);
    // This test must see bit 7 as well as the nibble: type 4 with configBits 0x80 gives 0x84 and
    // so 10, while plain 4 stays 4.
    if (nibble == 4 && (word & 0x80)) return 10;
    if (nibble < 2) return 12;
    return nibble;
}

// Row order matters, because decode() lets the last matching row win.
std::vector<Row> RfTuning::rowsFor(int type) {
    std::vector<Row> rows;
    switch (type) {
    case 4:
    case 10:
    case 12:
        // The table's third word stays out of the key, so a channel is recognised from A and B
        // alone.
        for (const RfWords3& r : kRfWords12)
            rows.push_back(row(r.channel, RfBand::Band24, {{0x0, r.a, kAll}, {0x8, r.b, kAll}}));
        break;
    case 5:
    case 6:
        for (const RfDual24Row& r : kRfDual24)
            rows.push_back(row(r.channel, RfBand::Band24, {{0x0, r.a56, kAll}, {0x8, r.b56, kAll}}));
        for (const RfDual5Row& r : kRfDual5) {
            // Type 5's word C is type 6's less 0x1000: for channel 36, 0x21FBFE becomes 0x21EBFE.
            // As C is part of the key, type 6 does not accept type 5's word.
            const std::uint32_t c = type == 5 ? r.c6 - 0x1000 : r.c6;
            rows.push_back(row(r.channel, RfBand::Band5, {{0x0, r.a56, kAll}, {0x8, r.b56, kAll}, {0x2, c, kAll}}));
        }
        break;
    case 3:
        for (const RfDual24Row& r : kRfDual24)
            rows.push_back(row(r.channel, RfBand::Band24, {{0xB, r.a3, kAll}, {0xF, r.b3, kAll}}));
        for (const RfDual5Row& r : kRfDual5)
            rows.push_back(row(r.channel, RfBand::Band5, {{0xB, r.a3, kAll}, {0xF, r.b3, kAll}}));
        break;
    case 2:
        for (const RfDual24Row& r : kRfDual24)
            rows.push_back(row(r.channel, RfBand::Band24, {{0x1, r.a2, kAll}, {0x2, r.b2, kAll}}));
        for (const RfDual5Row& r : kRfDual5)
            rows.push_back(row(r.channel, RfBand::Band5, {{0x1, r.a2, kAll}, {0x2, r.b2, kAll}}));
        break;
    case 7:
        for (const RfWords1& r : kRfWords7) rows.push_back(row(r.channel, RfBand::Band24, {{0x0, r.w, kAll}}));
        break;
    case 11:
        for (const RfWords1& r : kRfWords11) rows.push_back(row(r.channel, RfBand::Band24, {{0x0, r.w, kAll}}));
        break;
    case 15:
        for (const RfWords1& r : kRfWords15) rows.push_back(row(r.channel, RfBand::Band24, {{0x0, r.w, kAll}}));
        break;
    case 13:
        for (const RfWords2& r : kRfWords13)
            rows.push_back(row(r.channel, RfBand::Band24, {{0x6, r.first, kAll}, {0x7, r.second, kAll}}));
        break;
    case 14:
        for (const RfWords2& r : kRfWords14)
            rows.push_back(row(r.channel, RfBand::Band24, {{0x4, r.first, kAll}, {0x3, r.second, kAll}}));
        break;
    // The mask makes both forms of A equal: 0x106847 and 0x100047 both compare as 0x100047.
    // Channels 1 and 2 share that value, so word B (0x200999 or 0x20099B) has to separate them.
    case 8:
    case 9:
        // Row fields: a = A of blocks 0-10, b = A of block 11, c = B. Block
        // 11 differs from the others by bits 0x6800 of A only.
        for (const RfWords3& r : kRfWords9)
            rows.push_back(row(r.channel, RfBand::Band24, {{0x1, r.a, ~0x6800u}, {0x2, r.c, kAll}}));
        break;
    // A type without a table gets no rows, so decode() reports unknown for it whatever words
    // arrive.
    default:
        break;
    }
    return rows;
}

// The width matters only when a serial word is reversed for a three-byte type. Other words of
// those types are cut to 24 bits, and the remaining types keep the value as it came, apart from
// type 8's three-byte words.
std::uint32_t RfTuning::canonical(int type, RfWordSource source, std::uint32_t bits, std::uint32_t value) {
    if (threeByteTable(type)) {
        if (source == RfWordSource::Serial) return reverseBits(value, bits);
        return value & 0xFFFFFF;
    }
    if (type == 8 && source == RfWordSource::ThreeByte) return reverseBits(value & 0xFFFFFF, 24);
    return value;
}

// Expects the canonical form, since the field sits elsewhere in a reversed word. Type 13 has a
// six-bit field, which is why the shadow has 64 entries; its word 0x181979 gives address 6.
std::uint8_t RfTuning::addressOf(int type, std::uint32_t word) {
    switch (type) {
    case 3:
        return static_cast<std::uint8_t>((word >> 12) & 0xF);
    case 7:
    case 11:
    case 14:
    case 15:
        return static_cast<std::uint8_t>(word & 0xF);
    case 13:
        return static_cast<std::uint8_t>((word >> 18) & 0x3F);
    default:
        return static_cast<std::uint8_t>((word >> 20) & 0xF);
    }
}

// Only stores the word; decoding waits for afterCommand(), so a new A beside an old B in the
// middle of a batch never counts as a channel.
void RfTuning::word(RfWordSource source, std::uint32_t bits, std::uint32_t value) {
    const std::uint32_t w = canonical(type_, source, bits, value);
    const std::uint8_t a = addressOf(type_, w);
    shadow_[a] = w;
    // Tells a word of value zero from an address never written, which must not match a key.
    written_[a] = true;
    dirty_ = true;
}

void RfTuning::bandRegister(std::uint32_t value) {
    bandRegister_ = value;
    bandWritten_ = true;
}

TunedChannel RfTuning::decode() const {
    const Row* found = nullptr;
    int other = 0;
    // The scan does not stop at the first match, because a later row may carry the same words.
    for (const Row& r : rows_) {
        bool match = true;
        for (const Key& k : r.keys)
            if (!written_[k.address] || (shadow_[k.address] & k.mask) != (k.word & k.mask)) match = false;
        if (!match) continue;
        // Several rows with the same words: the later row stands (type 2's
        // 5-GHz channels 36 and 40 after 12 and 16), the earlier is named.
        if (found) other = found->channel;
        found = &r;
    }
    if (!found) return {};
    return {found->channel, found->band, other};
}

void RfTuning::afterCommand(Nanos now) {
    if (!dirty_) return;
    dirty_ = false;
    TunedChannel d = decode();
    // Sending the current channel's words again leaves decodedSince_ alone, so it does not restart
    // the settling time.
    if (d != decoded_) {
        decoded_ = d;
        decodedSince_ = now;
    }
}

bool RfTuning::settle(Nanos now) {
    // The limit is inclusive: a value decoded at 400 us settles at exactly 900 us with the default
    // 500 us.
    if (decoded_ == settled_ || now - decodedSince_ < settleTime_) return false;
    settled_ = decoded_;
    TraceEntry& e = trace_.add(TraceKind::Tuned);
    // Losing the channel is a change too: it is traced as channel 0 with extra 24, the default
    // band.
    e.value = static_cast<std::uint32_t>(settled_.channel);
    e.extra = settled_.band == RfBand::Band5 ? 5 : 24;
    e.old = static_cast<std::uint32_t>(settled_.ambiguous);
    // known() also guards the index below, which would be -1 for channel 0.
    if ((type_ == 8 || type_ == 9) && settled_.known()) {
        // The block of the channel table whose word C the shadow holds.
        e.text = "block=none";
        // Relies on the table being sorted by channel from 1 without gaps, so that row 0 is
        // channel 1.
        const RfBlockWords& row = kRfWords9C[settled_.channel - 1];
        for (int b = 0; b < 12; ++b)
            if (written_[0x3] && shadow_[0x3] == row.c[b]) {
                e.text = "block=" + std::to_string(b);
                break;
            }
    }
    // The check runs only at a promotion, so a register write alone reports nothing until the next
    // channel settles. An unexpected value is reported as such and not also as a band mismatch.
    if (settled_.known() && bandWritten_) {
        const bool register5 = bandRegister_ != kBandRegister24;
        if (bandRegister_ != kBandRegister24 && bandRegister_ != kBandRegister5)
            trace_.violation("band register 0x638 holds " + hex(bandRegister_));
        else if (register5 != (settled_.band == RfBand::Band5))
            trace_.violation("band register 0x638 = " + hex(bandRegister_) + " while the RF words tune channel " +
                             std::to_string(settled_.channel) + " on " + bandName(settled_.band) + " GHz");
    }
    return true;
}

}  // namespace vx::sim
