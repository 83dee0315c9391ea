// Tests of the simulated adapter's EEPROM controller and block upload,
// driven through the command pipe as the driver drives them.
#include "sim/device/eeprom.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "firmware/device_constants.h"
#include "sim/device/config_image.h"
#include "sim/device/sim_adapter_test_rig.h"

namespace vx::sim {
namespace {

using test::AdapterRig;
using Pairs = std::vector<std::pair<std::uint16_t, std::uint16_t>>;

// Checks the EEPROM controller, its backing file and the block upload by sending commands to a
// simulated adapter and comparing device words, EEPROM words and the committed block afterwards.
// The helpers build lists of address and value pairs that go out as one write command, and the
// order within a list matters. An unlock lasts as long as its rig, so later operations on that rig
// leave it out and cases that must start locked build a new one.
const auto& kUnlock = device_constants::kEepromUnlockWords;

Pairs unlockPairs() {
    return {{0x863A, kUnlock[0]}, {0x8685, kUnlock[1]}, {0x861B, kUnlock[2]}, {0x8666, kUnlock[3]}};
}

// One controller operation as one batch: window open, (unlock), range, window closed.
Pairs operation(std::uint16_t eepromWord, std::uint16_t deviceWord, std::uint16_t count, bool unlock) {
    Pairs p = {{0x8540, 1}};
    if (unlock) {
        Pairs u = unlockPairs();
        p.insert(p.end(), u.begin(), u.end());
    }
    // The count follows both addresses because writing it captures them, and the closing 0 sets
    // the copy off.
    p.insert(p.end(), {{0x862A, eepromWord}, {0x862B, deviceWord}, {0x862C, count}, {0x8540, 0}});
    return p;
}

std::vector<std::uint8_t> piece(std::uint16_t id, std::span<const std::uint8_t> data) {
    std::vector<std::uint8_t> c;
    test::put16(c, id);
    c.insert(c.end(), data.begin(), data.end());
    return c;
}

struct TempFile {
    // The object's own address makes the name differ between instances alive at the same time in
    // one process.
    std::filesystem::path path = std::filesystem::temp_directory_path() /
                                 ("vx-sim-eeprom-" + std::to_string(reinterpret_cast<std::uintptr_t>(this)));
    ~TempFile() {
        std::error_code ec;
        // The error_code form reports a failure without throwing, which a destructor must not do.
        std::filesystem::remove(path, ec);
    }
};

TEST(SimEeprom, LoadAndStoreNeedTheUnlockAndFireOnTheClear) {
    AdapterRig rig;
    rig.bootFirmware();
    // Locked: nothing moves.
    ASSERT_EQ(rig.command(test::writeCommand(operation(0x800, 0xF817, 0x38, false))), STATUS_SUCCESS);
    // Had the refused load run, this word would now hold EEPROM word 0x800; it still mirrors word
    // 0x17.
    EXPECT_EQ(rig.device->word(0xF817), rig.device->eeprom()[0x17]);
    // Unlocked: the access-point area replaces the window.
    ASSERT_EQ(rig.command(test::writeCommand(operation(0x800, 0xF817, 0x38, true))), STATUS_SUCCESS);
    const std::vector<std::uint16_t> eeprom = rig.device->eeprom();
    for (std::uint16_t k = 0; k < 0x38; ++k) ASSERT_EQ(rig.device->word(0xF817 + k), eeprom[0x800 + k]) << k;
    EXPECT_EQ(rig.device->registerValue(0x900), 0xFE66F000u);  // the blank mark
    // Store: a changed window word goes to the EEPROM (count bit 15).
    ASSERT_EQ(rig.command(test::writeCommand({{0xF817, 0x1234}})), STATUS_SUCCESS);
    // 0x8038 is the store bit plus 0x38 words; the unlock from the load above still holds, hence
    // false.
    ASSERT_EQ(rig.command(test::writeCommand(operation(0x800, 0xF817, 0x8038, false))), STATUS_SUCCESS);
    EXPECT_EQ(rig.device->eeprom()[0x800], 0x1234);
    // The configuration image loaded back.
    ASSERT_EQ(rig.command(test::writeCommand(operation(0x17, 0xF817, 0x7E, false))), STATUS_SUCCESS);
    EXPECT_EQ(rig.device->word(0xF817), eeprom[0x17]);
    // The locked attempt leaves a trace entry but no violation.
    EXPECT_TRUE(rig.device->violations().empty());
}

TEST(SimEeprom, UnlockSequenceRules) {
    struct Case {
        const char* name;
        Pairs writes;
        bool unlocked;
    };
    // In the wrong-word case 0x1111 puts the expected position back to 0, so the correct third and
    // fourth words miss. Out of order, 0x863A is accepted after the stray 0x8685, but 0x861B then
    // arrives where the second word is due.
    const Case cases[] = {
        {"in order", unlockPairs(), true},
        {"other words between",
         {{0x863A, kUnlock[0]}, {0x863B, 0}, {0x8685, kUnlock[1]}, {0x8686, 0}, {0x861B, kUnlock[2]},
          {0x861C, 0}, {0x8666, kUnlock[3]}, {0x8667, 0}},
         true},
        {"wrong word restarts", {{0x863A, kUnlock[0]}, {0x8685, 0x1111}, {0x861B, kUnlock[2]}, {0x8666, kUnlock[3]}},
         false},
        {"out of order", {{0x8685, kUnlock[1]}, {0x863A, kUnlock[0]}, {0x861B, kUnlock[2]}, {0x8666, kUnlock[3]}},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AdapterRig rig;
        rig.bootFirmware();
        ASSERT_EQ(rig.command(test::writeCommand(c.writes)), STATUS_SUCCESS);
        // A probe that loads one word without unlocking, so it moves data only if the writes above
        // did unlock.
        ASSERT_EQ(rig.command(test::writeCommand(operation(0x800, 0xF817, 1, false))), STATUS_SUCCESS);
        EXPECT_EQ(rig.device->word(0xF817) == rig.device->eeprom()[0x800], c.unlocked);
    }
}

TEST(SimEeprom, RangesPastTheEndAreClipped) {
    AdapterRig rig;
    rig.bootFirmware();
    // 0x1000 - 0xFFE leaves room for 2 of the 4 words, and both are in the erased state.
    ASSERT_EQ(rig.command(test::writeCommand(operation(0xFFE, 0xF817, 4, true))), STATUS_SUCCESS);
    EXPECT_EQ(rig.device->word(0xF817), 0xFFFF);
    EXPECT_EQ(rig.device->word(0xF818), 0xFFFF);
    EXPECT_EQ(rig.device->word(0xF819), rig.device->eeprom()[0x17 + 2]);  // past the two words: not written
    ASSERT_EQ(rig.device->violations().size(), 1u);
    EXPECT_NE(rig.device->violations()[0].find("clipped"), std::string::npos);
}

TEST(SimEeprom, FileKeepsStoresAcrossRestartAndRefusesABadSize) {
    TempFile file;
    DeviceProfile profile;
    profile.eepromFile = file.path.string();
    {
        AdapterRig rig(profile);
        rig.bootFirmware();
        ASSERT_EQ(rig.command(test::writeCommand({{0xF800, 0xBEEF}})), STATUS_SUCCESS);
        // 0x8001 stores one word, from 0xF800 to EEPROM word 0. Leaving the block destroys the
        // rig, which stands for the restart.
        ASSERT_EQ(rig.command(test::writeCommand(operation(0, 0xF800, 0x8001, true))), STATUS_SUCCESS);
    }
    ASSERT_EQ(std::filesystem::file_size(file.path), 8192u);
    {
        // Power-on mirror from the file.
        AdapterRig rig(profile);
        EXPECT_EQ(rig.device->word(0xF800), 0xBEEF);
        // Word 0x17 was not stored to, yet it must match the default image: the file holds the
        // whole EEPROM, not just the stored range.
        EXPECT_EQ(rig.device->eeprom()[0x17], buildEeprom(DeviceProfile{})[0x17]);
    }
    std::filesystem::resize_file(file.path, 100);
    EXPECT_THROW(SimAdapter{profile}, std::runtime_error);
}

TEST(SimUpload, CommitChecksTheChecksumTheUnlockAndTheWindowBit) {
    // 37 bytes make pieces of 16, 16 and 5, and the odd length brings the checksum's last-byte
    // rule into play.
    std::vector<std::uint8_t> block(37);
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<std::uint8_t>(i * 13 + 5);
    const std::uint16_t sum = uploadChecksum(block);
    struct Case {
        const char* name;
        bool unlock;
        bool windowBit;
        std::uint16_t checksum;
        bool ok;
    };
    const Case cases[] = {
        {"accepted", true, true, sum, true},
        {"wrong checksum", true, true, static_cast<std::uint16_t>(sum ^ 1), false},
        {"locked", false, true, sum, false},
        {"window bit clear", true, false, sum, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new rig per case, since an unlock or a committed block left by an earlier one would
        // change the result.
        AdapterRig rig;
        rig.bootFirmware();
        std::span<const std::uint8_t> b(block);
        ASSERT_EQ(rig.command(piece(kCmdUploadFirst, b.subspan(0, 16))), STATUS_SUCCESS);
        ASSERT_EQ(rig.command(piece(kCmdUploadNext, b.subspan(16, 16))), STATUS_SUCCESS);
        ASSERT_EQ(rig.command(piece(kCmdUploadNext, b.subspan(32))), STATUS_SUCCESS);
        Pairs setup;
        if (c.windowBit) setup.push_back({0x8540, 1});
        if (c.unlock) {
            Pairs u = unlockPairs();
            setup.insert(setup.end(), u.begin(), u.end());
        }
        if (!setup.empty()) {
            ASSERT_EQ(rig.command(test::writeCommand(setup)), STATUS_SUCCESS);
        }
        std::vector<std::uint8_t> commit;
        test::put16(commit, kCmdUploadCommit);
        test::put16(commit, c.checksum);
        EXPECT_EQ(rig.command(commit) == STATUS_SUCCESS, c.ok);
        EXPECT_EQ(rig.device->committedUpload(), c.ok ? block : std::vector<std::uint8_t>{});
    }
}

TEST(SimUpload, PieceIdsOfShortBlocks) {
    // A block of 17-31 bytes arrives as a full and a short CMD_UPLOAD_FIRST;
    // a full CMD_UPLOAD_FIRST always starts a new block.
    std::vector<std::uint8_t> block(21, 0x5A);
    // The checksum cannot tell the outcomes apart: the 0x5A5A words cancel in pairs, so the whole
    // block, its last 5 bytes alone and the block with the stale 16 bytes in front all give
    // 0x0011. The comparison of the committed bytes at the end is what proves the piece rules.
    block[20] = 0x11;
    AdapterRig rig;
    rig.bootFirmware();
    ASSERT_EQ(rig.command(test::writeCommand({{0x8540, 1}})), STATUS_SUCCESS);
    ASSERT_EQ(rig.command(test::writeCommand(unlockPairs())), STATUS_SUCCESS);
    std::span<const std::uint8_t> b(block);
    std::vector<std::uint8_t> stale(16, 0xEE);
    ASSERT_EQ(rig.command(piece(kCmdUploadFirst, stale)), STATUS_SUCCESS);  // abandoned
    // This full first piece drops the stale one; the short first piece after it is appended,
    // giving 21 bytes.
    ASSERT_EQ(rig.command(piece(kCmdUploadFirst, b.subspan(0, 16))), STATUS_SUCCESS);
    ASSERT_EQ(rig.command(piece(kCmdUploadFirst, b.subspan(16))), STATUS_SUCCESS);
    std::vector<std::uint8_t> commit;
    test::put16(commit, kCmdUploadCommit);
    test::put16(commit, uploadChecksum(block));
    EXPECT_EQ(rig.command(commit), STATUS_SUCCESS);
    EXPECT_EQ(rig.device->committedUpload(), block);
}

}  // namespace
}  // namespace vx::sim
