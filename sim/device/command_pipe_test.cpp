// Tests of the command pipe and the interrupt reports, driven through the
// stand-in USB bus as the driver drives them.
#include "sim/device/command_pipe.h"

#include <gtest/gtest.h>

#include "sim/device/sim_adapter_test_rig.h"

namespace vx::sim {
namespace {

using test::AdapterRig;
using test::get16;
using test::readCommand;
using test::writeCommand;

using Bytes = std::vector<std::uint8_t>;

TEST(CommandPipe, BatchOf14ThenReadOf15AnsweredByOneReport) {
    AdapterRig rig;
    rig.bootFirmware();
    std::vector<std::pair<std::uint16_t, std::uint16_t>> pairs;
    std::vector<std::uint16_t> addresses;
    for (std::uint16_t j = 0; j < 14; ++j) {
        pairs.push_back({static_cast<std::uint16_t>(0x9B00 + 2 * j), static_cast<std::uint16_t>(0x1100 + j)});
        addresses.push_back(static_cast<std::uint16_t>(0x9B00 + 2 * j));
    }
    addresses.push_back(0x4000);  // a RAM word never written
    ASSERT_EQ(rig.command(writeCommand(pairs)), STATUS_SUCCESS);
    ASSERT_EQ(rig.command(readCommand(addresses)), STATUS_SUCCESS);

    std::optional<Bytes> report = rig.report();
    ASSERT_TRUE(report);
    ASSERT_EQ(report->size(), 62u);
    EXPECT_EQ((*report)[0], 1);
    EXPECT_EQ((*report)[1], 0x90);
    for (std::size_t j = 0; j < 15; ++j) {
        EXPECT_EQ(get16(*report, 2 + 4 * j), addresses[j]) << j;
        EXPECT_EQ(get16(*report, 4 + 4 * j), j < 14 ? 0x1100 + j : 0) << j;
    }
    EXPECT_TRUE(rig.device->violations().empty());
}

TEST(CommandPipe, LowHalfWriteCommitsThePairWithTheHighHalfAsItStands) {
    AdapterRig rig;
    rig.bootFirmware();
    rig.device->clearTrace();
    // The BSSID batch order: high half of 0x618 first, then its low half.
    ASSERT_EQ(rig.command(writeCommand({{0x961A, 0x3322}, {0x9618, 0x1100}, {0x961E, 0}, {0x961C, 0x5544}})),
              STATUS_SUCCESS);
    std::vector<TraceEntry> commits = rig.device->trace(TraceKind::Commit);
    ASSERT_EQ(commits.size(), 2u);
    EXPECT_EQ(commits[0].address, 0x618u);
    EXPECT_EQ(commits[0].value, 0x33221100u);
    EXPECT_EQ(commits[1].address, 0x61Cu);
    EXPECT_EQ(commits[1].value, 0x5544u);
    EXPECT_EQ(rig.device->registerValue(0x618), 0x33221100u);

    // A high half alone is stored but commits nothing.
    rig.device->clearTrace();
    ASSERT_EQ(rig.command(writeCommand({{0x961A, 0x7777}})), STATUS_SUCCESS);
    EXPECT_TRUE(rig.device->trace(TraceKind::Commit).empty());
    EXPECT_EQ(rig.read({0x9618, 0x961A}), (std::vector<std::uint16_t>{0x1100, 0x7777}));
}

TEST(CommandPipe, InterruptNoticeFollowsTheLatchAndRearmRule) {
    AdapterRig rig;
    rig.bootFirmware();
    const Bytes notice08{1, 0x90, 0x10, 0x95, 0x08, 0x00};

    // Latched while disabled: nothing is sent.
    rig.device->raiseInterruptStatus(0x08);
    EXPECT_EQ(rig.device->queuedReports(), 0u);
    // Enabling (high half as it stands when the low half is written) sends it.
    ASSERT_EQ(rig.command(writeCommand({{0x9512, 0x0048}, {0x9510, 0}})), STATUS_SUCCESS);
    EXPECT_EQ(rig.report(), notice08);
    // Disarmed until the next rewrite: a second event waits in the latch,
    // and the notice's own bit stays latched until the rewrite.
    rig.device->raiseInterruptStatus(0x40);
    EXPECT_EQ(rig.device->queuedReports(), 0u);
    EXPECT_EQ(rig.read({0x9510, 0x9512}), (std::vector<std::uint16_t>{0x48, 0x48}));
    // The rewrite acknowledges 0x08; 0x40, newly set, makes the next notice.
    ASSERT_EQ(rig.command(writeCommand({{0x9512, 0x0048}, {0x9510, 0}})), STATUS_SUCCESS);
    EXPECT_EQ(rig.report(), (Bytes{1, 0x90, 0x10, 0x95, 0x40, 0x00}));
    // A bit that fires again after its notice went out survives the rewrite.
    rig.device->raiseInterruptStatus(0x40);
    ASSERT_EQ(rig.command(writeCommand({{0x9512, 0x0048}, {0x9510, 0}})), STATUS_SUCCESS);
    EXPECT_EQ(rig.report(), (Bytes{1, 0x90, 0x10, 0x95, 0x40, 0x00}));
    ASSERT_EQ(rig.command(writeCommand({{0x9512, 0x0048}, {0x9510, 0}})), STATUS_SUCCESS);
    EXPECT_FALSE(rig.report(50).has_value());
    EXPECT_EQ(rig.read({0x9510}), (std::vector<std::uint16_t>{0}));
    // A bit the enable does not cover stays latched; a 1 in the low half clears it.
    rig.device->raiseInterruptStatus(0x1000);
    ASSERT_EQ(rig.command(writeCommand({{0x9512, 0x0048}, {0x9510, 0x1000}})), STATUS_SUCCESS);
    EXPECT_EQ(rig.read({0x9510}), (std::vector<std::uint16_t>{0}));
}

TEST(CommandPipe, ReportsQueueUntilAnInterruptReadTakesThem) {
    AdapterRig rig;
    rig.bootFirmware();
    for (std::uint16_t k = 0; k < 17; ++k)
        ASSERT_EQ(rig.command(readCommand({static_cast<std::uint16_t>(0x4000 + k)})), STATUS_SUCCESS);
    EXPECT_EQ(rig.device->queuedReports(), 16u);
    EXPECT_EQ(rig.device->trace(TraceKind::ReportDropped).size(), 1u);

    // A cancelled read takes nothing away.
    usb::test::Request cancelled(64);
    cancelled.transfer(rig.pipes[2].PipeHandle, true, 64);
    // Queued reports are handed out at once, so park it only on an empty
    // queue: drain first, oldest first.
    for (std::uint16_t k = 0; k < 16; ++k) {
        std::optional<Bytes> r = rig.report();
        ASSERT_TRUE(r);
        EXPECT_EQ(get16(*r, 2), 0x4000 + k);
    }
    ASSERT_EQ(cancelled.submit(), STATUS_PENDING);
    ASSERT_TRUE(usb::test::waitUntil([&] { return rig.device->parkedIn(0x83) == 1; }));
    IoCancelIrp(cancelled.irp);
    EXPECT_EQ(cancelled.wait(), STATUS_CANCELLED);
    ASSERT_EQ(rig.command(readCommand({0x4100})), STATUS_SUCCESS);
    EXPECT_EQ(rig.device->queuedReports(), 1u);
    std::optional<Bytes> r = rig.report();
    ASSERT_TRUE(r);
    EXPECT_EQ(get16(*r, 2), 0x4100);
}

TEST(CommandPipe, MalformedCommandsAreIgnoredAndRecorded) {
    struct Case {
        const char* what;
        Bytes bytes;
    };
    Bytes write15 = writeCommand(std::vector<std::pair<std::uint16_t, std::uint16_t>>(15, {0x4000, 1}));
    Bytes read16 = readCommand(std::vector<std::uint16_t>(16, 0x4000));
    Bytes rfBadCount{0x23, 0x00, 0x02, 0x00, 0x03, 0x00, 0x08, 0x00, 0x00, 0x00};  // 3 bits, 2 words
    Bytes flashShort(37, 0x00);
    flashShort[0] = 0x24;
    const Case cases[] = {
        {"one byte", {0x21}},
        {"unknown id", {0x99, 0x00, 0x00, 0x40, 0x01, 0x00}},
        {"write of no pairs", {0x21, 0x00}},
        {"write of 15 pairs", write15},
        {"write with a torn pair", {0x21, 0x00, 0x00, 0x40, 0x01}},
        {"read of no address", {0x22, 0x00}},
        {"read of 16 addresses", read16},
        {"RF serial mode 3", {0x23, 0x00, 0x03, 0x00, 0x01, 0x00, 0x08, 0x00}},
        {"RF serial count mismatch", rfBadCount},
        {"flash program too short", flashShort},
    };
    AdapterRig rig;
    rig.bootFirmware();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        rig.device->clearTrace();
        EXPECT_EQ(rig.command(c.bytes), STATUS_SUCCESS);
        EXPECT_EQ(rig.device->violations().size(), 1u);
        EXPECT_TRUE(rig.device->trace(TraceKind::WordWrite).empty());
        EXPECT_TRUE(rig.device->trace(TraceKind::RfWord).empty());
        EXPECT_EQ(rig.device->queuedReports(), 0u);
    }
    EXPECT_EQ(rig.device->word(0x4000), 0);
}

TEST(CommandPipe, CommandsBeforeTheFirmwareRunsAreIgnored) {
    AdapterRig rig;
    ASSERT_EQ(rig.command(writeCommand({{0x4000, 0x1234}})), STATUS_SUCCESS);
    ASSERT_EQ(rig.command(readCommand({0x4000})), STATUS_SUCCESS);
    EXPECT_FALSE(rig.report());  // the driver's read times out
    EXPECT_EQ(rig.device->word(0x4000), 0);
    rig.bootFirmware();
    EXPECT_EQ(rig.read({0x4000}), (std::vector<std::uint16_t>{0}));
}

TEST(CommandPipe, RfWordsFromSerialThreeByteAndRegisterPaths) {
    // Serial: 24 bit words for 0x800000, base word 0x0010 (bits 1-2 clear).
    Bytes serial;
    test::put16(serial, kCmdRfSerial);
    test::put16(serial, 2);
    test::put16(serial, 24);
    for (int i = 0; i < 24; ++i) test::put16(serial, i == 0 ? 0x0018 : 0x0010);
    Bytes serialBad = serial;
    serialBad[8] = 0x14;  // bit 2 set in the second bit word

    DeviceProfile type15;
    type15.rfType = 15;
    AdapterRig rig(type15);
    rig.bootFirmware();
    rig.device->clearTrace();
    ASSERT_EQ(rig.command(serial), STATUS_SUCCESS);
    // The three-byte channel-6 words of type 12 (one batch, low halves only).
    ASSERT_EQ(rig.command(writeCommand({{0x93D0, 0x05}, {0x93CC, 0xEF}, {0x93C8, 0xC0},
                                        {0x93D0, 0x8C}, {0x93CC, 0xCC}, {0x93C8, 0xD0}})),
              STATUS_SUCCESS);
    ASSERT_EQ(rig.command(writeCommand({{0x9446, 0x1234}, {0x9444, 0x5678}})), STATUS_SUCCESS);
    EXPECT_TRUE(rig.device->violations().empty());
    ASSERT_EQ(rig.command(serialBad), STATUS_SUCCESS);
    EXPECT_EQ(rig.device->violations().size(), 1u);

    struct Expect {
        RfWordSource source;
        std::uint32_t bits, value;
    };
    const Expect expect[] = {{RfWordSource::Serial, 24, 0x800000},
                             {RfWordSource::ThreeByte, 24, 0x05EFC0},
                             {RfWordSource::ThreeByte, 24, 0x8CCCD0},
                             {RfWordSource::Register, 32, 0x12345678},
                             {RfWordSource::Serial, 24, 0x800000}};
    std::vector<TraceEntry> words = rig.device->trace(TraceKind::RfWord);
    ASSERT_EQ(words.size(), std::size(expect));
    for (std::size_t i = 0; i < words.size(); ++i) {
        EXPECT_EQ(words[i].address, static_cast<std::uint32_t>(expect[i].source)) << i;
        EXPECT_EQ(words[i].extra, expect[i].bits) << i;
        EXPECT_EQ(words[i].value, expect[i].value) << i;
    }
}

TEST(CommandPipe, UntranslatedWordsAndTheBracketAreRecordedNotEnforced) {
    AdapterRig rig;
    rig.bootFirmware();
    rig.device->clearTrace();
    ASSERT_EQ(rig.command(writeCommand({{0x9904, 0xAAAA}, {0x9680, 0x20}, {0x9024, 0x1}})), STATUS_SUCCESS);
    EXPECT_EQ(rig.device->violations().size(), 1u);  // only the untranslated word
    EXPECT_EQ(rig.device->word(0x9904), 0);
    ASSERT_EQ(rig.command(writeCommand({{0x9680, 0xA0}, {0x9024, 0x2}})), STATUS_SUCCESS);
    EXPECT_EQ(rig.read({0x9F00}), (std::vector<std::uint16_t>{0}));
    EXPECT_EQ(rig.device->violations().size(), 3u);  // + bracket, + untranslated read
    EXPECT_EQ(rig.device->word(0x9024), 0x2);        // carried out all the same
}

TEST(CommandPipe, InjectedNoAnswerFaults) {
    AdapterRig rig;
    rig.bootFirmware();
    // answer_none: the read is carried out but gets no report; the next one does.
    rig.device->injectFault("answer_none", 1);
    ASSERT_EQ(rig.command(readCommand({0x4000})), STATUS_SUCCESS);
    EXPECT_FALSE(rig.report());
    EXPECT_EQ(rig.read({0x4000}), (std::vector<std::uint16_t>{0}));

    // command_no_answer: the transfer stays pending until cancelled and the
    // command is never carried out.
    rig.device->injectFault("command_no_answer", 1);
    Bytes write = writeCommand({{0x4000, 0x55}});
    usb::test::Request r(write.size());
    std::copy(write.begin(), write.end(), r.buffer.begin());
    r.transfer(rig.pipes[3].PipeHandle, false, write.size());
    ASSERT_EQ(r.submit(), STATUS_PENDING);
    ASSERT_TRUE(usb::test::waitUntil([&] { return !rig.device->trace(TraceKind::Fault).empty(); }));
    LARGE_INTEGER twoSeconds;
    twoSeconds.QuadPart = -20000000LL;
    EXPECT_EQ(KeWaitForSingleObject(&r.done, Executive, KernelMode, FALSE, &twoSeconds), STATUS_TIMEOUT);
    IoCancelIrp(r.irp);
    EXPECT_EQ(r.wait(), STATUS_CANCELLED);
    EXPECT_EQ(rig.device->word(0x4000), 0);
    ASSERT_EQ(rig.command(write), STATUS_SUCCESS);
    EXPECT_EQ(rig.device->word(0x4000), 0x55);

    EXPECT_THROW(rig.device->injectFault("no_such_fault"), std::invalid_argument);
}

}  // namespace
}  // namespace vx::sim
