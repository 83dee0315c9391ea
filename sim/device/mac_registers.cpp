// Word writes and reads of the command pipe with their register effects.
#include "sim/device/mac_registers.h"

#include <cstdio>
#include <string>

namespace vx::sim {

namespace {

// Routes each word access of the command pipe to the model that owns the address, with the plain
// word store as the fallback. A write is checked, traced and stored, and if it hits the low half
// of a MAC register, commit() runs the effect with the full 32-bit value. Reads pass through a
// chain of address tests, and some of them change the state of the model that answers. Models
// attached by pointer may be null, in which case their effects are skipped. The trace and the word
// store are shared by all these paths.
std::string hex(std::uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%X", v);
    return buf;
}

}  // namespace

bool MacRegisters::untranslated(std::uint16_t address) const {
    return (address >= 0x9900 && address <= 0x99FF) || (address >= 0x9F00 && address <= 0x9FFF);
}

// Looks at the stored bracket word directly, so the check adds no read entry of its own. Register
// 0x680 lies at word 0x9680, outside the checked range, so the write that clears bit 7 is not
// itself a violation.
void MacRegisters::checkBracket(std::uint16_t address, const char* access) {
    if (address < 0x9000 || address > 0x93FF) return;
    if (memory_.get(macWord(kBracketRegister)) & 0x80)
        trace_.violation(std::string(access) + " of low register word " + hex(address) +
                         " while 0x680 bit 7 is set");
}

void MacRegisters::writeWord(std::uint16_t address, std::uint16_t value) {
    if (untranslated(address)) {
        trace_.violation("write of untranslated word " + hex(address) + " dropped");
        return;
    }
    checkBracket(address, "write");
    TraceEntry& e = trace_.add(TraceKind::WordWrite);
    e.address = address;
    if (flashWindow(address)) {
        // A bus cycle of the flash, not a RAM write.
        e.value = value;
        e.text = "flash window";
        flash_->windowWrite(address, value);
        return;
    }
    if (!secretWord(address)) {
        // The old value has to be taken before the store below overwrites it. For key data words
        // neither value reaches the trace.
        e.old = memory_.get(address);
        e.value = value;
    }
    // The store comes before the hand-offs because the EEPROM is given the memory itself, and
    // commit effects read register words back from it.
    memory_.set(address, value);
    if (eeprom_ && Eeprom::isControllerWord(address)) eeprom_->controllerWrite(address, value, memory_);
    if (radio_ && address == kPhyPowerWord) radio_->rawWrite(address, value);
    if (flash_ && address == macWord(kFlashPageRegister)) flash_->pageRegisterWritten(value);
    // Only low halves pass the modulo test: 0x9618 commits register 0x618, while 0x961A has
    // remainder 2 and is merely stored.
    if (address >= kMacRegisterBase && address <= 0x9FFE && (address - kMacRegisterBase) % 4 == 0) {
        const auto reg = static_cast<std::uint16_t>(address - kMacRegisterBase);
        // With 0x3322 already stored in 0x961A, writing 0x1100 to 0x9618 commits 0x33221100.
        commit(reg, (static_cast<std::uint32_t>(memory_.get(address + 2)) << 16) | value);
    }
}

// The key cache and the test modes are offered the register before the switch, and neither ends
// the call, so a register they claim can still reach a case below. Registers without a case are
// only traced and stay stored.
void MacRegisters::commit(std::uint16_t reg, std::uint32_t value) {
    TraceEntry& e = trace_.add(TraceKind::Commit);
    e.address = reg;
    if (reg != kKeyDataRegister) e.value = value;
    if (keys_ && KeyCache::isKeyRegister(reg)) keys_->commit(reg, value);
    if (tests_ && RfTestModes::isTestRegister(reg)) tests_->registerCommit(reg, value, trace_.now());
    switch (reg) {
    case kInterruptRegister:
        reports_.writeInterruptRegister(value);
        break;
    // The two upper bytes are taken from the store at this moment, so 0x3D0 and 0x3CC must be
    // written before 0x3C8. Low bytes 0x12 and 0x34 with a value of 0x56 give the RF word
    // 0x123456.
    case 0x3C8: {
        // Three-byte RF word: bits 16-23 from 0x3D0, 8-15 from 0x3CC.
        std::uint32_t word = (static_cast<std::uint32_t>(memory_.get(macWord(0x3D0)) & 0xFF) << 16) |
                             (static_cast<std::uint32_t>(memory_.get(macWord(0x3CC)) & 0xFF) << 8) |
                             (value & 0xFF);
        rfWord(RfWordSource::ThreeByte, 24, word);
        break;
    }
    case 0x444:
        if (profile_.rfType == 15) rfWord(RfWordSource::Register, 32, value);
        break;
    case 0x638:  // band register, compared with the tuned band
        if (tuning_) tuning_->bandRegister(value);
        break;
    case kMacControlRegister:
        if (status_) status_->macControlWritten(value, trace_.now());
        break;
    case kBeaconControlRegister:
        if (status_) status_->beaconControlWritten(trace_.now());
        break;
    case kTemplateControlRegister:
        if (template_) template_->controlWritten(value);
        break;
    case kTemplateDataRegister:
        if (template_) template_->dataWritten(value);
        break;
    case kBeaconPlcpRegister:
        if (template_) template_->plcpWritten(value);
        break;
    case kRfControlRegister:
    case kType13ControlRegister:
    case kRadioPowerRegister:
    case 0x7C:
    case 0x104:
    case 0x108:
    case 0x10C:
    case 0x110:
        if (radio_) radio_->registerCommit(reg, value);
        break;
    default:
        break;
    }
}

// The first matching test supplies the value, and when a model is null its addresses fall through
// to the stored word. Reading is not free of side effects: the lowest TSF word refreshes the
// latch, for example. Use peekRegister() to look at a register without disturbing it.
std::uint16_t MacRegisters::readWord(std::uint16_t address) {
    std::uint16_t value;
    if (untranslated(address)) {
        trace_.violation("read of untranslated word " + hex(address) + " answered 0");
        value = 0;
    } else {
        checkBracket(address, "read");
        if (flashWindow(address))
            value = flash_->windowRead(address);
        else if (address == macWord(kInterruptRegister))
            value = reports_.latched();
        else if (address == macWord(kInterruptRegister) + 2)
            value = reports_.enable();
        else if (engine_ && MacEngineRegisters::isTsfWord(address))
            value = engine_->readTsfWord(address);
        else if (counters_ && StatisticsCounters::isCounterWord(address))
            value = counters_->readWord(address);
        else if (status_ && address == macWord(kTxStateRegister))
            value = status_->txState();
        else if (status_ && address == macWord(kTxStateRegister) + 2)
            value = 0;
        else if (std::optional<std::uint16_t> stuck = radio_ && address == macWord(kRfControlRegister)
                                                           ? radio_->rfControlRead()
                                                           : std::nullopt)
            value = *stuck;
        else if (template_ && address == macWord(kTemplateControlRegister))
            value = template_->controlRead();
        else if (tests_ && address == macWord(kTestReadyRegister))
            value = tests_->readyLowWord(memory_.get(address), trace_.now());
        else if (tests_ && address == macWord(kTestBusyRegister) + 2)
            value = tests_->busyHighWord(memory_.get(address), trace_.now());
        else if (keys_ && address == macWord(kKeyDataRegister))
            value = keys_->readDataLow();
        else if (keys_ && address == macWord(kKeyDataRegister) + 2)
            value = keys_->readDataHigh();
        else if (address == kRawGpioWord)
            value = static_cast<std::uint16_t>((memory_.get(address) & ~1u) | (switchOn_ ? 1u : 0u));
        else
            value = memory_.get(address);
    }
    // The entry is added after the value is known, so a violation found during the read stands
    // ahead of it in the trace.
    TraceEntry& e = trace_.add(TraceKind::WordRead);
    e.address = address;
    if (!secretWord(address)) e.value = value;
    return value;
}

// The trace entry reuses general fields: the address holds the source and extra holds the bit
// count. The tuning model gets the word before the radio state does.
void MacRegisters::rfWord(RfWordSource source, std::uint32_t bits, std::uint32_t value) {
    TraceEntry& e = trace_.add(TraceKind::RfWord);
    e.address = static_cast<std::uint32_t>(source);
    e.value = value;
    e.extra = bits;
    if (tuning_) tuning_->word(source, bits, value);
    if (radio_) radio_->rfWord(source, bits, value);
}

// The register number is mapped to a word pair in one of three ways. Register 0x904 gives offsets
// 2 and 3 in the configuration window, 0xF04 gives frb + 4 and frb + 5, and 0x618 gives words
// 0x9618 and 0x961A.
std::uint32_t MacRegisters::peekRegister(std::uint16_t reg, std::uint16_t frb) const {
    std::uint16_t low, high;
    if (reg >= 0x900 && reg <= 0x9FF) {
        low = static_cast<std::uint16_t>(kConfigWindowWord + (reg - 0x900) / 2);
        high = static_cast<std::uint16_t>(low + 1);
    } else if (reg >= 0xF00) {
        low = static_cast<std::uint16_t>(frb + (reg - 0xF00));
        high = static_cast<std::uint16_t>(low + 1);
    } else {
        low = macWord(reg);
        high = static_cast<std::uint16_t>(low + 2);
    }
    // Uses the live counter rather than the latch, so peeking between a host's low and high reads
    // does not spoil them.
    if (engine_ && MacEngineRegisters::isTsfRegister(reg))
        return static_cast<std::uint32_t>(engine_->tsf() >> (reg == 0x518 ? 32 : 0));
    // The interrupt halves are kept by the reports object, not the store. Other registers give
    // their stored words, even where a command read would be answered by a model.
    if (low == macWord(kInterruptRegister))
        return (static_cast<std::uint32_t>(reports_.enable()) << 16) | reports_.latched();
    return (static_cast<std::uint32_t>(memory_.get(high)) << 16) | memory_.get(low);
}

}  // namespace vx::sim
