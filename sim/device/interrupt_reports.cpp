// Interrupt report layouts, the report queue and the notice rule of 0x510.
#include "sim/device/interrupt_reports.h"

namespace vx::sim {

namespace {

void put16(Report& r, std::uint16_t v) {
    r.push_back(static_cast<std::uint8_t>(v & 0xFF));
    r.push_back(static_cast<std::uint8_t>(v >> 8));
}

}  // namespace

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
    if (queue_.size() >= kReportQueueCapacity) {
        trace_.add(TraceKind::ReportDropped).data = std::move(report);
        return;
    }
    trace_.add(TraceKind::Report).data = report;
    queue_.push_back(std::move(report));
}

void InterruptReports::raiseStatus(std::uint16_t bits) {
    latched_ = static_cast<std::uint16_t>(latched_ | bits);
    if (!armed_) raisedAfter_ = static_cast<std::uint16_t>(raisedAfter_ | bits);
    evaluate();
}

void InterruptReports::writeInterruptRegister(std::uint32_t value) {
    enable_ = static_cast<std::uint16_t>(value >> 16);
    const std::uint16_t acknowledged = static_cast<std::uint16_t>(reported_ & ~raisedAfter_);
    latched_ = static_cast<std::uint16_t>(latched_ & ~acknowledged & ~(value & 0xFFFF));
    reported_ = 0;
    raisedAfter_ = 0;
    armed_ = true;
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
