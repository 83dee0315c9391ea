// Test support for the transmit path: a machine in virtual time whose NDIS
// host hands the sends of its bindings to MiniportSendPackets, a scripted
// adapter that records every bulk-out transfer (optionally holding them),
// and an adapter record with the transmit lists built, EDCA defaults
// loaded and the link up.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

#include "driver/core/adapter_memory.h"
#include "driver/core/bulk_out.h"
#include "driver/core/driver_services.h"
#include "driver/core/interrupt_pipe.h"
#include "driver/core/usb_transport_test_support.h"
#include "driver/mac/tx_completion.h"
#include "driver/mac/tx_descriptor.h"
#include "driver/mac/tx_send.h"
#include "driver/mac/wmm_arbitration.h"

namespace tx_test {

// The adapter the forwarded sends go to (one rig at a time).
inline AdapterContext*& CurrentAdapter() {
    // A function-local static in an inline function is one object for the whole program, so every
    // test source shares this pointer. Returning a reference lets TxRig assign it.
    static AdapterContext* adapter = nullptr;
    return adapter;
}
// The handle from the host is ignored and the context comes from CurrentAdapter().
// MiniportSendPackets dereferences it at once, so a send may arrive only while a rig has it set.
inline void ForwardSend(NDIS_HANDLE, PPNDIS_PACKET packets, UINT count) {
    MiniportSendPackets(CurrentAdapter(), packets, count);
}

// The adapter as a scripted device that records the bulk-out transfers.
class BulkOutDevice : public transport_test::ScriptedAdapter {
public:
    // Bytes are copied out of the transfer, so a record stays valid after the transfer is gone.
    struct Out {
        std::vector<std::uint8_t> bytes;
        vx::Nanos time;
    };
    explicit BulkOutDevice(vx::Clock& clock) : clock_(clock) {}
    // Records on arrival, before the base class decides whether to hold the transfer, so a held
    // bulk-out counts as well. The copy has to come first because the reference is moved into the
    // base call.
    void transfer(vx::usb::TransferRef t) override {
        if (!t->in() && t->endpoint() == 0x01) {
            // The guard's scope ends before the base call, so m_ is not held while the scripted
            // adapter runs.
            std::lock_guard<std::mutex> g(m_);
            outs_.push_back({std::vector<std::uint8_t>(t->outData().begin(), t->outData().end()), clock_.now()});
        }
        ScriptedAdapter::transfer(std::move(t));
    }
    // Returns a copy taken under the lock, so a test can walk it while further transfers are
    // recorded.
    std::vector<Out> bulkOuts() {
        std::lock_guard<std::mutex> g(m_);
        return outs_;
    }
    std::size_t bulkOutCount() {
        std::lock_guard<std::mutex> g(m_);
        return outs_.size();
    }

private:
    vx::Clock& clock_;
    std::mutex m_;
    std::vector<Out> outs_;
};

// Member order matters: bus and device are built from rig, and a points into holder, so each must
// be declared after what it uses.
struct TxRig {
    testminiport::Rig rig;
    vx::usb::UsbBus& bus = vx::usb::UsbBus::of(rig.m);
    std::shared_ptr<BulkOutDevice> device = std::make_shared<BulkOutDevice>(rig.clock);
    std::unique_ptr<AdapterContext> holder = std::make_unique<AdapterContext>();
    AdapterContext* a = holder.get();

    explicit TxRig(ULONG numTcb = 16, ULONG numCoalesce = 16) {
        // Clears the whole record, so it must precede every field assignment. Fields not set below
        // stay zero, among them WmmAssociation, which leaves priority-based queue choice off until
        // a test sets it.
        std::memset(a, 0, sizeof(AdapterContext));
        // The send handler and the adapter pointer are both in place before rig.start() brings the
        // miniport up.
        rig.d.editCharacteristics = [](NDIS_MINIPORT_CHARACTERISTICS& ch) { ch.SendPacketsHandler = ForwardSend; };
        CurrentAdapter() = a;
        // Holding the bulk-out pipe leaves the command pipe alone.
        device->holdOnly = 0x01;
        bus.attach(device);
        EXPECT_EQ(rig.start().status, NDIS_STATUS_SUCCESS);
        // The adapter handle and configuration context are read from the rig only after
        // rig.start() has succeeded.
        a->MiniportAdapterHandle = rig.adapterHandle;
        a->WrapperConfigurationContext = rig.configContext;
        a->NextDeviceObject = bus.deviceObject();
        a->MacRegisterBase = kMacRegisterBase;
        EXPECT_EQ(Usb_StartDevice(a), NDIS_STATUS_SUCCESS);
        a->RegisterAccessEnabled = 1;
        Drv_InitSpinLock(&a->AdapterLock);
        // Starts signaled, so a wait for transmission to stop returns at once while nothing has
        // been sent.
        KeInitializeEvent(&a->TransmitStoppedEvent, NotificationEvent, TRUE);
        KeInitializeEvent(&a->MlmeEvent, SynchronizationEvent, FALSE);
        // A synchronization event created signaled works as a free lock: the first waiter takes it
        // and resets it.
        KeInitializeEvent(&a->BeaconRegisterLock, SynchronizationEvent, TRUE);
        KeInitializeEvent(&a->RadioControlLock, SynchronizationEvent, TRUE);
        KeInitializeEvent(&a->ConfigEvent, NotificationEvent, FALSE);
        // The counts come before the two size calls below, which take only the adapter record as
        // input.
        a->NumTcb = numTcb;
        a->NumTbdPerTcb = 8;
        a->NumCoalesce = numCoalesce;
        a->TxDescriptorsPerQueue = numTcb;
        a->TxDescriptorMemory.Size = Drv_TxDescriptorBlockBytes(a);
        a->TxAreaMemory.Size = Drv_TxAreaBlockBytes(a);
        void* p = nullptr;
        EXPECT_EQ(NdisAllocateMemoryWithTag(&p, a->TxDescriptorMemory.Size, kDriverPoolTag), NDIS_STATUS_SUCCESS);
        a->TxDescriptorMemory.Pointer = static_cast<UCHAR*>(p);
        EXPECT_EQ(NdisAllocateMemoryWithTag(&p, a->TxAreaMemory.Size, kDriverPoolTag), NDIS_STATUS_SUCCESS);
        a->TxAreaMemory.Pointer = static_cast<UCHAR*>(p);
        // NdisAllocateMemoryWithTag does not clear memory, so both blocks are zeroed before
        // Tx_InitQueues gets them.
        std::memset(a->TxDescriptorMemory.Pointer, 0, a->TxDescriptorMemory.Size);
        std::memset(a->TxAreaMemory.Pointer, 0, a->TxAreaMemory.Size);
        Tx_InitQueues(a, TRUE);
        Wmm_SetDefaultParams(a);
        // The link, as a join would leave it.
        a->MediaConnected = 1;
        a->OperatingMode = 1;
        // A value below 4 lets sendOneLocked pass every EtherType although PortOpen is still 0.
        a->EncryptionStatus = 1;
        a->TxRxEPRestartWaitTime = 50;
        // Matches the default destination of EthernetFrame. Bit 0 of the first byte is clear, so
        // it is an individual address.
        const UCHAR bssid[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
        std::memcpy(a->CurrentBssid, bssid, 6);
    }
    ~TxRig() { finish(); }

    // Runs once; the destructor calls it again harmlessly if a test has already finished the rig.
    // Transmission stops before the queues are flushed, and the transmit blocks are freed only
    // after that.
    void finish() {
        if (finished_) return;
        finished_ = true;
        Usb_StopTransmit(a);
        KIRQL irql;
        KeAcquireSpinLock(&a->AdapterLock, &irql);
        Tx_FlushQueues(a);
        KeReleaseSpinLock(&a->AdapterLock, irql);
        Usb_StopInterruptPipe(a);
        Usb_ReleaseDescriptors(a);
        NdisFreeMemory(a->TxDescriptorMemory.Pointer, a->TxDescriptorMemory.Size, 0);
        NdisFreeMemory(a->TxAreaMemory.Pointer, a->TxAreaMemory.Size, 0);
        // Halting comes after every release above, so that the leak count covers only what was
        // really left behind.
        vx::ndis::HaltReport report = rig.host.halt();
        EXPECT_EQ(report.leaks, 0);
        for (const std::string& line : report.details) ADD_FAILURE() << line;
        for (const std::string& failure : rig.m.failures()) ADD_FAILURE() << failure;
        EXPECT_EQ(bus.irpsAllocated(), 0);
        CurrentAdapter() = nullptr;
    }

    // Lets the machine run for `ms` of clock time.
    void run(int ms) { rig.clock.sleepFor(static_cast<vx::Nanos>(ms) * vx::kNanosPerMilli); }

private:
    bool finished_ = false;
};

// An Ethernet II frame to `dest` of `total` bytes with EtherType `type`.
inline std::vector<std::uint8_t> EthernetFrame(std::size_t total, std::uint16_t type = 0x0800,
                                               std::uint8_t tos = 0, std::uint8_t destLast = 0x55) {
    std::vector<std::uint8_t> f(total, 0xA5);
    const std::uint8_t dest[6] = {0x02, 0x11, 0x22, 0x33, 0x44, destLast};
    const std::uint8_t src[6] = {0x02, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE};
    for (int i = 0; i < 6 && i < static_cast<int>(total); ++i) f[i] = dest[i];
    for (int i = 0; i < 6 && 6 + i < static_cast<int>(total); ++i) f[6 + i] = src[i];
    if (total >= 14) {
        f[12] = static_cast<std::uint8_t>(type >> 8);
        f[13] = static_cast<std::uint8_t>(type);
    }
    if (total >= 16) {
        // 0x45 is an IPv4 version and header-length byte. The next byte is the one
        // Tx_PacketPriority reads: tos 0xB8 gives priority 5.
        f[14] = 0x45;
        f[15] = tos;
    }
    return f;
}

}  // namespace tx_test
