// Tests of the command pipe and the interrupt pipe: read answers matched to
// their read, late, wrong, short and empty answers, report dispatch,
// interrupt notices, the end of the read loop, and the RF serial command.
#include "driver/core/command_pipe.h"

#include <gtest/gtest.h>

#include "driver/core/interrupt_pipe.h"
#include "driver/core/usb_transport_test_support.h"
#include "platform/usb/usb_test_support.h"

namespace {

using transport_test::ReadAddresses;
using transport_test::ScriptedAdapter;
using transport_test::TransportRig;
using transport_test::WritePairs;
using Answer = ScriptedAdapter::Answer;

class CommandPipeTest : public ::testing::Test {
protected:
    std::shared_ptr<ScriptedAdapter> device = std::make_shared<ScriptedAdapter>();
    TransportRig t{device};
    AdapterContext* a = nullptr;

    void SetUp() override {
        ASSERT_EQ(t.start(), NDIS_STATUS_SUCCESS);
        a = t.adapter.get();
        device->setWord(0x9610, 0x1111);
        device->setWord(0x9612, 0x2222);
        device->setWord(0x9614, 0x3333);
        device->setWord(0x9616, 0x4444);
        device->clearCommands();
    }
    void TearDown() override {
        for (int id : helpers_) t.rig.m.joinThread(id);
        t.finish();
    }

    // Runs `what` on a platform thread of the machine after `delayMs` of
    // clock time.
    template <class F>
    void later(int delayMs, F what) {
        helpers_.push_back(t.rig.m.startThread(
            "test helper",
            [delayMs, what] {
                LARGE_INTEGER delay;
                delay.QuadPart = -10000LL * delayMs;
                KeDelayExecutionThread(KernelMode, FALSE, &delay);
                what();
            },
            PASSIVE_LEVEL));
    }

private:
    std::vector<int> helpers_;
};

TEST_F(CommandPipeTest, LateAnswerIsDroppedAndNeverTakenForTheNextRead) {
    // The first read gets no answer in time.
    device->answers = {Answer::None};
    ULONG value = 0xCAFE;
    vx::Nanos begin = t.rig.clock.now();
    EXPECT_EQ(Usb_ReadRegister32(a, 0x610, &value, TRUE), FALSE);
    EXPECT_EQ(t.rig.clock.now() - begin, 2 * vx::kNanosPerSecond);
    EXPECT_EQ(value, 0xCAFEu);
    std::vector<std::uint8_t> late = device->lastAnswer();

    // Its answer turns up while the next read (of another register) waits
    // for its own, which never comes: the late one must not be taken.
    device->answers = {Answer::None};
    later(500, [this, late] { device->report(late); });
    EXPECT_EQ(Usb_ReadRegister32(a, 0x614, &value, TRUE), FALSE);
    EXPECT_EQ(value, 0xCAFEu);

    // A wrongly addressed answer is no answer either.
    device->answers = {Answer::Wrong};
    EXPECT_EQ(Usb_ReadRegister32(a, 0x614, &value, TRUE), FALSE);
    EXPECT_EQ(value, 0xCAFEu);

    // The pipe works on.
    EXPECT_EQ(Usb_ReadRegister32(a, 0x614, &value, TRUE), TRUE);
    EXPECT_EQ(value, 0x44443333u);
}

TEST_F(CommandPipeTest, ShortAndEmptyAnswersGiveTheValuesTheyCarry) {
    const USHORT addresses[2] = {0x9610, 0x9612};
    struct Case {
        const char* name;
        std::vector<std::uint8_t> report;
        USHORT expectValues;
    };
    const Case cases[] = {
        // A 64-byte report with 15 pairs, the first two of them this read's.
        {"longer report", [] {
             std::vector<std::uint8_t> r = {1, 0x90, 0x10, 0x96, 0x11, 0x11, 0x12, 0x96, 0x22, 0x22};
             r.resize(62, 0);
             return r;
         }(),
         2},
        {"one pair of two", {1, 0x90, 0x10, 0x96, 0x11, 0x11}, 1},
        {"no pairs", {1, 0x90}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        device->answers = {Answer::None};
        later(100, [this, r = c.report] { device->report(r); });
        USHORT values[2] = {0xAAAA, 0xAAAA};
        USHORT got = 99;
        EXPECT_EQ(Usb_ReadRegisters(a, addresses, values, 2, &got), TRUE);
        EXPECT_EQ(got, c.expectValues);
        if (c.expectValues >= 1) {
            EXPECT_EQ(values[0], 0x1111);
        }
        EXPECT_EQ(values[1], c.expectValues == 2 ? 0x2222 : 0xAAAA);
    }
    // A 32-bit read with fewer than both words leaves its output alone.
    device->answers = {Answer::Empty};
    ULONG value = 0xCAFE;
    EXPECT_EQ(Usb_ReadRegister32(a, 0x610, &value, TRUE), TRUE);
    EXPECT_EQ(value, 0xCAFEu);
}

TEST_F(CommandPipeTest, ReportsOfOtherTypesOrKindsAreIgnoredAndTheLoopGoesOn) {
    device->report({0, 0x90, 0x10, 0x96, 0x11, 0x11});
    device->report({1, 0x80, 0x10, 0x96, 0x11, 0x11});
    device->report({1, 0xA0, 0, 0, 1, 2, 3, 4, 5, 6, 1, 0});
    device->report({1});
    ASSERT_TRUE(vx::usb::test::waitUntil([&] { return device->parked(0x83) == 1; }));
    EXPECT_EQ(a->InterruptPipeRunning, 1);
    ULONG value = 0;
    EXPECT_EQ(Usb_ReadRegister32(a, 0x610, &value, TRUE), TRUE);
    EXPECT_EQ(value, 0x22221111u);
}

TEST_F(CommandPipeTest, NoticeArrivingWhileOneIsPendingIsDropped) {
    const std::vector<std::uint8_t> notice = {1, 0x90, 0x10, 0x95, 0x08, 0x00};
    a->InterruptNoticePending = 1;  // the work item has not run yet
    device->report(notice);
    ASSERT_TRUE(vx::usb::test::waitUntil([&] { return device->parked(0x83) == 1; }));
    EXPECT_EQ(a->PendingIoCount, 0u);

    a->InterruptNoticePending = 0;
    device->report(notice);
    // Counted, copied and handed to the work item, which gives the unit back.
    ASSERT_TRUE(vx::usb::test::waitUntil([&] {
        return a->InterruptNotice[4] == 0x08 && a->PendingIoCount == 0 && !a->InterruptNoticePending;
    }));
    EXPECT_EQ(a->InterruptNotice[2], 0x10);
    // A notice is never taken for a read's answer.
    device->answers = {Answer::None};
    later(100, [this, notice] { device->report(notice); });
    ULONG value = 0xCAFE;
    EXPECT_EQ(Usb_ReadRegister32(a, 0x610, &value, TRUE), FALSE);
    EXPECT_EQ(value, 0xCAFEu);
}

TEST_F(CommandPipeTest, FailedInterruptReadEndsTheLoopAndCommandsAreSkipped) {
    ASSERT_TRUE(vx::usb::test::waitUntil([&] { return device->parked(0x83) == 1; }));
    ASSERT_TRUE(device->fail(0x83, STATUS_UNSUCCESSFUL));
    ASSERT_TRUE(vx::usb::test::waitUntil([&] { return a->InterruptIrp == nullptr; }));
    EXPECT_EQ(a->InterruptPipeRunning, 0);
    EXPECT_EQ(a->DeviceRemoved, 1);
    EXPECT_EQ(Hw_WriteRegister(a, 0x614, 1), TRUE);
    EXPECT_TRUE(device->commands().empty());
    EXPECT_EQ(Usb_StopInterruptPipe(a), STATUS_SUCCESS);
}

TEST_F(CommandPipeTest, ReadWaitingForItsAnswerEndsWhenThePipeStops) {
    device->answers = {Answer::None};
    later(300, [this] { Usb_StopInterruptPipe(a); });
    vx::Nanos begin = t.rig.clock.now();
    ULONG value = 0xCAFE;
    // The read ends with the loop, skipped, with no value.
    EXPECT_EQ(Usb_ReadRegister32(a, 0x610, &value, TRUE), TRUE);
    EXPECT_LT(t.rig.clock.now() - begin, vx::kNanosPerSecond);
    EXPECT_EQ(value, 0xCAFEu);
}

TEST_F(CommandPipeTest, RfSerialWordGoesOutOneBitPerWordInsideTheBracket) {
    a->RfSerialWidth = 24;
    device->setWord(0x932C, 0x00F7);  // bits 1, 2 and 3 set: cleared in the base word
    Hw_WriteRfSerial(a, 0x800000);
    auto seen = device->commands();
    // Read of 0x32C (bracket, read, bracket), bracket, the RF command, bracket.
    ASSERT_EQ(seen.size(), 6u);
    EXPECT_EQ(ReadAddresses(seen[1]), (std::vector<std::uint16_t>{0x932C, 0x932E}));
    EXPECT_EQ(WritePairs(seen[3]).back(), (std::pair<std::uint16_t, std::uint16_t>{0x9680, 0x20}));
    EXPECT_EQ(WritePairs(seen[5]).back(), (std::pair<std::uint16_t, std::uint16_t>{0x9680, 0xA0}));
    const std::vector<std::uint8_t>& rf = seen[4];
    ASSERT_EQ(rf.size(), 2u * 24 + 6);
    EXPECT_EQ(transport_test::Word(rf, 0), CMD_RF_SERIAL);
    EXPECT_EQ(transport_test::Word(rf, 2), 2);
    EXPECT_EQ(transport_test::Word(rf, 4), 24);
    EXPECT_EQ(transport_test::Word(rf, 6), 0x00F9);
    for (std::size_t i = 1; i < 24; ++i) EXPECT_EQ(transport_test::Word(rf, 6 + 2 * i), 0x00F1) << i;

    // With SetReg24Bit0, bit 0 of register 0x24 is set afterwards.
    device->clearCommands();
    device->setWord(0x9024, 0x00E4);
    a->SetReg24Bit0 = 1;
    Hw_WriteRfSerial(a, 0x1);
    seen = device->commands();
    ASSERT_GE(seen.size(), 2u);
    auto last = WritePairs(seen.back());
    ASSERT_EQ(last.size(), 6u);
    EXPECT_EQ(last[3], (std::pair<std::uint16_t, std::uint16_t>{0x9024, 0x00E5}));
}

}  // namespace
