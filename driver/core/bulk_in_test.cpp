// The bulk-in read loop against a scripted adapter: transfers of one frame,
// packed transfers with the length tail, transfers split over two reads, the
// descriptor that always stays free, tails that do not fit the data, and the
// restart request after a cancelled read.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "driver/core/adapter_memory.h"
#include "driver/core/bulk_in.h"
#include "driver/core/driver_services.h"
#include "driver/core/rx_pools.h"
#include "driver/core/rx_records.h"
#include "driver/core/usb_transport_test_support.h"
#include "driver/mac/mgmt_requests.h"

namespace {

using transport_test::ScriptedAdapter;
using transport_test::TransportRig;

constexpr std::uint8_t kBulkInEndpoint = 0x82;
constexpr UCHAR kOwn[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};

// A management frame to the own address of `length` bytes whose body bytes
// carry `tag`; the filter accepts it while not connected and the receive
// path queues it for the management thread.
std::vector<UCHAR> MgmtFrame(ULONG length, UCHAR tag) {
    std::vector<UCHAR> f(length, tag);
    f[0] = 0x0A;
    f[5] = 0xB0;
    f[6] = 0;
    std::memcpy(&f[9], kOwn, 6);
    f[27] = 0;
    f[length - 1] = 0;  // status: CCK, no errors
    return f;
}

void PutLe16(std::vector<UCHAR>& b, std::size_t at, USHORT v) {
    b[at] = static_cast<UCHAR>(v);
    b[at + 1] = static_cast<UCHAR>(v >> 8);
}

// A packed transfer: the frames at offsets raised to multiples of 4, then
// the 8-byte tail at the next even offset.
std::vector<UCHAR> Packed(const std::vector<std::vector<UCHAR>>& frames, std::vector<USHORT> lengths = {}) {
    std::vector<UCHAR> b;
    for (const auto& f : frames) {
        while (b.size() % 4) b.push_back(0xEE);
        b.insert(b.end(), f.begin(), f.end());
    }
    if (b.size() % 2) b.push_back(0xEE);
    if (lengths.empty())
        for (const auto& f : frames) lengths.push_back(static_cast<USHORT>(f.size()));
    lengths.resize(3, 0);
    const std::size_t at = b.size();
    b.resize(at + 8);
    for (int j = 0; j < 3; ++j) PutLe16(b, at + 2 * j, lengths[j]);
    PutLe16(b, at + 6, kRxPackedTailMark);
    return b;
}

struct BulkInRig {
    std::shared_ptr<ScriptedAdapter> device;
    TransportRig t;
    std::vector<UCHAR> records, buffers;
    AdapterContext* a;

    explicit BulkInRig(USHORT maxPacket, ULONG numRfd = 16)
        : device(std::make_shared<ScriptedAdapter>(std::vector<vx::usb::ScriptedUsbDevice::Endpoint>{
              {0x01, 2, maxPacket}, {kBulkInEndpoint, 2, maxPacket}, {0x83, 3, 64}, {0x04, 3, 64}})),
          t(device) {
        EXPECT_EQ(t.start(), NDIS_STATUS_SUCCESS);
        a = t.adapter.get();
        Drv_InitSpinLock(&a->AdapterLock);
        Mgt_InitRxQueue(a);
        a->NumRfd = numRfd;
        a->NumTcb = 4;
        records.assign(numRfd * (sizeof(RxDescriptor) + sizeof(RxPacketRecord)), 0);
        buffers.assign(numRfd * kRxFrameBufferStride, 0);
        a->RxRecordMemory = {records.data(), static_cast<ULONG>(records.size())};
        a->RxBufferMemory = {buffers.data(), static_cast<ULONG>(buffers.size())};
        Rx_AllocatePools(a);
        std::memcpy(a->PermanentAddress, kOwn, 6);
        a->OperatingMode = 1;
        KIRQL irql;
        KeAcquireSpinLock(&a->AdapterLock, &irql);
        EXPECT_EQ(Usb_StartReceive(a), STATUS_SUCCESS);
        KeReleaseSpinLock(&a->AdapterLock, irql);
    }
    ~BulkInRig() {
        Usb_StopReceive(a);
        RxPacketRecord* r = nullptr;
        while (Mgt_DequeueRxFrame(a, &r)) Rx_ReturnRecord(a, r);
        NdisFreePacketPool(a->RxPacketPool);
        NdisFreeBufferPool(a->RxBufferPool);
        t.finish();
    }
    void send(std::vector<UCHAR> bytes) {
        device->push(kBulkInEndpoint, std::move(bytes));
        t.rig.clock.sleepFor(5 * vx::kNanosPerMilli);
    }
    // The frames queued for the management thread, in order.
    std::vector<std::vector<UCHAR>> queued() {
        std::vector<std::vector<UCHAR>> out;
        for (RxPacketRecord* r = a->MgmtRxQueue.Head; r; r = r->Next) {
            const RxDescriptor* d = r->DescriptorHead;
            const UCHAR* f = Rx_FrameArea(d);
            out.emplace_back(f, f + (Rx_ReadLe32(d->FrameBuffer + kRxLengthOffset) & 0x3FFF));
        }
        return out;
    }
};

TEST(BulkIn, TransfersAreSplitIntoTheirFrames) {
    struct Case {
        const char* what;
        USHORT maxPacket;
        std::vector<std::vector<UCHAR>> transfers;
        std::vector<std::vector<UCHAR>> frames;  // expected, in order
        ULONG partial, aggregate;
    };
    const auto f1000 = MgmtFrame(1000, 1);
    const auto f60 = MgmtFrame(60, 2);
    const auto f100 = MgmtFrame(100, 3), f50 = MgmtFrame(50, 4);
    const auto f101 = MgmtFrame(101, 5), f60b = MgmtFrame(60, 6);
    // 1021 bytes stop 3 short of two full 512-byte packets: the rest goes
    // to offset 1024, so bytes 1021-1023 are a gap inside the frame.
    auto f1324 = MgmtFrame(1324, 7);
    const std::vector<UCHAR> first1021(f1324.begin(), f1324.begin() + 1021);
    const std::vector<UCHAR> rest300(f1324.begin() + 1024, f1324.end());
    // With 64-byte packets 62 bytes are incomplete (62 > 60), 60 are not.
    auto f104 = MgmtFrame(104, 8);
    const std::vector<UCHAR> first62(f104.begin(), f104.begin() + 62);
    const std::vector<UCHAR> rest40(f104.begin() + 64, f104.end());
    for (const Case& c : {
             Case{"one frame", 512, {f1000}, {f1000}, 0, 0},
             Case{"split at 1021 with m = 512", 512, {first1021, rest300}, {f1324}, 1, 0},
             Case{"60 bytes with m = 64 are complete", 64, {f60}, {f60}, 0, 0},
             Case{"62 bytes with m = 64 continue", 64, {first62, rest40}, {f104}, 1, 0},
             Case{"packed 100, 50", 512, {Packed({f100, f50})}, {f100, f50}, 0, 1},
             Case{"packed 101, 50, 60 at 0, 104, 156", 512, {Packed({f101, f50, f60b})}, {f101, f50, f60b}, 0, 1},
         }) {
        SCOPED_TRACE(c.what);
        BulkInRig rig(c.maxPacket);
        for (const auto& t : c.transfers) rig.send(t);
        auto got = rig.queued();
        ASSERT_EQ(got.size(), c.frames.size());
        for (std::size_t i = 0; i < got.size(); ++i) {
            ASSERT_EQ(got[i].size(), c.frames[i].size());
            for (std::size_t k = 0; k < got[i].size(); ++k) {
                if (c.frames[i].size() == 1324 && k >= 1021 && k < 1024) continue;  // the gap
                if (c.frames[i].size() == 104 && k >= 62 && k < 64) continue;
                ASSERT_EQ(got[i][k], c.frames[i][k]) << "frame " << i << " byte " << k;
            }
        }
        EXPECT_EQ(rig.a->RxPartialCount, c.partial);
        EXPECT_EQ(rig.a->RxAggregateCount, c.aggregate);
        EXPECT_EQ(rig.a->RxBadTransfers, 0u);
        // Every frame taken went on with its own descriptor; the read goes on.
        EXPECT_EQ(rig.a->RxDescriptorFreeList.Count, 16u - c.frames.size());
        EXPECT_NE(rig.a->BulkInIrp, nullptr);
    }
}

// The last free descriptor stays for the next read: with two free, a packed
// transfer of three frames delivers frame 0 only; with one free, none.
TEST(BulkIn, TheLastFreeDescriptorStaysForTheNextRead) {
    for (ULONG free : {2u, 1u}) {
        SCOPED_TRACE(free);
        BulkInRig rig(512);
        KIRQL irql;
        std::vector<RxDescriptor*> held;
        KeAcquireSpinLock(&rig.a->AdapterLock, &irql);
        // Take descriptors from the tail (the head is the read's buffer).
        while (rig.a->RxDescriptorFreeList.Count > free) {
            RxDescriptor* d = rig.a->RxDescriptorFreeList.Tail;
            rig.a->RxDescriptorFreeList.Tail = d->Previous;
            d->Previous->Next = nullptr;
            --rig.a->RxDescriptorFreeList.Count;
            held.push_back(d);
        }
        KeReleaseSpinLock(&rig.a->AdapterLock, irql);
        rig.send(Packed({MgmtFrame(100, 1), MgmtFrame(50, 2), MgmtFrame(60, 3)}));
        // Management frames are not queued with 5 or fewer free: what was
        // handed up shows in the frame count.
        EXPECT_EQ(rig.a->RxFramesSeen, free == 2 ? 1u : 0u);
        EXPECT_EQ(rig.a->RxDescriptorFreeList.Count, free);
        KeAcquireSpinLock(&rig.a->AdapterLock, &irql);
        for (RxDescriptor* d : held) Rx_ReturnDescriptor(rig.a, d);
        KeReleaseSpinLock(&rig.a->AdapterLock, irql);
    }
}

// Tail lengths must lie inside the bytes received: a tail that says more
// drops the whole transfer (counted), and the loop goes on.
TEST(BulkIn, TailLengthsOutsideTheDataDropTheTransfer) {
    for (std::vector<USHORT> lengths : {std::vector<USHORT>{100, 400, 0}, std::vector<USHORT>{100, 50, 4900},
                                        std::vector<USHORT>{0xFFFF, 0, 0}}) {
        BulkInRig rig(512);
        rig.send(Packed({MgmtFrame(100, 1), MgmtFrame(50, 2)}, lengths));
        EXPECT_EQ(rig.a->RxBadTransfers, 1u);
        EXPECT_EQ(rig.a->RxFramesSeen, 0u);
        EXPECT_EQ(rig.a->RxDescriptorFreeList.Count, 16u);
        rig.send(MgmtFrame(80, 9));
        EXPECT_EQ(rig.queued().size(), 1u);
    }
}

// A continuation that would start past the frame area cannot be read: with
// a packet size of 1601, 4800 bytes stop 3 short of three packets and would
// continue at 4803. The transfer is dropped instead of reading past the
// buffer.
TEST(BulkIn, AContinuationPastTheFrameAreaIsDropped) {
    BulkInRig rig(1601);
    rig.send(std::vector<UCHAR>(3199, 0x33));  // 3199 = 2 x 1601 - 3: continues at 3202
    EXPECT_EQ(rig.a->RxPartialCount, 1u);
    EXPECT_EQ(rig.a->RxDescriptorFreeList.Head->CarriedBytes, 3202u);
    rig.send(std::vector<UCHAR>(1598, 0x33));  // n = 4800
    EXPECT_EQ(rig.a->RxBadTransfers, 1u);
    EXPECT_EQ(rig.a->RxDescriptorFreeList.Head->CarriedBytes, 0u);
    rig.send(MgmtFrame(80, 9));
    EXPECT_EQ(rig.queued().size(), 1u);
}

TEST(BulkIn, ACancelledReadAsksForARestartWhileInterruptsAreEnabled) {
    for (UCHAR enabled : {1, 0}) {
        BulkInRig rig(512);
        rig.a->InterruptsEnabled = enabled;
        Usb_StopReceive(rig.a);
        EXPECT_EQ(rig.a->BulkInIrp, nullptr);
        EXPECT_EQ((rig.a->MgmtRequestFlags & RQ_RESTART_TRANSFERS) != 0, enabled == 1);
        // Restarted, the loop reads again.
        KIRQL irql;
        KeAcquireSpinLock(&rig.a->AdapterLock, &irql);
        EXPECT_EQ(Usb_StartReceive(rig.a), STATUS_SUCCESS);
        KeReleaseSpinLock(&rig.a->AdapterLock, irql);
        rig.send(MgmtFrame(80, 9));
        EXPECT_EQ(rig.queued().size(), 1u);
    }
}

}  // namespace
