// Clear-on-read statistics counters.
#include "sim/device/statistics_counters.h"

#include <algorithm>
#include <array>

namespace vx::sim {

namespace {
// Offsets from the MAC register base, each the start of a four-byte register. The lookups round
// down to a multiple of four, so an unaligned entry would never match a word address.
constexpr std::array<std::uint16_t, 10> kCounters = {0x688, 0x6A0, 0x6A4, 0x6A8, 0x6AC,
                                                     0x6B0, 0x6BC, 0x6CC, 0x6E4, 0x6F4};
}  // namespace

bool StatisticsCounters::isCounterRegister(std::uint16_t reg) {
    return std::find(kCounters.begin(), kCounters.end(), reg) != kCounters.end();
}

bool StatisticsCounters::isCounterWord(std::uint16_t address) {
    // Without this check the subtraction would wrap for lower addresses.
    if (address < kMacRegisterBase) return false;
    const std::uint16_t offset = static_cast<std::uint16_t>(address - kMacRegisterBase);
    return isCounterRegister(static_cast<std::uint16_t>(offset & ~3u)) && (offset & 1) == 0;
}

// Expects an address isCounterWord accepts, low half first. For 0x00012345 the low read returns
// 0x2345, latches 1 and clears both words; the high read then returns the latched 1, even if
// counting resumed in between.
std::uint16_t StatisticsCounters::readWord(std::uint16_t address) {
    const std::uint16_t reg = static_cast<std::uint16_t>((address - kMacRegisterBase) & ~3u);
    const std::uint16_t low = macWord(reg);
    if (address != low) return latchedHigh_[reg];
    const std::uint16_t value = memory_.get(low);
    latchedHigh_[reg] = memory_.get(static_cast<std::uint16_t>(low + 2));
    memory_.set(low, 0);
    memory_.set(static_cast<std::uint16_t>(low + 2), 0);
    return value;
}

std::uint32_t StatisticsCounters::value(std::uint16_t reg) const {
    return (static_cast<std::uint32_t>(memory_.get(static_cast<std::uint16_t>(macWord(reg) + 2))) << 16) |
           memory_.get(macWord(reg));
}

void StatisticsCounters::count(std::uint16_t reg, std::uint32_t n) {
    if (!isCounterRegister(reg)) return;
    // Summed in 64 bits so that a full counter sticks at 0xFFFFFFFF instead of wrapping to a small
    // value.
    std::uint64_t v = static_cast<std::uint64_t>(value(reg)) + n;
    v = std::min<std::uint64_t>(v, 0xFFFFFFFFu);
    memory_.set(macWord(reg), static_cast<std::uint16_t>(v));
    memory_.set(static_cast<std::uint16_t>(macWord(reg) + 2), static_cast<std::uint16_t>(v >> 16));
}

}  // namespace vx::sim
