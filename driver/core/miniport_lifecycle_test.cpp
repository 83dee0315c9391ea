// Tests of the adapter's life cycle on the simulated adapter: start-up and
// its failure paths (each releases what it took), the single adapter slot,
// halt, shutdown, reset and surprise removal, in virtual time.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "driver/auth/dot1x_context.h"
#include "driver/core/adapter_memory.h"
#include "driver/core/driver_globals.h"
#include "driver/core/miniport.h"
#include "driver/core/pending_parts.h"
#include "driver/phy/rate_adaptation.h"
#include "platform/ndis/ndis_host.h"
#include "platform/usb/usb_bus.h"
#include "sim/device/sim_adapter.h"

#include "driver/ap/ap_state.h"

namespace {

using vx::ndis::ErrorLogEntry;
using vx::ndis::MiniportHost;

void NoWork(NDIS_WORK_ITEM*, void*) {}
void NoDpc(KDPC*, void*, void*, void*) {}

// One machine with the simulated adapter plugged in and the driver loaded.
// The host runs one adapter life per machine, so each case that starts an
// adapter more than once builds a rig per start.
struct Rig {
    vx::Clock clock{vx::ClockMode::Virtual};
    vx::Machine m{clock, "sta"};
    vx::PlatformThreadScope scope{m};
    vx::usb::UsbBus& bus = vx::usb::UsbBus::of(m);
    MiniportHost& host = MiniportHost::of(m);
    std::shared_ptr<vx::sim::SimAdapter> device;
    int baseThreads = 0;
    KTIMER warmTimer;
    KDPC warmDpc;

    explicit Rig(vx::sim::DeviceProfile profile = {}) {
        device = std::make_shared<vx::sim::SimAdapter>(profile, &clock);
        bus.attach(device);
        host.setDeviceObjects(bus.deviceObject(), nullptr, bus.deviceObject());
        // The platform's timer and work-item threads start on first use;
        // start them now so that only the driver's threads are counted.
        KeInitializeTimer(&warmTimer);
        KeInitializeDpc(&warmDpc, NoDpc, nullptr);
        LARGE_INTEGER due;
        due.QuadPart = -10000;
        KeSetTimer(&warmTimer, due, &warmDpc);
        clock.sleepFor(2 * vx::kNanosPerMilli);
        NDIS_WORK_ITEM item{};
        NdisInitializeWorkItem(&item, NoWork, nullptr);
        vx::sim::DeviceTimers::of(m);  // the device's clock service
        EXPECT_EQ(host.loadDriver(DriverEntry), NDIS_STATUS_SUCCESS);
        baseThreads = m.liveThreads();
    }

    AdapterContext* adapter() { return static_cast<AdapterContext*>(host.adapterContext()); }
    const AdapterTableSlot& slot() { return Drv_Globals().AdapterTable[0]; }

    // The locations of the out-of-resources entries, in order.
    std::vector<ULONG> logLocations() {
        std::vector<ULONG> out;
        for (const ErrorLogEntry& e : host.errorLog()) {
            EXPECT_EQ(e.code, NDIS_ERROR_CODE_OUT_OF_RESOURCES);
            EXPECT_EQ(e.values.size(), 4u);
            if (e.values.size() == 4) {
                EXPECT_EQ(e.values[1], 0u);
                EXPECT_EQ(e.values[3], 0u);
                out.push_back(e.values[0]);
            }
        }
        return out;
    }

    // No memory, timer or driver thread left, the slot free.
    void expectNothingHeld() {
        // A driver thread clears its handle as its last act and ends just
        // after; give it a few clock steps to be gone.
        for (int i = 0; i < 100 && m.liveThreads() != baseThreads; ++i) clock.sleepFor(vx::kNanosPerMilli);
        EXPECT_EQ(m.poolBlocksHeld(), 0u) << m.describePoolBlocks();
        EXPECT_EQ(Kx_TimersArmed(), 0);
        EXPECT_EQ(m.liveThreads(), baseThreads);
        EXPECT_EQ(slot().InUse, 0);
        EXPECT_EQ(slot().Context, nullptr);
    }

    bool indicatedDisconnect() {
        for (auto& e : host.statusEvents())
            if (!e.complete && e.status == NDIS_STATUS_MEDIA_DISCONNECT) return true;
        return false;
    }
};

class MiniportLifecycle : public ::testing::Test, public Rig {};

TEST_F(MiniportLifecycle, DriverEntryRegistersTheHandlerSetAndClearsTheSlot) {
    NDIS_MINIPORT_CHARACTERISTICS ch = host.characteristics();
    EXPECT_EQ(ch.MajorNdisVersion, 5);
    EXPECT_EQ(ch.MinorNdisVersion, 1);
    EXPECT_EQ(ch.InitializeHandler, &MiniportInitialize);
    EXPECT_EQ(ch.HaltHandler, &MiniportHalt);
    EXPECT_EQ(ch.AdapterShutdownHandler, &MiniportShutdown);
    EXPECT_EQ(ch.SendHandler, nullptr);
    EXPECT_EQ(ch.TransferDataHandler, nullptr);
    EXPECT_EQ(slot().InUse, 0);
    EXPECT_NE(Drv_Globals().WrapperHandle, nullptr);
}

TEST_F(MiniportLifecycle, StartsRunsAndHaltsLeavingNothingBehind) {
    vx::ndis::InitResult r = host.initialize({NdisMedium802_5, NdisMedium802_3});
    ASSERT_EQ(r.status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(r.selectedMediumIndex, 1u);
    AdapterContext* a = adapter();
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(slot().InUse, 1);
    EXPECT_EQ(slot().Context, a);
    EXPECT_EQ(host.attributeFlags(), NDIS_ATTRIBUTE_DESERIALIZE);
    EXPECT_FALSE(a->StartFailed);
    EXPECT_EQ(a->AuthenticatorReady, 1);
    EXPECT_EQ(a->RegisterAccessEnabled, 1);
    EXPECT_NE(a->MlmeThreadHandle, nullptr);
    EXPECT_NE(a->HousekeepingThreadHandle, nullptr);
    EXPECT_NE(a->ConfigWorkerThreadHandle, nullptr);
    EXPECT_EQ(m.liveThreads(), baseThreads + 3);
    EXPECT_EQ(Kx_TimersArmed(), 2);
    EXPECT_EQ(a->PendingIoCount, 3u);  // one unit per thread
    EXPECT_TRUE(indicatedDisconnect());
    // The blocks are sized for the registry defaults.
    EXPECT_EQ(a->RxBufferMemory.Size, a->NumRfd * 4832u);
    EXPECT_EQ(a->TxDescriptorsPerQueue, a->NumTcb);
    EXPECT_EQ(a->TxBufferDescriptorTotal, a->NumTcb * a->NumTbdPerTcb);
    EXPECT_EQ(a->MacRegisterBase, 0x9000u);
    // The authenticator's records exist and point back at this adapter.
    Dot1xContext& ctx = Auth_Globals().Context;
    EXPECT_EQ(ctx.Adapter, a);
    EXPECT_NE(ctx.Sib, nullptr);
    EXPECT_NE(ctx.Bss, nullptr);
    EXPECT_EQ(ctx.Bss->Enable, 1u);
    EXPECT_EQ(ctx.Config.KeyManagement, 2u);
    EXPECT_EQ(ctx.Config.MinRateMode, 0u);
    EXPECT_EQ(Auth_Globals().Device.RunState & kWlanDeviceSetUp, kWlanDeviceSetUp);

    clock.sleepFor(3 * vx::kNanosPerSecond);
    vx::ndis::HaltReport report = host.halt();
    EXPECT_EQ(report.leaks, 0) << ::testing::PrintToString(report.details);
    expectNothingHeld();
    EXPECT_EQ(ctx.Sib, nullptr);
    EXPECT_EQ(m.failureCount(), 0u) << ::testing::PrintToString(m.failures());
}

TEST_F(MiniportLifecycle, UnsupportedMediumAllocatesNothing) {
    std::size_t before = m.poolBlocksHeld();
    vx::ndis::InitResult r = host.initialize({NdisMedium802_5, NdisMediumWan});
    EXPECT_EQ(r.status, NDIS_STATUS_UNSUPPORTED_MEDIA);
    EXPECT_EQ(m.poolBlocksHeld(), before);
    EXPECT_EQ(slot().InUse, 0);
}

// Every allocation of the start-up fails once, in turn, each on a fresh
// machine. Each failure either ends the start with everything released, or
// (an allocation the start-up can do without) lets it run and halt cleanly;
// the memory blocks and the authenticator set-up leave their entries.
TEST(MiniportStartFailures, EachFailedAllocationReleasesWhatWasTaken) {
    std::vector<ULONG> blockLocations;
    int authenticatorFailures = 0;
    int failures = 0;
    for (int n = 1;; ++n) {
        SCOPED_TRACE("allocation " + std::to_string(n));
        Rig rig;
        rig.m.allocFault.countdown = n;
        vx::ndis::InitResult r = rig.host.initialize();
        bool fired = rig.m.allocFault.countdown.load() == 0;
        rig.m.allocFault.countdown = 0;
        std::vector<ULONG> locations = rig.logLocations();
        if (r.status == NDIS_STATUS_SUCCESS) {
            EXPECT_TRUE(locations.empty());
            EXPECT_EQ(rig.host.halt().leaks, 0);
            rig.expectNothingHeld();
            if (!fired) break;  // past the last allocation of the start-up
            continue;
        }
        ASSERT_TRUE(fired);
        ++failures;
        EXPECT_EQ(r.status, NDIS_STATUS_FAILURE);
        EXPECT_EQ(rig.m.failureCount(), 0u) << ::testing::PrintToString(rig.m.failures());
        rig.expectNothingHeld();
        EXPECT_EQ(rig.host.leakReport().leaks, 0);
        if (!locations.empty() && locations.front() >= kLogRxRecordBlock &&
            locations.front() <= kLogTxAreaBlock) {
            // A block: its own entry, then the adapter's.
            EXPECT_EQ(locations, (std::vector<ULONG>{locations.front(), kLogAdapterMemory}));
            blockLocations.push_back(locations.front());
        } else if (locations == std::vector<ULONG>{kLogAdapterMemory}) {
            ++authenticatorFailures;
        }
        if (HasFailure()) return;
    }
    EXPECT_EQ(blockLocations, (std::vector<ULONG>{kLogRxRecordBlock, kLogRxBufferBlock,
                                                  kLogTxDescriptorBlock, kLogTxAreaBlock}));
    // Descriptor block, small block, 174 pages, station table, two records.
    EXPECT_EQ(authenticatorFailures, 2 + 174 + 3);
    EXPECT_GT(failures, authenticatorFailures + 4);
}

TEST_F(MiniportLifecycle, SecondAdapterIsRefusedAndTheFirstUntouched) {
    ASSERT_EQ(host.initialize().status, NDIS_STATUS_SUCCESS);
    AdapterContext* first = adapter();
    // The start-up scan allocates its probe packets meanwhile: let it end.
    for (int i = 0; i < 300 && first->ScanBusy; ++i) clock.sleepFor(100 * vx::kNanosPerMilli);
    // The adapter's own threads and timers go on allocating and freeing
    // meanwhile, so count only what the refused start itself takes.
    const std::int64_t balance = vx::Machine::callingThreadPoolBalance();
    NDIS_MEDIUM media[] = {NdisMedium802_3};
    NDIS_STATUS open = NDIS_STATUS_SUCCESS;
    UINT selected = 7;
    int otherHandle = 0;
    EXPECT_EQ(MiniportInitialize(&open, &selected, media, 1, &otherHandle, nullptr), NDIS_STATUS_FAILURE);
    EXPECT_EQ(vx::Machine::callingThreadPoolBalance(), balance);
    EXPECT_EQ(slot().Context, first);
    EXPECT_EQ(slot().MiniportHandle, first->MiniportAdapterHandle);
    EXPECT_EQ(host.halt().leaks, 0);
    expectNothingHeld();
}

// A thread that cannot be created ends the start: the threads already
// running are stopped, the timers cancelled, nothing stays allocated.
TEST(MiniportStartFailures, EachFailedThreadCreationStopsWhatWasStarted) {
    for (int n = 1; n <= 3; ++n) {
        SCOPED_TRACE("thread " + std::to_string(n));
        Rig rig;
        Kx_ThreadCreateFault().countdown = n;
        vx::ndis::InitResult r = rig.host.initialize();
        Kx_ThreadCreateFault().countdown = 0;
        EXPECT_EQ(r.status, NDIS_STATUS_FAILURE);
        rig.expectNothingHeld();
        EXPECT_TRUE(rig.logLocations().empty());
    }
}

TEST(MiniportStartFailures, ConfigurationThatCannotBeSelectedRunsWithoutHardware) {
    Rig rig;
    rig.device->injectFault("select_fails");
    ASSERT_EQ(rig.host.initialize().status, NDIS_STATUS_SUCCESS);
    AdapterContext* a = rig.adapter();
    EXPECT_EQ(a->StartFailed, 1);
    EXPECT_EQ(a->AuthenticatorReady, 0);
    EXPECT_EQ(rig.m.liveThreads(), rig.baseThreads);
    EXPECT_EQ(Kx_TimersArmed(), 0);
    EXPECT_TRUE(rig.indicatedDisconnect());
    EXPECT_EQ(rig.slot().Context, a);
    rig.clock.sleepFor(3 * vx::kNanosPerSecond);
    EXPECT_EQ(rig.host.halt().leaks, 0);
    rig.expectNothingHeld();
    EXPECT_EQ(rig.m.failureCount(), 0u) << ::testing::PrintToString(rig.m.failures());
}

TEST_F(MiniportLifecycle, ShutdownLeavesTheDeviceQuietAndNothingHeld) {
    ASSERT_EQ(host.initialize().status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(host.shutdown().leaks, 0);
    expectNothingHeld();
    EXPECT_EQ(device->word(0x9644), 0u);  // LEDs off
    EXPECT_EQ(device->word(0x8804), 0x700u);
    // 3 written; bit 0 (a queue reset request) reads 0 once the device did it.
    EXPECT_EQ(device->word(0x9500) | 1u, 3u);
    EXPECT_EQ(m.failureCount(), 0u) << ::testing::PrintToString(m.failures());
}

// A rate-adaptation callback held up inside its run (on AdapterLock, or its
// thread preempted): it stalls 200 ms of clock time where a run takes none.
std::atomic<int> g_heldCallbacks{0};
void HeldRateAdaptCallback(void* ss1, void* context, void* ss2, void* ss3) {
    auto* a = static_cast<AdapterContext*>(context);
    InterlockedIncrement(&a->TimerCallbacksRunning);
    if (g_heldCallbacks.fetch_add(1) == 0) KeStallExecutionProcessor(200000);
    InterlockedDecrement(&a->TimerCallbacksRunning);
    Rf_RateAdaptTimer(ss1, context, ss2, ss3);
}

TEST_F(MiniportLifecycle, HaltWaitsForATimerCallbackThatIsStillRunning) {
    ASSERT_EQ(host.initialize().status, NDIS_STATUS_SUCCESS);
    AdapterContext* a = adapter();
    g_heldCallbacks = 0;
    a->RateAdaptTimer.MiniportTimerFunction = HeldRateAdaptCallback;
    for (int i = 0; i < 10000 && g_heldCallbacks == 0; ++i) clock.sleepFor(vx::kNanosPerMilli);
    ASSERT_EQ(g_heldCallbacks, 1);
    const vx::Nanos start = clock.now();
    // Halt cancels the timer while its callback runs and takes far less than
    // 200 ms for the rest; it must not free the context under the callback.
    vx::ndis::HaltReport report = host.halt();
    EXPECT_EQ(report.leaks, 0) << ::testing::PrintToString(report.details);
    EXPECT_GE(clock.now() - start, 150 * vx::kNanosPerMilli);
    EXPECT_EQ(g_heldCallbacks, 1);  // cancelled: it did not come again
    expectNothingHeld();
    EXPECT_EQ(m.failureCount(), 0u) << ::testing::PrintToString(m.failures());
}

TEST_F(MiniportLifecycle, ResetCompletesThroughTheWorkItem) {
    ASSERT_EQ(host.initialize().status, NDIS_STATUS_SUCCESS);
    ASSERT_TRUE(host.startReset());
    EXPECT_EQ(host.waitReset(), NDIS_STATUS_SUCCESS);
    EXPECT_EQ(adapter()->ResetPending, 0);
    // The work item gives its unit back after enabling interrupts again,
    // and the queue-reset notice that follows has a work item of its own.
    for (int i = 0; i < 100 && adapter()->PendingIoCount != 3u; ++i) clock.sleepFor(10 * vx::kNanosPerMilli);
    EXPECT_EQ(adapter()->PendingIoCount, 3u);  // the reset's unit is back
    EXPECT_EQ(adapter()->TransferPause, 0);    // the queues were restarted
    EXPECT_EQ(host.halt().leaks, 0);
}

// Moves the packets waiting on queue 0 round the other queues: packet i to
// wait list i mod 4, the last one onto queue 2's pending list as an NDIS
// frame not yet completed.
void spreadPackets(AdapterContext* a, TxDescriptor& pending) {
    KIRQL irql;
    KeAcquireSpinLock(&a->AdapterLock, &irql);
    std::vector<NDIS_PACKET*> packets;
    for (NDIS_PACKET* p = a->TxWaitList[0].Head; p; p = Drv_GetPacketLink(p)) packets.push_back(p);
    for (NdisPacketList& l : a->TxWaitList) l = {};
    for (std::size_t i = 0; i + 1 < packets.size(); ++i) {
        NdisPacketList& l = a->TxWaitList[i % kTxQueueCount];
        Drv_SetPacketLink(packets[i], nullptr);
        if (l.Tail)
            Drv_SetPacketLink(l.Tail, packets[i]);
        else
            l.Head = packets[i];
        l.Tail = packets[i];
        ++l.Count;
    }
    pending = {};
    pending.Packet = packets.back();
    pending.LastFragment = 1;
    pending.Kind = TX_KIND_NDIS;
    a->TxPendingList[2] = {&pending, &pending, 1};
    KeReleaseSpinLock(&a->AdapterLock, irql);
}

// Packets the adapter never sent go back to NDIS as failed and are counted.
TEST_F(MiniportLifecycle, SurpriseRemovalFailsEveryPacketItHolds) {
    ASSERT_EQ(host.initialize().status, NDIS_STATUS_SUCCESS);
    AdapterContext* a = adapter();
    vx::ndis::TestBinding binding(host);
    host.bind(binding);
    // Link up and no free transmit descriptor while the sends arrive: they
    // wait on the wait lists (the link is taken down again before anything
    // supervises it).
    KIRQL held;
    KeAcquireSpinLock(&a->AdapterLock, &held);
    for (TxDescriptorList& l : a->TxFreeList) l = {};
    KeReleaseSpinLock(&a->AdapterLock, held);
    const UCHAR txDisabled = a->TxDisabled;
    a->MediaConnected = 1;
    a->TxDisabled = 0;
    for (int i = 0; i < 9; ++i) binding.send(std::vector<std::uint8_t>(60, static_cast<std::uint8_t>(i)));
    clock.sleepFor(10 * vx::kNanosPerMilli);
    a->MediaConnected = 0;
    a->TxDisabled = txDisabled;
    ASSERT_EQ(a->TxWaitList[0].Count, 9u);
    TxDescriptor pending;
    UCHAR pendingStatus[8] = {};
    spreadPackets(a, pending);
    pending.Status = pendingStatus;  // its transfer mark and piece count

    bus.surpriseRemove();
    host.surpriseRemove();
    EXPECT_EQ(a->DeviceRemoved, 1);
    EXPECT_EQ(a->MediaConnected, 0);
    for (ULONG q = 0; q < kTxQueueCount; ++q) {
        EXPECT_EQ(a->TxWaitList[q].Count, 0u);
        EXPECT_EQ(a->TxWaitList[q].Head, nullptr);
        EXPECT_EQ(a->TxPendingList[q].Count, 0u);
    }
    EXPECT_EQ(a->TxUnsentPackets, 9u);
    clock.sleepFor(10 * vx::kNanosPerMilli);
    auto completed = binding.completed();
    ASSERT_EQ(completed.size(), 9u);
    for (auto& c : completed) EXPECT_EQ(c.status, NDIS_STATUS_FAILURE);

    EXPECT_EQ(host.halt().leaks, 0);
    host.unbind(binding);
    expectNothingHeld();
}

// Packets sent before, during and after a reset and after a surprise
// removal all come back to NDIS before the halt.
TEST_F(MiniportLifecycle, PacketsSentAroundAResetAndASurpriseRemovalAllComeBack) {
    ASSERT_EQ(host.initialize().status, NDIS_STATUS_SUCCESS);
    AdapterContext* a = adapter();
    vx::ndis::TestBinding binding(host);
    host.bind(binding);
    a->MediaConnected = 1;
    a->TxDisabled = 0;
    auto sendSome = [&](int n, std::uint8_t fill) {
        std::vector<std::uint8_t> frame(100, fill);
        frame[0] = 0x02;  // unicast
        frame[12] = 0x08;
        frame[13] = 0x00;
        for (int i = 0; i < n; ++i) binding.send(frame);
    };
    sendSome(4, 1);
    clock.sleepFor(5 * vx::kNanosPerMilli);
    ASSERT_TRUE(host.startReset());
    sendSome(4, 2);  // while the device resets its queues
    EXPECT_EQ(host.waitReset(), NDIS_STATUS_SUCCESS);
    for (int i = 0; i < 100 && a->TransferPause; ++i) clock.sleepFor(10 * vx::kNanosPerMilli);
    a->MediaConnected = 1;
    sendSome(4, 3);
    clock.sleepFor(20 * vx::kNanosPerMilli);
    EXPECT_EQ(binding.completed().size(), 12u);
    EXPECT_GE(a->TxNdisTransmitted, 4u);
    for (ULONG q = 0; q < kTxQueueCount; ++q) EXPECT_EQ(a->TxWaitList[q].Count, 0u);

    bus.surpriseRemove();
    host.surpriseRemove();
    sendSome(3, 4);
    clock.sleepFor(20 * vx::kNanosPerMilli);
    EXPECT_EQ(binding.completed().size(), 15u);
    EXPECT_EQ(binding.packetsOut(), 0);
    EXPECT_EQ(host.halt().leaks, 0);  // the host also checks that no sent packet is left
    host.unbind(binding);
    EXPECT_EQ(m.poolBlocksHeld(), 0u) << m.describePoolBlocks();
    EXPECT_EQ(m.failureCount(), 0u) << ::testing::PrintToString(m.failures());
}

// The flush at halt: packets of the operating system held for power save
// fail back to NDIS (counted), relayed received packets return to the
// receive pool, the stations' timers are cancelled.
TEST_F(MiniportLifecycle, HaltFlushesThePowerSaveQueues) {
    ASSERT_EQ(host.initialize().status, NDIS_STATUS_SUCCESS);
    AdapterContext* a = adapter();
    vx::ndis::TestBinding binding(host);
    host.bind(binding);
    // As above: the sends wait on the wait list while no descriptor is free
    // (the free lists come back once the packets are taken off).
    KIRQL held;
    TxDescriptorList freeLists[kTxQueueCount];
    KeAcquireSpinLock(&a->AdapterLock, &held);
    for (ULONG q = 0; q < kTxQueueCount; ++q) {
        freeLists[q] = a->TxFreeList[q];
        a->TxFreeList[q] = {};
    }
    KeReleaseSpinLock(&a->AdapterLock, held);
    const UCHAR txDisabled = a->TxDisabled;
    a->MediaConnected = 1;
    a->TxDisabled = 0;
    for (int i = 0; i < 3; ++i) binding.send(std::vector<std::uint8_t>(60, 0xA0));
    clock.sleepFor(10 * vx::kNanosPerMilli);
    a->MediaConnected = 0;
    a->TxDisabled = txDisabled;
    ASSERT_EQ(a->TxWaitList[0].Count, 3u);

    KIRQL irql;
    KeAcquireSpinLock(&a->AdapterLock, &irql);
    NDIS_PACKET* os[3];
    os[0] = a->TxWaitList[0].Head;
    os[1] = Drv_GetPacketLink(os[0]);
    os[2] = Drv_GetPacketLink(os[1]);
    a->TxWaitList[0] = {};
    for (ULONG q = 0; q < kTxQueueCount; ++q) a->TxFreeList[q] = freeLists[q];
    for (NDIS_PACKET* p : os) {
        Drv_SetPacketLink(p, nullptr);
        NDIS_SET_PACKET_STATUS(p, NDIS_STATUS_PENDING);
    }
    ApState& ap = a->Ap;
    // Two stations on the station list, the second with a relayed packet.
    ApStation* s1 = ap.FreeStations.Head;
    ApStation* s2 = s1->Next;
    ap.FreeStations = {s2->Next, ap.FreeStations.Tail, ap.FreeStations.Count - 2};
    s2->Next = nullptr;
    ap.StationList = {s1, s2, 2};
    ap.BroadcastPsQueue = {os[0], os[0], 1};
    Drv_SetPacketLink(os[1], os[2]);
    s1->HostQueue = {os[1], os[2], 2};
    NDIS_STATUS st;
    NDIS_PACKET* relayed = nullptr;
    NdisAllocatePacket(&st, &relayed, a->RxPacketPool);
    ASSERT_EQ(st, NDIS_STATUS_SUCCESS);
    NDIS_BUFFER* buffer = nullptr;
    NdisAllocateBuffer(&st, &buffer, a->RxBufferPool, ap.MgmtBuffers[0].Frame, 60);
    NdisChainBufferAtBack(relayed, buffer);
    // A relayed packet is a received one: it carries its receive record,
    // whose first descriptor owns the packet's buffer.
    RxPacketRecord* record = a->RxRecordFreeList.Head;
    RxDescriptor* rxd = a->RxDescriptorFreeList.Head;
    ASSERT_NE(record, nullptr);
    ASSERT_NE(rxd, nullptr);
    a->RxRecordFreeList.Head = record->Next;
    if (record->Next) record->Next->Previous = nullptr; else a->RxRecordFreeList.Tail = nullptr;
    --a->RxRecordFreeList.Count;
    a->RxDescriptorFreeList.Head = rxd->Next;
    if (rxd->Next) rxd->Next->Previous = nullptr; else a->RxDescriptorFreeList.Tail = nullptr;
    --a->RxDescriptorFreeList.Count;
    rxd->Next = rxd->Previous = nullptr;
    rxd->IndicatedMdl = buffer;
    record->Next = record->Previous = nullptr;
    record->DescriptorHead = record->DescriptorTail = rxd;
    record->DescriptorCount = 1;
    relayed->MiniportReservedPointers[0] = record;
    NDIS_SET_PACKET_STATUS(relayed, NDIS_STATUS_SUCCESS);
    Drv_SetPacketLink(relayed, nullptr);
    s2->RelayQueue = {relayed, relayed, 1};
    KeReleaseSpinLock(&a->AdapterLock, irql);
    NdisMSetTimer(&s2->RelayTimer, kApPsTimerMs);
    NdisMSetTimer(&s1->HostTimer, kApPsTimerMs);
    ASSERT_EQ(Kx_TimersArmed(), 4);  // with the one-second and rate timers

    KeAcquireSpinLock(&a->AdapterLock, &irql);
    Ap_FlushPsQueues(a, &irql);
    KeReleaseSpinLock(&a->AdapterLock, irql);
    EXPECT_EQ(Kx_TimersArmed(), 2);
    EXPECT_EQ(a->TxUnsentPackets, 3u);
    EXPECT_EQ(ap.BroadcastPsQueue.Count, 0u);
    EXPECT_EQ(s1->HostQueue.Head, nullptr);
    EXPECT_EQ(s2->RelayQueue.Count, 0u);
    clock.sleepFor(10 * vx::kNanosPerMilli);
    auto completed = binding.completed();
    ASSERT_EQ(completed.size(), 3u);
    for (auto& c : completed) EXPECT_EQ(c.status, NDIS_STATUS_FAILURE);
    EXPECT_EQ(host.halt().leaks, 0);
    host.unbind(binding);
    expectNothingHeld();
    EXPECT_EQ(m.failureCount(), 0u) << ::testing::PrintToString(m.failures());
}

}  // namespace
