// Named device faults and their countdowns.
#include "sim/device/device_faults.h"

#include <string>

namespace vx::sim {

// The order must match enum Fault: byName turns a position into a Fault and name() does the
// reverse, so a swapped entry would inject a different fault.
const std::array<std::string_view, kFaultCount>& DeviceFaults::names() {
    static constexpr std::array<std::string_view, kFaultCount> kNames = {
        "select_fails", "confirm_bad", "image_bad", "answer_none", "command_no_answer",
        "rf_ctrl_stuck", "tx_stuck", "tx_stuck_3a00", "template_never_ready", "template_busy",
        "flash_busy_forever", "flash_program_timeout", "test_ready_never", "test_busy_forever"};
    return kNames;
}

std::optional<Fault> DeviceFaults::byName(std::string_view name) {
    for (std::size_t i = 0; i < kFaultCount; ++i)
        if (names()[i] == name) return static_cast<Fault>(i);
    return std::nullopt;
}

std::string_view DeviceFaults::name(Fault fault) { return names()[index(fault)]; }

// A negative count is never decremented, so it fires until changed. With a count of 2, two calls
// return true and the third returns false, leaving no trace entry.
bool DeviceFaults::fire(Fault fault, DeviceTrace& trace) {
    int& count = counts_[index(fault)];
    if (count == 0) return false;
    if (count > 0) --count;
    trace.add(TraceKind::Fault).text = std::string(name(fault));
    return true;
}

}  // namespace vx::sim
