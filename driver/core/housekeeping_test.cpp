// The housekeeping duties by tick number, the balanced-traffic back-off that
// ends a pass early, the transmit-stall cancel, the queue-reset request, the
// LED primitives and the configuration worker, against the simulated
// adapter; and the thread's tick count, frozen while TransferPause is set,
// on a whole machine.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <set>

#include "driver/core/config_worker.h"
#include "driver/core/housekeeping_thread.h"
#include "driver/core/leds.h"
#include "driver/core/mac_reset.h"
#include "driver/core/register_access.h"
#include "driver/core/sim_device_test_support.h"
#include "driver/mac/mlme_test_support.h"

namespace {

using sim_device_test::SimDeviceRig;

struct HousekeepingRig : SimDeviceRig {
    HousekeepingRig() {
        KeInitializeEvent(&a()->RadioControlLock, SynchronizationEvent, TRUE);
        a()->RfType = 7;
        a()->LedMode = 1;
        a()->OperatingMode = 1;
        a()->TrafficBackoffLower = 30000;
        a()->TrafficBackoffUpper = 150000;
        device->clearTrace();
    }
    // MAC registers (low halves) read or written since the trace was cleared.
    std::set<std::uint32_t> registers(vx::sim::TraceKind kind) const {
        std::set<std::uint32_t> out;
        for (const vx::sim::TraceEntry& e : device->trace(kind))
            if (e.address >= 0x9000 && e.address <= 0x9FFC && (e.address - 0x9000) % 4 == 0)
                out.insert(e.address - 0x9000);
        return out;
    }
    std::set<std::uint32_t> readsAt(ULONG tick) {
        device->clearTrace();
        Hw_RunHousekeepingDuties(a(), tick);
        return registers(vx::sim::TraceKind::WordRead);
    }
    void writeRegister(ULONG reg, ULONG value) {
        Hw_WriteRegister(a(), reg, value);
        device->clearTrace();
    }
};

bool readsStatistics(const std::set<std::uint32_t>& reads) {
    for (ULONG reg : kHwStatRegisters)
        if (!reads.count(reg)) return false;
    return true;
}

TEST(Housekeeping, DutiesRunOnTheTicksOfTheirPeriods) {
    HousekeepingRig rig;
    rig.a()->OperatingMode = 0;  // ad hoc: the beacon-interval dither every 500 ticks
    rig.writeRegister(0x520, 100);
    struct Case {
        ULONG tick;
        bool statistics;  // every 10
        bool dither;      // every 500
    };
    for (const Case& c : {Case{1, false, false}, Case{9, false, false}, Case{10, true, false},
                          Case{250, true, false}, Case{255, false, false}, Case{500, true, true},
                          Case{1000, true, true}, Case{1005, false, false}}) {
        SCOPED_TRACE(c.tick);
        const std::set<std::uint32_t> reads = rig.readsAt(c.tick);
        EXPECT_EQ(readsStatistics(reads), c.statistics);
        EXPECT_EQ(reads.count(0x520) == 1, c.dither);
    }
    // The dither: 100, 101, 99, 101, 99 ... at its 5-s steps.
    rig.writeRegister(0x520, 100);
    std::vector<ULONG> intervals;
    for (ULONG tick = 1500; tick <= 3000; tick += 500) {
        Hw_RunHousekeepingDuties(rig.a(), tick);
        intervals.push_back(rig.device->registerValue(0x520) & 0xFFFF);
    }
    EXPECT_EQ(intervals, (std::vector<ULONG>{101, 99, 101, 99}));
    // Any other interval is left alone.
    rig.writeRegister(0x520, 200);
    Hw_RunHousekeepingDuties(rig.a(), 3500);
    EXPECT_EQ(rig.device->registerValue(0x520), 200u);
    // The statistics accumulate, 0x688 by its low 16 bits.
    rig.device->countStatistic(0x6B0, 4);
    rig.device->countStatistic(0x688, 0x10003);
    const ULONG before = rig.a()->HwStatCounters[kHwStatRxFrames];
    Hw_RunHousekeepingDuties(rig.a(), 3510);
    EXPECT_EQ(rig.a()->HwStatCounters[kHwStatRxFrames], before + 4);
    EXPECT_EQ(rig.a()->RxFramesLastPeriod, 4u);
    EXPECT_EQ(rig.a()->HwStatCounters[kHwStatFifoDrops], 3u);
}

// While the balanced-traffic back-off is applied only duties 1 to 4 run;
// ending it restores register 0xB00 and lets the rest run again.
TEST(Housekeeping, BalancedTrafficBackoffEndsThePassEarly) {
    HousekeepingRig rig;
    AdapterContext* a = rig.a();
    rig.writeRegister(0xB00, 0x00FF0033);
    a->SlotTimingRequest = 10;  // the slot-timing duty has work to do
    a->TrafficTxSum = 40000;
    a->TrafficRxSum = 60000;  // 60000 / 40000 = 1: balanced
    const std::set<std::uint32_t> reads = rig.readsAt(50);
    EXPECT_EQ(a->TrafficBackoffState, 1);
    EXPECT_EQ(a->SavedBackoffRegister, 0x00FF0033u);
    EXPECT_EQ(rig.device->registerValue(0xB00), 0x001F0007u);  // Mgt_SetBackoffRegisters(0x001F0407)
    EXPECT_EQ(a->TrafficTxSum, 0u);
    EXPECT_EQ(a->TrafficRxSum, 0u);
    EXPECT_FALSE(reads.count(0x698));  // the slot-timing duty skipped
    EXPECT_FALSE(readsStatistics(reads));
    EXPECT_FALSE(rig.readsAt(51).count(0x698));
    EXPECT_EQ(a->SlotTimingApplied, 0);

    // Unbalanced traffic ends it: 0xB00 back, the whole pass runs.
    a->TrafficTxSum = 100000;
    a->TrafficRxSum = 40000;  // 2.5: not balanced
    const std::set<std::uint32_t> after = rig.readsAt(100);
    EXPECT_EQ(a->TrafficBackoffState, 0);
    EXPECT_EQ(rig.device->registerValue(0xB00), 0x00FF0033u);
    EXPECT_TRUE(after.count(0x698));
    EXPECT_TRUE(readsStatistics(after));
    EXPECT_EQ(a->SlotTimingApplied, 10);

    // Under WMM the registers are the EDCA code's: the state still changes
    // (and still ends the pass), 0xB00 is neither saved nor written.
    a->WmmAssociation = 1;
    a->TrafficTxSum = a->TrafficRxSum = 50000;
    rig.device->clearTrace();
    Hw_RunHousekeepingDuties(a, 150);
    EXPECT_EQ(a->TrafficBackoffState, 1);
    EXPECT_TRUE(rig.registers(vx::sim::TraceKind::WordWrite).empty());
    // Traffic above the upper limit is not the balanced case.
    a->WmmAssociation = 0;
    a->TrafficTxSum = a->TrafficRxSum = 150000;
    Hw_RunHousekeepingDuties(a, 200);
    EXPECT_EQ(a->TrafficBackoffState, 0);
}

// The transmit-stall duty: a bulk-out transfer older than 100 ms while the
// transmitter reports a stall is cancelled (under AdapterLock) and a queue
// reset is requested; the age is taken on the 64-bit interrupt time.
TEST(Housekeeping, TransmitStallCancelsTheTransferAndAsksForAQueueReset) {
    struct Case {
        const char* what;
        bool wmm;
        const char* fault;    // nullptr: the transmitter is idle
        ULONG ageMs;
        bool aroundWrap;      // the low 32 bits of the interrupt time wrap meanwhile
        bool acts;
    };
    for (const Case& c : {Case{"stalled 0x2000", true, "tx_stuck", 150, false, true},
                          Case{"stalled 0x3A00", true, "tx_stuck_3a00", 150, false, true},
                          Case{"without WMM", false, "tx_stuck", 150, false, false},
                          Case{"young", true, "tx_stuck", 50, false, false},
                          Case{"idle transmitter", true, nullptr, 150, false, false},
                          Case{"young across the wrap", true, "tx_stuck", 50, true, false},
                          Case{"old across the wrap", true, "tx_stuck", 150, true, true}}) {
        SCOPED_TRACE(c.what);
        HousekeepingRig rig;
        AdapterContext* a = rig.a();
        rig.writeRegister(0x520, 100);
        if (c.fault) rig.device->injectFault(c.fault);
        if (c.aroundWrap) {
            // 20 ms before the low 32 bits wrap.
            vx::Machine& m = rig.t.rig.m;
            const ULONGLONG low = KeQueryInterruptTime() & 0xFFFFFFFFull;
            m.interruptTimeBase += 0x100000000ull - 200000 - low;
        }
        IRP* irp = IoAllocateIrp(2, FALSE);
        ASSERT_NE(irp, nullptr);
        a->WmmAssociation = c.wmm;
        a->TxBulkOutIrp = irp;
        a->TxTransferStartTime = KeQueryInterruptTime();
        rig.t.rig.clock.sleepFor(c.ageMs * vx::kNanosPerMilli);
        rig.device->clearTrace();
        Hw_RunHousekeepingDuties(a, 1);
        EXPECT_EQ(irp->Cancel != 0, c.acts);
        // The queue reset request begins by setting the pre-TBTT time.
        EXPECT_EQ(rig.registers(vx::sim::TraceKind::WordWrite).count(0x524) == 1, c.acts);
        a->TxBulkOutIrp = nullptr;
        a->TxTransferStartTime = 0;
        IoFreeIrp(irp);
    }
}

// Hw_ScheduleMacReset gives up without touching register 0x500 or the radio
// while the beacon interval reads 0 or no safe point comes in ten tries; it
// switches the radio off only when it goes on to request the reset.
TEST(Housekeeping, QueueResetRequestSwitchesTheRadioOffOnlyWhenItAsks) {
    struct Case {
        const char* what;
        ULONG interval;
        UCHAR removed;  // no safe point needed
        UCHAR whql;
        bool asks;
        bool radioOff;
    };
    for (const Case& c : {Case{"no beacon interval", 0, 1, 0, false, false},
                          Case{"no safe point", 100, 0, 0, false, false},
                          Case{"device removed", 100, 1, 0, true, true},
                          Case{"certification mode", 100, 1, 1, true, false}}) {
        SCOPED_TRACE(c.what);
        HousekeepingRig rig;
        AdapterContext* a = rig.a();
        rig.writeRegister(0x520, c.interval);
        a->DeviceRemoved = c.removed;
        a->WHQLOn = c.whql;
        Hw_ScheduleMacReset(a);
        const std::set<std::uint32_t> writes = rig.registers(vx::sim::TraceKind::WordWrite);
        EXPECT_EQ(writes.count(0x500) == 1, c.asks);
        EXPECT_EQ(a->TransferPause != 0, c.asks);
        EXPECT_EQ(a->TxDisabled != 0, c.radioOff);
        EXPECT_EQ(writes.count(0x524) == 1, c.interval != 0);
        if (c.interval) {
            EXPECT_EQ(rig.device->registerValue(0x524), c.interval - 5);  // RF type 7
        }
    }
}

TEST(Housekeeping, LedPrimitivesByLedMode) {
    struct Case {
        UCHAR mode;
        ULONG start, bits, afterOn, afterOff;
    };
    for (const Case& c : {Case{1, 0x0, 0x200, 0x0, 0x0}, Case{2, 0x0, 0x200, 0x200, 0x0},
                          Case{2, 0x100, 0x200, 0x300, 0x100}, Case{3, 0x0, 0x100, 0x300, 0x300}}) {
        SCOPED_TRACE(static_cast<int>(c.mode));
        HousekeepingRig rig;
        rig.writeRegister(kLedRegister, c.start);
        rig.a()->LedMode = c.mode;
        Hw_LedOn(rig.a(), c.bits);
        EXPECT_EQ(rig.device->registerValue(kLedRegister), c.afterOn);
        Hw_LedOff(rig.a(), c.bits);
        EXPECT_EQ(rig.device->registerValue(kLedRegister), c.afterOff);
        if (c.mode == 1) {
            EXPECT_TRUE(rig.device->trace(vx::sim::TraceKind::Command).empty());
        }
    }
}

// The not-connected blink: on for LedOnPeriods seconds, off for
// LedOffPeriods, again.
TEST(Housekeeping, NotConnectedBlinkFollowsTheConfiguredPeriods) {
    HousekeepingRig rig;
    AdapterContext* a = rig.a();
    a->LedMode = 2;
    a->LinkLedBits = 0x200;
    a->LedOnPeriods = 2;
    a->LedOffPeriods = 1;
    std::vector<ULONG> seen;
    for (ULONG second = 1; second <= 6; ++second) {
        Hw_RunHousekeepingDuties(a, second * 100);
        seen.push_back(rig.device->registerValue(kLedRegister) & 0x200);
    }
    EXPECT_EQ(seen, (std::vector<ULONG>{0x200, 0x200, 0, 0x200, 0x200, 0}));
}

// The configuration worker serves every posted bit in one wake-up, in
// ascending order, and RQ_CFG_EXIT before any other.
TEST(Housekeeping, ConfigurationWorkerServesEveryPostedBitInOneWakeUp) {
    HousekeepingRig rig;
    AdapterContext* a = rig.a();
    a->BeaconInterval = 100;
    a->DtimPeriod = 3;
    a->BackoffWord[1] = 0x007F043F;
    rig.writeRegister(0x520, 0x02000064);  // IBSS beaconing kept
    a->ConfigRequestFlags = RQ_CFG_SHORT_SLOT | RQ_CFG_BEACON | RQ_CFG_BACKOFF;
    Drv_IoIncrement(a);
    HANDLE thread = nullptr;
    ASSERT_EQ(PsCreateSystemThread(&thread, THREAD_ALL_ACCESS, nullptr, nullptr, nullptr, ConfigWorkerThread, a),
              STATUS_SUCCESS);
    a->ConfigWorkerThreadHandle = thread;
    KeSetEvent(&a->ConfigEvent, 0, FALSE);
    rig.t.rig.clock.sleepFor(20 * vx::kNanosPerMilli);
    EXPECT_EQ(a->ConfigRequestFlags, 0u);
    EXPECT_EQ(rig.device->registerValue(0x520), 0x02030064u);
    EXPECT_EQ(rig.device->registerValue(0x698) >> 24, 0x0Au);  // short slot, RF type 7
    EXPECT_EQ(rig.device->registerValue(0xB00), 0x007F003Fu);
    // In ascending bit order: slot timing, then 0x520, then the back-off.
    std::vector<std::uint32_t> order;
    for (const vx::sim::TraceEntry& e : rig.device->trace(vx::sim::TraceKind::Commit))
        if (e.address == 0x698 || e.address == 0x520 || e.address == 0xB00) order.push_back(e.address);
    EXPECT_EQ(order, (std::vector<std::uint32_t>{0x698, 0x520, 0xB00}));

    // With the exit bit among others the thread ends before serving any.
    rig.device->clearTrace();
    InterlockedOr(&a->ConfigRequestFlags, RQ_CFG_LONG_SLOT | RQ_CFG_EXIT);
    KeSetEvent(&a->ConfigEvent, 0, FALSE);
    for (int i = 0; i < 100 && a->ConfigWorkerThreadHandle; ++i) rig.t.rig.clock.sleepFor(10 * vx::kNanosPerMilli);
    EXPECT_EQ(a->ConfigWorkerThreadHandle, nullptr);
    EXPECT_TRUE(rig.device->trace(vx::sim::TraceKind::Command).empty());
    EXPECT_EQ(a->ConfigRequestFlags & RQ_CFG_LONG_SLOT, RQ_CFG_LONG_SLOT);
}

// On a whole machine: housekeeping starts 7 s after the thread, counts a
// tick every 10 ms, and stands still while TransferPause is set.
class HousekeepingThreadTest : public ::testing::Test, public mlme_test::MachineRig {};

TEST_F(HousekeepingThreadTest, TicksStartAfterSevenSecondsAndFreezeDuringTransferPause) {
    AdapterContext* x = a();
    const vx::Nanos ms = vx::kNanosPerMilli;
    clock.sleepFor(startedAt + 6900 * ms - clock.now());
    EXPECT_LE(x->HousekeepingTick, 1u);
    clock.sleepFor(startedAt + 8000 * ms - clock.now());
    const ULONG running = x->HousekeepingTick;
    EXPECT_GE(running, 95u);
    EXPECT_LE(running, 106u);

    x->TransferPause = 1;
    clock.sleepFor(15 * ms);
    const ULONG frozen = x->HousekeepingTick;
    clock.sleepFor(2000 * ms);
    EXPECT_EQ(x->HousekeepingTick, frozen);
    x->TransferPause = 0;
    clock.sleepFor(1000 * ms);
    EXPECT_GE(x->HousekeepingTick, frozen + 95);
    EXPECT_LE(x->HousekeepingTick, frozen + 101);
}

}  // namespace

namespace {

// The request bytes that code at DISPATCH_LEVEL leaves for the thread: each
// is applied on the next tick and moves to its next state.
TEST(Housekeeping, RequestBytesAreAppliedAndMoveToTheirNextState) {
    struct Case {
        const char* what;
        ULONG rfType;
        UCHAR channel;
        std::function<void(AdapterContext*)> set;
        std::function<UCHAR(AdapterContext*)> state;
        UCHAR next;
        std::vector<std::uint32_t> serialWords;
    };
    const std::vector<Case> cases = {
        {"gain 2", 5, 6, [](AdapterContext* a) { a->RfGainRequest = 2; },
         [](AdapterContext* a) { return a->RfGainRequest; }, 0, {0x93C}},
        {"gain 3", 7, 6, [](AdapterContext* a) { a->RfGainRequest = 3; },
         [](AdapterContext* a) { return a->RfGainRequest; }, 1, {0xABC}},
        {"test word", 7, 6, [](AdapterContext* a) { a->TestRfWordRequest = 1; },
         [](AdapterContext* a) { return a->TestRfWordRequest; }, 0, {14}},
        {"edge 1 on channel 1", 4, 1, [](AdapterContext* a) { a->EdgeChannelRfState = 1; },
         [](AdapterContext* a) { return a->EdgeChannelRfState; }, 2, {0x1C4}},
        {"edge 3 on channel 1", 5, 1, [](AdapterContext* a) { a->EdgeChannelRfState = 3; },
         [](AdapterContext* a) { return a->EdgeChannelRfState; }, 0, {0x93C}},
        {"edge 1 elsewhere", 4, 6, [](AdapterContext* a) { a->EdgeChannelRfState = 1; },
         [](AdapterContext* a) { return a->EdgeChannelRfState; }, 2, {}},
        {"edge 4", 4, 1, [](AdapterContext* a) { a->EdgeChannelRfState = 4; },
         [](AdapterContext* a) { return a->EdgeChannelRfState; }, 0, {}},
        {"band word 2", 7, 6, [](AdapterContext* a) { a->BandPowerWordRequest = 2; },
         [](AdapterContext* a) { return a->BandPowerWordRequest; }, 0, {}},
        {"band word 3", 7, 6, [](AdapterContext* a) { a->BandPowerWordRequest = 3; },
         [](AdapterContext* a) { return a->BandPowerWordRequest; }, 1, {}},
        {"power step 1", 8, 6,
         [](AdapterContext* a) {
             a->TxPowerStepRequest = 1;
             a->ChannelPowerLevel = 10;
             a->PowerLevelReduction = 1;
         },
         [](AdapterContext* a) { return static_cast<UCHAR>(a->TxPowerStepRequest * 100 + a->TxPowerLevel); }, 208, {}},
        {"power step 3", 8, 6,
         [](AdapterContext* a) {
             a->TxPowerStepRequest = 3;
             a->ChannelPowerLevel = 10;
         },
         [](AdapterContext* a) { return static_cast<UCHAR>(a->TxPowerStepRequest * 100 + a->TxPowerLevel); }, 10, {}},
        {"power zero 1", 9, 6, [](AdapterContext* a) { a->TxPowerZeroRequest = 1; },
         [](AdapterContext* a) { return static_cast<UCHAR>(a->TxPowerZeroRequest * 100 + a->TxPowerLevel); }, 200, {}},
        {"power step during a transmit test", 8, 6,
         [](AdapterContext* a) {
             a->TxPowerStepRequest = 1;
             a->TestTxActive = 1;
         },
         [](AdapterContext* a) { return a->TxPowerStepRequest; }, 1, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HousekeepingRig rig;
        AdapterContext* a = rig.a();
        a->RfType = c.rfType;
        a->CurrentChannel = c.channel;
        a->EdgeChannelTweak = 1;
        a->RfSerialWidth = 24;
        a->TxPowerLevel = 0xFF;
        c.set(a);
        rig.device->clearTrace();
        Hw_RunHousekeepingDuties(a, 1);
        EXPECT_EQ(c.state(a), c.next);
        std::vector<std::uint32_t> words;
        for (const vx::sim::TraceEntry& e : rig.device->trace(vx::sim::TraceKind::RfWord))
            if (e.address == static_cast<std::uint32_t>(vx::sim::RfWordSource::Serial)) words.push_back(e.value);
        if (c.rfType != 8 && c.rfType != 9) {
            EXPECT_EQ(words, c.serialWords);
        }
    }
}

}  // namespace

namespace {

// The configuration image's power offset goes into the rate-group-1 power
// tables in the test-beacon mode (3) and comes out again in the station
// modes, every 100 ms, giving back exactly the values the tables held.
TEST(Housekeeping, PowerOffsetIsAddedInModeThreeAndTakenOffAgain) {
    HousekeepingRig rig;
    AdapterContext* a = rig.a();
    a->PowerOffset = 8;
    a->PowerOffsetState = 1;
    for (ULONG i = 0; i < kChannels24; ++i) a->TxPower24[i] = static_cast<USHORT>(i);
    for (ULONG i = 0; i < kCalPointTableBytes; ++i) a->CalPointPower[0][i] = static_cast<UCHAR>(250 + i % 6);
    for (ULONG i = 0; i < kInterpTableBytes; ++i) a->InterpChannelPower[0][i] = static_cast<UCHAR>(i);
    struct Tables {
        USHORT TxPower24[kChannels24];
        UCHAR CalPointPower[kRateGroupTables][kCalPointTableBytes];
        UCHAR InterpChannelPower[kRateGroupTables][kInterpTableBytes];
    } before;
    std::memcpy(before.TxPower24, a->TxPower24, sizeof before.TxPower24);
    std::memcpy(before.CalPointPower, a->CalPointPower, sizeof before.CalPointPower);
    std::memcpy(before.InterpChannelPower, a->InterpChannelPower, sizeof before.InterpChannelPower);

    Hw_RunHousekeepingDuties(a, 10);  // mode 1 in state 1: nothing
    EXPECT_EQ(a->PowerOffsetState, 1);
    a->OperatingMode = 3;
    Hw_RunHousekeepingDuties(a, 20);
    EXPECT_EQ(a->PowerOffsetState, 2);
    EXPECT_EQ(a->TxPower24[13], 13 + 8);
    EXPECT_EQ(a->CalPointPower[0][14], static_cast<UCHAR>(before.CalPointPower[0][14] + 8));
    EXPECT_EQ(a->CalPointPower[0][15], before.CalPointPower[0][15]);  // 15 bytes only
    EXPECT_EQ(a->InterpChannelPower[0][20], 20 + 8);
    EXPECT_EQ(a->InterpChannelPower[0][21], 21);  // 21 bytes only
    Hw_RunHousekeepingDuties(a, 30);  // still mode 3: applied once
    EXPECT_EQ(a->TxPower24[0], 8);

    a->OperatingMode = 0;
    Hw_RunHousekeepingDuties(a, 40);
    EXPECT_EQ(a->PowerOffsetState, 1);
    EXPECT_EQ(0, std::memcmp(a->TxPower24, before.TxPower24, sizeof a->TxPower24));
    EXPECT_EQ(0, std::memcmp(a->CalPointPower, before.CalPointPower, sizeof a->CalPointPower));
    EXPECT_EQ(0, std::memcmp(a->InterpChannelPower, before.InterpChannelPower, sizeof a->InterpChannelPower));
}

}  // namespace
