// The simulated adapter's trace: what the device saw and did, with clock
// time, for tests and the lab to assert on (USB requests, decoded commands,
// register words written and read, committed 32-bit registers, RF words,
// interrupt reports, firmware checks, faults and rule violations).
//
// The trace keeps the newest kTraceCapacity entries; older ones are dropped
// and counted, so a long lab run does not grow without bound.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "platform/clock/clock.h"

namespace vx::sim {

enum class TraceKind {
    Control,    // control request: address = bRequest, value = wValue, extra = wLength,
                // old = status (NTSTATUS as unsigned), text = what it was
    Command,    // a command transfer as decoded: address = command id, data = its bytes
    WordWrite,  // address = device word, old = previous value, value = new value
    WordRead,   // address = device word, value = value returned
    Commit,     // a low-half write of MAC register `address` (0x000-0xFFC): value = the 32 bits
    RfWord,     // address = RfWordSource, value = the word, extra = its bit count
    Report,     // an interrupt report queued: data = its bytes
    ReportDropped,  // a report that found the queue full: data = its bytes
    Firmware,   // image checks, firmware start and stop: text
    Fault,      // an injected fault that fired: text = its name
    Violation,  // a rule of the device model broken by the host: text
    Tuned,      // the tuned channel changed: value = channel (0 unknown), extra = band
                // (24: 2.4 GHz, 5: 5 GHz), old = the ambiguous other channel or 0,
                // text = "block=N" for RF types 8 and 9
    Eeprom,     // an EEPROM controller or block-upload event: text = what; address =
                // EEPROM word, value = device word, extra = word count (load, store)
    Radio,      // the radio switched (radio_state.h): value = 1 on, 0 off, text = "on"/"off"
    MacEvent,   // a MAC engine event (mac_status_events.h): text = what
    RxFrame,    // the receiver (rx_engine.h): a frame heard (text = verdict and reason,
                // value = frame-control byte, data = its first 24 bytes) or a bulk-in
                // transfer sent (text = its form, value = bytes, extra = frames)
    TxFrame,    // the transmitter (tx_engine.h): an MPDU accepted, aired (with its RTS or
                // CTS-to-self), acknowledged, retried or dropped (text = what, value =
                // frame-control byte, extra = attempts so far, data = the MPDU without
                // FCS), a transfer dropped (value = its length), or a PLCP length note
    KeyCache,   // a key-cache operation (key_cache.h): text = what, address = key word,
                // value = the word for address, cipher and spare words (never key words)
    Flash,      // an external-flash operation (flash_memory.h): text = what, address =
                // flash byte, extra = byte count (erase) or word offset (program),
                // value = page word (program)
};

enum class RfWordSource : std::uint32_t { Serial = 0, ThreeByte = 1, Register = 2 };

struct TraceEntry {
    Nanos time = 0;
    TraceKind kind = TraceKind::Violation;
    std::uint32_t address = 0;
    std::uint32_t value = 0;
    std::uint32_t old = 0;
    std::uint32_t extra = 0;
    std::string text;
    std::vector<std::uint8_t> data;
};

constexpr std::size_t kTraceCapacity = 100000;

// Not thread-safe: the device calls it under its own lock.
class DeviceTrace {
public:
    explicit DeviceTrace(Clock* clock) : clock_(clock) {}

    TraceEntry& add(TraceKind kind);
    void violation(std::string text);

    const std::deque<TraceEntry>& entries() const { return entries_; }
    Nanos now() const { return clock_ ? clock_->now() : 0; }
    std::size_t dropped() const { return dropped_; }
    void clear();

private:
    Clock* clock_;
    std::deque<TraceEntry> entries_;
    std::size_t dropped_ = 0;
};

}  // namespace vx::sim
