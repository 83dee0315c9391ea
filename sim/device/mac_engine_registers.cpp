// The TSF counter and the decoded MAC engine registers.
#include "sim/device/mac_engine_registers.h"

namespace vx::sim {

// Derives the TSF from the clock on demand instead of storing a running counter, and decodes the
// other registers from the word store. The count rests on the power-on time and an offset. Reading
// the lowest TSF word also fills a three-word latch that serves reads of the other three, so that
// word has to be read first. state() takes the live count and leaves the latch alone.
MacEngineRegisters::MacEngineRegisters(const DeviceMemory& memory, Clock* clock)
    : memory_(memory), clock_(clock), powerOn_(clock ? clock->now() : 0) {}

std::uint64_t MacEngineRegisters::tsf() const {
    if (!clock_) return 0;
    return static_cast<std::uint64_t>((clock_->now() - powerOn_) / kNanosPerMicro) + offset_;
}

void MacEngineRegisters::setTsf(std::uint64_t value) {
    if (!clock_) return;
    // The unsigned subtraction may wrap: with 500 µs elapsed and a value of 200, the offset
    // becomes 2^64 - 300, and tsf() wraps back to 200.
    offset_ = value - static_cast<std::uint64_t>((clock_->now() - powerOn_) / kNanosPerMicro);
}

bool MacEngineRegisters::isTsfWord(std::uint16_t address) {
    return address == macWord(0x514) || address == macWord(0x514) + 2 || address == macWord(0x518) ||
           address == macWord(0x518) + 2;
}

std::uint16_t MacEngineRegisters::readTsfWord(std::uint16_t address) {
    if (address == macWord(0x514)) {
        const std::uint64_t t = tsf();
        // For t = 70,000 (0x11170) the call returns 0x1170 and latched_[0] becomes 1.
        for (int k = 0; k < 3; ++k) latched_[k] = static_cast<std::uint16_t>(t >> (16 * (k + 1)));
        return static_cast<std::uint16_t>(t);
    }
    // Word 0x9516 gives index 0 and 0x951A gives 2; an address that fails isTsfWord() would index
    // outside the array.
    return latched_[(address - macWord(0x514)) / 2 - 1];
}

std::uint32_t MacEngineRegisters::reg(std::uint16_t r) const {
    return (static_cast<std::uint32_t>(memory_.get(static_cast<std::uint16_t>(macWord(r) + 2))) << 16) |
           memory_.get(macWord(r));
}

MacEngineState MacEngineRegisters::state() const {
    MacEngineState s;
    s.tsf = tsf();
    const std::uint32_t control = reg(0x520);
    s.beaconInterval = static_cast<std::uint16_t>(control);
    s.dtimPeriod = static_cast<std::uint8_t>(control >> 16);
    s.apBeaconing = control & (1u << 24);
    s.ibssBeaconing = control & (1u << 25);
    s.powerSave = control & (1u << 26);
    s.bit27 = control & (1u << 27);
    s.atimWindow = reg(0x51C);
    s.preTbtt = reg(0x524);
    const std::uint32_t low = reg(0x618), high = reg(0x61C);
    for (int i = 0; i < 4; ++i) s.bssid[i] = static_cast<std::uint8_t>(low >> (8 * i));
    s.bssid[4] = static_cast<std::uint8_t>(high);
    s.bssid[5] = static_cast<std::uint8_t>(high >> 8);
    s.basicRates = reg(0x630);
    s.slotTiming = reg(0x698);
    const std::uint32_t aifs01 = reg(0xB10), aifs23 = reg(0xB14);
    s.aifs = {static_cast<std::uint16_t>(aifs01), static_cast<std::uint16_t>(aifs01 >> 16),
              static_cast<std::uint16_t>(aifs23), static_cast<std::uint16_t>(aifs23 >> 16)};
    for (int q = 0; q < 4; ++q) {
        const std::uint32_t cw = reg(static_cast<std::uint16_t>(0xB00 + 4 * q));
        s.cwMin[q] = static_cast<std::uint16_t>(cw);
        s.cwMax[q] = static_cast<std::uint16_t>(cw >> 16);
    }
    s.backoff = reg(0x6F0);
    return s;
}

}  // namespace vx::sim
