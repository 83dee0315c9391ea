// The access point's power save in virtual time: frames the host sends to
// a dozing station are held (its AID in the TIM) until its PS-Poll, its
// wake-up or its 5-s timer; group frames wait for the DTIM beacon; frames
// between two stations are relayed without reaching the host, held while
// the receiver dozes; and the held queues stay within their bounds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "driver/ap/ap_frames.h"
#include "driver/ap/ap_power_save.h"
#include "driver/core/adapter_memory.h"
#include "driver/core/bulk_in.h"
#include "driver/core/driver_services.h"
#include "driver/core/pending_parts.h"
#include "driver/core/record_list.h"
#include "driver/core/rx_pools.h"
#include "driver/core/rx_records.h"
#include "driver/core/usb_sync.h"
#include "driver/mac/mgmt_requests.h"
#include "driver/mac/rx_frame.h"
#include "driver/mac/tx_completion.h"
#include "driver/mac/tx_descriptor.h"
#include "driver/mac/tx_framing.h"
#include "driver/mac/tx_send.h"
#include "platform/ndis/ndis_host.h"
#include "platform/ndis/ndis_test_miniport.h"
#include "platform/usb/usb_urb.h"

namespace {

using Bytes = std::vector<UCHAR>;

constexpr UCHAR kAp[6] = {0x02, 0xA0, 0, 0, 0, 0x01};
constexpr UCHAR kSta1[6] = {0x02, 0x51, 0, 0, 0, 0x01};
constexpr UCHAR kSta2[6] = {0x02, 0x52, 0, 0, 0, 0x02};
constexpr UCHAR kBroadcast[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
constexpr ULONG kNumRfd = 32;

AdapterContext*& Current() {
    static AdapterContext* adapter = nullptr;
    return adapter;
}
void ReturnToDriver(NDIS_HANDLE, NDIS_PACKET* packet) { MiniportReturnPacket(Current(), packet); }
void SendToDriver(NDIS_HANDLE, PPNDIS_PACKET packets, UINT count) { MiniportSendPackets(Current(), packets, count); }

// One MPDU that left on a transmit queue.
struct Sent {
    Bytes mpdu;
    UCHAR kind;
};

// An access point in virtual time: NDIS host and binding, receive pools
// fed by played bulk-in completions, transmit lists whose frames stay on
// their pending lists until Drain() reads and finishes them.
struct ApRig {
    vx::Clock clock{vx::ClockMode::Virtual};
    vx::Machine m{clock, "ap"};
    vx::PlatformThreadScope scope{m};
    vx::ndis::MiniportHost& host = vx::ndis::MiniportHost::of(m);
    testminiport::Driver& driver = m.state<testminiport::Driver>();
    NDIS_HANDLE handle = nullptr;
    std::unique_ptr<vx::ndis::TestBinding> binding;
    std::unique_ptr<AdapterContext> adapter = std::make_unique<AdapterContext>();
    AdapterContext* a = adapter.get();
    Bytes recordBlock, bufferBlock, interfaceBlock;
    void* contextBlock[1] = {};
    std::vector<TxDescriptor> descriptors;
    Bytes areas;
    std::vector<TxCopyBuffer> copies;
    Bytes copyData;
    int busyIrp = 0;

    explicit ApRig(ULONG perQueue = 128, ULONG copyBuffers = 128) {
        driver.editCharacteristics = [](NDIS_MINIPORT_CHARACTERISTICS& ch) {
            ch.ReturnPacketHandler = ReturnToDriver;
            ch.SendPacketsHandler = SendToDriver;
        };
        driver.onInitialize = [this](NDIS_HANDLE h, NDIS_HANDLE) { handle = h; };
        host.loadDriver(testminiport::DriverEntry);
        host.initialize();
        binding = std::make_unique<vx::ndis::TestBinding>(host, 256);

        std::memset(a, 0, sizeof(AdapterContext));
        Current() = a;
        a->MiniportAdapterHandle = handle;
        a->NumRfd = kNumRfd;
        recordBlock.assign(kNumRfd * (sizeof(RxDescriptor) + sizeof(RxPacketRecord)), 0);
        bufferBlock.assign(kNumRfd * kRxFrameBufferStride, 0);
        a->RxRecordMemory = {recordBlock.data(), static_cast<ULONG>(recordBlock.size())};
        a->RxBufferMemory = {bufferBlock.data(), static_cast<ULONG>(bufferBlock.size())};
        interfaceBlock.assign(USBD_INTERFACE_INFORMATION_HEAD + 4 * sizeof(USBD_PIPE_INFORMATION), 0);
        a->InterfaceInformation = reinterpret_cast<USBD_INTERFACE_INFORMATION*>(interfaceBlock.data());
        a->InterfaceInformation->NumberOfPipes = 4;
        UsbdInterfacePipe(a->InterfaceInformation, kBulkInPipe)->MaximumPacketSize = 512;
        Drv_InitSpinLock(&a->AdapterLock);
        Drv_InitSpinLock(&a->TxDeferredLock);
        KeInitializeEvent(&a->ReceiveStoppedEvent, NotificationEvent, TRUE);
        KeInitializeEvent(&a->MlmeEvent, SynchronizationEvent, FALSE);
        KeInitializeEvent(&a->BeaconRegisterLock, SynchronizationEvent, TRUE);
        KeInitializeEvent(&a->CommandPipeEvent, SynchronizationEvent, TRUE);
        Mgt_InitRxQueue(a);
        Rx_AllocatePools(a);

        // The access point: open, channel 6, DTIM period 3.
        std::memcpy(a->PermanentAddress, kAp, 6);
        std::memcpy(a->CurrentBssid, kAp, 6);
        a->OperatingMode = 4;
        a->MediaConnected = 1;
        a->EncryptionStatus = 1;
        a->BandMode = 3;
        a->CurrentChannel = 6;
        a->DtimPeriod = 3;
        a->BeaconInterval = 100;
        a->Ap.WirelessMode = 1;
        a->DesiredSsid[1] = 2;
        a->DesiredSsid[2] = 'v';
        a->DesiredSsid[3] = 'x';
        Ap_InitStationTable(a, TRUE);

        // Transmit lists; the bulk-out pipe counts as busy.
        a->FragmentThresholdInUse = 2346;
        a->RtsThresholdInUse = 2347;
        a->TxRateCap = 11;
        a->TxRateIndex = 11;
        a->PreambleMode = 3;
        a->SendEnabled = 1;
        for (UCHAR i = 0; i < 12; ++i) a->AllowedRateList[i] = i;
        a->AllowedRateCount = 12;
        a->TxBulkOutIrp = reinterpret_cast<IRP*>(&busyIrp);
        const ULONG kPerQueue = perQueue;
        a->TxDescriptorsPerQueue = kPerQueue;
        descriptors.assign(kTxQueueCount * kPerQueue, TxDescriptor{});
        areas.assign(descriptors.size() * 256, 0);
        for (ULONG q = 0; q < kTxQueueCount; ++q)
            for (ULONG i = 0; i < kPerQueue; ++i) {
                TxDescriptor* d = &descriptors[q * kPerQueue + i];
                UCHAR* area = &areas[(q * kPerQueue + i) * 256];
                d->Status = area;
                d->Pieces = area + 8;
                d->DeviceHeader = area + 8 + 64;
                d->WlanHeader = area + 8 + 64 + 40;
                d->Mic = area + 8 + 64 + 40 + 34;
                d->Index = i;
                Tx_AppendTail(a->TxFreeList[q], d);
            }
        copies.assign(copyBuffers, TxCopyBuffer{});
        copyData.assign(copyBuffers * kTxCopyDataBytes, 0);
        for (ULONG i = 0; i < copyBuffers; ++i) {
            copies[i].Data = &copyData[i * kTxCopyDataBytes];
            Tx_ReturnCopyBuffer(a, &copies[i]);
        }
    }

    ~ApRig() {
        KIRQL irql;
        KeAcquireSpinLock(&a->AdapterLock, &irql);
        Ap_FlushPsQueues(a, &irql);
        KeReleaseSpinLock(&a->AdapterLock, irql);
        Drain();
        KeAcquireSpinLock(&a->AdapterLock, &irql);
        while (NDIS_PACKET* p = Drv_TakeHeadPacket(a->TxWaitList[0])) Tx_CompleteNdisPacket(a, p, NDIS_STATUS_FAILURE);
        KeReleaseSpinLock(&a->AdapterLock, irql);
        for (ApStation& s : a->Ap.Stations) {
            BOOLEAN cancelled;
            NdisMCancelTimer(&s.RelayTimer, &cancelled);
            NdisMCancelTimer(&s.HostTimer, &cancelled);
        }
        settle();
        EXPECT_EQ(a->TimerCallbacksRunning, 0);
        // Everything received went back to the pools.
        EXPECT_EQ(a->RxDescriptorFreeList.Count, kNumRfd);
        EXPECT_EQ(a->Ap.MgmtBufferFree.Count, kApMgmtBufferCount);
        a->TxBulkOutIrp = nullptr;
        RxPacketRecord* r = nullptr;
        while (Mgt_DequeueRxFrame(a, &r)) Rx_ReturnRecord(a, r);
        binding.reset();
        if (a->RxPacketPool) NdisFreePacketPool(a->RxPacketPool);
        if (a->RxBufferPool) NdisFreeBufferPool(a->RxBufferPool);
        host.halt();
        Current() = nullptr;
    }

    void settle() { clock.sleepFor(vx::kNanosPerMicro); }
    void run(int ms) { clock.sleepFor(static_cast<vx::Nanos>(ms) * vx::kNanosPerMilli); }

    ApStation* Station(const UCHAR* mac) {
        KIRQL irql;
        KeAcquireSpinLock(&a->AdapterLock, &irql);
        ApStation* s = List_TakeHead(a->Ap.FreeStations);
        if (!s) {
            KeReleaseSpinLock(&a->AdapterLock, irql);
            ADD_FAILURE() << "no free station record";
            return nullptr;
        }
        std::memcpy(s->Mac, mac, 6);
        s->Aid = static_cast<UCHAR>(a->Ap.StationList.Count + 1);
        s->AuthState = 2;
        s->AssocState = 1;
        a->Ap.AidBitmap |= 1u << s->Aid;
        List_AppendTail(a->Ap.StationList, s);
        KeReleaseSpinLock(&a->AdapterLock, irql);
        return s;
    }

    // One received frame area (rate byte, device bytes, 802.11 frame,
    // trailer), played as a bulk-in completion.
    void Receive(const Bytes& area) {
        KIRQL irql;
        KeAcquireSpinLock(&a->AdapterLock, &irql);
        RxDescriptor* h = a->RxDescriptorFreeList.Head;
        ASSERT_NE(h, nullptr);
        std::memcpy(Rx_FrameArea(h) + h->CarriedBytes, area.data(), area.size());
        void* urb = nullptr;
        NdisAllocateMemoryWithTag(&urb, kBulkInUrbBytes, kDriverPoolTag);
        std::memset(urb, 0, kBulkInUrbBytes);
        static_cast<URB*>(urb)->UrbBulkOrInterruptTransfer.TransferBufferLength = static_cast<ULONG>(area.size());
        a->BulkInUrb = static_cast<URB*>(urb);
        KeReleaseSpinLock(&a->AdapterLock, irql);
        std::memcpy(contextBlock, &a, sizeof a);
        IRP irp{};
        irp.IoStatus.Status = STATUS_SUCCESS;
        Usb_ReceiveComplete(nullptr, &irp, contextBlock);
        settle();
    }
    USHORT sequence = 0;
    Bytes Area(UCHAR fc0, UCHAR fc1, const UCHAR* a1, const UCHAR* a2, const UCHAR* a3, const Bytes& body) {
        Bytes f(29 + body.size() + 9, 0);
        ++sequence;  // a new sequence number per frame: none is taken as a repeat
        f[27] = static_cast<UCHAR>(sequence << 4);
        f[28] = static_cast<UCHAR>(sequence >> 4);
        f[0] = 0x0A;
        f[5] = fc0;
        f[6] = fc1;
        std::memcpy(&f[9], a1, 6);
        std::memcpy(&f[15], a2, 6);
        std::memcpy(&f[21], a3, 6);
        for (std::size_t i = 0; i < body.size(); ++i) f[29 + i] = body[i];
        return f;
    }
    // A station's data frame to `da` through the access point, `tag` in
    // its payload; `pm` sets the power-management bit.
    void Data(const UCHAR* from, const UCHAR* da, UCHAR tag, bool pm = false) {
        Bytes body = {0xAA, 0xAA, 0x03, 0, 0, 0, 0x08, 0x00, 0x45, tag};
        body.resize(60, tag);
        Receive(Area(0x08, static_cast<UCHAR>(0x01 | (pm ? 0x10 : 0)), kAp, from, da, body));
    }
    void NullData(const UCHAR* from, bool pm) { Receive(Area(0x48, 0x01 | (pm ? 0x10 : 0), kAp, from, kAp, {})); }
    void PsPoll(ApStation* s) {
        Bytes f = Area(0xA4, 0, kAp, s->Mac, kAp, {});
        f[7] = s->Aid;
        f[8] = 0xC0;
        f.resize(30);
        Receive(f);
    }
    // The host sends an IPv4 frame to `da` with `tag` in its payload.
    void HostSends(const UCHAR* da, UCHAR tag) {
        Bytes e(da, da + 6);
        e.insert(e.end(), kAp, kAp + 6);
        e.insert(e.end(), {0x08, 0x00, 0x45, tag});
        e.resize(74, tag);
        binding->send(e);
        settle();
    }

    // Reads and finishes every frame on the pending lists, in order.
    std::vector<Sent> Drain() {
        std::vector<Sent> out;
        KIRQL irql;
        KeAcquireSpinLock(&a->AdapterLock, &irql);
        for (ULONG q = 0; q < kTxQueueCount; ++q)
            while (TxDescriptor* d = Tx_TakeHead(a->TxPendingList[q])) {
                Sent s;
                s.kind = d->Kind;
                s.mpdu.assign(d->WlanHeader, d->WlanHeader + Tx_PieceLength(d, 1));
                if (Tx_PieceCount(d) >= 3) {
                    const UCHAR* base = d->CopyBuffer->Data + d->CopyBuffer->DataOffset + Tx_PieceOffset(d, 2);
                    s.mpdu.insert(s.mpdu.end(), base, base + Tx_PieceLength(d, 2));
                }
                out.push_back(s);
                if (d->LastFragment) {
                    Tx_ReturnCopyBuffer(a, d->CopyBuffer);
                    Tx_RetireFrame(a, d, &irql, NDIS_STATUS_SUCCESS);
                }
                Tx_FreeDescriptor(a, d, q);
            }
        KeReleaseSpinLock(&a->AdapterLock, irql);
        Tx_DrainDeferredSends(a);
        settle();
        return out;
    }
    // The payload tags of the data frames sent to `ra`.
    static std::vector<UCHAR> TagsTo(const std::vector<Sent>& sent, const UCHAR* ra) {
        std::vector<UCHAR> tags;
        for (const Sent& s : sent)
            if (s.mpdu.size() > 33 && s.mpdu[0] == 0x08 && std::memcmp(&s.mpdu[4], ra, 6) == 0)
                tags.push_back(s.mpdu[33]);
        return tags;
    }
    std::vector<UCHAR> IndicatedTags() const {
        std::vector<UCHAR> tags;
        for (const auto& r : binding->received())
            if (r.bytes.size() > 15) tags.push_back(r.bytes[15]);
        return tags;
    }
    UCHAR TimBits(ApStation* s) {
        KIRQL irql;
        KeAcquireSpinLock(&a->AdapterLock, &irql);
        Ap_BuildTimBitmap(a);
        const UCHAR bit = a->Ap.TimBitmap[s->Aid / 8] & static_cast<UCHAR>(1u << (s->Aid % 8));
        KeReleaseSpinLock(&a->AdapterLock, irql);
        return bit;
    }
};

TEST(ApPowerSave, HostFramesWaitForTheDozingStationsTimer) {
    ApRig r;
    ApStation* s = r.Station(kSta1);
    r.NullData(kSta1, true);
    ASSERT_EQ(s->PowerSave, 1u);
    EXPECT_EQ(r.a->StationsDozing, 1);
    r.HostSends(kSta1, 1);
    r.HostSends(kSta1, 2);
    EXPECT_TRUE(r.Drain().empty());
    EXPECT_NE(r.TimBits(s), 0);
    r.run(4990);
    EXPECT_TRUE(r.Drain().empty());
    r.run(20);
    EXPECT_EQ(ApRig::TagsTo(r.Drain(), kSta1), (std::vector<UCHAR>{1, 2}));
    EXPECT_EQ(r.TimBits(s), 0);
    EXPECT_EQ(r.binding->completed().size(), 2u);
}

TEST(ApPowerSave, PsPollsFetchOneFrameEachAndPostponeTheTimer) {
    ApRig r;
    ApStation* s = r.Station(kSta1);
    r.NullData(kSta1, true);
    for (UCHAR tag = 1; tag <= 3; ++tag) r.HostSends(kSta1, tag);
    r.run(1000);
    r.PsPoll(s);
    EXPECT_EQ(ApRig::TagsTo(r.Drain(), kSta1), (std::vector<UCHAR>{1}));
    r.run(3000);
    r.PsPoll(s);
    EXPECT_EQ(ApRig::TagsTo(r.Drain(), kSta1), (std::vector<UCHAR>{2}));
    // The timer finds the station polling: another period for the rest.
    r.run(1100);
    EXPECT_TRUE(r.Drain().empty());
    EXPECT_NE(r.TimBits(s), 0);
    r.run(5000);
    EXPECT_EQ(ApRig::TagsTo(r.Drain(), kSta1), (std::vector<UCHAR>{3}));
}

TEST(ApPowerSave, WakingSendsEverythingHeldAndStopsGroupBuffering) {
    ApRig r;
    ApStation* s = r.Station(kSta1);
    r.Station(kSta2);
    r.NullData(kSta1, true);
    r.HostSends(kSta1, 1);
    r.Data(kSta2, kSta1, 2);  // relayed: held as well
    r.HostSends(kBroadcast, 3);
    EXPECT_TRUE(r.Drain().empty());
    EXPECT_EQ(r.a->Ap.BroadcastPsQueue.Count, 1u);
    r.NullData(kSta1, false);
    EXPECT_EQ(s->PowerSave, 0u);
    EXPECT_EQ(r.a->StationsDozing, 0);
    const auto sent = r.Drain();
    auto tags = ApRig::TagsTo(sent, kSta1);
    std::sort(tags.begin(), tags.end());
    EXPECT_EQ(tags, (std::vector<UCHAR>{1, 2}));
    // A new group frame goes out at once.
    r.HostSends(kBroadcast, 4);
    EXPECT_EQ(ApRig::TagsTo(r.Drain(), kBroadcast), (std::vector<UCHAR>{4}));
}

TEST(ApPowerSave, GroupFramesFollowTheDtimBeaconThatAnnouncedThem) {
    ApRig r;
    r.Station(kSta1);
    r.NullData(kSta1, true);
    r.HostSends(kBroadcast, 7);
    r.a->Ap.DtimCount = 1;
    UCHAR beacon[kApBeaconBufferBytes];
    std::vector<std::vector<UCHAR>> perEvent;
    std::vector<UCHAR> counts;
    for (int event = 0; event < 5; ++event) {
        Ap_ComposeBeacon(r.a, beacon);  // the beacon of the coming TBTT
        counts.push_back(r.a->Ap.DtimCount);
        KIRQL irql = PASSIVE_LEVEL;
        Tx_DeliverBufferedFrames(r.a, &irql);  // its notice
        perEvent.push_back(ApRig::TagsTo(r.Drain(), kBroadcast));
    }
    EXPECT_EQ(counts, (std::vector<UCHAR>{1, 0, 2, 1, 0}));
    // Held through the beacon with count 1, sent after the DTIM beacon.
    EXPECT_EQ(perEvent, (std::vector<std::vector<UCHAR>>{{}, {7}, {}, {}, {}}));
    EXPECT_EQ(r.a->Ap.BroadcastPsQueue.Count, 0u);
    EXPECT_TRUE(r.a->MgmtRequestFlags & RQ_AP_BEACON);
}

TEST(ApPowerSave, FramesBetweenStationsAreRelayedNotIndicated) {
    ApRig r;
    ApStation* s2 = r.Station(kSta2);
    r.Station(kSta1);
    r.Data(kSta1, kSta2, 1);
    auto sent = r.Drain();
    ASSERT_EQ(ApRig::TagsTo(sent, kSta2), (std::vector<UCHAR>{1}));
    EXPECT_EQ(sent[0].kind, TX_KIND_RX_LOOPBACK);
    EXPECT_EQ(sent[0].mpdu[1] & 0x03, 0x02);                  // FromDS
    EXPECT_EQ(std::memcmp(&sent[0].mpdu[16], kSta1, 6), 0);  // the original sender
    EXPECT_TRUE(r.IndicatedTags().empty());

    // To the host (the access point's address) and to everyone.
    r.Data(kSta1, kAp, 2);
    r.Data(kSta1, kBroadcast, 3);
    EXPECT_EQ(ApRig::TagsTo(r.Drain(), kBroadcast), (std::vector<UCHAR>{3}));
    EXPECT_EQ(r.IndicatedTags(), (std::vector<UCHAR>{2, 3}));

    // A dozing receiver: held, announced, fetched with its PS-Poll.
    r.NullData(kSta2, true);
    r.Data(kSta1, kSta2, 4);
    EXPECT_TRUE(r.Drain().empty());
    EXPECT_NE(r.TimBits(s2), 0);
    r.PsPoll(s2);
    EXPECT_EQ(ApRig::TagsTo(r.Drain(), kSta2), (std::vector<UCHAR>{4}));
    EXPECT_EQ(r.a->RxDescriptorFreeList.Count, kNumRfd);
}

TEST(ApPowerSave, DozingStationQueuesAreBoundedOldestDropped) {
    ApRig r;
    r.Station(kSta1);
    ApStation* s2 = r.Station(kSta2);
    r.NullData(kSta2, true);
    // Relayed frames hold receive descriptors: an eighth of them per station.
    const ULONG limit = Ap_RelayQueueLimit(r.a);
    ASSERT_EQ(limit, kNumRfd / 8);
    for (UCHAR tag = 1; tag <= limit + 3; ++tag) r.Data(kSta1, kSta2, tag);
    EXPECT_EQ(s2->RelayQueue.Count, limit);
    EXPECT_EQ(r.a->Ap.PsQueueDrops, 3u);
    EXPECT_EQ(r.a->RxDescriptorFreeList.Count, kNumRfd - limit);
    // Host frames: at most 64; the oldest are completed as not sent.
    for (ULONG i = 0; i < kApHostQueueLimit + 5; ++i) r.HostSends(kSta2, static_cast<UCHAR>(100 + i));
    EXPECT_EQ(s2->HostQueue.Count, kApHostQueueLimit);
    EXPECT_EQ(r.a->Ap.PsQueueDrops, 8u);
    const auto completed = r.binding->completed();
    ASSERT_EQ(completed.size(), 5u);
    for (const auto& c : completed) EXPECT_EQ(c.status, NDIS_STATUS_FAILURE);
    // What the station gets is the newest of each.
    r.NullData(kSta2, false);
    const auto tags = ApRig::TagsTo(r.Drain(), kSta2);
    ASSERT_EQ(tags.size(), limit + kApHostQueueLimit);
    EXPECT_EQ(tags.front(), 105);  // host queue first, from its sixth frame
    EXPECT_EQ(tags.back(), limit + 3);
}

TEST(ApPowerSave, AllRelayQueuesTogetherKeepHalfTheReceivePool) {
    ApRig r;
    const UCHAR sender[6] = {0x02, 0x50, 0, 0, 0, 0x99};
    r.Station(sender);
    std::vector<ApStation*> dozing;
    for (UCHAR i = 1; i <= 6; ++i) {
        UCHAR mac[6] = {0x02, 0x60, 0, 0, 0, i};
        dozing.push_back(r.Station(mac));
        r.NullData(mac, true);
    }
    const ULONG limit = Ap_RelayQueueLimit(r.a);
    for (ApStation* s : dozing)
        for (ULONG i = 0; i < limit; ++i) r.Data(sender, s->Mac, static_cast<UCHAR>(i));
    ULONG held = 0;
    for (ApStation* s : dozing) held += s->RelayQueue.Count;
    EXPECT_EQ(held, kNumRfd / 2);
    EXPECT_EQ(dozing[4]->RelayQueue.Count, 0u);  // refused once half the pool was held
    EXPECT_EQ(r.a->Ap.UnicastRelayRefusals, 2 * limit);
    EXPECT_GE(r.a->RxDescriptorFreeList.Count, kNumRfd / 2);
}

}  // namespace

namespace {

// Relayed frames the transmit path cannot take when their station wakes go
// back to the receive pool (they never wait on the wait list, which hands
// its packets to NDIS as its own).
TEST(ApPowerSave, RelayedFramesRefusedAtWakeUpGoBackToThePool) {
    ApRig r(16, 2);  // two frames at a time
    r.Station(kSta1);
    r.Station(kSta2);
    r.NullData(kSta2, true);
    for (UCHAR tag = 1; tag <= 3; ++tag) r.Data(kSta1, kSta2, tag);
    EXPECT_EQ(r.a->RxDescriptorFreeList.Count, kNumRfd - 3);
    r.NullData(kSta2, false);
    EXPECT_EQ(ApRig::TagsTo(r.Drain(), kSta2), (std::vector<UCHAR>{1, 2}));
    EXPECT_EQ(r.a->Ap.UnicastRelayRefusals, 1u);
    EXPECT_EQ(r.a->TxWaitList[0].Count, 0u);
    EXPECT_EQ(r.a->RxDescriptorFreeList.Count, kNumRfd);
}

}  // namespace
