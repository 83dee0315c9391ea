// The simulated adapter's interrupt reports (endpoint 0x83): the queue of
// reports waiting for an interrupt-IN transfer, the report layouts, and the
// interrupt status register 0x510 with its notice rule.
//
// Report layouts (little-endian words, a report is sent with its exact
// length; the host reads into 64 bytes):
//   register answer  2 + 4n bytes: 0 type 1, 1 kind 0x90, then per address
//                    asked, in the order asked: u16 word address, u16 value
//   interrupt notice 6 bytes: 01 90 10 95, u16 status word (the answer form
//                    with address 0x9510)
//   peer report      12 bytes: 01 A0 00 00, 6-byte peer MAC address, u16
//                    failure count
//
// Queue: up to 16 reports in the order they were made; each interrupt-IN
// transfer takes the oldest. A report that finds the queue full is dropped
// (traced). Cancelled or aborted interrupt reads leave the queue as it is.
//
// Register 0x510: bits 16-31 enable, bits 0-15 status. The latching rule:
//   - An event ORs its bit into the latched status, whatever the enable.
//   - While armed and (latched AND enable) != 0, one notice goes out with
//     (latched AND enable) and the path disarms. The notice's bits stay
//     latched (a read still shows them) until the host rewrites 0x510.
//   - A write of the low half (the rewrite) takes the high half as the new
//     enable and acknowledges the outstanding notice: its bits leave the
//     latch, except those that fired again after it went out. Bits set in
//     the low-half value are cleared too (write 1 to clear; the driver
//     writes 0 there). Then the path re-arms and the rule above runs at
//     once: any bit still latched, or newly set, and enabled produces a new
//     notice. So nothing that fires between a notice and its rewrite, or
//     while interrupts are disabled, is lost; it comes with the next notice.
//   - A read gives (enable << 16) | latched.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <span>
#include <vector>

#include "sim/device/device_trace.h"

namespace vx::sim {

constexpr std::uint8_t kReportType = 1;
constexpr std::uint8_t kReportKindRegisters = 0x90;
constexpr std::uint8_t kReportKindPeer = 0xA0;
constexpr std::size_t kReportQueueCapacity = 16;
constexpr std::size_t kReportMaxBytes = 64;
constexpr std::uint16_t kInterruptRegister = 0x510;

using Report = std::vector<std::uint8_t>;

Report registerAnswer(std::span<const std::uint16_t> addresses, std::span<const std::uint16_t> values);
Report interruptNotice(std::uint16_t status);
Report peerReport(const std::array<std::uint8_t, 6>& peer, std::uint16_t failures);

// Not thread-safe: the device calls it under its own lock.
class InterruptReports {
public:
    explicit InterruptReports(DeviceTrace& trace) : trace_(trace) {}

    // Queues a report (or drops it when the queue is full).
    void push(Report report);
    bool empty() const { return queue_.empty(); }
    std::size_t size() const { return queue_.size(); }
    const Report& front() const { return queue_.front(); }
    void pop() { queue_.pop_front(); }

    // ---- register 0x510 -------------------------------------------------
    void raiseStatus(std::uint16_t bits);
    void writeInterruptRegister(std::uint32_t value);  // the low-half write
    std::uint16_t enable() const { return enable_; }
    std::uint16_t latched() const { return latched_; }

private:
    void evaluate();

    DeviceTrace& trace_;
    std::deque<Report> queue_;
    std::uint16_t enable_ = 0;
    std::uint16_t latched_ = 0;
    std::uint16_t reported_ = 0;      // bits of the outstanding notice
    std::uint16_t raisedAfter_ = 0;   // bits that fired after it went out
    bool armed_ = true;
};

}  // namespace vx::sim
