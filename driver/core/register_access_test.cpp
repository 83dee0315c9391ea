// Tests of device register access: the word addresses of 32-bit accesses,
// the 0x680 bracket, the gate and the skips, batches, retries and time-outs,
// over the stand-in USB bus with a scripted adapter.
#include "driver/core/register_access.h"

#include <gtest/gtest.h>

#include "driver/core/usb_transport_test_support.h"

namespace {

using transport_test::Pairs;
using transport_test::ReadAddresses;
using transport_test::ScriptedAdapter;
using transport_test::TransportRig;
using transport_test::WritePairs;

class RegisterAccessTest : public ::testing::Test {
protected:
    std::shared_ptr<ScriptedAdapter> device = std::make_shared<ScriptedAdapter>();
    TransportRig t{device};
    AdapterContext* a = nullptr;

    void SetUp() override {
        ASSERT_EQ(t.start(), NDIS_STATUS_SUCCESS);
        a = t.adapter.get();
        ASSERT_EQ(a->InterruptPipeRunning, 1);
        device->clearCommands();
    }
    void TearDown() override { t.finish(); }

    std::vector<std::vector<std::uint8_t>> commands() { return device->commands(); }
};

// One command as the test expects it: a write with its pairs or a read with
// its addresses.
struct Expected {
    bool write;
    Pairs pairs;
    std::vector<std::uint16_t> addresses;
};
Expected W(Pairs p) { return {true, std::move(p), {}}; }
Expected R(std::vector<std::uint16_t> a) { return {false, {}, std::move(a)}; }

void ExpectCommands(const std::vector<std::vector<std::uint8_t>>& seen,
                    const std::vector<Expected>& expected) {
    ASSERT_EQ(seen.size(), expected.size());
    for (std::size_t i = 0; i < seen.size(); ++i) {
        SCOPED_TRACE(i);
        const Expected& e = expected[i];
        if (e.write) {
            EXPECT_EQ(transport_test::Word(seen[i], 0), CMD_WRITE_REGISTERS);
            EXPECT_EQ(seen[i].size(), 2 + 4 * e.pairs.size());
            EXPECT_EQ(WritePairs(seen[i]), e.pairs);
        } else {
            EXPECT_EQ(transport_test::Word(seen[i], 0), CMD_READ_REGISTERS);
            EXPECT_EQ(seen[i].size(), 2 + 2 * e.addresses.size());
            EXPECT_EQ(ReadAddresses(seen[i]), e.addresses);
        }
    }
}

TEST_F(RegisterAccessTest, ThirtyTwoBitAccessesUseTheWordsOfTheAddressModel) {
    a->FirmwareRegisterBase = 0x1000;
    struct Case {
        const char* name;
        bool write;
        ULONG address;
        UCHAR addBase;
        ULONG value;  // written, or expected back
        std::vector<Expected> commands;
    };
    const std::vector<Case> cases = {
        {"MAC register, high half first", true, 0x510, 1, 0x00480001,
         {W({{0x9512, 0x0048}, {0x9510, 0x0001}})}},
        {"low register inside the bracket", true, 0x24, 1, 0x000100E4,
         {W({{0x9682, 0}, {0x9680, 0x20}, {0x9026, 0x0001}, {0x9024, 0x00E4}, {0x9682, 0},
             {0x9680, 0xA0}})}},
        {"last bracketed register", true, 0x3FC, 1, 5,
         {W({{0x9682, 0}, {0x9680, 0x20}, {0x93FE, 0}, {0x93FC, 5}, {0x9682, 0}, {0x9680, 0xA0}})}},
        {"first register outside the bracket", true, 0x400, 1, 5, {W({{0x9402, 0}, {0x9400, 5}})}},
        {"firmware page: high half one word up", true, 0xF04, 1, 0x00020001,
         {W({{0x1005, 2}, {0x1004, 1}})}},
        {"configuration window", true, 0x904, 1, 0x12345678, {W({{0xF81A, 0x1234}, {0xF819, 0x5678}})}},
        {"raw address", true, 0x8804, 0, 0x700, {W({{0x8805, 0}, {0x8804, 0x700}})}},
        {"read of the configuration window", false, 0x904, 1, 0x12345678, {R({0xF819, 0xF81A})}},
        {"raw read", false, 0xEE1D, 0, 0, {R({0xEE1D, 0xEE1E})}},
        {"bracketed read: three commands", false, 0x24, 1, 0x000100E4,
         {W({{0x9682, 0}, {0x9680, 0x20}}), R({0x9024, 0x9026}), W({{0x9682, 0}, {0x9680, 0xA0}})}},
        {"read of the firmware page", false, 0xF04, 1, 0x00020001, {R({0x1004, 0x1005})}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        device->clearCommands();
        if (c.write) {
            EXPECT_EQ(Hw_WriteRegisterRetry(a, c.address, c.value, c.addBase), TRUE);
        } else {
            ULONG value = 0xDEADBEEF;
            EXPECT_EQ(Hw_ReadRegisterRetry(a, c.address, &value, c.addBase), TRUE);
            // The values the earlier writes left in the device.
            EXPECT_EQ(value, c.value);
        }
        ExpectCommands(commands(), c.commands);
    }
}

TEST_F(RegisterAccessTest, GatedAccessorsActOnlyWhileTheGateIsOpen) {
    device->setWord(0x9610, 0x5678);
    device->setWord(0x9612, 0x1234);
    ULONG value = 0;
    Hw_ReadRegister(a, 0x610, &value);
    EXPECT_EQ(value, 0x12345678u);
    EXPECT_EQ(Hw_WriteRegister(a, 0x614, 7), TRUE);
    EXPECT_EQ(commands().size(), 2u);

    device->clearCommands();
    a->RegisterAccessEnabled = 0;
    value = 0xCAFE;
    EXPECT_EQ(Hw_WriteRegister(a, 0x614, 8), FALSE);
    Hw_ReadRegister(a, 0x610, &value);
    EXPECT_EQ(value, 0xCAFEu);
    // A bracketed read's own 0x680 writes are gated too, its read is not.
    EXPECT_EQ(Usb_ReadRegister32(a, 0x24, &value, TRUE), TRUE);
    ExpectCommands(commands(), {R({0x9024, 0x9026})});
    // The retried forms ignore the gate.
    device->clearCommands();
    EXPECT_EQ(Hw_WriteRegisterRetry(a, 0x614, 8, TRUE), TRUE);
    EXPECT_EQ(commands().size(), 1u);
}

TEST_F(RegisterAccessTest, CommandsAreSkippedAndReportedDoneWhileStartFailedOrThePipeIsDown) {
    device->setWord(0x9610, 0x1111);
    struct Case {
        const char* name;
        void (*apply)(AdapterContext*);
    };
    const Case cases[] = {
        {"StartFailed", [](AdapterContext* x) { x->StartFailed = 1; }},
        {"interrupt pipe stopped", [](AdapterContext* x) { Usb_StopInterruptPipe(x); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        device->clearCommands();
        a->StartFailed = 0;
        c.apply(a);
        ULONG value = 0xCAFE;
        EXPECT_EQ(Hw_WriteRegister(a, 0x614, 1), TRUE);
        Hw_ReadRegister(a, 0x610, &value);
        EXPECT_EQ(value, 0xCAFEu);
        EXPECT_EQ(Usb_ReadRegister32(a, 0x610, &value, TRUE), TRUE);
        EXPECT_EQ(value, 0xCAFEu);
        EXPECT_TRUE(commands().empty());
    }
    // Word and raw commands are skipped only while the pipe is down; a
    // skipped raw command reports that it was not sent.
    const USHORT words[2] = {1, 2};
    EXPECT_EQ(Usb_SendWordCommand(a, CMD_FLASH_CHECKSUM, words, 2), TRUE);
    const UCHAR raw[4] = {0x28, 0x02, 0, 0};
    EXPECT_EQ(Usb_SendCommand(a, raw, sizeof raw), FALSE);
    EXPECT_TRUE(commands().empty());
}

TEST_F(RegisterAccessTest, BatchGoesOutFourteenPairsPerCommandInOrderWithoutBracket) {
    RegisterBatch<32> batch{};
    for (USHORT i = 0; i < 30; ++i) ASSERT_TRUE(batch.Add(static_cast<USHORT>(0x20 + 4 * i), i));
    Hw_FlushRegisterBatch(a, batch);
    EXPECT_EQ(batch.Count, 0);
    auto seen = commands();
    ASSERT_EQ(seen.size(), 3u);
    std::vector<std::size_t> sizes;
    USHORT next = 0;
    for (const auto& command : seen) {
        Pairs pairs = WritePairs(command);
        sizes.push_back(pairs.size());
        for (auto [address, value] : pairs) {
            // Base added, no 0x680 pairs although these are low registers.
            EXPECT_EQ(address, 0x9000 + 0x20 + 4 * next);
            EXPECT_EQ(value, next);
            ++next;
        }
    }
    EXPECT_EQ(sizes, (std::vector<std::size_t>{14, 14, 2}));

    // An empty batch sends nothing; a full capacity refuses more pairs.
    device->clearCommands();
    Hw_FlushRegisterBatch(a, batch);
    EXPECT_TRUE(commands().empty());
    RegisterBatch<1> tiny{};
    EXPECT_TRUE(tiny.Add(0x10, 1));
    EXPECT_FALSE(tiny.Add(0x14, 2));
    EXPECT_EQ(tiny.Count, 1);
}

TEST_F(RegisterAccessTest, ReadOfFifteenAddressesGivesFifteenValues) {
    USHORT addresses[16];
    USHORT values[16] = {};
    for (USHORT i = 0; i < 16; ++i) {
        addresses[i] = static_cast<USHORT>(0x9400 + 2 * i);
        device->setWord(addresses[i], static_cast<USHORT>(0x100 + i));
    }
    USHORT got = 0;
    EXPECT_EQ(Usb_ReadRegisters(a, addresses, values, 15, &got), TRUE);
    EXPECT_EQ(got, 15);
    for (USHORT i = 0; i < 15; ++i) EXPECT_EQ(values[i], 0x100 + i);
    ASSERT_EQ(commands().size(), 1u);
    EXPECT_EQ(commands()[0].size(), 32u);
    // More than one command can carry is refused unsent.
    device->clearCommands();
    EXPECT_EQ(Usb_ReadRegisters(a, addresses, values, 16), FALSE);
    const USHORT vals[15] = {};
    EXPECT_EQ(Usb_WriteRegisters(a, addresses, vals, 15, FALSE), FALSE);
    EXPECT_TRUE(commands().empty());
}

TEST_F(RegisterAccessTest, TimedOutWriteIsAttemptedSixTimesWithTheSameCommand) {
    device->holdOut = true;
    vx::Nanos begin = t.rig.clock.now();
    EXPECT_EQ(Hw_WriteRegisterRetry(a, 0xF04, 1, TRUE), FALSE);
    EXPECT_EQ(t.rig.clock.now() - begin, 6 * 2 * vx::kNanosPerSecond);
    auto seen = commands();
    ASSERT_EQ(seen.size(), 6u);
    for (const auto& command : seen) EXPECT_EQ(command, seen[0]);
    EXPECT_EQ(t.bus.irpsInFlight(), 1);  // only the interrupt read
    // The pipe is free again: the next command goes through.
    device->holdOut = false;
    device->clearCommands();
    EXPECT_EQ(Hw_WriteRegisterRetry(a, 0xF04, 1, TRUE), TRUE);
    EXPECT_EQ(commands().size(), 1u);
}

// Two accesses whose six attempts all time out, with no read answered in
// between, have met a device that no longer answers, whether its transfers
// are never taken or its reads never answered: the device is taken as gone,
// the interrupt read is let go, and every later access is skipped at once
// instead of waiting out its own 12 s. One answered read in between keeps
// the device.
TEST(RegisterAccess, TwoAccessesThatTimeOutTakeTheDeviceAsGone) {
    struct Case {
        const char* what;
        bool holdOut;  // else: reads are taken but never answered
        bool read;
        bool answeredReadBetween;
    };
    const Case cases[] = {{"writes never taken", true, false, false},
                          {"reads never taken", true, true, false},
                          {"reads never answered", false, true, false},
                          {"an answered read between", false, true, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto device = std::make_shared<ScriptedAdapter>();
        TransportRig t{device};
        ASSERT_EQ(t.start(), NDIS_STATUS_SUCCESS);
        AdapterContext* a = t.adapter.get();
        ULONG out = 0xCAFE;
        auto failedAccess = [&] {
            device->holdOut = c.holdOut;
            if (!c.holdOut) device->answers.assign(6, ScriptedAdapter::Answer::None);
            UCHAR ok = c.read ? Hw_ReadRegisterRetry(a, 0x614, &out, TRUE) : Hw_WriteRegisterRetry(a, 0x614, 1, TRUE);
            device->holdOut = false;
            EXPECT_EQ(ok, FALSE);
            EXPECT_EQ(out, 0xCAFEu);
        };
        failedAccess();
        EXPECT_EQ(a->DeviceRemoved, 0);
        if (c.answeredReadBetween) {
            ULONG v = 0;
            EXPECT_EQ(Hw_ReadRegisterRetry(a, 0x614, &v, TRUE), TRUE);
        }
        device->clearCommands();
        failedAccess();
        EXPECT_EQ(device->commands().size(), 6u);
        if (c.answeredReadBetween) {
            EXPECT_EQ(a->DeviceRemoved, 0);
            EXPECT_EQ(a->InterruptPipeRunning, 1);
            t.finish();
            continue;
        }
        EXPECT_EQ(a->DeviceRemoved, 1);
        EXPECT_EQ(a->InterruptPipeRunning, 0);
        t.rig.clock.sleepFor(vx::kNanosPerMilli);
        EXPECT_EQ(t.bus.irpsInFlight(), 0);  // the interrupt read ended too

        device->clearCommands();
        const vx::Nanos begin = t.rig.clock.now();
        EXPECT_EQ(Hw_WriteRegisterRetry(a, 0xF04, 1, TRUE), TRUE);  // skipped
        Hw_ReadRegisterRetry(a, 0x614, &out, TRUE);
        EXPECT_EQ(out, 0xCAFEu);
        EXPECT_TRUE(device->commands().empty());
        EXPECT_EQ(t.rig.clock.now(), begin);
        t.finish();
    }
}

TEST_F(RegisterAccessTest, UsbErrorFailsTheAttemptAndIsRetried) {
    // Five failed attempts and a sixth that gets through.
    t.bus.injectFault(transport_test::kCommandEndpoint,
                      vx::usb::PipeFault::completeWith(STATUS_UNSUCCESSFUL, 5));
    EXPECT_EQ(Hw_WriteRegisterRetry(a, 0x614, 3, TRUE), TRUE);
    EXPECT_EQ(commands().size(), 1u);
    // Six: the access fails, and a failed read leaves its output alone.
    t.bus.injectFault(transport_test::kCommandEndpoint,
                      vx::usb::PipeFault::completeWith(STATUS_UNSUCCESSFUL, 6));
    ULONG value = 0xCAFE;
    EXPECT_EQ(Hw_ReadRegisterRetry(a, 0x614, &value, TRUE), FALSE);
    EXPECT_EQ(value, 0xCAFEu);
    t.bus.injectFault(transport_test::kCommandEndpoint,
                      vx::usb::PipeFault::completeWith(STATUS_UNSUCCESSFUL, 1));
    const USHORT words[1] = {1};
    EXPECT_EQ(Usb_SendWordCommand(a, CMD_FLASH_CHECKSUM, words, 1), FALSE);
    EXPECT_EQ(commands().size(), 1u);
}

}  // namespace
