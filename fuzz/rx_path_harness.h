// A receive path without a USB bus, for the receive tests, the receive
// benchmark and the receive fuzz target: one machine in virtual time with
// the NDIS host (a test miniport supplies the adapter handle, and its packet
// return goes to the driver's MiniportReturnPacket), a protocol binding that
// takes the indications, and an adapter record with its receive pools. A
// bulk-in completion is played by writing the transfer into the buffer the
// read would have filled and calling Usb_ReceiveComplete; the interrupt pipe
// counts as down, so the completion's resubmission ends the loop at once.
#pragma once

#include <cstring>
#include <memory>
#include <span>
#include <vector>

#include "driver/core/adapter_memory.h"
#include "driver/core/bulk_in.h"
#include "driver/core/command_pipe.h"
#include "driver/core/driver_services.h"
#include "driver/core/rx_pools.h"
#include "driver/core/rx_records.h"
#include "driver/core/usb_sync.h"
#include "driver/mac/mgmt_requests.h"
#include "driver/mac/rx_process.h"
#include "platform/ndis/ndis_host.h"
#include "platform/ndis/ndis_test_miniport.h"
#include "platform/usb/usb_urb.h"

namespace rxharness {

inline AdapterContext*& CurrentAdapter() {
    static AdapterContext* adapter = nullptr;
    return adapter;
}
inline void ReturnToDriver(NDIS_HANDLE, NDIS_PACKET* packet) { MiniportReturnPacket(CurrentAdapter(), packet); }

constexpr UCHAR kOwnAddress[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
constexpr UCHAR kBssid[6] = {0x00, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE};

struct RxPath {
    vx::Clock clock{vx::ClockMode::Virtual};
    vx::Machine m{clock, "rx"};
    vx::PlatformThreadScope scope{m};
    vx::ndis::MiniportHost& host = vx::ndis::MiniportHost::of(m);
    testminiport::Driver& driver = m.state<testminiport::Driver>();
    NDIS_HANDLE handle = nullptr;
    std::unique_ptr<vx::ndis::TestBinding> binding;
    std::unique_ptr<AdapterContext> adapter;
    std::vector<UCHAR> recordBlock, bufferBlock, interfaceBlock;
    void* contextBlock[1] = {};

    explicit RxPath(ULONG numRfd = 32, USHORT maxPacketSize = 512) {
        driver.editCharacteristics = [](NDIS_MINIPORT_CHARACTERISTICS& ch) { ch.ReturnPacketHandler = ReturnToDriver; };
        driver.onInitialize = [this](NDIS_HANDLE h, NDIS_HANDLE) { handle = h; };
        host.loadDriver(testminiport::DriverEntry);
        host.initialize();
        binding = std::make_unique<vx::ndis::TestBinding>(host);

        adapter = std::make_unique<AdapterContext>();
        std::memset(adapter.get(), 0, sizeof(AdapterContext));
        AdapterContext* a = adapter.get();
        CurrentAdapter() = a;
        a->MiniportAdapterHandle = handle;
        a->NumRfd = numRfd;
        a->NumTcb = 8;
        recordBlock.assign(numRfd * (sizeof(RxDescriptor) + sizeof(RxPacketRecord)), 0);
        bufferBlock.assign(numRfd * kRxFrameBufferStride, 0);
        a->RxRecordMemory = {recordBlock.data(), static_cast<ULONG>(recordBlock.size())};
        a->RxBufferMemory = {bufferBlock.data(), static_cast<ULONG>(bufferBlock.size())};
        interfaceBlock.assign(USBD_INTERFACE_INFORMATION_HEAD + 4 * sizeof(USBD_PIPE_INFORMATION), 0);
        a->InterfaceInformation = reinterpret_cast<USBD_INTERFACE_INFORMATION*>(interfaceBlock.data());
        a->InterfaceInformation->NumberOfPipes = 4;
        UsbdInterfacePipe(a->InterfaceInformation, kBulkInPipe)->MaximumPacketSize = maxPacketSize;
        Drv_InitSpinLock(&a->AdapterLock);
        KeInitializeEvent(&a->ReceiveStoppedEvent, NotificationEvent, TRUE);
        Mgt_InitRxQueue(a);
        Rx_AllocatePools(a);
        std::memcpy(a->PermanentAddress, kOwnAddress, 6);
        std::memcpy(a->CurrentBssid, kBssid, 6);
        a->OperatingMode = 1;
        a->MediaConnected = 1;
        a->BandMode = 3;
        a->CurrentChannel = 6;
    }
    ~RxPath() {
        AdapterContext* a = adapter.get();
        binding->returnHeld();
        settle();
        RxPacketRecord* r = nullptr;
        while (Mgt_DequeueRxFrame(a, &r)) Rx_ReturnRecord(a, r);
        binding.reset();
        if (a->RxPacketPool) NdisFreePacketPool(a->RxPacketPool);
        if (a->RxBufferPool) NdisFreeBufferPool(a->RxBufferPool);
        host.halt();
        CurrentAdapter() = nullptr;
    }

    AdapterContext* a() { return adapter.get(); }

    // Lets the host hand back the packets nobody kept (it does so from its
    // own thread).
    void settle() { clock.sleepFor(vx::kNanosPerMicro); }

    // One bulk-in completion that carried `bytes` (cut to what the read
    // asked for); with `settleAfter`, the host's returns are let run.
    void complete(std::span<const UCHAR> bytes, bool settleAfter = true) {
        AdapterContext* ad = adapter.get();
        KIRQL irql;
        KeAcquireSpinLock(&ad->AdapterLock, &irql);
        RxDescriptor* h = ad->RxDescriptorFreeList.Head;
        ULONG n = 0;
        if (h) {
            const ULONG carried = h->CarriedBytes;
            ULONG room = kRxFrameAreaBytes - carried;
            if (room > kBulkInMaxRead) room = kBulkInMaxRead;
            n = bytes.size() < room ? static_cast<ULONG>(bytes.size()) : room;
            std::memcpy(Rx_FrameArea(h) + carried, bytes.data(), n);
        }
        void* urb = nullptr;
        NdisAllocateMemoryWithTag(&urb, kBulkInUrbBytes, kDriverPoolTag);
        std::memset(urb, 0, kBulkInUrbBytes);
        static_cast<URB*>(urb)->UrbBulkOrInterruptTransfer.TransferBufferLength = n;
        ad->BulkInUrb = static_cast<URB*>(urb);
        KeReleaseSpinLock(&ad->AdapterLock, irql);
        std::memcpy(contextBlock, &ad, sizeof ad);
        IRP irp{};
        irp.IoStatus.Status = STATUS_SUCCESS;
        Usb_ReceiveComplete(nullptr, &irp, contextBlock);
        if (settleAfter) settle();
    }
};

// A frame area of `length` bytes: CCK 1 Mb/s rate byte, the frame-control
// bytes, addresses 1-3, and a status byte of 0 (CCK, no errors).
inline std::vector<UCHAR> Frame(ULONG length, UCHAR fc0, UCHAR fc1, const UCHAR* a1, const UCHAR* a2,
                                const UCHAR* a3) {
    std::vector<UCHAR> f(length < 27 ? 27 : length, 0);
    f[0] = 0x0A;
    f[5] = fc0;
    f[6] = fc1;
    std::memcpy(&f[9], a1, 6);
    std::memcpy(&f[15], a2, 6);
    std::memcpy(&f[21], a3, 6);
    f.resize(length);
    return f;
}

}  // namespace rxharness
