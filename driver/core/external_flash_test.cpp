// Tests of the external flash against the simulated adapter's flash chip:
// identification of each family and of no chip, erase, programming from a
// buffer and from the image file checked byte for byte in the chip, the
// checksum against a sum computed here, the page and family limits, failures
// the device injects, and contents that outlive the device through its file.
#include "driver/core/external_flash.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "driver/core/sim_device_test_support.h"

namespace {

using sim_device_test::Pairs;
using sim_device_test::SimDeviceRig;
using vx::sim::FlashFamily;

vx::sim::DeviceProfile WithFlash(FlashFamily family) {
    vx::sim::DeviceProfile p;
    p.flash = family;
    return p;
}

// A rig whose adapter has not identified its flash yet, as after hardware
// initialisation.
struct FlashRig : SimDeviceRig {
    explicit FlashRig(vx::sim::DeviceProfile profile) : SimDeviceRig(std::move(profile)) {
        a()->FlashFamily = kFlashFamilyUnknown;
        a()->FirmwareRegisterBase = device->firmwareRegisterBase();
    }
    std::vector<std::vector<std::uint8_t>> commandsWithId(USHORT id) const {
        std::vector<std::vector<std::uint8_t>> out;
        for (const auto& c : commands())
            if (c.size() >= 2 && (c[0] | (c[1] << 8)) == id) out.push_back(c);
        return out;
    }
};

std::vector<UCHAR> Data(std::size_t length, unsigned seed) {
    std::vector<UCHAR> d(length);
    unsigned x = seed;
    for (auto& b : d) {
        x = x * 1103515245u + 12345u;
        b = static_cast<UCHAR>(x >> 16);
    }
    return d;
}

// The checksum the device should give for `data` programmed at byte 0 of
// erased flash: the 32-bit sum of its little-endian words, a final odd byte
// paired with the erased 0xFF.
ULONG SumOfWords(const std::vector<UCHAR>& data) {
    ULONG sum = 0;
    for (std::size_t i = 0; i < data.size(); i += 2)
        sum += data[i] | ((i + 1 < data.size() ? data[i + 1] : 0xFFu) << 8);
    return sum;
}

USHORT Word(const std::vector<std::uint8_t>& c, std::size_t at) { return static_cast<USHORT>(c[at] | (c[at + 1] << 8)); }

TEST(ExternalFlash, DetectionIdentifiesEachFamilyOnceAndLeavesTheChipReadable) {
    struct Case {
        FlashFamily chip;
        UCHAR family;
    };
    const Case cases[] = {
        {FlashFamily::None, kFlashFamilyJedec},
        {FlashFamily::Jedec, kFlashFamilyJedec},
        {FlashFamily::SingleCycle, kFlashFamilySingleCycle},
        {FlashFamily::JedecLarge, kFlashFamilyJedecLarge},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.chip));
        FlashRig rig(WithFlash(c.chip));
        AdapterContext* a = rig.a();
        Hw_FlashDetect(a);
        EXPECT_EQ(a->FlashFamily, c.family);
        EXPECT_EQ(a->FlashPage, 0);
        EXPECT_EQ(a->FlashPageKnown, 1);
        // Back in read mode: the window shows the erased array, not the
        // identification words.
        ULONG words = 0;
        ASSERT_TRUE(Hw_ReadRegisterRetry(a, 0, &words, FALSE));
        EXPECT_EQ(words, 0xFFFFFFFFu);

        // Identified once: a second detection sends no identify command.
        rig.device->clearTrace();
        a->FlashFamily = c.family;
        Hw_FlashDetect(a);
        for (const Pairs& batch : rig.writeCommands())
            for (auto [address, value] : batch) EXPECT_FALSE(address < 0x4000 && value == 0x90);
    }
}

TEST(ExternalFlash, EraseProgramAndChecksumForEachFamily) {
    // Three pages and a bit, not a whole number of 32-byte groups and odd.
    const std::vector<UCHAR> data = Data(3 * 0x8000 + 0x47, 7);
    for (FlashFamily chip : {FlashFamily::Jedec, FlashFamily::SingleCycle, FlashFamily::JedecLarge}) {
        SCOPED_TRACE(static_cast<int>(chip));
        FlashRig rig(WithFlash(chip));
        AdapterContext* a = rig.a();
        // Something to erase first, in the first and in a later page.
        const std::vector<UCHAR> old = Data(64, 3);
        ASSERT_TRUE(Hw_FlashProgram(a, 0, 64, old.data()));
        ASSERT_TRUE(Hw_FlashProgram(a, 0x20000, 64, old.data()));
        ASSERT_EQ(rig.device->flashBytes(0x20000, 64), old);

        EXPECT_TRUE(Hw_FlashErase(a));
        EXPECT_EQ(rig.device->flashBytes(0, 64), std::vector<std::uint8_t>(64, 0xFF));
        EXPECT_EQ(rig.device->flashBytes(0x20000, 64), std::vector<std::uint8_t>(64, 0xFF));
        EXPECT_EQ(a->RegisterAccessEnabled, 1);
        EXPECT_EQ(a->TxDisabled, 1);

        a->TxDisabled = 0;
        EXPECT_TRUE(Hw_FlashProgram(a, 0, static_cast<ULONG>(data.size()), data.data()));
        EXPECT_EQ(a->TxDisabled, 1);
        EXPECT_EQ(rig.device->flashBytes(0, static_cast<std::uint32_t>(data.size())), data);
        // The last group was padded with the erased value, not read past the
        // data's end.
        EXPECT_EQ(rig.device->flashBytes(static_cast<std::uint32_t>(data.size()), 32),
                  std::vector<std::uint8_t>(32, 0xFF));

        const ULONG words = static_cast<ULONG>((data.size() + 1) / 2);
        EXPECT_EQ(Hw_FlashChecksum(a, 0, words), SumOfWords(data));
        EXPECT_EQ(a->RegisterAccessEnabled, 1);
    }
}

TEST(ExternalFlash, ProgramCommandsCarryTheEvenThenTheOddBytesOfEachGroup) {
    FlashRig rig(WithFlash(FlashFamily::JedecLarge));
    AdapterContext* a = rig.a();
    std::vector<UCHAR> data(64);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<UCHAR>(0x70 + i);  // 0x80 up: bit 7
    rig.device->clearTrace();
    ASSERT_TRUE(Hw_FlashProgram(a, 0, 64, data.data()));
    const auto programs = rig.commandsWithId(CMD_FLASH_PROGRAM);
    ASSERT_EQ(programs.size(), 4u);
    const USHORT offsets[4] = {0, 0, 16, 16};
    for (std::size_t n = 0; n < 4; ++n) {
        SCOPED_TRACE(n);
        ASSERT_EQ(programs[n].size(), 38u);
        EXPECT_EQ(Word(programs[n], 2) & kFlashLaneBit, n % 2 ? kFlashLaneBit : 0u);
        EXPECT_EQ(Word(programs[n], 4), offsets[n]);
        for (std::size_t k = 0; k < 16; ++k) {
            const UCHAR byte = data[32 * (n / 2) + 2 * k + n % 2];
            EXPECT_EQ(Word(programs[n], 6 + 2 * k), static_cast<USHORT>(byte | (byte & 0x80 ? 0xFF00 : 0)));
        }
    }
}

TEST(ExternalFlash, PagesAndTheirValues) {
    FlashRig rig(WithFlash(FlashFamily::SingleCycle));
    AdapterContext* a = rig.a();
    Hw_FlashDetect(a);
    // As flash work runs: with the register gate closed.
    a->RegisterAccessEnabled = 0;
    USHORT value = 0;

    // Word 0x123456: page 0x48, offset 0x3456.
    rig.device->clearTrace();
    EXPECT_EQ(Hw_FlashMapAddress(a, 0x123456, &value), 0x3456);
    EXPECT_EQ(a->FlashPage, 0x48);
    EXPECT_EQ(value, 0x90);
    EXPECT_EQ(rig.writeCommands().size(), 1u);
    // The same page again: nothing selected.
    rig.device->clearTrace();
    EXPECT_EQ(Hw_FlashMapAddress(a, 0x120000, &value), 0);
    EXPECT_TRUE(rig.writeCommands().empty());

    // Page 0x81: value 0x101, and 0x644 first set then cleared.
    rig.device->clearTrace();
    Hw_FlashMapAddress(a, 0x81u << 14, &value);
    EXPECT_EQ(value, 0x101);
    const auto batches = rig.writeCommands();
    ASSERT_EQ(batches.size(), 1u);
    const Pairs expected = {{0x9644, 0x100}, {0x9644, 0}, {0x932C, static_cast<std::uint16_t>(0x90 | 2)},
                            {0x932C, 0x103}, {0x932C, 0x101}};
    EXPECT_EQ(batches[0], expected);

    // A page of family 1 beyond 0x7F is programmed where the page says.
    a->RegisterAccessEnabled = 1;
    const std::vector<UCHAR> data = Data(32, 9);
    ASSERT_TRUE(Hw_FlashProgram(a, 2u * (0x81u << 14), 32, data.data()));
    EXPECT_EQ(rig.device->flashBytes(2u * (0x81u << 14), 32), data);
}

TEST(ExternalFlash, ProgrammingStopsAtTheFamilysLimit) {
    struct Case {
        FlashFamily chip;
        ULONG limitWord;
        std::size_t commands;
    };
    const Case cases[] = {
        {FlashFamily::Jedec, kFlashFamily0WordLimit, 2},
        {FlashFamily::JedecLarge, kFlashFamily2WordLimit, 2},
        // No limit: the driver goes on.
        {FlashFamily::SingleCycle, kFlashFamily0WordLimit, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.chip));
        FlashRig rig(WithFlash(c.chip));
        const std::vector<UCHAR> data = Data(64, 5);
        rig.device->clearTrace();
        // 64 bytes whose second group starts at the limit.
        EXPECT_TRUE(Hw_FlashProgram(rig.a(), 2 * (c.limitWord - 16), 64, data.data()));
        EXPECT_EQ(rig.commandsWithId(CMD_FLASH_PROGRAM).size(), c.commands);
    }
}

TEST(ExternalFlash, ChecksumSendsOneCommandPerPageOfWords) {
    FlashRig rig(WithFlash(FlashFamily::Jedec));
    rig.device->clearTrace();
    // Erased words: 0xFFFF each.
    EXPECT_EQ(Hw_FlashChecksum(rig.a(), 0, 0x9000), 0x9000u * 0xFFFFu);
    std::vector<USHORT> counts;
    for (const auto& c : rig.commandsWithId(CMD_FLASH_CHECKSUM)) counts.push_back(Word(c, 4));
    EXPECT_EQ(counts, (std::vector<USHORT>{0x4000, 0x4000, 0x1000}));
    // No words: nothing sent, sum 0.
    rig.device->clearTrace();
    EXPECT_EQ(Hw_FlashChecksum(rig.a(), 0, 0), 0u);
    EXPECT_TRUE(rig.commandsWithId(CMD_FLASH_CHECKSUM).empty());
}

TEST(ExternalFlash, ProgramFromTheImageFile) {
    const std::vector<UCHAR> image = Data(0x8000 + 0x60, 11);
    struct Case {
        const char* name;
        bool file;
        ULONG offset;
        bool ok;
        ULONG flashAt;     // where the programmed bytes start
        ULONG fileFrom;    // the file's first byte programmed
    };
    const Case cases[] = {
        {"whole file", true, 0, true, 0, 0},
        {"from an offset, the file's rest", true, 0x100, true, 0x100, 0x100},
        // An odd offset: the byte goes to the odd flash byte, the even one
        // before it is left alone.
        {"last byte", true, static_cast<ULONG>(image.size() - 1), true, static_cast<ULONG>(image.size() - 1),
         static_cast<ULONG>(image.size() - 1)},
        {"beyond 0x200000: the whole file there", true, 0x200040, true, 0x200040, 0},
        {"at the file's end", true, static_cast<ULONG>(image.size()), false, 0, 0},
        {"past the file's end", true, 0x10000, false, 0, 0},
        {"no file", false, 0, false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FlashRig rig(WithFlash(FlashFamily::SingleCycle));
        if (c.file) rig.t.writeFile("KM70U.img", image);
        rig.device->clearTrace();
        EXPECT_EQ(Hw_FlashProgramFromFile(rig.a(), c.offset), c.ok);
        if (!c.ok) {
            EXPECT_TRUE(rig.commandsWithId(CMD_FLASH_PROGRAM).empty());
            continue;
        }
        const std::vector<UCHAR> expected(image.begin() + c.fileFrom, image.end());
        EXPECT_EQ(rig.device->flashBytes(c.flashAt, static_cast<std::uint32_t>(expected.size())), expected);
    }
}

TEST(ExternalFlash, FailuresOfTheChipAreReported) {
    const std::vector<UCHAR> data = Data(64, 13);
    {
        // Every attempt at the first command times out: that group's even
        // bytes are dropped, the rest is programmed, the whole fails.
        FlashRig rig(WithFlash(FlashFamily::JedecLarge));
        rig.device->injectFault("flash_program_timeout", 5);
        EXPECT_FALSE(Hw_FlashProgram(rig.a(), 0, 64, data.data()));
        const std::vector<std::uint8_t> got = rig.device->flashBytes(0, 64);
        for (std::size_t i = 0; i < 64; ++i) EXPECT_EQ(got[i], i < 32 && i % 2 == 0 ? 0xFF : data[i]) << i;
        EXPECT_EQ(rig.a()->RegisterAccessEnabled, 1);
        // Four timeouts are retried through.
        rig.device->injectFault("flash_program_timeout", 4);
        EXPECT_TRUE(Hw_FlashProgram(rig.a(), 0x1000, 64, data.data()));
    }
    for (FlashFamily chip : {FlashFamily::SingleCycle, FlashFamily::JedecLarge}) {
        SCOPED_TRACE(static_cast<int>(chip));
        FlashRig rig(WithFlash(chip));
        ASSERT_TRUE(Hw_FlashProgram(rig.a(), 0, 64, data.data()));
        rig.device->injectFault("flash_busy_forever", 1);
        EXPECT_FALSE(Hw_FlashErase(rig.a()));
        EXPECT_EQ(rig.device->flashBytes(0, 64), data);
        EXPECT_EQ(rig.a()->RegisterAccessEnabled, 1);
    }
}

TEST(ExternalFlash, ContentsOutliveTheDeviceThroughItsFile) {
    const std::filesystem::path file = std::filesystem::temp_directory_path() /
                                       ("vx-flash-" + std::to_string(::getpid()) + ".bin");
    std::filesystem::remove(file);
    vx::sim::DeviceProfile profile = WithFlash(FlashFamily::Jedec);
    profile.flashFile = file.string();
    const std::vector<UCHAR> data = Data(0x8000 + 0x22, 17);
    const ULONG words = static_cast<ULONG>(data.size() / 2);
    {
        FlashRig rig(profile);
        ASSERT_TRUE(Hw_FlashProgram(rig.a(), 0, static_cast<ULONG>(data.size()), data.data()));
    }
    EXPECT_EQ(std::filesystem::file_size(file), 0x200000u * 2);
    {
        FlashRig rig(profile);
        EXPECT_EQ(rig.device->flashBytes(0, static_cast<std::uint32_t>(data.size())), data);
        EXPECT_EQ(Hw_FlashChecksum(rig.a(), 0, words), SumOfWords(data));
        // An erase is kept too.
        EXPECT_TRUE(Hw_FlashErase(rig.a()));
    }
    {
        FlashRig rig(profile);
        EXPECT_EQ(Hw_FlashChecksum(rig.a(), 0, words), words * 0xFFFFu);
    }
    // A file of the wrong size is refused when the device is made.
    std::filesystem::resize_file(file, 1000);
    EXPECT_THROW(vx::sim::SimAdapter device(profile), std::runtime_error);
    std::filesystem::remove(file);
}

}  // namespace
