// A machine with an external flash and a state directory: its driver erases
// the flash and programs the shipped image file into it; the flash's sum
// equals the sum of the file's words computed here, and the next run of the
// same scenario finds the same contents. Virtual time.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "driver/core/external_flash.h"
#include "lab/lab.h"
#include "tests/tuning_hook.h"

namespace vx {
namespace {

std::vector<std::uint8_t> shippedImage() {
    std::ifstream in(std::string(VX_SOURCE_DIR) + "/firmware/KM70U.img", std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The 32-bit sum of the image's little-endian words.
ULONG imageSum(const std::vector<std::uint8_t>& image) {
    ULONG sum = 0;
    for (std::size_t i = 0; i + 1 < image.size(); i += 2) sum += image[i] | (image[i + 1] << 8);
    return sum;
}

struct LabRun {
    std::unique_ptr<lab::Lab> lab;

    explicit LabRun(const std::string& stateDir) {
        lab::LabSettings s;
        s.virtualTime = true;
        s.runFor = 100 * kNanosPerMilli;
        const std::string text = R"({ "machines": [ { "name": "sta", "role": "station", "state_dir": ")" +
                                 stateDir + R"(", "profile": { "flash": 2 } } ] })";
        lab = std::make_unique<lab::Lab>(lab::parseScenarioText(text), s, [](std::string_view) {});
        lab->boot();
        lab->runUntilEnd();
    }
    ~LabRun() { EXPECT_EQ(lab->halt(), 0); }

    Machine& machine() { return *lab->machine(0).machine; }
};

TEST(FlashLab, TheProgrammedImageSumsAsTheFileAndOutlivesTheRun) {
    const std::vector<std::uint8_t> image = shippedImage();
    ASSERT_GT(image.size(), 0x8000u);
    ASSERT_EQ(image.size() % 2, 0u);
    const ULONG words = static_cast<ULONG>(image.size() / 2);
    char templ[] = "/tmp/vx-flash-lab-XXXXXX";
    const std::filesystem::path root = ::mkdtemp(templ);
    const std::filesystem::path dir = root / "sta";
    {
        LabRun first(dir.string());
        ASSERT_NE(first.lab->machine(0).machine, nullptr);
        test::onMachineThread(first.machine(), [&](AdapterContext* a) {
            EXPECT_TRUE(Hw_FlashErase(a));
            EXPECT_EQ(a->FlashFamily, kFlashFamilyJedecLarge);
            EXPECT_EQ(Hw_FlashChecksum(a, 0, words), words * 0xFFFFu);
            EXPECT_TRUE(Hw_FlashProgramFromFile(a, 0));
            EXPECT_EQ(Hw_FlashChecksum(a, 0, words), imageSum(image));
        });
    }
    EXPECT_TRUE(std::filesystem::exists(dir / "flash.bin"));
    {
        LabRun second(dir.string());
        ASSERT_NE(second.lab->machine(0).machine, nullptr);
        test::onMachineThread(second.machine(), [&](AdapterContext* a) {
            EXPECT_EQ(Hw_FlashChecksum(a, 0, words), imageSum(image));
        });
    }
    std::filesystem::remove_all(root);
}

}  // namespace
}  // namespace vx
