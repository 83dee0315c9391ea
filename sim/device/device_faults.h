// Faults the lab injects into a simulated adapter, by name:
//   select_fails       SET_CONFIGURATION stalls (the host then runs without
//                      hardware)
//   confirm_bad        the write status (vendor request 0x31) answers 0x80
//   image_bad          a main image that would pass its checks is refused:
//                      the error latch is set and the firmware does not run
//   answer_none        a register read command is carried out but gets no
//                      answer report
//   command_no_answer  a command transfer is never completed (until the host
//                      cancels it or the pipe is aborted) and never carried
//                      out
//   rf_ctrl_stuck      register 0x2C reads back its last non-zero value
//   tx_stuck           the transmitter stalls: register 0x684 reads 0x2000
//                      until the next transmit-queue reset (0x3A00 with
//                      tx_stuck_3a00); see mac_status_events.h
//                      (radio_state.h)
//   template_never_ready  a beacon template commit is refused: bit 1 of
//                      0x694 never sets (beacon_template.h)
//   template_busy      bit 1 of 0x694 reads 1, also after a new load starts
//   flash_busy_forever an external-flash erase never finishes (flash_memory.h)
//   flash_program_timeout  a CMD_FLASH_PROGRAM transfer is never completed
//                      (until cancelled) and never carried out
//   test_ready_never   register 0xF0 never reports the armed test
//                      transmitter ready (rf_test_modes.h)
//   test_busy_forever  bit 25 of register 0x6C8 stays set after 0x464 = 4
// Each fault fires on the next `count` matching events (-1: every one until
// cleared; 0: off). Every firing is traced with the fault's name. Surprise
// removal and USB status faults are the bus's; missing or wrong firmware
// files are the machine's firmware directory.
#pragma once

#include <array>
#include <optional>
#include <string_view>

#include "sim/device/device_trace.h"

namespace vx::sim {

enum class Fault { SelectFails, ConfirmBad, ImageBad, AnswerNone, CommandNoAnswer, RfCtrlStuck, TxStuck, TxStuck3A00,
                   TemplateNeverReady, TemplateBusy, FlashBusyForever, FlashProgramTimeout, TestReadyNever,
                   TestBusyForever };
constexpr std::size_t kFaultCount = 14;

class DeviceFaults {
public:
    static const std::array<std::string_view, kFaultCount>& names();
    static std::optional<Fault> byName(std::string_view name);
    static std::string_view name(Fault fault);

    void set(Fault fault, int count) { counts_[index(fault)] = count; }
    void clear() { counts_.fill(0); }
    bool active(Fault fault) const { return counts_[index(fault)] != 0; }
    // True when the fault fires for this event; uses up one occurrence and
    // traces it.
    bool fire(Fault fault, DeviceTrace& trace);

private:
    static std::size_t index(Fault f) { return static_cast<std::size_t>(f); }
    std::array<int, kFaultCount> counts_{};
};

}  // namespace vx::sim
