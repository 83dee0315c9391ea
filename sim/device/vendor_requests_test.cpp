// Tests of the vendor requests and the firmware download as the device sees
// it: chunked writes, chunked reads, the write status and its latch, the
// image checks, the firmware reload and the boot-code update.
#include "sim/device/vendor_requests.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "sim/device/config_image.h"
#include "sim/device/sim_adapter_test_rig.h"

namespace vx::sim {
namespace {

using test::AdapterRig;
using test::mainImage;
using Bytes = std::vector<std::uint8_t>;

// Makes an owned, resizable copy, so a test can damage an image without touching the bytes behind
// the span.
Bytes copy(std::span<const std::uint8_t> s) { return {s.begin(), s.end()}; }

// Sets word k of an image and fixes the checksum word so that only the
// word itself is wrong.
void setWordKeepSum(Bytes& image, std::size_t k, std::uint16_t value) {
    // Words are stored low byte first, so word i is bytes 2i and 2i + 1.
    auto get = [&](std::size_t i) { return static_cast<std::uint16_t>(image[2 * i] | (image[2 * i + 1] << 8)); };
    auto put = [&](std::size_t i, std::uint16_t v) {
        image[2 * i] = static_cast<std::uint8_t>(v & 0xFF);
        image[2 * i + 1] = static_cast<std::uint8_t>(v >> 8);
    };
    // The last word takes up the difference, which keeps the 16-bit sum of all words unchanged:
    // lowering word k by 1 raises the last word by 1, wrapping modulo 65536. This must run before
    // word k is overwritten, because it reads the old value. It does not work for k equal to the
    // last word, where the second put would undo the correction.
    const std::size_t last = image.size() / 2 - 1;
    put(last, static_cast<std::uint16_t>(get(last) + get(k) - value));
    put(k, value);
}

TEST(FirmwareDownload, MainImageIn4096And1024ByteChunksStartsTheFirmware) {
    for (std::uint16_t maxPacket : {512, 64}) {
        SCOPED_TRACE(maxPacket);
        DeviceProfile profile;
        profile.bulkInMaxPacket = maxPacket;
        AdapterRig rig(profile);
        // Empties the trace so that the count of three below covers the download alone.
        rig.device->clearTrace();
        EXPECT_EQ(rig.download(mainImage(1), kMainImageWord), kStatusFirmwareRunning);

        std::vector<TraceEntry> requests = rig.device->trace(TraceKind::Control);
        ASSERT_EQ(requests.size(), 3u);
        EXPECT_EQ(requests[0].address, kRequestMemoryWrite);
        EXPECT_EQ(requests[0].value, 0xEE00u);
        EXPECT_EQ(requests[0].extra, 4096u);
        EXPECT_EQ(requests[1].address, kRequestMemoryWrite);
        // The address counts words and the length counts bytes: the first 4096 bytes fill 2048
        // words, so the second chunk starts at 0xEE00 + 0x800 = 0xF600.
        EXPECT_EQ(requests[1].value, 0xEE00u + 2048);
        EXPECT_EQ(requests[1].extra, 1024u);
        EXPECT_EQ(requests[2].address, kRequestWriteStatus);

        EXPECT_TRUE(rig.device->firmwareRunning());
        EXPECT_EQ(rig.device->firmwareRegisterBase(), 0xE000);
        EXPECT_EQ(rig.device->word(0xEE1D), 0xE000);
        // Bytes 5118 and 5119 are word 2559 (0x9FF) of the image, and 0xEE00 + 0x9FF = 0xF7FF, so
        // this proves that the second chunk arrived up to its end.
        EXPECT_EQ(rig.device->word(0xF7FF), mainImage(1)[5118] | (mainImage(1)[5119] << 8));
        // Register 0xF01's low byte tells the bus speed.
        EXPECT_EQ(rig.device->registerValue(0xF01) & 0xFF, maxPacket == 512 ? 1u : 0u);
        // Two words come back low byte first: 0xE000 as 00 E0, then word 0x1E, which is bytes 60
        // and 61 of the image.
        EXPECT_EQ(rig.readMemory(4, 0xEE1D), (Bytes{0x00, 0xE0, mainImage(1)[60], mainImage(1)[61]}));
    }
}

TEST(FirmwareDownload, WriteStatusReportsTheLatchOnceAndTheFirmwareState) {
    AdapterRig rig;
    EXPECT_EQ(rig.writeStatus(), 0x00);
    // A chunk touching register space writes nothing and latches an error.
    Bytes chunk(64, 0x5A);
    // 64 bytes are 32 words, 0x7FF0 to 0x800F, so the second half lands in register space. The
    // first word is a permitted target by itself; finding it still 0 shows that the chunk is
    // refused whole, not cut short at 0x8000.
    ASSERT_EQ(rig.vendor(false, kRequestMemoryWrite, 0x7FF0, chunk), STATUS_SUCCESS);
    EXPECT_EQ(rig.device->word(0x7FF0), 0);
    EXPECT_EQ(rig.writeStatus(), 0x80);
    EXPECT_EQ(rig.writeStatus(), 0x00);  // cleared by the read
    // Running past the last word is refused the same way.
    ASSERT_EQ(rig.vendor(false, kRequestMemoryWrite, 0xFFF0, chunk), STATUS_SUCCESS);
    EXPECT_EQ(rig.writeStatus(), 0x80);

    rig.bootFirmware();
    EXPECT_EQ(rig.writeStatus(), 0x01);
    // The fault spoils one answer only. That answer is 0x80 with bit 0 clear, yet the following
    // status reads 0x01, so the firmware is running and no error is left behind.
    rig.device->injectFault("confirm_bad", 1);
    EXPECT_EQ(rig.download(mainImage(0), kMainImageWord), 0x80);
    EXPECT_EQ(rig.writeStatus(), 0x01);

    // An odd last byte writes the low byte and keeps the high byte.
    Bytes three{0x11, 0x22, 0x33};
    Bytes word{0xFF, 0xEE};
    // Fills word 0x4001 with 0xEEFF first, so that the three-byte write has a high byte to
    // preserve: 0x33 replaces the FF and the EE stays.
    ASSERT_EQ(rig.vendor(false, kRequestMemoryWrite, 0x4001, word), STATUS_SUCCESS);
    ASSERT_EQ(rig.vendor(false, kRequestMemoryWrite, 0x4000, three), STATUS_SUCCESS);
    EXPECT_EQ(rig.device->word(0x4000), 0x2211);
    EXPECT_EQ(rig.device->word(0x4001), 0xEE33);
    EXPECT_EQ(rig.writeStatus(), 0x01);
}

TEST(FirmwareDownload, MalformedVendorRequestsStall) {
    AdapterRig rig;
    Bytes none;
    Bytes big(65);
    Bytes one(1);
    // The four requests fail for different reasons: no data, 65 bytes where 64 is the limit, an
    // unknown request number, and the status request sent in the write direction. Each adds one
    // violation.
    EXPECT_EQ(rig.vendor(false, kRequestMemoryWrite, 0x4000, none), usb::kStallStatus);
    EXPECT_EQ(rig.vendor(true, kRequestMemoryRead, 0x4000, big), usb::kStallStatus);
    EXPECT_EQ(rig.vendor(true, 0x33, 0, one), usb::kStallStatus);
    EXPECT_EQ(rig.vendor(false, kRequestWriteStatus, 0, one), usb::kStallStatus);
    EXPECT_EQ(rig.device->violations().size(), 4u);
    EXPECT_EQ(rig.writeStatus(), 0x80);  // the empty write latched an error
}

TEST(FirmwareDownload, ImageRefusedWhenASizeOrFixedWordIsWrong) {
    struct Case {
        const char* what;
        Bytes image;
        // Cases that leave the address out go to the proper place, so their image alone is at
        // fault.
        std::uint16_t address = kMainImageWord;
    };
    std::vector<Case> cases;
    auto mutated = [&](const char* what, std::size_t word, std::uint16_t value) {
        Bytes image = copy(mainImage(0));
        // With the sum kept intact, a refusal can only come from the changed word and not from the
        // checksum test.
        setWordKeepSum(image, word, value);
        cases.push_back({what, image});
    };
    mutated("magic", 0, 0x5857);
    mutated("kind", 1, 3);
    mutated("length word", 2, 2559);
    // 0xDFFF is one below 0xE000, the base that a valid image uses in the first test, so this
    // probes the lower edge of the range.
    mutated("variable page below its range", 0x1D, 0xDFFF);
    mutated("variable page above its range", 0x1D, 0xE100);
    Bytes badSum = copy(mainImage(0));
    // Flips one bit and leaves the last word alone, so the sum is off by one while the size and
    // the header words stay as they were.
    badSum[100] ^= 0x01;
    cases.push_back({"checksum", badSum});
    Bytes shorter = copy(mainImage(0));
    shorter.resize(5118);
    cases.push_back({"5118 bytes", shorter});
    Bytes longer = copy(mainImage(0));
    // Two zero bytes add one zero word, which changes the length but not the sum of the words.
    longer.push_back(0);
    longer.push_back(0);
    cases.push_back({"5122 bytes", longer});
    cases.push_back({"wrong place", copy(mainImage(0)), 0xEE02});
    cases.push_back({"no header", Bytes(5120, 0x00)});

    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new adapter for each case keeps a latch or a running firmware from one case out of the
        // next.
        AdapterRig rig;
        EXPECT_EQ(rig.download(c.image, c.address), 0x80);
        EXPECT_FALSE(rig.device->firmwareRunning());
    }

    {
        AdapterRig faulted;
        // The count of 1 makes the device refuse a single good image; the same bytes sent again
        // are accepted and start the firmware.
        faulted.device->injectFault("image_bad", 1);
        EXPECT_EQ(faulted.download(mainImage(0), kMainImageWord), 0x80);
        EXPECT_FALSE(faulted.device->firmwareRunning());
        EXPECT_EQ(faulted.download(mainImage(0), kMainImageWord), 0x01);
    }
    DeviceProfile lenient;
    lenient.acceptAnyImage = true;
    AdapterRig any(lenient);
    Bytes zeros(5120, 0);
    // Bytes 58 and 59 are word 29, or 0x1D, giving a base of 0x1234. That lies far below the range
    // enforced above, and the rest of the image is zero, so acceptance shows that this profile
    // skips the checks.
    zeros[58] = 0x34;  // word 0x1D
    zeros[59] = 0x12;
    EXPECT_EQ(any.download(zeros, kMainImageWord), 0x01);
    EXPECT_EQ(any.device->firmwareRegisterBase(), 0x1234);
}

TEST(FirmwareDownload, ReloadKeepsRegistersAndResetsTheVariablePage) {
    AdapterRig rig;
    rig.bootFirmware();
    // The first two writes are the high and low halves of register 0x610, giving 0x01020304. The
    // other two go through the variable page at base 0xE000 and show up as 1 in register 0xF04.
    // One value should survive the reload and the other should not.
    ASSERT_EQ(rig.command(test::writeCommand({{0x9612, 0x0102}, {0x9610, 0x0304}, {0xE005, 0}, {0xE004, 1}})),
              STATUS_SUCCESS);
    EXPECT_EQ(rig.device->registerValue(0xF04), 1u);
    EXPECT_EQ(rig.download(mainImage(0), kMainImageWord), 0x01);
    EXPECT_EQ(rig.device->registerValue(0x610), 0x01020304u);
    EXPECT_EQ(rig.device->registerValue(0xF04), 0u);

    // An invalid main image stops the firmware: commands are ignored again.
    Bytes bad = copy(mainImage(0));
    bad[0] = 0;
    EXPECT_EQ(rig.download(bad, kMainImageWord), 0x80);
    EXPECT_FALSE(rig.device->firmwareRunning());
    // The command transfer itself still succeeds with the firmware stopped, so the only sign that
    // it was ignored is that no report follows.
    ASSERT_EQ(rig.command(test::readCommand({0x9610})), STATUS_SUCCESS);
    EXPECT_FALSE(rig.report(100));
}

TEST(FirmwareDownload, ConfigurationImageReadsBackIn60ByteChunks) {
    AdapterRig rig;
    rig.device->clearTrace();
    std::optional<Bytes> image = rig.readMemory(kConfigImageBytes, kConfigWindowWord);
    ASSERT_TRUE(image);
    const auto expected = buildConfigImage(rig.device->profile());
    EXPECT_EQ(*image, Bytes(expected.begin(), expected.end()));
    std::vector<TraceEntry> requests = rig.device->trace(TraceKind::Control);
    ASSERT_EQ(requests.size(), 5u);
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(requests[i].address, kRequestMemoryRead);
        // Each chunk of 60 bytes advances the address by 30 words. The 252 bytes make four full
        // chunks and a last one of 12 at word offset 120.
        EXPECT_EQ(requests[i].value, kConfigWindowWord + 30 * i);
        EXPECT_EQ(requests[i].extra, i < 4 ? 60u : 12u);
    }
}

// The driver's boot-code update with the built-in images: pieces 1 (for
// 0x4312 and below), 2 and 3, the 252-byte read, the boot block with V put
// back, then the main image.
TEST(FirmwareDownload, BootCodeUpdatePaths) {
    namespace fw = test::fw;
    // The versions sit on both sides of each branch: 0x4312 is the highest that needs piece 1,
    // 0x4313 skips it, 0x0101 reads its configuration from the EEPROM mirror, and 0x4314 equals
    // the built-in version and needs no boot download.
    for (std::uint16_t bcd : {0x4312, 0x4313, 0x0101, 0x4314}) {
        SCOPED_TRACE(bcd);
        DeviceProfile profile;
        profile.bcdDevice = bcd;
        AdapterRig rig(profile);
        // Taken before any download, as the reference for the comparisons at the end of the loop.
        const std::vector<std::uint16_t> eeprom = rig.device->eeprom();
        const auto image = buildConfigImage(profile);
        const Bytes before(image.begin(), image.end());
        rig.device->clearTrace();
        if (bcd != fw::kBuiltinBootVersion) {
            if (bcd <= 0x4312)
                rig.download({fw::kBuiltinBootPiece1, fw::kBuiltinBootPiece1Size}, kBootPiece1Word, false);
            // Piece 2 goes to the main image's address but must not start the firmware: the
            // expected status is 0x00, neither an error nor bit 0.
            EXPECT_EQ(rig.download({fw::kBuiltinBootPiece2, fw::kBuiltinBootPiece2Size}, kMainImageWord), 0x00);
            EXPECT_EQ(rig.download({fw::kBuiltinBootPiece3, fw::kBuiltinBootPiece3Size}, kBootPiece3Word), 0x00);
            Bytes block(fw::kBuiltinBootBlock, fw::kBuiltinBootBlock + fw::kBuiltinBootBlockSize);
            std::optional<Bytes> current = rig.readMemory(252, bcd == 0x0101 ? kEepromMirrorWord : kConfigWindowWord);
            ASSERT_TRUE(current);
            // Lays the device's own 252 bytes over block bytes 46 to 297. These carry the device's
            // old boot-code version, so the new version has to be written after this copy, not
            // before it.
            std::copy(current->begin(), current->end(), block.begin() + 46);
            block[fw::kBuiltinBootVersionOffset] = fw::kBuiltinBootVersion & 0xFF;
            block[fw::kBuiltinBootVersionOffset + 1] = fw::kBuiltinBootVersion >> 8;
            rig.download(block, kBootBlockWord, false);
        }
        EXPECT_EQ(rig.download(mainImage(0), kMainImageWord), 0x01);
        EXPECT_TRUE(rig.device->firmwareRunning());
        EXPECT_TRUE(rig.device->violations().empty());

        std::size_t writes = 0;
        for (const TraceEntry& e : rig.device->trace(TraceKind::Control))
            writes += e.address == kRequestMemoryWrite ? 1 : 0;
        // The main image always takes two writes, 4096 and 1024 bytes. Piece 2, piece 3 and the
        // boot block add one each, making 5, and piece 1 makes 6.
        EXPECT_EQ(writes, bcd == 0x4314 ? 2u : bcd <= 0x4312 ? 6u : 5u);
        // The window keeps the device's own configuration image, now with V
        // as its boot-code version (bytes 64-65, the low half of 0x940).
        // The EEPROM is untouched, so the next power-on reports the same
        // bcdDevice again.
        if (bcd != 0x0101) {
            Bytes expected = before;
            expected[64] = fw::kBuiltinBootVersion & 0xFF;
            expected[65] = fw::kBuiltinBootVersion >> 8;
            EXPECT_EQ(rig.readMemory(252, kConfigWindowWord), expected);
        }
        EXPECT_EQ(rig.device->eeprom(), eeprom);
    }
}

// The files in firmware/ are the driver's built-in images byte for byte,
// and every one of them passes the device's checks at its target.
TEST(FirmwareDownload, ShippedImagesPassTheDevicesChecks) {
    namespace fw = test::fw;
    // Climbs from sim/device/ to the top of the source tree through this source's own path, so the
    // test needs the tree to be present when it runs.
    const std::filesystem::path dir = std::filesystem::path(__FILE__).parent_path().parent_path().parent_path() / "firmware";
    auto file = [&](const char* name) {
        // Binary mode keeps the bytes unaltered. A file that cannot be opened yields an empty
        // vector, which the emptiness check in the loop reports.
        std::ifstream in(dir / name, std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), {});
    };
    struct Shipped {
        const char* name;
        // Empty when there is no built-in copy to compare with; the file is then only downloaded.
        std::span<const std::uint8_t> builtin;
        std::uint16_t target;
    };
    const Shipped shipped[] = {
        {"main_image_0.bin", mainImage(0), kMainImageWord},
        {"main_image_1.bin", mainImage(1), kMainImageWord},
        {"main_image_2.bin", mainImage(2), kMainImageWord},
        {"boot_piece_1.bin", {fw::kBuiltinBootPiece1, fw::kBuiltinBootPiece1Size}, kBootPiece1Word},
        {"boot_piece_2.bin", {fw::kBuiltinBootPiece2, fw::kBuiltinBootPiece2Size}, kMainImageWord},
        {"boot_piece_3.bin", {fw::kBuiltinBootPiece3, fw::kBuiltinBootPiece3Size}, kBootPiece3Word},
        {"boot_block.bin", {fw::kBuiltinBootBlock, fw::kBuiltinBootBlockSize}, kBootBlockWord},
        {"KM70Uext.bin", {}, kExtensionImageWord},
    };
    // One adapter takes all the files in turn, so the firmware may already be running from an
    // earlier one. For that reason only the error bit of each status is tested, not the whole
    // byte.
    AdapterRig rig;
    for (const Shipped& s : shipped) {
        SCOPED_TRACE(s.name);
        Bytes bytes = file(s.name);
        ASSERT_FALSE(bytes.empty());
        if (!s.builtin.empty()) {
            EXPECT_EQ(bytes, copy(s.builtin));
        }
        std::optional<std::uint8_t> status = rig.download(bytes, s.target);
        ASSERT_TRUE(status);
        EXPECT_EQ(*status & kStatusErrorLatch, 0);
    }
    const Bytes extension = file("KM70Uext.bin");
    EXPECT_LE(extension.size(), fw::kExtensionImageMaxSize);
    // Word 3 of each main image is its variant.
    for (int v : {0, 1, 2}) EXPECT_EQ(mainImage(v)[6], v);
}

}  // namespace
}  // namespace vx::sim
