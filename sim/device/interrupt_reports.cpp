// Interrupt report layouts, the report queue and the notice rule of 0x510.
#include "sim/device/interrupt_reports.h"

namespace vx::sim {

namespace {

void put16(Report& r, std::uint16_t v) {
    r.push_back(static_cast<std::uint8_t>(v & 0xFF));
    r.push_back(static_cast<std::uint8_t>(v >> 8));
}

}  // namespace

// Pairs the two lists by index and stops at the shorter one; if either is empty the report is only
// the two leading bytes.
Report registerAnswer(std::span<const std::uint16_t> addresses, std::span<const std::uint16_t> values) {
    Report r{kReportType, kReportKindRegisters};
    for (std::size_t j = 0; j < addresses.size() && j < values.size(); ++j) {
        put16(r, addresses[j]);
        put16(r, values[j]);
    }
    return r;
}

Report interruptNotice(std::uint16_t status) {
    const std::uint16_t address = 0x9000 + kInterruptRegister;
    return registerAnswer(std::span<const std::uint16_t>(&address, 1),
                          std::span<const std::uint16_t>(&status, 1));
}

Report peerReport(const std::array<std::uint8_t, 6>& peer, std::uint16_t failures) {
    Report r;
    r.reserve(4 + peer.size() + 2);
    for (std::uint8_t b : {kReportType, kReportKindPeer, std::uint8_t{0}, std::uint8_t{0}}) r.push_back(b);
    for (std::uint8_t b : peer) r.push_back(b);
    put16(r, failures);
    return r;
}

void InterruptReports::push(Report report) {
    const bool full = queue_.size() >= kReportQueueCapacity;
    TraceEntry& e = trace_.add(full ? TraceKind::ReportDropped : TraceKind::Report);
    e.data = report;
    if (report.size() >= 2 && report[0] == kReportType && report[1] == kReportKindRegisters) {
        // A key word read back from the key-cache data register stays out
        // of the trace.
        for (std::size_t at = 2; at + 4 <= e.data.size(); at += 4) {
            // Each entry takes four bytes from offset 2: address low, address high, value low,
            // value high. The loop bound skips an incomplete entry at the end.
            const unsigned address = e.data[at] | (e.data[at + 1] << 8);
            if (address == 0x9710u || address == 0x9712u) e.data[at + 2] = e.data[at + 3] = 0;
        }
    }
    if (full) return;
    queue_.push_back(std::move(report));
}

void InterruptReports::raiseStatus(std::uint16_t bits) {
    latched_ = static_cast<std::uint16_t>(latched_ | bits);
    // While disarmed a notice is outstanding, so a repeat of one of its bits is noted here;
    // otherwise the next rewrite would acknowledge the new event together with the old one.
    if (!armed_) raisedAfter_ = static_cast<std::uint16_t>(raisedAfter_ | bits);
    evaluate();
}

void InterruptReports::writeInterruptRegister(std::uint32_t value) {
    enable_ = static_cast<std::uint16_t>(value >> 16);
    // With reported_ 0x0005 and raisedAfter_ 0x0004 only 0x0001 is acknowledged, so bit 2 stays
    // latched unless the low half clears it. With no notice outstanding reported_ is 0 and nothing
    // is acknowledged.
    const std::uint16_t acknowledged = static_cast<std::uint16_t>(reported_ & ~raisedAfter_);
    latched_ = static_cast<std::uint16_t>(latched_ & ~acknowledged & ~(value & 0xFFFF));
    reported_ = 0;
    raisedAfter_ = 0;
    armed_ = true;
    // Runs last because it may set reported_ and disarm for a new notice, which the assignments
    // above would wipe out.
    evaluate();
}

void InterruptReports::evaluate() {
    const std::uint16_t due = static_cast<std::uint16_t>(latched_ & enable_);
    if (!armed_ || due == 0) return;
    reported_ = due;
    armed_ = false;
    push(interruptNotice(due));
}

}  // namespace vx::sim
