// Test support for the transmit framing: an adapter with hand-built
// transmit lists (descriptors with their areas, copy buffers), packets
// from NDIS pools, a bulk-out pipe that counts as busy so fragments stay on
// their pending lists, and readers of what the framing queued.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "driver/core/bulk_out.h"
#include "driver/core/driver_services.h"
#include "driver/mac/tx_descriptor.h"
#include "driver/mac/tx_framing.h"
#include "platform/kernel/machine.h"

namespace framing_test {

using Bytes = std::vector<UCHAR>;

inline const UCHAR kBssid[6] = {0x02, 0xBB, 0, 0, 0, 0x01};
inline const UCHAR kOwn[6] = {0x02, 0xAA, 0, 0, 0, 0x02};
inline const UCHAR kPeer[6] = {0x02, 0xCC, 0, 0, 0, 0x03};
inline const UCHAR kBroadcast[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

// An Ethernet frame: destination, source, type or length, payload.
inline Bytes Ethernet(const UCHAR* da, const UCHAR* sa, USHORT type, ULONG payload, UCHAR fill = 0x5A) {
    Bytes f(14 + payload);
    for (ULONG i = 0; i < 6; ++i) {
        f[i] = da[i];
        f[6 + i] = sa[i];
    }
    // The type goes in high byte first, as on the wire: 0x888E gives 0x88 at offset 12 and 0x8E at
    // 13.
    f[12] = static_cast<UCHAR>(type >> 8);
    f[13] = static_cast<UCHAR>(type);
    // Byte i is fill + i cut to eight bits, so with the default 0x5A payload byte 166 is 0x00.
    for (ULONG i = 0; i < payload; ++i) f[14 + i] = static_cast<UCHAR>(fill + i);
    return f;
}

// One queued fragment as the bulk-out pipe would carry it.
struct Fragment {
    Bytes device;  // the 28-byte DeviceTxHeader
    Bytes wlan;    // piece 1
    Bytes body;    // piece 2
    Bytes mic;     // piece 3
    ULONG pieces = 0;
    // Take has already handed this descriptor to Tx_FreeDescriptor, so it serves to tell which one
    // was used, not to read what it held.
    TxDescriptor* descriptor = nullptr;
    Bytes mpdu() const {
        Bytes m = wlan;
        m.insert(m.end(), body.begin(), body.end());
        m.insert(m.end(), mic.begin(), mic.end());
        return m;
    }
    // Low byte first: 0x34 at `at` and 0x12 after it give 0x1234. There is no bounds check, so
    // `at` may be 26 at most.
    ULONG le16(ULONG at) const { return static_cast<ULONG>(device[at] | device[at + 1] << 8); }
};

class FramingFixture : public ::testing::Test {
protected:
    static constexpr ULONG kPerQueue = 16;
    static constexpr ULONG kCopyBuffers = 4;

    FramingFixture() {
        // The wipe must come before the lock is initialised, or it would erase the lock's state.
        std::memset(a, 0, sizeof *a);
        Drv_InitSpinLock(&a->AdapterLock);
        a->OperatingMode = 1;
        std::memcpy(a->CurrentBssid, kBssid, 6);
        std::memcpy(a->PermanentAddress, kOwn, 6);
        a->FragmentThresholdInUse = 2346;
        a->RtsThresholdInUse = 2347;
        a->TxRateCap = 11;
        a->TxRateIndex = 11;
        a->BandMode = 3;
        a->CurrentChannel = 6;
        a->PreambleMode = 3;
        a->SendEnabled = 1;
        for (UCHAR i = 0; i < 12; ++i) a->AllowedRateList[i] = i;
        a->AllowedRateCount = 12;
        // A transfer counts as in flight: Usb_StartTransmit leaves the queues alone.
        a->InterruptPipeRunning = 1;
        // Only a non-null marker: it points at an int, so nothing may follow it as an IRP.
        a->TxBulkOutIrp = reinterpret_cast<IRP*>(&busyIrp_);
        BuildLists(kPerQueue, kCopyBuffers);
        NDIS_STATUS status;
        NdisAllocatePacketPool(&status, &packetPool_, 16, 16);
        NdisAllocateBufferPool(&status, &bufferPool_, 32);
        a->RxPacketPool = packetPool_;
        a->RxBufferPool = bufferPool_;
    }
    // The fixture owns what Packet made and frees buffers, then packets, then pools. A test must
    // not have one of these packets freed elsewhere as well.
    ~FramingFixture() override {
        a->TxBulkOutIrp = nullptr;
        for (auto& [packet, buffers] : packets_) {
            for (NDIS_BUFFER* b : buffers) NdisFreeBuffer(b);
            NdisFreePacket(packet);
        }
        NdisFreeBufferPool(bufferPool_);
        NdisFreePacketPool(packetPool_);
    }

    // Descriptor i of queue q is entry q * perQueue + i, and its area starts 256 times that far
    // in: with 16 per queue, entry 3 of queue 2 is number 35, at byte 8960. A test may call this
    // again for other sizes, but descriptor pointers it kept from before are then stale.
    void BuildLists(ULONG perQueue, ULONG copyBuffers) {
        a->TxDescriptorsPerQueue = perQueue;
        descriptors_.assign(kTxQueueCount * perQueue, TxDescriptor{});
        areas_.assign(descriptors_.size() * 256, 0);
        for (ULONG q = 0; q < kTxQueueCount; ++q) {
            // On a rebuild the old heads and tails point into storage that was just replaced, so
            // the list is emptied before the first append can follow its tail.
            a->TxFreeList[q] = {};
            a->TxPendingList[q] = {};
            for (ULONG i = 0; i < perQueue; ++i) {
                TxDescriptor* d = &descriptors_[q * perQueue + i];
                UCHAR* area = &areas_[(q * perQueue + i) * 256];
                // The area is cut into 8 bytes of status, 64 of pieces, 40 of device header and 34
                // of WLAN header; the MIC starts at byte 146 and has the remaining 110.
                d->Status = area;
                d->Pieces = area + 8;
                d->DeviceHeader = area + 8 + 64;
                d->WlanHeader = area + 8 + 64 + 40;
                d->Mic = area + 8 + 64 + 40 + 34;
                d->Index = i;
                Tx_AppendTail(a->TxFreeList[q], d);
            }
        }
        copies_.assign(copyBuffers, TxCopyBuffer{});
        copyData_.assign(copyBuffers * kTxCopyDataBytes, 0);
        a->TxCopyBufferFree = {};
        for (ULONG i = 0; i < copyBuffers; ++i) {
            copies_[i].Data = &copyData_[i * kTxCopyDataBytes];
            Tx_ReturnCopyBuffer(a, &copies_[i]);
        }
    }

    // A packet over the bytes, split into buffers of at most `split` bytes.
    NDIS_PACKET* Packet(const Bytes& bytes, ULONG split = 0) {
        // The NDIS buffers point into this copy, so it is kept until the fixture goes and the
        // caller may pass a temporary.
        storage_.push_back(std::make_unique<Bytes>(bytes));
        Bytes& data = *storage_.back();
        NDIS_STATUS status;
        NDIS_PACKET* packet = nullptr;
        NdisAllocatePacket(&status, &packet, packetPool_);
        EXPECT_EQ(status, NDIS_STATUS_SUCCESS);
        std::vector<NDIS_BUFFER*> buffers;
        // A split of 0 means one buffer for the whole frame; 100 bytes split by 40 become buffers
        // of 40, 40 and 20.
        const ULONG step = split ? split : static_cast<ULONG>(data.size());
        for (ULONG at = 0; at < data.size(); at += step) {
            NDIS_BUFFER* b = nullptr;
            const ULONG n = std::min<ULONG>(step, static_cast<ULONG>(data.size()) - at);
            NdisAllocateBuffer(&status, &b, bufferPool_, data.data() + at, n);
            NdisChainBufferAtBack(packet, b);
            buffers.push_back(b);
        }
        packets_.emplace_back(packet, buffers);
        return packet;
    }

    // Takes AdapterLock itself, so the caller must not hold it.
    NDIS_STATUS Send(const Bytes& frame, UCHAR fc = 0x08, UCHAR enc = 0, UCHAR queue = 0, ULONG split = 0) {
        NDIS_PACKET* packet = Packet(frame, split);
        KIRQL irql;
        KeAcquireSpinLock(&a->AdapterLock, &irql);
        const NDIS_STATUS status = Tx_TransmitFrame(a, packet, fc, enc, TX_KIND_INTERNAL, nullptr, queue);
        KeReleaseSpinLock(&a->AdapterLock, irql);
        return status;
    }

    // The fragments on a queue's pending list, head first; taking them
    // gives the descriptors and copy buffers back.
    std::vector<Fragment> Take(UCHAR queue = 0) {
        std::vector<Fragment> out;
        while (TxDescriptor* d = Tx_TakeHead(a->TxPendingList[queue])) {
            Fragment f;
            f.descriptor = d;
            f.device.assign(d->DeviceHeader, d->DeviceHeader + 28);
            f.pieces = Tx_PieceCount(d);
            f.wlan.assign(d->WlanHeader, d->WlanHeader + Tx_PieceLength(d, 1));
            // Piece 2 exists from three pieces up and piece 3 only with four, so the count is
            // tested before either is read.
            if (f.pieces >= 3) {
                const UCHAR* base = d->CopyBuffer->Data + d->CopyBuffer->DataOffset + Tx_PieceOffset(d, 2);
                f.body.assign(base, base + Tx_PieceLength(d, 2));
            }
            if (f.pieces == 4) f.mic.assign(d->Mic, d->Mic + Tx_PieceLength(d, 3));
            out.push_back(f);
            // The fragments of a frame share one copy buffer. It goes back once, with the last
            // fragment, after that fragment's body has been copied out.
            if (d->LastFragment) Tx_ReturnCopyBuffer(a, d->CopyBuffer);
            Tx_FreeDescriptor(a, d, queue);
        }
        return out;
    }

    // Declaration order matters: the machine is built on the clock and the scope on the machine,
    // and they are torn down in reverse.
    vx::Clock clock{vx::ClockMode::Virtual};
    vx::Machine machine{clock, "sta"};
    vx::PlatformThreadScope scope{machine};
    std::unique_ptr<AdapterContext> owner = std::make_unique<AdapterContext>();
    AdapterContext* a = owner.get();

private:
    int busyIrp_ = 0;
    NDIS_HANDLE packetPool_ = nullptr;
    NDIS_HANDLE bufferPool_ = nullptr;
    std::vector<TxDescriptor> descriptors_;
    std::vector<UCHAR> areas_;
    std::vector<TxCopyBuffer> copies_;
    std::vector<UCHAR> copyData_;
    std::vector<std::unique_ptr<Bytes>> storage_;
    std::vector<std::pair<NDIS_PACKET*, std::vector<NDIS_BUFFER*>>> packets_;
};

}  // namespace framing_test
