// Test support for the RF programming routines: an adapter record started
// over the stand-in USB bus against a scripted adapter (which can also
// answer the RF chip's lock probes), and a decoder that turns the commands
// the device received into the writes, RF words and reads a routine made.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <ostream>
#include <vector>

#include "driver/core/usb_transport_test_support.h"

namespace rf_test {

using transport_test::ReadAddresses;
using transport_test::ScriptedAdapter;
using transport_test::TransportRig;
using transport_test::Word;
using transport_test::WritePairs;

// What the device saw, one routine step each.
enum class Ev : std::uint8_t {
    Reg,    // direct write of MAC register `a` (the 32-bit value)
    Pair,   // batch pair: MAC register `a`, low word `v`
    Word3,  // three-byte RF word `v` (batch pairs 0x3D0, 0x3CC, 0x3C8)
    Serial, // serial RF word `v` of `a` bits
    Raw,    // write of raw device address `a`
    Read,   // read of device address `a` (the first of the command)
};

struct Event {
    Ev kind;
    std::uint32_t a;
    std::uint32_t v;
    std::size_t command;  // index of the command that carried it
    bool operator==(const Event& o) const { return kind == o.kind && a == o.a && v == o.v; }
};

inline std::ostream& operator<<(std::ostream& os, const Event& e) {
    static const char* names[] = {"Reg", "Pair", "Word3", "Serial", "Raw", "Read"};
    return os << names[static_cast<int>(e.kind)] << "(0x" << std::hex << e.a << ", 0x" << e.v << std::dec << ")";
}

inline Event R(std::uint32_t reg, std::uint32_t value) { return {Ev::Reg, reg, value, 0}; }
inline Event P(std::uint32_t reg, std::uint32_t value) { return {Ev::Pair, reg, value, 0}; }
inline Event W3(std::uint32_t word) { return {Ev::Word3, 0, word, 0}; }
inline Event S(std::uint32_t word, std::uint32_t bits = 24) { return {Ev::Serial, bits, word, 0}; }

constexpr std::uint16_t kBase = 0x9000;

// Decodes the commands. The pieces that belong to one serial RF word or one
// bracketed read (the register-0x680 writes around it, the read of register
// 0x32C a serial word starts from) are folded into that word or read.
inline std::vector<Event> Decode(const std::vector<std::vector<std::uint8_t>>& commands) {
    std::vector<Event> raw;
    for (std::size_t i = 0; i < commands.size(); ++i) {
        const auto& c = commands[i];
        const std::uint16_t id = Word(c, 0);
        if (id == CMD_RF_SERIAL) {
            const std::uint16_t bits = Word(c, 4);
            std::uint32_t value = 0;
            for (std::uint16_t b = 0; b < bits; ++b) value = (value << 1) | ((Word(c, 6 + 2 * b) >> 3) & 1);
            raw.push_back({Ev::Serial, bits, value, i});
        } else if (id == CMD_READ_REGISTERS) {
            raw.push_back({Ev::Read, ReadAddresses(c).at(0), 0, i});
        } else if (id == CMD_WRITE_REGISTERS) {
            auto pairs = WritePairs(c);
            if (pairs.size() == 6 && pairs[0].first == kBase + 0x682) pairs = {pairs[2], pairs[3]};
            if (pairs.size() == 2 && pairs[0].first == pairs[1].first + 2) {
                raw.push_back({Ev::Reg, static_cast<std::uint32_t>(pairs[1].first - kBase),
                               (static_cast<std::uint32_t>(pairs[0].second) << 16) | pairs[1].second, i});
            } else if (pairs.size() == 2 && pairs[0].first == pairs[1].first + 1) {
                raw.push_back({Ev::Raw, pairs[1].first,
                               (static_cast<std::uint32_t>(pairs[0].second) << 16) | pairs[1].second, i});
            } else {
                for (auto [addr, value] : pairs) raw.push_back({Ev::Pair, static_cast<std::uint32_t>(addr - kBase), value, i});
            }
        }
    }
    // Fold the bracket around serial words and low-register reads.
    std::vector<Event> folded;
    for (std::size_t i = 0; i < raw.size(); ++i) {
        const bool open = raw[i].kind == Ev::Reg && raw[i].a == 0x680 && raw[i].v == 0x20;
        if (open && i + 2 < raw.size() && (raw[i + 1].kind == Ev::Serial || raw[i + 1].kind == Ev::Read) &&
            raw[i + 2].kind == Ev::Reg && raw[i + 2].a == 0x680 && raw[i + 2].v == 0xA0) {
            folded.push_back(raw[i + 1]);
            i += 2;
            continue;
        }
        folded.push_back(raw[i]);
    }
    // Drop the read of register 0x32C before each serial word; join the
    // three pairs of a three-byte RF word.
    std::vector<Event> out;
    for (std::size_t i = 0; i < folded.size(); ++i) {
        const Event& e = folded[i];
        if (e.kind == Ev::Read && e.a == kBase + 0x32C && i + 1 < folded.size() && folded[i + 1].kind == Ev::Serial)
            continue;
        if (e.kind == Ev::Pair && e.a == 0x3D0 && i + 2 < folded.size() && folded[i + 1].kind == Ev::Pair &&
            folded[i + 1].a == 0x3CC && folded[i + 2].kind == Ev::Pair && folded[i + 2].a == 0x3C8) {
            out.push_back({Ev::Word3, 0, (e.v << 16) | (folded[i + 1].v << 8) | folded[i + 2].v, folded[i + 2].command});
            i += 2;
            continue;
        }
        out.push_back(e);
    }
    return out;
}

// RF words only (three-byte and serial), in order.
inline std::vector<std::uint32_t> RfWords(const std::vector<Event>& events) {
    std::vector<std::uint32_t> words;
    for (const Event& e : events)
        if (e.kind == Ev::Word3 || e.kind == Ev::Serial) words.push_back(e.v);
    return words;
}

// A scripted adapter whose RF chip reports a lock at the `lockAt`-th probe
// (1-based; 0 = never): reads of raw word 0x85C1 (normal probe) and 0x8405
// (alternative probe) answer 0 then and 0x0F otherwise.
class LockingAdapter : public ScriptedAdapter {
public:
    int lockAt = 0;
    int probes = 0;

    void transfer(vx::usb::TransferRef t) override {
        if (!t->in() && t->endpoint() == transport_test::kCommandEndpoint) {
            std::vector<std::uint8_t> bytes(t->outData().begin(), t->outData().end());
            if (bytes.size() >= 4 && Word(bytes, 0) == CMD_READ_REGISTERS) {
                const std::uint16_t first = Word(bytes, 2);
                if (first == 0x85C1 || first == 0x8405) {
                    ++probes;
                    setWord(first, probes == lockAt ? 0 : 0x0F);
                }
            }
        }
        ScriptedAdapter::transfer(std::move(t));
    }
};

// An adapter record started against a LockingAdapter, register access open,
// commands cleared; the band, RF type and serial width set as the
// dispatcher sets them.
class RfRig {
public:
    RfRig() : device(std::make_shared<LockingAdapter>()), t(device) {
        EXPECT_EQ(t.start(), NDIS_STATUS_SUCCESS);
        a = t.adapter.get();
        a->RfSerialWidth = 24;
        a->BandMode = 3;
        device->clearCommands();
    }
    ~RfRig() { t.finish(); }

    std::vector<Event> events() { return Decode(device->commands()); }
    void clear() { device->clearCommands(); }

    std::shared_ptr<LockingAdapter> device;
    TransportRig t;
    AdapterContext* a = nullptr;
};

}  // namespace rf_test
