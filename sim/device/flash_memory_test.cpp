// Tests of the flash chip's own rules, below what the driver's flash tests
// reach: broken JEDEC sequences, programming that only clears bits, the
// family marker of the program command, and a checksum that runs into the
// next page.
#include "sim/device/flash_memory.h"

#include <gtest/gtest.h>

#include <array>

namespace vx::sim {
namespace {

struct Chip {
    explicit Chip(FlashFamily family) : flash(profile(family), trace, faults) {}
    static DeviceProfile profile(FlashFamily family) {
        DeviceProfile p;
        p.flash = family;
        return p;
    }
    // A bus cycle at window word `offset` of page 0 on `lane`.
    void cycle(std::uint16_t offset, int lane, std::uint8_t data) {
        flash.pageRegisterWritten(lane ? 2 : 0);
        flash.windowWrite(offset, data);
    }
    void unlock() {
        cycle(0x555, 0, 0xAA);
        cycle(0x2AA, 1, 0x55);
    }
    void program(std::uint16_t pageWord, std::uint16_t offset, std::uint8_t value) {
        std::array<std::uint16_t, kFlashProgramWords> data;
        data.fill(value);
        flash.program(pageWord, offset, data);
    }

    DeviceTrace trace{nullptr};
    DeviceFaults faults;
    FlashMemory flash;
};

TEST(FlashChip, JedecSequencesThatBreakDoNotCount) {
    struct Case {
        const char* name;
        void (*cycles)(Chip&);
        std::uint16_t word0;  // what the window then reads at offset 0
    };
    const Case cases[] = {
        {"identify", [](Chip& c) { c.unlock(); c.cycle(0x555, 0, 0x90); }, 0x00C2},
        {"second cycle on the wrong lane",
         [](Chip& c) { c.cycle(0x555, 0, 0xAA); c.cycle(0x2AA, 0, 0x55); c.cycle(0x555, 0, 0x90); }, 0xFFFF},
        {"a stray cycle between unlock and command",
         [](Chip& c) { c.unlock(); c.cycle(0x100, 0, 0x12); c.cycle(0x555, 0, 0x90); }, 0xFFFF},
        {"the single-cycle identify", [](Chip& c) { c.cycle(0, 0, 0x90); }, 0xFFFF},
        {"a stray write in autoselect is ignored",
         [](Chip& c) { c.unlock(); c.cycle(0x555, 0, 0x90); c.cycle(1, 1, 0x00); }, 0x00C2},
        {"0xF0 ends autoselect", [](Chip& c) { c.unlock(); c.cycle(0x555, 0, 0x90); c.cycle(7, 1, 0xF0); }, 0xFFFF},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Chip chip(FlashFamily::JedecLarge);
        c.cycles(chip);
        EXPECT_EQ(chip.flash.windowRead(0), c.word0);
    }
}

TEST(FlashChip, ProgrammingClearsBitsOnlyAndNeedsTheFamilyMarker) {
    Chip chip(FlashFamily::Jedec);
    chip.program(0, 0, 0xF0);
    chip.program(0, 0, 0x3C);
    EXPECT_EQ(chip.flash.byte(0), 0x30);
    EXPECT_EQ(chip.flash.byte(1), 0xFF);  // the other lane
    // Bit 8 marks a single-cycle chip: refused here.
    chip.program(0x100 | 2, 0, 0x00);
    EXPECT_EQ(chip.flash.byte(1), 0xFF);
    ASSERT_EQ(chip.trace.entries().back().kind, TraceKind::Violation);

    Chip single(FlashFamily::SingleCycle);
    single.program(2, 0, 0x00);
    EXPECT_EQ(single.flash.byte(1), 0xFF);
    single.program(0x100 | 2, 0, 0x00);
    EXPECT_EQ(single.flash.byte(1), 0x00);
}

TEST(FlashChip, ChecksumRunsIntoTheNextPage) {
    Chip chip(FlashFamily::SingleCycle);
    // Words 0x3FF8-0x4007: eight at the end of page 0, eight at the start
    // of page 1, each 0x1234 (0x34 in lane 0, 0x12 in lane 1).
    chip.program(0x100, 0x3FF8, 0x34);
    chip.program(0x100 | 2, 0x3FF8, 0x12);
    chip.flash.pageRegisterWritten(0);
    EXPECT_EQ(chip.flash.checksum(0x3FF8, 16), 16u * 0x1234u);
    EXPECT_EQ(chip.flash.checksum(0x3FF8, 17), 16u * 0x1234u + 0xFFFFu);
}

}  // namespace
}  // namespace vx::sim
