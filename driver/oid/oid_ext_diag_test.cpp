// Tests of the diagnostic and factory extension commands through the NDIS
// host: register access within the register map, the configuration image
// (blocks, whole image, MAC address) against the simulated adapter's
// EEPROM, record lengths that are short, wrap or claim more than the buffer
// holds, the flash commands' refusals and failures, the radio test mode's
// bounded wait, the counter records' buffers, and the tunnel.
#include <gtest/gtest.h>

#include <vector>

#include "driver/oid/oid_ext_diag.h"
#include "driver/oid/oid_test_support.h"
#include "driver/oid/oid_values.h"

namespace {

using oidtest::Le32;
using oidtest::OidRig;
using oidtest::ReadLe32;

using Bytes = std::vector<std::uint8_t>;

// A record: length (default: the record's own size), code, data, padded.
Bytes Record(std::uint32_t code, std::vector<std::uint32_t> words = {}, Bytes tail = {}, std::size_t buffer = 0,
             std::uint32_t length = 0) {
    Bytes b = Le32(0);
    const Bytes c = Le32(code);
    b.insert(b.end(), c.begin(), c.end());
    for (std::uint32_t w : words) {
        const Bytes x = Le32(w);
        b.insert(b.end(), x.begin(), x.end());
    }
    b.insert(b.end(), tail.begin(), tail.end());
    if (b.size() < buffer) b.resize(buffer, 0);
    const Bytes l = Le32(length ? length : static_cast<std::uint32_t>(b.size()));
    std::copy(l.begin(), l.end(), b.begin());
    return b;
}

class ExtDiag : public ::testing::Test {
public:
    OidRig rig;
    AdapterContext* a() { return rig.a(); }
    std::uint32_t reg(std::uint16_t r) { return rig.device->registerValue(r); }
    std::vector<std::uint16_t> eeprom() { return rig.device->eeprom(); }
    vx::ndis::RequestResult set(const Bytes& b) { return rig.set(OID_EXT_DIAG, b); }
    vx::ndis::RequestResult query(const Bytes& b) { return rig.query(OID_EXT_DIAG, b); }
};

TEST_F(ExtDiag, RecordEntryRules) {
    struct Case {
        bool isSet;
        Bytes buffer;
        NDIS_STATUS status;
        ULONG needed;
    };
    const Case cases[] = {
        {true, Bytes(11), NDIS_STATUS_BUFFER_TOO_SHORT, 12},
        {false, Bytes(11), NDIS_STATUS_BUFFER_TOO_SHORT, 12},
        {true, Record(9, {0}, {}, 0, 7), NDIS_STATUS_INVALID_LENGTH, 8},  // record length below 8
        {false, Record(9, {0}, {}, 0, 7), NDIS_STATUS_INVALID_LENGTH, 8},
        {true, Record(99, {0}), NDIS_STATUS_NOT_SUPPORTED, 0},
        {false, Record(99, {0}), NDIS_STATUS_NOT_SUPPORTED, 0},
        // The record claims 16 bytes, the buffer holds 12: the smaller counts.
        {true, Record(3, {0x180}, {}, 0, 16), NDIS_STATUS_BUFFER_TOO_SHORT, 16},
        {false, Record(9, {0}, {}, 159), NDIS_STATUS_BUFFER_TOO_SHORT, 160},
        {false, Record(24, {0}, {}, 267), NDIS_STATUS_BUFFER_TOO_SHORT, 268},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.buffer.size() >= 8 ? ReadLe32(c.buffer, 4) : 0);
        auto r = c.isSet ? set(c.buffer) : query(c.buffer);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.bytesNeeded, c.needed);
    }
}

TEST_F(ExtDiag, RegisterAccessStaysInTheMap) {
    auto w = set(Record(3, {0x180, 0xA1B2C3D4}));
    EXPECT_EQ(w.status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(w.bytesDone, 16u);
    EXPECT_EQ(reg(0x180), 0xA1B2C3D4u);
    auto r = query(Record(3, {0x180, 0}));
    EXPECT_EQ(r.status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(ReadLe32(r.buffer, 12), 0xA1B2C3D4u);
    EXPECT_EQ(ReadLe32(r.buffer, 0), 16u);
    // Baseband numbers: 4 names register 0x20, others four times the number.
    set(Record(2, {4, 0x33}));
    EXPECT_EQ(reg(0x20), 0x33u);
    set(Record(2, {0x50, 0x44}));
    EXPECT_EQ(reg(0x140), 0x44u);
    // A device word, then addresses past the device and the MAC map.
    EXPECT_EQ(set(Record(3, {0x8E10, 0x55})).status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(rig.device->word(0x8E10), 0x55);
    for (std::uint32_t bad : {0x10000u, 0xFFFFFFFFu}) EXPECT_EQ(set(Record(3, {bad, 1})).status, NDIS_STATUS_INVALID_DATA);
    EXPECT_EQ(set(Record(2, {0x400, 1})).status, NDIS_STATUS_INVALID_DATA);
    EXPECT_EQ(query(Record(3, {0x10000, 0})).status, NDIS_STATUS_INVALID_DATA);
    // A short record gets the minimum in its length field too.
    auto shortRecord = set(Record(3, {0x180}, {0, 0, 0}, 0, 15));
    EXPECT_EQ(shortRecord.status, NDIS_STATUS_BUFFER_TOO_SHORT);
    EXPECT_EQ(ReadLe32(shortRecord.buffer, 0), 16u);
}

TEST_F(ExtDiag, ImageBlockWritesCheckOffsetAndCount) {
    const auto before = eeprom();
    // Offset 250 with 2 bytes: the last word of the block, image word 0x17 + 125.
    EXPECT_EQ(set(Record(6, {250, 2}, {0x34, 0x12}, 20)).status, NDIS_STATUS_SUCCESS);
    auto after = eeprom();
    EXPECT_EQ(after[0x17 + 125], 0x1234);

    struct Case {
        std::uint32_t offset;
        std::uint32_t count;
        Bytes data;
    };
    const Case refused[] = {
        {250, 3, {1, 2, 3}},            // past the block
        {0xFFFFFFFE, 4, {1, 2, 3, 4}},  // offset + count wraps in 32 bits
        {0, 40, {1, 2, 3, 4}},          // more than the record carries
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.offset);
        EXPECT_EQ(set(Record(6, {c.offset, c.count}, c.data, 20)).status, NDIS_STATUS_INVALID_LENGTH);
        EXPECT_EQ(eeprom(), after);  // the unchanged image committed
    }

    // Reading back: the descriptor's bcdDevice at 64, bounds as for writes.
    auto block = query(Record(6, {250, 2}, {0, 0}, 20));
    EXPECT_EQ(block.status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(block.bytesDone, 18u);
    EXPECT_EQ(block.buffer[16], 0x34);
    auto descriptor = query(Record(6, {52, 8}, Bytes(8)));
    EXPECT_EQ(Bytes(descriptor.buffer.begin() + 16, descriptor.buffer.end()),
              (Bytes{0x12, 0x01, 0x00, 0x02, 0xFF, 0xFF, 0xFF, 0x40}));
    auto small = query(Record(6, {0, 8}, {0, 0, 0, 0}));
    EXPECT_EQ(small.status, NDIS_STATUS_BUFFER_TOO_SHORT);
    EXPECT_EQ(small.bytesNeeded, 24u);
    EXPECT_EQ(query(Record(6, {0xFFFFFFFE, 4}, Bytes(4))).status, NDIS_STATUS_RESOURCES);
    (void)before;
}

TEST_F(ExtDiag, WholeImageNeedsAtLeastTheWindowAndFitsTheImage) {
    const auto original = eeprom();
    // The image as it is, one word of the window changed.
    Bytes image;
    for (std::size_t i = 0; i < 149; ++i) {
        image.push_back(static_cast<std::uint8_t>(original[i]));
        image.push_back(static_cast<std::uint8_t>(original[i] >> 8));
    }
    image[2 * 0x60] = 0xAB;
    image[2 * 0x60 + 1] = 0xCD;

    Bytes shortImage(image.begin(), image.begin() + 297);
    EXPECT_EQ(set(Record(7, {}, shortImage)).status, NDIS_STATUS_INVALID_LENGTH);
    EXPECT_EQ(eeprom(), original);
    EXPECT_EQ(set(Record(7, {}, Bytes(8194))).status, NDIS_STATUS_INVALID_LENGTH);
    EXPECT_EQ(eeprom(), original);

    EXPECT_EQ(set(Record(7, {}, Bytes(image.begin(), image.begin() + 298))).status, NDIS_STATUS_SUCCESS);
    const auto written = eeprom();
    EXPECT_EQ(written[0x60], 0xCDAB);
    for (std::size_t i = 0; i < 149; ++i) {
        if (i == 0x60) continue;
        ASSERT_EQ(written[i], original[i]) << i;
    }
    // The window reloaded from data byte 46: image word 0x60 is window word 0x49.
    EXPECT_EQ(reg(static_cast<std::uint16_t>(0x900 + 4 * (0x49 / 2))) >> 16, 0xCDABu);
}

TEST_F(ExtDiag, MacAddressIsWrittenIntoTheImage) {
    auto shortRecord = set(Record(10, {0x44332211}, {0x55, 0x66, 0x00}, 0, 15));
    EXPECT_EQ(shortRecord.status, NDIS_STATUS_BUFFER_TOO_SHORT);
    EXPECT_EQ(shortRecord.bytesNeeded, 14u);
    EXPECT_EQ(ReadLe32(shortRecord.buffer, 0), 14u);

    auto ok = set(Record(10, {0x44332211}, {0x55, 0x66}));
    EXPECT_EQ(ok.status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(ok.bytesDone, 14u);
    EXPECT_EQ(reg(0x908), 0x44332211u);
    const auto image = eeprom();
    EXPECT_EQ(image[0x17 + 4], 0x2211);
    EXPECT_EQ(image[0x17 + 5], 0x4433);
    EXPECT_EQ(image[0x17 + 6], 0x6655);
}

TEST_F(ExtDiag, FlashCommandsReportWhatTheyCouldNotDo) {
    // The data must hold the count; a read answer needs 16 + count bytes.
    auto program = set(Record(13, {0, 100}, {1, 2, 3, 4}));
    EXPECT_EQ(program.status, NDIS_STATUS_INVALID_LENGTH);
    EXPECT_EQ(program.bytesNeeded, 116u);
    auto read = query(Record(14, {0, 100}, Bytes(94)));
    EXPECT_EQ(read.status, NDIS_STATUS_BUFFER_TOO_SHORT);
    EXPECT_EQ(read.bytesNeeded, 116u);
}

// The external flash through the extension commands: erase, program, read
// back and checksum, and failures of the chip answered as failures.
TEST(ExtDiagFlash, EraseProgramReadAndChecksum) {
    vx::sim::DeviceProfile profile;
    profile.flash = vx::sim::FlashFamily::JedecLarge;
    OidRig rig(profile);
    ASSERT_EQ(rig.init, NDIS_STATUS_SUCCESS);
    auto checksum = [&](std::uint32_t word, std::uint32_t count) {
        auto q = rig.query(OID_EXT_DIAG, Record(19, {word, count, 0}));
        EXPECT_EQ(q.status, NDIS_STATUS_SUCCESS);
        EXPECT_EQ(q.bytesDone, 20u);
        return ReadLe32(q.buffer, 16);
    };
    EXPECT_EQ(rig.set(OID_EXT_DIAG, Record(12, {1})).status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(checksum(0, 0x400), 0x400u * 0xFFFF);

    Bytes data(96);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7 + 3);
    auto program = rig.set(OID_EXT_DIAG, Record(13, {0x200, 96}, data));
    EXPECT_EQ(program.status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(ReadLe32(program.buffer, 12), 96u);
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i < data.size(); i += 2) sum += data[i] | data[i + 1] << 8;
    EXPECT_EQ(checksum(0x100, 48), sum);
    EXPECT_EQ(checksum(0x100, 0x300), sum + (0x300u - 48) * 0xFFFF);
    auto read = rig.query(OID_EXT_DIAG, Record(14, {0x200, 96}, Bytes(96)));
    EXPECT_EQ(read.status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(Bytes(read.buffer.begin() + 16, read.buffer.end()), data);
    EXPECT_EQ(rig.device->flashBytes(0x200, 96), data);

    // Identification answers the chip's two codes.
    auto id = rig.query(OID_EXT_DIAG, Record(17, {0}));
    EXPECT_EQ(id.status, NDIS_STATUS_SUCCESS);
    EXPECT_NE(ReadLe32(id.buffer, 8) & 0xFFFF, 0xFFu);

    // A chip that does not finish: failure, the count zeroed. Each of the
    // five attempts waits out its transfer, longer than the rig's usual wait.
    rig.device->injectFault("flash_program_timeout", 5);
    const std::size_t before = rig.binding->requests().size();
    rig.host.request(*rig.binding, vx::ndis::RequestKind::Set, OID_EXT_DIAG, Record(13, {0x1000, 64}, Bytes(64, 0x11)));
    for (int i = 0; i < 120000 && rig.binding->requests().size() == before; ++i) rig.clock.sleepFor(vx::kNanosPerMilli);
    ASSERT_GT(rig.binding->requests().size(), before);
    const auto failed = rig.binding->requests().back();
    EXPECT_EQ(failed.status, NDIS_STATUS_FAILURE);
    EXPECT_EQ(ReadLe32(failed.buffer, 12), 0u);
    rig.device->injectFault("flash_busy_forever", 1);
    EXPECT_EQ(rig.set(OID_EXT_DIAG, Record(12, {1})).status, NDIS_STATUS_FAILURE);
}

TEST_F(ExtDiag, RadioTestModeWaitsForTheDeviceAtMostTwoSeconds) {
    EXPECT_EQ(set(Record(20, {}, {}, 12)).status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(a()->TestTxActive, 1);
    EXPECT_EQ(reg(0x228), 0x20u);
    EXPECT_EQ(set(Record(21, {}, {}, 12)).status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(a()->TestTxActive, 0);
    EXPECT_EQ(reg(0x228), 0xA8u);
    // The test transmitter never reports ready: failure after the polls.
    rig.device->injectFault("test_ready_never");
    EXPECT_EQ(set(Record(20, {}, {}, 12)).status, NDIS_STATUS_FAILURE);
    rig.device->clearFaults();
    set(Record(21, {}, {}, 12));
}

TEST_F(ExtDiag, CounterRecords) {
    a()->TxUnicastFrames = 9;
    a()->HwStatCounters[7] = 4;  // 0x6F4
    auto stats = query(Record(9, {}, {}, 160));
    EXPECT_EQ(stats.status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(stats.bytesDone, 160u);
    EXPECT_EQ(ReadLe32(stats.buffer, 8), 9u);
    EXPECT_EQ(ReadLe32(stats.buffer, 8 + 7 * 4), 4u);
    EXPECT_EQ(set(Record(9, {}, {}, 12)).status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(ReadLe32(query(Record(9, {}, {}, 160)).buffer, 8), 0u);

    a()->WmmTrafficCounters[3] = 12;
    auto traffic = query(Record(24, {}, {}, 268));
    EXPECT_EQ(traffic.status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(ReadLe32(traffic.buffer, 8 + 4 * 4), 12u);  // priority 3
    set(Record(24, {}, {}, 12));
    EXPECT_EQ(a()->WmmTrafficCounters[3], 0u);

    // IQ-test counting: a short answer still ends the counting.
    set(Record(25, {}, {}, 12));
    EXPECT_EQ(a()->IqTestEnabled, 1);
    auto iq = query(Record(25, {}, {}, 60));
    EXPECT_EQ(iq.status, NDIS_STATUS_BUFFER_TOO_SHORT);
    EXPECT_EQ(iq.bytesNeeded, 92u);
    EXPECT_EQ(a()->IqTestEnabled, 0);
    auto rows = query(Record(25, {}, {}, 92));
    EXPECT_EQ(ReadLe32(rows.buffer, 8 + 12 * 6), 0xF0u);

    EXPECT_EQ(ReadLe32(query(Record(23, {7})).buffer, 8), 0u);  // neither power flag
}

TEST_F(ExtDiag, CarriedByTheTunnel) {
    Bytes inner = Record(3, {0x180, 0x2468});
    Bytes t = Le32(1);
    for (std::uint32_t v : {static_cast<std::uint32_t>(OID_EXT_DIAG), 0u, static_cast<std::uint32_t>(inner.size()), 0u, 0u}) {
        const Bytes w = Le32(v);
        t.insert(t.end(), w.begin(), w.end());
    }
    t.insert(t.end(), inner.begin(), inner.end());
    EXPECT_EQ(rig.query(OID_MRD_NT4_NDIS_REQUEST, t).status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(reg(0x180), 0x2468u);
}

}  // namespace
