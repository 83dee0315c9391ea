// Tests of the block upload against the simulated adapter: the pieces and
// their ids, the checksum the device checks, the controller state left
// behind, and failures.
#include "driver/core/block_upload.h"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "driver/core/eeprom_controller.h"
#include "driver/core/sim_device_test_support.h"
#include "sim/device/eeprom.h"

namespace {

using sim_device_test::SimDeviceRig;

std::vector<UCHAR> Block(std::size_t length) {
    std::vector<UCHAR> data(length);
    for (std::size_t i = 0; i < length; ++i) data[i] = static_cast<UCHAR>(i * 37 + 11);
    return data;
}

USHORT Id(const std::vector<std::uint8_t>& command) { return static_cast<USHORT>(command[0] | (command[1] << 8)); }

TEST(BlockUpload, PiecesChecksumAndWhatStaysBehind) {
    struct Case {
        std::size_t length;
        std::vector<USHORT> ids;  // pieces, then the commit
        std::vector<std::size_t> sizes;
    };
    const Case cases[] = {
        {48, {0x0128, 0x0028, 0x0028, 0x0228}, {18, 18, 18, 4}},
        {16, {0x0128, 0x0228}, {18, 4}},
        // A short last piece carries the id of the piece before it.
        {37, {0x0128, 0x0028, 0x0028, 0x0228}, {18, 18, 7, 4}},
        {21, {0x0128, 0x0128, 0x0228}, {18, 7, 4}},
        {5, {0x0128, 0x0228}, {7, 4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        SimDeviceRig rig;
        AdapterContext* a = rig.a();
        const std::vector<UCHAR> data = Block(c.length);

        ASSERT_EQ(Usb_UploadBlock(a, data.data(), static_cast<ULONG>(data.size())), NDIS_STATUS_SUCCESS);

        std::vector<USHORT> ids;
        std::vector<std::size_t> sizes;
        USHORT commitSum = 0;
        for (const auto& command : rig.commands()) {
            const USHORT id = Id(command);
            if (id == CMD_WRITE_REGISTERS || id == CMD_READ_REGISTERS) continue;
            ids.push_back(id);
            sizes.push_back(command.size());
            if (id == CMD_UPLOAD_COMMIT) commitSum = static_cast<USHORT>(command[2] | (command[3] << 8));
        }
        EXPECT_EQ(ids, c.ids);
        EXPECT_EQ(sizes, c.sizes);
        EXPECT_EQ(commitSum, vx::sim::uploadChecksum(data));
        // The device checked the checksum and kept the block.
        EXPECT_EQ(rig.device->committedUpload(), data);
        EXPECT_EQ(rig.device->word(kEepromControlWord) & 1, 1);
        EXPECT_EQ(a->EepromUnlocked, 1);
        EXPECT_EQ(a->TxDisabled, 1);
        EXPECT_TRUE(rig.device->violations().empty());
    }
}

TEST(BlockUpload, ChecksumIsTheXorOfTheLittleEndianWords) {
    // 24 words of 48 bytes; and an odd last byte counts as a word with high byte 0.
    std::vector<UCHAR> data(48, 0);
    data[0] = 0x34, data[1] = 0x12, data[46] = 0x00, data[47] = 0x10;
    EXPECT_EQ(vx::sim::uploadChecksum(data), 0x0234);
    const std::vector<UCHAR> odd = {0x01, 0x02, 0xF0};
    EXPECT_EQ(vx::sim::uploadChecksum(odd), 0x02F1);
    USHORT sum = 0;
    SimDeviceRig rig;
    ASSERT_EQ(Usb_UploadBlockChunks(rig.a(), sum, data.data(), 48), NDIS_STATUS_SUCCESS);
    EXPECT_EQ(sum, 0x0234);
}

TEST(BlockUpload, UnlockedOnceByAnEarlierControllerOperation) {
    SimDeviceRig rig;
    AdapterContext* a = rig.a();
    Hw_EepromLoadWindow(a, kEepromConfigImageWord, kEepromConfigImageWords);
    rig.device->clearTrace();
    const std::vector<UCHAR> data = Block(32);
    ASSERT_EQ(Usb_UploadBlock(a, data.data(), 32), NDIS_STATUS_SUCCESS);
    // No unlock words this time: one raw 32-bit write of 0x8540, no others.
    int rawWrites = 0;
    for (const auto& pairs : rig.writeCommands())
        for (auto [address, value] : pairs) {
            EXPECT_TRUE(address == 0x8540 || address == 0x8541) << std::hex << address;
            ++rawWrites;
        }
    EXPECT_EQ(rawWrites, 2);
    EXPECT_EQ(rig.device->committedUpload(), data);
}

TEST(BlockUpload, FailedPieceEndsTheUploadWithoutCommit) {
    SimDeviceRig rig;
    AdapterContext* a = rig.a();
    const std::vector<UCHAR> data = Block(48);
    // The device holds the first piece unanswered; its transfer times out.
    rig.device->injectFault("command_no_answer", 1);
    EXPECT_EQ(Usb_UploadBlock(a, data.data(), 48), NDIS_STATUS_FAILURE);
    int pieces = 0;
    for (const auto& command : rig.commands()) {
        EXPECT_NE(Id(command), CMD_UPLOAD_COMMIT);
        if (Id(command) == CMD_UPLOAD_FIRST || Id(command) == CMD_UPLOAD_NEXT) ++pieces;
    }
    EXPECT_EQ(pieces, 0);  // the held piece never reached the decoder
    EXPECT_TRUE(rig.device->committedUpload().empty());
    EXPECT_EQ(a->TxDisabled, 1);
}

TEST(BlockUpload, CommitRefusedByTheDeviceFails) {
    SimDeviceRig rig;
    AdapterContext* a = rig.a();
    // The adapter believes the controller unlocked, the device does not:
    // the commit is refused and the upload fails.
    a->EepromUnlocked = 1;
    const std::vector<UCHAR> data = Block(16);
    EXPECT_EQ(Usb_UploadBlock(a, data.data(), 16), NDIS_STATUS_FAILURE);
    EXPECT_TRUE(rig.device->committedUpload().empty());
}

}  // namespace
