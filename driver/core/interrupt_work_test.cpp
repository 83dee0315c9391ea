// Device interrupts: the interrupt work item's handling of the notice's
// status bits against the simulated adapter, and on a whole machine the
// queue-reset notice round trip and MiniportReset through its work item.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "driver/core/interrupt_work.h"
#include "driver/core/mac_reset.h"
#include "driver/core/register_access.h"
#include "driver/core/sim_device_test_support.h"
#include "driver/core/usb_sync.h"
#include "driver/mac/mlme_test_support.h"

namespace {

using sim_device_test::SimDeviceRig;

struct NoticeRig : SimDeviceRig {
    NoticeRig() {
        KeInitializeEvent(&a()->RadioControlLock, SynchronizationEvent, TRUE);
        KeInitializeEvent(&a()->MlmeEvent, NotificationEvent, FALSE);
        a()->RfType = 7;
        a()->LedMode = 1;
        a()->OperatingMode = 0;
    }
    // One notice with `status` through the work item, as the interrupt pipe
    // hands it over (pending flag set, one work unit counted).
    void serve(USHORT status) {
        UCHAR* n = a()->InterruptNotice;
        const UCHAR bytes[6] = {1, 0x90, 0x10, 0x95, static_cast<UCHAR>(status), static_cast<UCHAR>(status >> 8)};
        std::memcpy(n, bytes, sizeof bytes);
        a()->InterruptNoticePending = 1;
        Drv_IoIncrement(a());
        Hw_InterruptWorkItem(&a()->InterruptWorkItem, a());
    }
};

// Every enabled bit of a notice is served: a queue restart (0x08, only
// while TransferPause is set) does not hide the power-save delivery (0x40)
// or the radar event (0x1000) of the same notice. A masked bit does nothing
// but the re-arm.
TEST(InterruptWork, EveryEnabledBitOfTheNoticeIsServed) {
    struct Case {
        const char* what;
        USHORT status;
        ULONG mask;
        UCHAR pause;
        bool restart, delivery, radar;
        ULONG rearm;
    };
    for (const Case& c : {Case{"0x48 paused", 0x48, 0x4F, 1, true, true, false, 0x00480000},
                          Case{"0x48 not paused", 0x48, 0x4F, 0, false, true, false, 0x00480000},
                          Case{"all three", 0x1048, 0x104F, 1, true, true, true, 0x10480000},
                          Case{"radar masked", 0x1000, 0x4F, 0, false, false, false, 0x00480000},
                          Case{"radar armed", 0x1000, 0x104F, 0, false, false, true, 0x10480000},
                          Case{"bits 0-2 are never enabled", 0x07, 0x4F, 0, false, false, false, 0x00480000}}) {
        SCOPED_TRACE(c.what);
        NoticeRig rig;
        AdapterContext* a = rig.a();
        a->InterruptMask = c.mask;
        a->TransferPause = c.pause;
        a->TxResetHold = 1;        // cleared by the queue restart
        a->RxNonBeaconSeen = 1;    // cleared by the ad-hoc power-save delivery
        const ULONG units = a->PendingIoCount;
        rig.serve(c.status);
        EXPECT_EQ(a->TxResetHold == 0, c.restart);
        EXPECT_EQ(a->TransferPause, 0);
        EXPECT_EQ(a->RxNonBeaconSeen == 0, c.delivery);
        EXPECT_EQ(a->RadarPending != 0, c.radar);
        EXPECT_EQ(a->InterruptNoticePending, 0);
        EXPECT_EQ(a->PendingIoCount, units);
        EXPECT_EQ(rig.device->registerValue(kInterruptRegister) & 0xFFFF0000u, c.rearm);
    }
}

// The detector's radar notice: the event is raised once for the current
// channel, the switch count starts at 20, the detector stops (register 0x150
// bit 7) until the next channel set-up, and the lab hears of it.
TEST(InterruptWork, RadarNoticeStopsTheDetectorAndRaisesTheEvent) {
    NoticeRig rig;
    AdapterContext* a = rig.a();
    a->InterruptMask = 0x104F;
    a->CurrentChannel = 100;
    Hw_WriteRegister(a, 0x150, 0x81);
    std::vector<std::uint32_t> notes;
    rig.t.rig.m.linkNotes = [&](std::uint32_t note, std::uint32_t value, std::uint32_t) {
        if (note == KxNoteRadar) notes.push_back(value);
    };
    rig.serve(0x1000);
    EXPECT_EQ(a->RadarPending, 1);
    EXPECT_EQ(a->CsaCountdown, 20);
    EXPECT_NE(a->MgmtRequestFlags & RQ_RADAR_DETECTED, 0u);
    EXPECT_EQ(rig.device->registerValue(0x150), 0x01u);
    EXPECT_EQ(notes, std::vector<std::uint32_t>{100});
    rig.t.rig.m.linkNotes = nullptr;
}

TEST(InterruptWork, EnableAndDisable) {
    NoticeRig rig;
    AdapterContext* a = rig.a();
    a->InterruptMask = 0x4F;
    Hw_EnableInterrupts(a);
    EXPECT_EQ(a->InterruptsEnabled, 1);
    EXPECT_EQ(rig.device->registerValue(kInterruptRegister), 0x00480000u);
    EXPECT_EQ(rig.device->registerValue(kInterruptClearRegister), 0xFFFFFFFFu);
    Hw_DisableInterrupts(a);
    EXPECT_EQ(a->InterruptsEnabled, 0);
    EXPECT_EQ(rig.device->registerValue(kInterruptRegister), 0u);
    // Without hardware both do nothing.
    rig.device->clearTrace();
    a->StartFailed = 1;
    Hw_EnableInterrupts(a);
    Hw_DisableInterrupts(a);
    EXPECT_TRUE(rig.device->trace(vx::sim::TraceKind::Command).empty());
    a->StartFailed = 0;
}

class DeviceInterruptsTest : public ::testing::Test, public mlme_test::MachineRig {
protected:
    bool waitFor(const std::function<bool()>& done, int ms = 2000) {
        for (int i = 0; i < ms && !done(); ++i) clock.sleepFor(vx::kNanosPerMilli);
        return done();
    }
    // Beacon interval 100 TU, and the clock at 10 TU into an interval, where
    // a queue reset request finds its safe point at the first try.
    void atSafePoint() {
        AdapterContext* x = a();
        ULONG control = 0;
        Hw_ReadRegister(x, 0x520, &control);
        Hw_WriteRegister(x, 0x520, (control & 0xFFFF0000u) | 100);
        const ULONGLONG position = (Hw_ReadTsf(x) / 1024) % 100;
        clock.sleepFor(static_cast<vx::Nanos>((110 - position) % 100) * 1024 * vx::kNanosPerMicro);
    }
};

// A queue reset at a safe point of the beacon interval: TransferPause set,
// the radio off, then the device's 0x08 notice restarts the queues and
// switches the radio on again.
TEST_F(DeviceInterruptsTest, QueueResetRoundTripThroughTheDeviceNotice) {
    AdapterContext* x = a();
    atSafePoint();
    const bool radioOnBefore = device->radioOn();
    Hw_ScheduleMacReset(x);
    EXPECT_EQ(x->TransferPause, 1);
    EXPECT_TRUE(waitFor([&] { return x->TransferPause == 0; }));
    EXPECT_EQ(device->registerValue(0x500) & 1u, 0u);
    EXPECT_EQ(device->radioOn(), radioOnBefore);
}

// MiniportReset while an OID request is being served completes only after
// the request ends; the adapter then runs on: interrupts enabled, the queues
// restarted by the notice that was latched while interrupts were off, the
// housekeeping ticks moving.
TEST_F(DeviceInterruptsTest, ResetWhileARequestRunsCompletesAfterItAndLeavesTheAdapterRunning) {
    AdapterContext* x = a();
    clock.sleepFor(startedAt + 8 * vx::kNanosPerSecond - clock.now());
    atSafePoint();
    KeClearEvent(&x->OidIdleEvent);  // as the OID path does while it serves a request
    ASSERT_TRUE(host.startReset());
    clock.sleepFor(1500 * vx::kNanosPerMilli);
    EXPECT_TRUE(host.resetPending());
    EXPECT_EQ(x->InterruptsEnabled, 0);
    // The queue reset was asked for and done; its status waits in the latch.
    EXPECT_EQ(x->TransferPause, 1);
    EXPECT_EQ(device->registerValue(0x510), 0x08u);
    KeSetEvent(&x->OidIdleEvent, IO_NO_INCREMENT, FALSE);
    EXPECT_EQ(host.waitReset(), NDIS_STATUS_SUCCESS);
    EXPECT_EQ(x->ResetPending, 0);
    EXPECT_TRUE(waitFor([&] { return x->InterruptsEnabled == 1 && x->TransferPause == 0; }));
    EXPECT_EQ(device->registerValue(0x510) >> 16, 0x48u);
    const ULONG tick = x->HousekeepingTick;
    clock.sleepFor(500 * vx::kNanosPerMilli);
    EXPECT_GE(x->HousekeepingTick, tick + 45);

    // A second run of the work item finds nothing to complete and still
    // enables interrupts.
    Hw_DisableInterrupts(x);
    Drv_IoIncrement(x);
    NdisScheduleWorkItem(&x->ResetWorkItem);
    EXPECT_TRUE(waitFor([&] { return x->InterruptsEnabled == 1; }, 3000));
    EXPECT_EQ(m.failureCount(), 0u) << ::testing::PrintToString(m.failures());
}

}  // namespace
