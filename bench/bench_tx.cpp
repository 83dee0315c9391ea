// Transmit-path benchmark: 1500-byte data packets from MiniportSendPackets
// through the queues, the framing and the bulk-out pipe to the completion
// of their bulk-out transfers, on a scripted USB adapter that accepts every
// transfer at once, in virtual time. Only completed bulk-out transfers are
// counted: items_per_second is frames per second on one core.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include "driver/core/adapter_memory.h"
#include "driver/core/bulk_out.h"
#include "driver/core/driver_services.h"
#include "driver/core/interrupt_pipe.h"
#include "driver/core/register_access.h"
#include "driver/core/usb_start.h"
#include "driver/core/usb_sync.h"
#include "driver/mac/tx_descriptor.h"
#include "driver/mac/tx_send.h"
#include "driver/mac/wmm_arbitration.h"
#include "platform/ndis/ndis_host.h"
#include "platform/clock/one_processor.h"
#include "platform/ndis/ndis_test_miniport.h"
#include "platform/usb/scripted_usb_device.h"
#include "platform/usb/usb_bus.h"

namespace {

// A single slot, handed out by reference so that TxPath can set and clear it. Only one TxPath may
// exist at a time, since a second would redirect the sends of the first.
AdapterContext*& CurrentAdapter() {
    static AdapterContext* adapter = nullptr;
    return adapter;
}
// The characteristics table takes a plain function pointer, which cannot carry the adapter along.
// The handle is ignored and the adapter comes from CurrentAdapter instead.
void ForwardSend(NDIS_HANDLE, PPNDIS_PACKET packets, UINT count) {
    MiniportSendPackets(CurrentAdapter(), packets, count);
}

// Test-only link set-up: what a join leaves behind for the data path.
void BenchSetLinkUp(AdapterContext* a) {
    // The same address as the destination in Packet1500, so the frames are addressed to the access
    // point itself.
    const UCHAR bssid[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
    std::memcpy(a->CurrentBssid, bssid, 6);
    a->OperatingMode = 1;
    a->EncryptionStatus = 1;
    a->MediaConnected = 1;
}

// Members are initialised in the order they are declared, and the order matters: the machine needs
// the clock, and host, driver and bus are references obtained from the machine. Destruction runs
// the other way, so the clock goes last.
struct TxPath {
    vx::Clock clock{vx::ClockMode::Virtual};
    vx::Machine m{clock, "tx"};
    vx::PlatformThreadScope scope{m};
    vx::ndis::MiniportHost& host = vx::ndis::MiniportHost::of(m);
    testminiport::Driver& driver = m.state<testminiport::Driver>();
    vx::usb::UsbBus& bus = vx::usb::UsbBus::of(m);
    std::shared_ptr<vx::usb::ScriptedUsbDevice> device = std::make_shared<vx::usb::ScriptedUsbDevice>();
    NDIS_HANDLE handle = nullptr;
    NDIS_HANDLE configContext = nullptr;
    std::unique_ptr<vx::ndis::TestBinding> binding;
    std::unique_ptr<AdapterContext> adapter = std::make_unique<AdapterContext>();
    AdapterContext* a = adapter.get();

    TxPath() {
        // Fields not set below stay zero. This has to come first, as it would wipe anything stored
        // earlier.
        std::memset(a, 0, sizeof(AdapterContext));
        CurrentAdapter() = a;
        // Answers each vendor request with success and its full length. Just 0x31 and 0x32 write
        // to the buffer; the data of other requests is left as it came.
        device->vendor = [](const vx::usb::SetupPacket& setup, std::span<std::uint8_t> data) {
            if (setup.request == 0x31 && !data.empty()) data[0] = 0;
            if (setup.request == 0x32) std::fill(data.begin(), data.end(), 0);
            return vx::usb::ControlResult{STATUS_SUCCESS, data.size()};
        };
        bus.attach(device);
        // Both hooks must be in place before loadDriver and initialize, which is when the driver's
        // table and handles come into being.
        driver.editCharacteristics = [](NDIS_MINIPORT_CHARACTERISTICS& ch) { ch.SendPacketsHandler = ForwardSend; };
        driver.onInitialize = [this](NDIS_HANDLE h, NDIS_HANDLE cc) {
            handle = h;
            configContext = cc;
        };
        host.loadDriver(testminiport::DriverEntry);
        host.initialize();
        binding = std::make_unique<vx::ndis::TestBinding>(host, 256);
        host.bind(*binding);

        // The adapter is filled in by hand from what the initialize hook stored, so these lines
        // must follow host.initialize; before it the handles are null.
        a->MiniportAdapterHandle = handle;
        a->WrapperConfigurationContext = configContext;
        a->NextDeviceObject = bus.deviceObject();
        a->MacRegisterBase = kMacRegisterBase;
        Usb_StartDevice(a);
        a->RegisterAccessEnabled = 1;
        Drv_InitSpinLock(&a->AdapterLock);
        // Starts signalled and, as a notification event, stays so until it is reset: nothing is
        // being sent yet. The next event starts unsignalled and releases one waiter per signal.
        KeInitializeEvent(&a->TransmitStoppedEvent, NotificationEvent, TRUE);
        KeInitializeEvent(&a->MlmeEvent, SynchronizationEvent, FALSE);
        // These counts must be set before the two size functions are called, because those receive
        // nothing but the adapter.
        a->NumTcb = 16;
        a->NumTbdPerTcb = 8;
        a->NumCoalesce = 16;
        a->TxDescriptorsPerQueue = 16;
        a->TxDescriptorMemory.Size = Drv_TxDescriptorBlockBytes(a);
        a->TxAreaMemory.Size = Drv_TxAreaBlockBytes(a);
        void* p = nullptr;
        NdisAllocateMemoryWithTag(&p, a->TxDescriptorMemory.Size, kDriverPoolTag);
        a->TxDescriptorMemory.Pointer = static_cast<UCHAR*>(p);
        NdisAllocateMemoryWithTag(&p, a->TxAreaMemory.Size, kDriverPoolTag);
        a->TxAreaMemory.Pointer = static_cast<UCHAR*>(p);
        std::memset(a->TxDescriptorMemory.Pointer, 0, a->TxDescriptorMemory.Size);
        std::memset(a->TxAreaMemory.Pointer, 0, a->TxAreaMemory.Size);
        // Runs after both blocks are allocated and zeroed, since the queues are laid over them.
        // The link is marked up last, when the queues can take packets.
        Tx_InitQueues(a, TRUE);
        Wmm_SetDefaultParams(a);
        BenchSetLinkUp(a);
    }
    // The pipes are stopped and their descriptors released before the memory under them is freed.
    // The adapter slot is cleared last, once the host has halted and can no longer call
    // ForwardSend.
    ~TxPath() {
        Usb_StopTransmit(a);
        Usb_StopInterruptPipe(a);
        Usb_ReleaseDescriptors(a);
        NdisFreeMemory(a->TxDescriptorMemory.Pointer, a->TxDescriptorMemory.Size, 0);
        NdisFreeMemory(a->TxAreaMemory.Pointer, a->TxAreaMemory.Size, 0);
        host.unbind(*binding);
        host.halt();
        CurrentAdapter() = nullptr;
    }
    // Until every bulk-out transfer of the sent packets has completed.
    void settle(ULONGLONG target) {
        // target is the running total of packets sent, not the size of the last batch. Each sleep
        // moves the virtual clock and lets the other threads work. The wait gives up after 100000
        // * 10 us, one virtual second, without an error; the count check at the end of the
        // benchmark catches that.
        for (int i = 0; i < 100000 && __atomic_load_n(&a->TxNdisTransmitted, __ATOMIC_ACQUIRE) < target; ++i)
            clock.sleepFor(10 * vx::kNanosPerMicro);
    }
};

// A 14-byte Ethernet header with type 0x0800 (IPv4) and 1500 bytes of filler, 1514 in all.
std::vector<std::uint8_t> Packet1500() {
    std::vector<std::uint8_t> f(14 + 1500);
    const std::uint8_t head[14] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55, 0x02, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0x08, 0x00};
    std::memcpy(f.data(), head, sizeof head);
    for (std::size_t i = 14; i < f.size(); ++i) f[i] = static_cast<std::uint8_t>(i);
    return f;
}

void BM_TxDataFrame1500(benchmark::State& state) {
    // One core: the path's threads hand the clock to one another.
    vx::OneProcessorScope oneProcessor;
    // Created after the one-processor scope, so the threads start and stop while that is in force.
    TxPath path;
    const auto bytes = Packet1500();
    // Matches NumTcb and TxDescriptorsPerQueue in TxPath. As each batch is settled before the next
    // is sent, no more than 16 packets are under way at once.
    constexpr int kBatch = 16;
    ULONGLONG sent = 0;
    std::vector<NDIS_PACKET*> batch;
    for (auto _ : state) {
        batch.push_back(path.binding->makePacket(bytes));
        if (batch.size() == kBatch) {
            path.host.send(*path.binding, batch);
            sent += batch.size();
            batch.clear();
            path.settle(sent);
        }
    }
    // Sends the rest when the iteration count is no multiple of 16: 100 iterations make six
    // batches, 96 packets, and leave 4 for here.
    if (!batch.empty()) {
        path.host.send(*path.binding, batch);
        sent += batch.size();
    }
    path.settle(sent);
    const auto done = static_cast<std::int64_t>(path.a->TxNdisTransmitted);
    state.SetItemsProcessed(done);
    if (done != static_cast<std::int64_t>(state.iterations())) state.SkipWithError("frames were not all sent");
}
// The work is spread over several threads, so the rate is taken from wall time; the CPU time of
// the benchmark's own thread would miss most of it.
BENCHMARK(BM_TxDataFrame1500)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
