// The simulated adapter's register model: how a device word written or read
// through the command pipe acts, on top of the plain word store.
//
// - MAC register r (0x000-0xFFC) is the word pair 0x9000 + r (low half) and
//   0x9000 + r + 2 (high half). A write of the high half only stores it; a
//   write of the low half stores it and commits the pair: the register's side
//   effect runs then, with the high half as it stands (so a batch that writes
//   0x61A and then 0x618 sets the whole BSSID word). Every commit is traced.
// - Words 0x9900-0x99FF and 0x9F00-0x9FFF are never addressed by a correct
//   host (it translates them): reads give 0, writes are dropped, both are
//   violations.
// - The 0x680 bracket is never enforced: an access to words 0x9000-0x93FF
//   while register 0x680 has bit 7 set is recorded as a violation and
//   carried out.
// - The configuration image window (0xF817-0xF894) and the firmware
//   variable page are plain RAM for command writes.
//
// Side effects built: 0x510 (interrupt enable and acknowledge, see
// interrupt_reports.h); 0x3C8 (three-byte RF word from the low bytes of
// 0x3D0, 0x3CC and the value); 0x444 on an RF type 15 device (32-bit RF
// word); raw 0x85C0 reads bit 0 as the hardware radio switch. RF words and
// register 0x638 are traced and handed to the tuning model (rf_tuning.h).
// The EEPROM controller words (0x8540, 0x862C and the four unlock words)
// are handed to the EEPROM (eeprom.h) after they are stored; reads of the
// TSF words 0x9514-0x951A come from the MAC engine registers
// (mac_engine_registers.h).
// The 0x500 queue reset and flush, the TBTT of 0x520 and the 0x684
// transmitter state go to mac_status_events.h, the clear-on-read counters
// 0x688 and 0x6A0-0x6F4 to statistics_counters.h.
// The key-cache registers 0x700-0x710 go to key_cache.h; the data register
// words 0x9710/0x9712 carry key bytes, so their values are left out of the
// trace (recorded as 0).
// The beacon template registers 0x694, 0x670 and 0x620 go to
// beacon_template.h (0x664 is read from the store at the commit).
// While raw word 0x8801 has bit 6 set, words 0x0000-0x3FFF are the external
// flash's window (flash_memory.h): writes are its bus cycles (not stored),
// reads its answers; every write of 0x32C's low half sets its page latch.
// The RF test registers 0x228, 0x644, 0x464, 0x24 and 0x80 go to
// rf_test_modes.h, which also answers reads of 0xF0's low word and 0x6C8's
// high word.
// Stored only for now (their effects belong to the MAC engine and the RF
// model): FIFO 0x800-0x808, test register 0xF4 and the lock probe
// 0x8401/0x8405/0x85C1.
#pragma once

#include <cstdint>

#include "sim/device/device_memory.h"
#include "sim/device/device_profile.h"
#include "sim/device/device_trace.h"
#include "sim/device/beacon_template.h"
#include "sim/device/eeprom.h"
#include "sim/device/flash_memory.h"
#include "sim/device/interrupt_reports.h"
#include "sim/device/key_cache.h"
#include "sim/device/mac_engine_registers.h"
#include "sim/device/mac_status_events.h"
#include "sim/device/radio_state.h"
#include "sim/device/rf_test_modes.h"
#include "sim/device/rf_tuning.h"
#include "sim/device/statistics_counters.h"

namespace vx::sim {

constexpr std::uint16_t kBracketRegister = 0x680;
constexpr std::uint16_t kRawGpioWord = 0x85C0;

// Not thread-safe: the device calls it under its own lock.
class MacRegisters {
public:
    MacRegisters(DeviceMemory& memory, DeviceTrace& trace, InterruptReports& reports,
                 const DeviceProfile& profile)
        : memory_(memory), trace_(trace), reports_(reports), profile_(profile) {}

    // A word written or read by a device command, with its effects.
    void writeWord(std::uint16_t address, std::uint16_t value);
    std::uint16_t readWord(std::uint16_t address);

    // An RF word handed to the RF model (traced).
    void rfWord(RfWordSource source, std::uint32_t bits, std::uint32_t value);

    // The stored 32 bits of MAC register `reg` (no side effects); registers
    // 0x900-0x9FC are read from the configuration image window and
    // 0xF00-0xFFF from the variable page at `frb`, as the host maps them.
    std::uint32_t peekRegister(std::uint16_t reg, std::uint16_t frb) const;

    // The tuning model that RF words and register 0x638 are handed to.
    void setTuning(RfTuning* tuning) { tuning_ = tuning; }

    // The EEPROM controller that the controller words are handed to, and the
    // MAC engine registers that answer TSF reads.
    void setEeprom(Eeprom* eeprom) { eeprom_ = eeprom; }
    void setMacEngine(MacEngineRegisters* engine) { engine_ = engine; }
    // The queue reset, TBTT and transmitter state (0x500, 0x520, 0x684) and
    // the clear-on-read statistics counters.
    void setMacStatus(MacStatusEvents* status, StatisticsCounters* counters) {
        status_ = status;
        counters_ = counters;
    }
    // The radio state that the radio registers and the PHY power word are
    // handed to, and that may make register 0x2C stick.
    void setRadio(RadioState* radio) { radio_ = radio; }
    // The key cache that the key-cache registers are handed to.
    void setKeyCache(KeyCache* keys) { keys_ = keys; }
    // The beacon template memory that its registers are handed to.
    void setBeaconTemplate(BeaconTemplate* beacon) { template_ = beacon; }
    // The external flash behind the window and register 0x32C.
    void setFlash(FlashMemory* flash) { flash_ = flash; }
    // The RF test modes that the test registers are handed to and that
    // answer reads of 0xF0 and 0x6C8.
    void setTestModes(RfTestModes* tests) { tests_ = tests; }
    // Words whose values the trace leaves out (the key data register).
    static bool secretWord(std::uint16_t address) {
        return address == macWord(kKeyDataRegister) || address == macWord(kKeyDataRegister) + 2;
    }

    bool radioSwitchOn() const { return switchOn_; }
    void setRadioSwitch(bool on) { switchOn_ = on; }

private:
    bool untranslated(std::uint16_t address) const;
    bool flashWindow(std::uint16_t address) const {
        return flash_ && address < kFlashWindowWords && (memory_.get(kFlashMapWord) & kFlashMapBit);
    }
    void checkBracket(std::uint16_t address, const char* access);
    void commit(std::uint16_t reg, std::uint32_t value);

    DeviceMemory& memory_;
    DeviceTrace& trace_;
    InterruptReports& reports_;
    const DeviceProfile& profile_;
    bool switchOn_ = profile_.radioSwitch == RadioSwitch::On;
    RfTuning* tuning_ = nullptr;
    Eeprom* eeprom_ = nullptr;
    MacEngineRegisters* engine_ = nullptr;
    MacStatusEvents* status_ = nullptr;
    StatisticsCounters* counters_ = nullptr;
    RadioState* radio_ = nullptr;
    KeyCache* keys_ = nullptr;
    BeaconTemplate* template_ = nullptr;
    FlashMemory* flash_ = nullptr;
    RfTestModes* tests_ = nullptr;
};

}  // namespace vx::sim
