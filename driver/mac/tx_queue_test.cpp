// Tests of the transmit queues: descriptor lists, the send entry's drops,
// gates and queue choice, the wait lists and the pump, bulk-out transfers
// with the handshake hold-back, the flush, re-entrant sends from inside
// send-complete, and the EDCA registers and arbitration.
#include <gtest/gtest.h>

#include <set>

#include "driver/ap/ap_state.h"
#include "driver/core/adapter_memory.h"
#include "driver/core/peer_report.h"
#include "driver/core/rx_descriptor.h"
#include "driver/mac/mgmt_requests.h"
#include "driver/mac/tx_framing.h"
#include "driver/mac/tx_test_support.h"

namespace {

using tx_test::EthernetFrame;
using tx_test::TxRig;
using vx::ndis::TestBinding;

// The top two bits of an NTSTATUS give its severity; both set means an error. The cast is needed
// because the unsigned literal does not fit the signed type.
constexpr NTSTATUS kFailedTransfer = static_cast<NTSTATUS>(0xC0000001u);

// Counts by walking the forward links, and on the way checks that each back link, the tail and the
// stored count agree with the walk. For an empty list the tail must be null and the count 0.
ULONG countList(const TxDescriptorList& l) {
    ULONG n = 0;
    const TxDescriptor* prev = nullptr;
    for (const TxDescriptor* d = l.Head; d; d = d->Next) {
        EXPECT_EQ(d->Previous, prev);
        prev = d;
        ++n;
    }
    EXPECT_EQ(l.Tail, prev);
    EXPECT_EQ(l.Count, n);
    return n;
}

// The recorded completions are never removed here, so the result covers the binding's whole life
// up to now, not just the latest step.
ULONG completedWith(const TestBinding& b, NDIS_STATUS status) {
    ULONG n = 0;
    for (const auto& c : b.completed()) n += c.status == status ? 1 : 0;
    return n;
}

// The pairwise EAPOL-Key message 4 of a WPA handshake (95-byte body).
std::vector<std::uint8_t> Message4() {
    // 14 bytes of Ethernet header, 4 of EAPOL header and 95 of key descriptor make 113. The length
    // field below must agree with the last part: 0x005F is 95.
    std::vector<std::uint8_t> f = EthernetFrame(14 + 4 + 95, 0x888E);
    f[14] = 1;     // version
    f[15] = 3;     // EAPOL-Key
    f[16] = 0x00;  // body length 95
    f[17] = 0x5F;
    f[18] = 2;     // descriptor type
    f[19] = 0x03;  // key information: pairwise, MIC, secure
    // Together with the next byte this reads 0x030A, high byte first: 0x0100 is MIC, 0x0200 secure
    // and 0x0008 pairwise.
    f[20] = 0x0A;
    return f;
}

// Checks the lists the rig starts with, then frees a descriptor by hand onto an emptied list and
// with an impossible queue number, and finally rebuilds the queues to undo that damage.
TEST(TxDescriptors, InitialListsAndFreeOnEmptyList) {
    TxRig r;
    AdapterContext* a = r.a;
    std::set<const UCHAR*> areas;
    for (ULONG q = 0; q < kTxQueueCount; ++q) {
        EXPECT_EQ(countList(a->TxFreeList[q]), 16u);
        EXPECT_EQ(countList(a->TxPendingList[q]), 0u);
        ULONG i = 0;
        for (TxDescriptor* d = a->TxFreeList[q].Head; d; d = d->Next, ++i) {
            EXPECT_EQ(d->Index, i);
            EXPECT_EQ(Tx_TransferMark(d), kTxMarkNotCarried);
            EXPECT_EQ(Tx_PieceCount(d), 0u);
            for (const UCHAR* p : {d->Status, d->Pieces, d->DeviceHeader, d->WlanHeader, d->Mic}) {
                // insert reports false for an address already in the set, so two descriptors, or
                // two parts of one, that start at the same place fail here. The copy buffers below
                // go into the same set.
                EXPECT_TRUE(areas.insert(p).second);
                EXPECT_GE(p, a->TxAreaMemory.Pointer);
                EXPECT_LT(p, a->TxAreaMemory.Pointer + a->TxAreaMemory.Size);
            }
        }
    }
    EXPECT_EQ(a->TxCopyBufferFree.Count, 16u);
    ULONG buffers = 0;
    for (TxCopyBuffer* b = a->TxCopyBufferFree.Head; b; b = b->Next, ++buffers) {
        EXPECT_TRUE(areas.insert(b->Data).second);
        // Compares the end of the buffer, not its start, so the last buffer must fit whole; an end
        // equal to the end of the memory is still inside.
        EXPECT_LE(b->Data + kTxCopyDataBytes, a->TxAreaMemory.Pointer + a->TxAreaMemory.Size);
    }
    EXPECT_EQ(buffers, 16u);

    KIRQL irql;
    KeAcquireSpinLock(&a->AdapterLock, &irql);
    TxDescriptor* d = Tx_TakeHead(a->TxFreeList[0]);
    // This drops the other 15 descriptors from the list. Tx_InitQueues at the end of the test
    // brings them back.
    a->TxFreeList[0] = {};  // an empty free list
    Tx_SetTransferMark(d, kTxMarkDone);
    EXPECT_TRUE(Tx_FreeDescriptor(a, d, 0));
    EXPECT_EQ(a->TxFreeList[0].Head, d);
    EXPECT_EQ(a->TxFreeList[0].Tail, d);
    EXPECT_EQ(d->Next, nullptr);
    EXPECT_EQ(d->Previous, nullptr);
    EXPECT_EQ(a->TxFreeList[0].Count, 1u);
    EXPECT_EQ(Tx_TransferMark(d), kTxMarkNotCarried);
    // A queue number outside 0..3 only resets the mark.
    Tx_SetTransferMark(d, kTxMarkDone);
    EXPECT_TRUE(Tx_FreeDescriptor(a, d, 7));
    EXPECT_EQ(Tx_TransferMark(d), kTxMarkNotCarried);
    // After a rebuild every list is whole again.
    Tx_InitQueues(a, FALSE);
    for (ULONG q = 0; q < kTxQueueCount; ++q) EXPECT_EQ(countList(a->TxFreeList[q]), 16u);
    KeReleaseSpinLock(&a->AdapterLock, irql);
}

TEST(TxSend, FrameGoesOutAsOneBulkOutTransfer) {
    TxRig r;
    TestBinding b(r.rig.host);
    r.rig.host.bind(b);
    // The 124 bytes lose their 14-byte Ethernet header and gain 8 bytes of LLC/SNAP, which gives
    // the 118 body bytes and a transfer of 153 bytes checked below.
    b.send(EthernetFrame(124));
    r.run(20);
    ASSERT_EQ(b.completed().size(), 1u);
    EXPECT_EQ(b.completed()[0].status, NDIS_STATUS_SUCCESS);
    const auto outs = r.device->bulkOuts();
    ASSERT_EQ(outs.size(), 1u);
    // 11 + 24-byte header + 118 body bytes (LLC/SNAP replaces the addresses).
    EXPECT_EQ(outs[0].bytes.size(), 11u + 24u + 118u);
    EXPECT_EQ(outs[0].bytes[11], 0x08);  // data frame
    EXPECT_EQ(outs[0].bytes[5], 0);      // high byte of the queue word
    // Everything is back and the pipe is idle.
    EXPECT_EQ(r.a->TxBulkOutIrp, nullptr);
    EXPECT_EQ(r.a->TxCopyBufferFree.Count, 16u);
    EXPECT_EQ(r.a->TxFreeList[0].Count, 16u);
    EXPECT_EQ(r.a->TxNdisTransmitted, 1u);
    r.rig.host.unbind(b);
}

// Each completed transfer counts as a frame delivered to the peer its
// address 1 names, for the rate adaptation; a failure report about that
// peer moves the failed frames from delivered to failed.
TEST(TxCompletion, CompletionsAndFailureReportsFeedThePeersRateCounts) {
    TxRig r;
    TestBinding b(r.rig.host);
    r.rig.host.bind(b);
    r.a->PeerTable.Count = 2;
    const UCHAR other[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x77};
    std::memcpy(r.a->PeerTable.Entries[0].Mac, other, 6);
    // The access point is put in the second entry, behind another peer, so code that credited the
    // first entry instead of matching the address would fail.
    std::memcpy(r.a->PeerTable.Entries[1].Mac, r.a->CurrentBssid, 6);
    for (int i = 0; i < 3; ++i) b.send(EthernetFrame(124));
    r.run(50);
    ASSERT_EQ(r.device->bulkOuts().size(), 3u);
    // A reference, not a copy: the checks after the failure report see the updated counts through
    // it.
    const PeerEntry& ap = r.a->PeerTable.Entries[1];
    EXPECT_EQ(ap.TxCounter, 3u);
    EXPECT_EQ(ap.DeliveredCount, 3u);
    EXPECT_EQ(ap.FailedCount, 0u);
    EXPECT_EQ(r.a->PeerTable.Entries[0].DeliveredCount, 0u);
    KIRQL irql;
    KeAcquireSpinLock(&r.a->AdapterLock, &irql);
    // Reports one failed frame, so the three delivered become two delivered and one failed; the
    // sum stays 3.
    Usb_HandlePeerReport(r.a, r.a->CurrentBssid, 1);
    KeReleaseSpinLock(&r.a->AdapterLock, irql);
    EXPECT_EQ(ap.DeliveredCount, 2u);
    EXPECT_EQ(ap.FailedCount, 1u);
    r.rig.host.unbind(b);
}

TEST(TxSend, UnsentPacketsAreCompletedWithFailure) {
    // Each case changes one condition on a fresh rig, or sends a frame of an unusual size, and
    // says whether the frame should reach the pipe.
    struct Case {
        const char* name;
        std::function<void(AdapterContext*)> set;
        std::vector<std::uint8_t> frame;
        bool sent;
    };
    // EncryptionStatus 4 appears twice with frames that differ only in their type: the ordinary
    // one is dropped and the EAPOL one, 0x888E, passes. Status 0 lets the ordinary frame through
    // as well. The 10-byte frame is shorter than the 14-byte Ethernet header.
    const std::vector<Case> cases = {
        {"link down", [](AdapterContext* a) { a->MediaConnected = 0; }, EthernetFrame(100), false},
        {"tx disabled", [](AdapterContext* a) { a->TxDisabled = 1; }, EthernetFrame(100), false},
        {"port closed", [](AdapterContext* a) { a->EncryptionStatus = 4; }, EthernetFrame(100), false},
        {"port closed, EAPOL", [](AdapterContext* a) { a->EncryptionStatus = 4; }, EthernetFrame(100, 0x888E), true},
        {"WEP, port closed", [](AdapterContext* a) { a->EncryptionStatus = 0; }, EthernetFrame(100), true},
        {"shorter than Ethernet header", [](AdapterContext*) {}, EthernetFrame(10), false},
        {"longer than copy buffer", [](AdapterContext*) {}, EthernetFrame(2400), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TxRig r;
        TestBinding b(r.rig.host);
        r.rig.host.bind(b);
        c.set(r.a);
        b.send(c.frame);
        r.run(20);
        // A dropped packet must still be completed, and exactly once, because the host gets its
        // packet back no other way.
        ASSERT_EQ(b.completed().size(), 1u);
        EXPECT_EQ(b.completed()[0].status, c.sent ? NDIS_STATUS_SUCCESS : NDIS_STATUS_FAILURE);
        EXPECT_EQ(r.device->bulkOutCount(), c.sent ? 1u : 0u);
        EXPECT_EQ(r.a->TxUnsentPackets, c.sent ? 0u : 1u);
        r.rig.host.unbind(b);
    }
}

TEST(TxSend, WmmPriorityChoosesTheQueue) {
    // The columns are the WMM flag, the policy that says which priority source counts, the 802.1Q
    // priority given with the packet, the IP TOS byte, and the expected queue and counter.
    struct Case {
        UCHAR wmm;
        UCHAR policy;
        std::uintptr_t tag;
        UCHAR tos;
        ULONG queue;
        int counter;  // priority counted, -1 none
    };
    // The IP priority is the top three bits of the TOS byte: 0xB8 >> 5 is 5 and 0x20 >> 5 is 1.
    // Under policy 0 a tag of 6 beats a TOS of 0, while a tag of 0 leaves the TOS to decide.
    const Case cases[] = {
        {1, 0, 0, 0xB8, 2, 5},  // IP precedence 5: VI
        {1, 1, 0, 0xB8, 1, 0},  // 802.1Q information only: priority 0, BE
        {1, 0, 6, 0x00, 3, 6},  // 802.1Q priority 6: VO
        {1, 2, 6, 0x20, 0, 1},  // IP header only: priority 1, BK
        {0, 0, 6, 0xB8, 0, -1}, // no WMM: queue 0, nothing counted
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "policy " << int(c.policy) << " tos " << int(c.tos));
        TxRig r;
        TestBinding b(r.rig.host);
        r.rig.host.bind(b);
        r.a->WmmAssociation = c.wmm;
        r.a->QosTagPolicy = c.policy;
        // Must follow the change of WmmAssociation: it works out the mapping from category to
        // queue again, and until then the categories share queue 0.
        Wmm_ApplyEdca(r.a);
        NDIS_PACKET* p = b.makePacket(EthernetFrame(200, 0x0800, c.tos), 0, true, c.tag);
        r.rig.host.send(b, {p});
        r.run(20);
        ASSERT_EQ(r.device->bulkOutCount(), 1u);
        // Slots 16 to 19 count frames by queue and slots 0 to 7 by priority. The queue is counted
        // even without WMM, as the last case shows with queue 0.
        for (ULONG q = 0; q < 4; ++q) EXPECT_EQ(r.a->WmmTrafficCounters[16 + q], q == c.queue ? 1u : 0u) << q;
        // A counter of -1 equals no value of pr, so in that case all eight priority counts must be
        // 0.
        for (int pr = 0; pr < 8; ++pr) EXPECT_EQ(r.a->WmmTrafficCounters[pr], pr == c.counter ? 1u : 0u) << pr;
        r.rig.host.unbind(b);
    }
}

TEST(TxSend, PausedQueuesParkEveryPacketUntilTheRestart) {
    TxRig r;
    TestBinding b(r.rig.host);
    r.rig.host.bind(b);
    r.a->TransferPause = 1;
    // The lengths 100, 101 and 102 make the frames tell their order: they leave as transfers of
    // 129, 130 and 131 bytes.
    for (int i = 0; i < 3; ++i) b.send(EthernetFrame(100 + i));
    r.run(20);
    EXPECT_EQ(r.a->TxWaitList[0].Count, 3u);
    // Parked packets are neither completed nor failed; the host waits for them until the restart.
    EXPECT_EQ(b.completed().size(), 0u);
    EXPECT_EQ(r.device->bulkOutCount(), 0u);
    KIRQL irql = PASSIVE_LEVEL;
    EXPECT_TRUE(Tx_RestartQueues(r.a, &irql));
    r.run(20);
    EXPECT_EQ(r.a->TransferPause, 0);
    EXPECT_EQ(completedWith(b, NDIS_STATUS_SUCCESS), 3u);
    const auto outs = r.device->bulkOuts();
    ASSERT_EQ(outs.size(), 3u);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(outs[i].bytes.size(), 11u + 24u + 94u + i) << "in arrival order";
    r.rig.host.unbind(b);
}

// Queue order has to hold within one queue without holding up the others: a packet for BE goes
// behind the one already waiting, although BE has room, while the VI packet in the same send call
// starts.
TEST(TxSend, WaitingQueueKeepsLaterPacketsBehindWhileAnotherQueueStarts) {
    TxRig r;
    TestBinding b(r.rig.host);
    r.rig.host.bind(b);
    r.a->WmmAssociation = 1;
    Wmm_ApplyEdca(r.a);
    // With the transfer held, the started frame stays on its pending list, where the test can
    // count it.
    r.device->holdOut = true;  // the first transfer stays in flight
    KIRQL irql;
    // A packet already waits on BE's queue.
    NDIS_PACKET* waiting = b.makePacket(EthernetFrame(100));
    NDIS_PACKET* later = b.makePacket(EthernetFrame(101));
    // TOS 0xA0 is precedence 5, which is VI and so queue 2; the two frames before it carry no
    // priority and belong to BE on queue 1.
    NDIS_PACKET* video = b.makePacket(EthernetFrame(102, 0x0800, 0xA0));
    KeAcquireSpinLock(&r.a->AdapterLock, &irql);
    Tx_ParkPacket(r.a, waiting, 1);
    KeReleaseSpinLock(&r.a->AdapterLock, irql);
    // (The parked packet belongs to the host's books once it is sent.)
    r.rig.host.send(b, {later, video});
    r.run(20);
    // The two are the packet parked by hand and the later one behind it.
    EXPECT_EQ(r.a->TxWaitList[1].Count, 2u);
    EXPECT_EQ(r.a->TxPendingList[2].Count, 1u);  // VI started at once
    EXPECT_EQ(r.a->TxPendingList[1].Count, 0u);
    // Take the hand-parked packet off before the end: it was never sent.
    KeAcquireSpinLock(&r.a->AdapterLock, &irql);
    EXPECT_EQ(Drv_TakeHeadPacket(r.a->TxWaitList[1]), waiting);
    KeReleaseSpinLock(&r.a->AdapterLock, irql);
    r.device->holdOut = false;
    // Despite its name, this call ends the held transfer with the status it is given, here
    // success. The completion then pumps the wait list, so the remaining BE packet goes out as the
    // second transfer.
    r.device->fail(0x01, STATUS_SUCCESS);
    r.run(20);
    EXPECT_EQ(r.a->TxWaitList[1].Count, 0u);
    EXPECT_EQ(r.device->bulkOutCount(), 2u);
    r.rig.host.unbind(b);
    // The host never got this packet through a send, so no completion gives it back and the test
    // frees it.
    NdisFreePacket(waiting);
}

// Serves RQ_RESTART_TRANSFERS as the management thread does: waits
// TxRxEPRestartWaitTime, then restarts the transfers.
class RestartServer {
public:
    explicit RestartServer(TxRig& r) : r_(r) {
        // Started in the constructor body, when r_ and stop_ are already set, since loop reads
        // both at once.
        id_ = r.rig.m.startThread("restart server", [this] { loop(); }, PASSIVE_LEVEL);
    }
    // The flag is set before the event so that the woken thread sees it. Without the event the
    // thread could stay in its endless wait and the join would never return. The server has to go
    // before the rig whose adapter it uses.
    ~RestartServer() {
        stop_ = true;
        KeSetEvent(&r_.a->MlmeEvent, IO_NO_INCREMENT, FALSE);
        r_.rig.m.joinThread(id_);
    }

private:
    void loop() {
        while (!stop_) {
            KeWaitForSingleObject(&r_.a->MlmeEvent, Executive, KernelMode, FALSE, nullptr);
            // The event can be set for reasons other than a restart, so a wake-up without the
            // request bit goes back to waiting.
            if (stop_ || !(r_.a->MgmtRequestFlags & RQ_RESTART_TRANSFERS)) continue;
            // NdisMSleep takes microseconds and the wait time is in milliseconds: 50 becomes
            // 50,000. The sleep comes before the lock is taken, as a thread must not sleep while
            // it holds a spin lock.
            NdisMSleep(r_.a->TxRxEPRestartWaitTime * 1000);
            KIRQL irql;
            KeAcquireSpinLock(&r_.a->AdapterLock, &irql);
            Usb_StartTransmit(r_.a);
            KeReleaseSpinLock(&r_.a->AdapterLock, irql);
            // The request bit stays set through the wait and the transfer start, and is cleared
            // only afterwards. The clear is atomic and touches one bit, so a request that another
            // thread sets in the same word meanwhile is not lost.
            InterlockedAnd(reinterpret_cast<volatile LONG*>(&r_.a->MgmtRequestFlags),
                           static_cast<LONG>(~RQ_RESTART_TRANSFERS));
        }
    }
    TxRig& r_;
    // Written by the destroying thread and read by the server thread, hence atomic.
    std::atomic<bool> stop_{false};
    int id_ = 0;
};

// After 11 bytes of device header and 24 of WLAN header, the type is the last two of the 8
// LLC/SNAP bytes, at offsets 41 and 42. The length test comes first so those reads stay in range.
// A longer WLAN header, such as that of QoS data, would shift the offsets.
bool carriesEapol(const std::vector<std::uint8_t>& out) {
    return out.size() > 11 + 24 + 8 && out[11 + 24 + 6] == 0x88 && out[11 + 24 + 7] == 0x8E;
}

TEST(TxBulkOut, HandshakeMessage4AloneLeavesAfterTheRestartWait) {
    // The same message is sent twice, on fresh rigs: normally it is held back until the restart
    // server starts the transfers, 50 ms or more later, and with WHQLOn it leaves without that
    // wait.
    for (UCHAR whql : {0, 1}) {
        SCOPED_TRACE(whql ? "WHQLOn" : "normal");
        TxRig r;
        RestartServer server(r);
        TestBinding b(r.rig.host);
        r.rig.host.bind(b);
        r.a->WHQLOn = whql;
        const vx::Nanos start = r.rig.clock.now();
        b.send(Message4());
        // Long enough for the restart wait to pass, so a message that was held has left by the
        // time the transfers are read.
        r.run(200);
        const auto outs = r.device->bulkOuts();
        ASSERT_EQ(outs.size(), 1u);
        EXPECT_TRUE(carriesEapol(outs[0].bytes));
        const vx::Nanos waited = outs[0].time - start;
        if (whql)
            EXPECT_LT(waited, 50 * vx::kNanosPerMilli);
        else
            EXPECT_GE(waited, 50 * vx::kNanosPerMilli);
        EXPECT_EQ(r.a->TxBulkOutIrp, nullptr);
        r.rig.host.unbind(b);
    }
}

TEST(TxBulkOut, HandshakeMessage4LeavesWithTheNextTransferStart) {
    TxRig r;
    RestartServer server(r);
    TestBinding b(r.rig.host);
    r.rig.host.bind(b);
    const vx::Nanos start = r.rig.clock.now();
    b.send(Message4());
    r.run(10);
    // Ten milliseconds in, the message is still held back, so what follows shows that the second
    // send releases it and not the restart server.
    EXPECT_EQ(r.device->bulkOutCount(), 0u);
    b.send(EthernetFrame(300));
    r.run(200);
    const auto outs = r.device->bulkOuts();
    ASSERT_EQ(outs.size(), 2u);
    EXPECT_TRUE(carriesEapol(outs[0].bytes)) << "sent again, not deferred twice";
    // The message leaves ahead of the data frame that released it and before the 50 ms are over,
    // so holding it back does not change the order on the air.
    EXPECT_LT(outs[0].time - start, 50 * vx::kNanosPerMilli);
    EXPECT_FALSE(carriesEapol(outs[1].bytes));
    r.rig.host.unbind(b);
}

TEST(TxBulkOut, EmptyQueuesStartNothing) {
    TxRig r;
    KIRQL irql;
    KeAcquireSpinLock(&r.a->AdapterLock, &irql);
    // Nothing to send is not an error: the call reports success without taking an IRP or a
    // transfer buffer.
    EXPECT_EQ(Usb_StartTransmit(r.a), STATUS_SUCCESS);
    EXPECT_EQ(r.a->TxBulkOutIrp, nullptr);
    EXPECT_EQ(r.a->TxTransferBuffer, nullptr);
    // A completion with nothing pending retires nothing.
    EXPECT_FALSE(Tx_TransmitComplete(r.a, &irql));
    KeReleaseSpinLock(&r.a->AdapterLock, irql);
    r.run(5);
    EXPECT_EQ(r.device->bulkOutCount(), 0u);
    // With no transfer in flight the stopped event must be signalled, otherwise a thread waiting
    // for transmission to end would hang.
    EXPECT_TRUE(KeReadStateEvent(&r.a->TransmitStoppedEvent));
}

TEST(TxBulkOut, FailedTransferFailsTheWaitingPacketsAndFreesEverything) {
    TxRig r(2);  // one frame per queue at a time
    TestBinding b(r.rig.host);
    r.rig.host.bind(b);
    r.device->holdOut = true;
    for (int i = 0; i < 6; ++i) b.send(EthernetFrame(100 + i));
    r.run(20);
    EXPECT_EQ(r.a->TxPendingList[0].Count, 1u);
    // Of the six frames one is in flight and the other five wait for its descriptors.
    EXPECT_EQ(r.a->TxWaitList[0].Count, 5u);

    // While the transfer is in flight only the wait lists are emptied.
    KIRQL irql;
    KeAcquireSpinLock(&r.a->AdapterLock, &irql);
    NDIS_PACKET* extra = b.makePacket(EthernetFrame(60));
    KeReleaseSpinLock(&r.a->AdapterLock, irql);
    r.rig.host.send(b, {extra});
    r.run(5);
    EXPECT_EQ(r.a->TxWaitList[0].Count, 6u);
    KeAcquireSpinLock(&r.a->AdapterLock, &irql);
    // FALSE tells the caller that the flush is not complete: the frame in flight keeps its
    // descriptor and copy buffer, since the transfer may still use them. The six waiting packets
    // are completed with failure at once.
    EXPECT_FALSE(Tx_FlushQueues(r.a));
    KeReleaseSpinLock(&r.a->AdapterLock, irql);
    EXPECT_EQ(r.a->TxWaitList[0].Count, 0u);
    EXPECT_EQ(r.a->TxPendingList[0].Count, 1u);
    EXPECT_EQ(completedWith(b, NDIS_STATUS_FAILURE), 6u);

    for (int i = 0; i < 5; ++i) b.send(EthernetFrame(200 + i));
    r.run(5);
    EXPECT_EQ(r.a->TxWaitList[0].Count, 5u);
    r.device->holdOut = false;
    // An error status makes the completion give up on the packets that wait instead of starting
    // the next one.
    EXPECT_TRUE(r.device->fail(0x01, kFailedTransfer));
    r.run(20);
    // Six failures came from the flush and five from this transfer. Twelve packets were sent in
    // all; the one in flight is not among the failures, because a host packet is completed as soon
    // as its last fragment is queued.
    EXPECT_EQ(completedWith(b, NDIS_STATUS_FAILURE), 11u);
    EXPECT_EQ(r.a->TxUnsentPackets, 11u);
    for (ULONG q = 0; q < kTxQueueCount; ++q) {
        EXPECT_EQ(r.a->TxPendingList[q].Count, 0u);
        EXPECT_EQ(r.a->TxWaitList[q].Count, 0u);
        // Two descriptors per queue is the full set of this rig, so none was lost on the failure
        // path.
        EXPECT_EQ(countList(r.a->TxFreeList[q]), 2u);
    }
    EXPECT_EQ(r.a->TxCopyBufferFree.Count, 16u);
    EXPECT_EQ(r.a->TxBulkOutIrp, nullptr);
    EXPECT_EQ(b.packetsOut(), 0);
    r.rig.host.unbind(b);
}

// Send-complete handlers that send again re-enter the send path while four threads also send. With
// four descriptors per queue and four copy buffers, packets have to wait, so the parking, the pump
// and the deferred sends run against each other.
TEST(TxSend, ResendsFromInsideSendCompleteOnSeveralThreads) {
    TxRig r(4, 4);  // small queues, so packets wait
    TestBinding b(r.rig.host, 512);
    r.rig.host.bind(b);
    constexpr int kResends = 300;
    // Together with 4 threads of 10 packets each this makes 340 completions.
    b.resendFromComplete(kResends, EthernetFrame(1500));
    std::vector<int> senders;
    for (int t = 0; t < 4; ++t)
        senders.push_back(r.rig.m.startThread(
            "sender",
            [&b, t] {
                // Each of the 40 frames has its own length: thread 0 sends 200 to 209 bytes and
                // thread 3 sends 230 to 239.
                for (int i = 0; i < 10; ++i) b.send(EthernetFrame(200 + 10 * t + i));
            },
            PASSIVE_LEVEL));
    for (int id : senders) r.rig.m.joinThread(id);
    // Stops as soon as the host has its packets back. The limit of 200 rounds turns a lost packet
    // into a failed check instead of an endless loop.
    for (int i = 0; i < 200 && b.packetsOut() > 0; ++i) r.run(20);
    EXPECT_EQ(b.packetsOut(), 0);
    const auto completed = b.completed();
    EXPECT_EQ(completed.size(), 40u + kResends);
    std::set<NDIS_PACKET*> seen;
    ULONG sent = 0;
    for (const auto& c : completed) {
        sent += c.status == NDIS_STATUS_SUCCESS ? 1 : 0;
        EXPECT_EQ(c.status, NDIS_STATUS_SUCCESS);
    }
    // Every packet reported sent went out on the pipe.
    EXPECT_EQ(r.device->bulkOutCount(), sent);
    // A send left on this list would belong to a packet that nobody completes.
    EXPECT_EQ(r.a->TxDeferredSends.Head, nullptr);
    EXPECT_EQ(r.a->TxUnsentPackets, 0u);
    r.rig.host.unbind(b);
}

// ---- completion and the pump ----------------------------------------------------

// Lets the oldest held bulk-out transfer complete successfully.
void completeOne(TxRig& r) {
    // Fails if no transfer was held. The short run lets the completion be handled and the next
    // transfer start; while holdOut is still set, that one is held in turn.
    EXPECT_TRUE(r.device->fail(0x01, STATUS_SUCCESS));
    r.run(2);
}

// Follows one frame of three fragments through its completions: each gives back its own
// descriptor, but the copy buffer they share, and the count of frames sent, must wait for the
// last.
TEST(TxCompletion, FragmentsComeBackOneByOneAndTheCopyBufferWithTheLast) {
    TxRig r;
    TestBinding b(r.rig.host);
    r.rig.host.bind(b);
    r.a->FragmentThresholdInUse = 256;
    r.device->holdOut = true;
    b.send(EthernetFrame(14 + 700));  // 708 body bytes after LLC/SNAP: three fragments
    r.run(5);
    // Completed to NDIS as soon as its last fragment was queued.
    ASSERT_EQ(b.completed().size(), 1u);
    EXPECT_EQ(b.completed()[0].status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(r.a->TxPendingList[0].Count, 3u);
    EXPECT_EQ(r.a->TxCopyBufferFree.Count, 15u);
    for (ULONG left = 2; left > 0; --left) {
        completeOne(r);
        EXPECT_EQ(countList(r.a->TxPendingList[0]), left);
        // After the first completion two fragments are pending and 14 descriptors free, after the
        // second one and 15.
        EXPECT_EQ(countList(r.a->TxFreeList[0]), 16u - left);
        EXPECT_EQ(r.a->TxCopyBufferFree.Count, 15u);
        EXPECT_EQ(r.a->TxNdisTransmitted, 0u);
    }
    completeOne(r);
    EXPECT_EQ(countList(r.a->TxPendingList[0]), 0u);
    EXPECT_EQ(countList(r.a->TxFreeList[0]), 16u);
    EXPECT_EQ(r.a->TxCopyBufferFree.Count, 16u);
    // Counts frames, not fragments: three transfers add 1.
    EXPECT_EQ(r.a->TxNdisTransmitted, 1u);
    EXPECT_EQ(r.a->TxBulkOutIrp, nullptr);
    // No second completion (the host would record it as a violation).
    EXPECT_EQ(b.completed().size(), 1u);
    const auto outs = r.device->bulkOuts();
    ASSERT_EQ(outs.size(), 3u);
    // Byte 11 starts the WLAN header, so byte 12 is the second half of its frame control, which
    // holds the more-fragments bit.
    EXPECT_EQ(outs[0].bytes[12] & 0x04, 0x04);  // more fragments
    EXPECT_EQ(outs[2].bytes[12] & 0x04, 0);
    r.rig.host.unbind(b);
}

// A driver-built packet of `pool` over `frame` (802.3 form).
NDIS_PACKET* internalPacket(NDIS_HANDLE pool, NDIS_HANDLE buffers, std::vector<UCHAR>& frame) {
    NDIS_STATUS st;
    NDIS_PACKET* p = nullptr;
    NdisAllocatePacket(&st, &p, pool);
    EXPECT_EQ(st, NDIS_STATUS_SUCCESS);
    NDIS_BUFFER* buffer = nullptr;
    // The buffer describes the caller's vector in place, so that vector must neither be resized
    // nor go away while the packet is in use.
    NdisAllocateBuffer(&st, &buffer, buffers, frame.data(), static_cast<UINT>(frame.size()));
    EXPECT_EQ(st, NDIS_STATUS_SUCCESS);
    NdisChainBufferAtBack(p, buffer);
    return p;
}

TEST(TxCompletion, InternalFramesFreeTheirPacketAndTestFramesAreCounted) {
    TxRig r;
    NDIS_STATUS st;
    NDIS_HANDLE pool = nullptr, buffers = nullptr;
    NdisAllocatePacketPool(&st, &pool, 4, 16);
    ASSERT_EQ(st, NDIS_STATUS_SUCCESS);
    NdisAllocateBufferPool(&st, &buffers, 4);
    ASSERT_EQ(st, NDIS_STATUS_SUCCESS);
    std::vector<UCHAR> test = EthernetFrame(14 + 86);
    test[12] = 0;
    // The 100 bytes are a 14-byte header and 86 of payload, so the length field holds 86, in its
    // low byte.
    test[13] = 86;  // 802.3 length
    std::vector<UCHAR> mgmt = test;
    NDIS_PACKET* testPacket = internalPacket(pool, buffers, test);
    NDIS_PACKET* mgmtPacket = internalPacket(pool, buffers, mgmt);
    KIRQL irql;
    KeAcquireSpinLock(&r.a->AdapterLock, &irql);
    // Set beforehand so that the test can see the completions clear it.
    r.a->SendSlotBusy = 1;
    r.a->TestFloodRunning = 1;
    // PENDING means the frame was queued. The packet now belongs to the driver, which frees it
    // when the frame retires.
    EXPECT_EQ(Tx_TransmitFrame(r.a, testPacket, 0xF0, 0, TX_KIND_INTERNAL, nullptr, 0), NDIS_STATUS_PENDING);
    EXPECT_EQ(Tx_TransmitFrame(r.a, mgmtPacket, 0x40, 0, TX_KIND_INTERNAL, nullptr, 0), NDIS_STATUS_PENDING);
    KeReleaseSpinLock(&r.a->AdapterLock, irql);
    r.run(10);
    EXPECT_EQ(r.device->bulkOutCount(), 2u);
    // Only the test frame counts its bytes and asks for the next one (the
    // flood runs).
    EXPECT_EQ(r.a->TestTxByteCount, 100u);
    EXPECT_EQ(r.a->MgmtRequestFlags & RQ_TEST_TX, RQ_TEST_TX);
    EXPECT_EQ(r.a->SendSlotBusy, 0);
    // This counter is for packets the host sent, and neither of these was one.
    EXPECT_EQ(r.a->TxNdisTransmitted, 0u);
    EXPECT_EQ(r.a->TxCopyBufferFree.Count, 16u);
    // Both packets and their buffers went back to the pools.
    NdisFreeBufferPool(buffers);
    NdisFreePacketPool(pool);
}

TEST(TxCompletion, PumpPutsAPacketThatFindsNoRoomBackAtTheHead) {
    TxRig r(16, 1);  // one copy buffer: one frame at a time
    TestBinding b(r.rig.host);
    r.rig.host.bind(b);
    r.device->holdOut = true;
    b.send(EthernetFrame(100));
    r.run(5);
    NDIS_PACKET* w[3];
    KIRQL irql;
    KeAcquireSpinLock(&r.a->AdapterLock, &irql);
    for (NDIS_PACKET*& p : w) p = b.makePacket(EthernetFrame(120));
    KeReleaseSpinLock(&r.a->AdapterLock, irql);
    // The first frame still holds the only copy buffer, so all three have to wait although
    // descriptors are free.
    r.rig.host.send(b, {w[0], w[1], w[2]});
    r.run(5);
    ASSERT_EQ(r.a->TxWaitList[0].Count, 3u);
    // Free descriptors but no copy buffer: A goes back where it was, ahead
    // of the packets sent after it.
    KeAcquireSpinLock(&r.a->AdapterLock, &irql);
    // The pump takes the head packet, finds no copy buffer and has to put it back. Appending it at
    // the tail would give the order w[1], w[2], w[0], so both ends and the links between are
    // checked.
    Tx_ServiceQueues(r.a, &irql);
    const NdisPacketList& wait = r.a->TxWaitList[0];
    EXPECT_EQ(wait.Count, 3u);
    EXPECT_EQ(wait.Head, w[0]);
    EXPECT_EQ(Drv_GetPacketLink(w[0]), w[1]);
    EXPECT_EQ(Drv_GetPacketLink(w[1]), w[2]);
    EXPECT_EQ(wait.Tail, w[2]);
    KeReleaseSpinLock(&r.a->AdapterLock, irql);
    // Each completion frees the copy buffer and the pump starts the next.
    r.device->holdOut = false;
    // holdOut is cleared first, so only the transfer already held needs completing by hand; the
    // three that follow finish by themselves.
    completeOne(r);
    r.run(20);
    EXPECT_EQ(r.device->bulkOutCount(), 4u);
    EXPECT_EQ(r.a->TxWaitList[0].Count, 0u);
    EXPECT_EQ(completedWith(b, NDIS_STATUS_SUCCESS), 4u);
    r.rig.host.unbind(b);
}

TEST(TxCompletion, QueueResetMarksPendingFramesAndStartsThoseThatWaited) {
    TxRig r;
    TestBinding b(r.rig.host);
    r.rig.host.bind(b);
    r.device->holdOut = true;
    b.send(EthernetFrame(100));
    b.send(EthernetFrame(110));
    r.run(5);
    ASSERT_EQ(r.a->TxPendingList[0].Count, 2u);
    // The device resets its queues: sends park meanwhile.
    r.a->TransferPause = 1;
    // A value other than 0, so that the reset to 0 by the restart can be seen.
    r.a->TxCompletionsSinceReset = 5;
    b.send(EthernetFrame(120));
    r.run(5);
    EXPECT_EQ(r.a->TxWaitList[0].Count, 1u);
    // Marks the second frame as carried although it never left. If the restart kept that mark, a
    // completion could retire the frame without it ever being sent.
    Tx_SetTransferMark(r.a->TxPendingList[0].Tail, kTxMarkDone);
    EXPECT_TRUE(Tx_RestartQueues(r.a, nullptr));
    EXPECT_EQ(r.a->TransferPause, 0);
    EXPECT_EQ(r.a->TxCompletionsSinceReset, 0u);
    EXPECT_EQ(r.a->TxWaitList[0].Count, 0u);
    // The parked packet joins the two pending ones even though a transfer is still in flight: the
    // restart queues it and does not wait for the pipe.
    EXPECT_EQ(r.a->TxPendingList[0].Count, 3u);
    for (TxDescriptor* d = r.a->TxPendingList[0].Head; d; d = d->Next)
        EXPECT_EQ(Tx_TransferMark(d), kTxMarkNotCarried);
    r.device->holdOut = false;
    completeOne(r);
    r.run(20);
    EXPECT_EQ(r.device->bulkOutCount(), 3u);  // the one in flight, then the other two
    EXPECT_EQ(r.a->TxPendingList[0].Count, 0u);
    EXPECT_EQ(r.a->TxNdisTransmitted, 3u);
    EXPECT_EQ(r.a->TxBulkOutIrp, nullptr);
    r.rig.host.unbind(b);
}

// A retired frame gives back by kind what it holds: a driver-built packet
// and its buffer, the access point's management buffer, nothing for a
// relayed group frame, the received packet with its receive record.
TEST(TxCompletion, RetiredFramesGiveBackByKind) {
    struct Case {
        const char* name;
        UCHAR kind;
        bool flush;  // retired by the flush, else by a completed transfer
    };
    const Case cases[] = {
        {"internal, completed", TX_KIND_INTERNAL, false},
        {"internal, flushed", TX_KIND_INTERNAL, true},
        {"management buffer, completed", TX_KIND_MGMT_BUFFER, false},
        {"management buffer, flushed", TX_KIND_MGMT_BUFFER, true},
        {"group relay, completed", TX_KIND_GROUP_RELAY, false},
        {"group relay, flushed", TX_KIND_GROUP_RELAY, true},
        {"receive loopback, completed", TX_KIND_RX_LOOPBACK, false},
        {"receive loopback, flushed", TX_KIND_RX_LOOPBACK, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TxRig r;
        AdapterContext* a = r.a;
        NDIS_STATUS st;
        NDIS_HANDLE pool = nullptr, buffers = nullptr;
        NdisAllocatePacketPool(&st, &pool, 2, 16);
        ASSERT_EQ(st, NDIS_STATUS_SUCCESS);
        NdisAllocateBufferPool(&st, &buffers, 2);
        ASSERT_EQ(st, NDIS_STATUS_SUCCESS);
        std::vector<UCHAR> frame = EthernetFrame(80);
        // The packet and its buffer come from pools made for this case, so what the driver fails
        // to free shows when the pools are freed at the end.
        NDIS_PACKET* p = internalPacket(pool, buffers, frame);
        // A received packet carries its record; the record's first
        // descriptor owns the packet's buffer.
        std::vector<UCHAR> rxBuffer(kRxFrameBufferStride);
        RxDescriptor rxd{};
        rxd.FrameBuffer = rxBuffer.data();
        // The receive descriptor and the packet point at the same buffer, so it must be freed
        // once; after the retirement this pointer is expected to be null.
        rxd.IndicatedMdl = p->Private.Head;
        RxPacketRecord record{};
        record.DescriptorHead = record.DescriptorTail = &rxd;
        record.DescriptorCount = 1;
        // The retiring code finds the receive record through this pointer in the packet, so it is
        // set only for the kind that has one.
        if (c.kind == TX_KIND_RX_LOOPBACK) p->MiniportReservedPointers[0] = &record;
        ApMgmtBuffer owner{};

        KIRQL irql;
        KeAcquireSpinLock(&a->AdapterLock, &irql);
        // The pending frame is built by hand instead of through Tx_TransmitFrame, which lets one
        // body serve the four kinds. The lock is held from here until the lists are cleaned up.
        TxDescriptor* d = Tx_TakeHead(a->TxFreeList[1]);
        TxCopyBuffer* copy = nullptr;
        ASSERT_TRUE(Tx_AllocCopyBuffer(a, &copy));
        d->CopyBuffer = copy;
        d->Packet = p;
        // The packet and the copy buffer are given back with a frame's last fragment, so a single
        // descriptor must carry this flag.
        d->LastFragment = 1;
        d->Kind = c.kind;
        d->FrameControl = 0x08;
        if (c.kind == TX_KIND_MGMT_BUFFER) d->Owner = &owner;
        Tx_AppendTail(a->TxPendingList[1], d);
        if (c.flush) {
            // TRUE here because no transfer is in flight, so the flush can empty the pending list
            // too.
            EXPECT_TRUE(Tx_FlushQueues(a));
        } else {
            // A completion retires frames from the chosen queue and only those marked done, so
            // both have to be set by hand, as no real transfer ran.
            a->Edca.ChosenQueue = 1;
            Tx_SetTransferMark(d, kTxMarkDone);
            EXPECT_TRUE(Tx_TransmitComplete(a, &irql));
        }
        EXPECT_EQ(a->TxPendingList[1].Count, 0u);
        EXPECT_EQ(a->TxFreeList[1].Count, 16u);
        EXPECT_EQ(a->TxCopyBufferFree.Count, 16u);
        EXPECT_EQ(a->Ap.MgmtBufferFree.Count, c.kind == TX_KIND_MGMT_BUFFER ? 1u : 0u);
        if (c.kind == TX_KIND_MGMT_BUFFER) {
            EXPECT_EQ(a->Ap.MgmtBufferFree.Tail, &owner);
        }
        if (c.kind == TX_KIND_RX_LOOPBACK) {
            EXPECT_EQ(a->RxRecordFreeList.Head, &record);
            EXPECT_EQ(a->RxDescriptorFreeList.Head, &rxd);
            EXPECT_EQ(rxd.IndicatedMdl, nullptr);
        }
        // The record, the receive descriptor and the management buffer are locals of this loop, so
        // they are taken off the adapter's lists before they go out of scope, or the rig's
        // teardown could follow dead pointers.
        a->RxRecordFreeList = {};
        a->RxDescriptorFreeList = {};
        a->Ap.MgmtBufferFree = {};
        KeReleaseSpinLock(&a->AdapterLock, irql);
        // Retiring a relayed group frame leaves its packet alone, so here the test frees the
        // buffer and the packet itself.
        if (c.kind == TX_KIND_GROUP_RELAY) {  // still the receive path's
            IoFreeMdl(p->Private.Head);
            NdisFreePacket(p);
        }
        // Freeing the pools checks that packet and buffer went back.
        NdisFreeBufferPool(buffers);
        NdisFreePacketPool(pool);
    }
}

// ---- EDCA --------------------------------------------------------------------

ULONG readRegister(AdapterContext* a, ULONG reg) {
    ULONG v = 0;
    Hw_ReadRegister(a, reg, &v);
    return v;
}

TEST(Wmm, RegistersWithoutAndWithWmm) {
    TxRig r;
    AdapterContext* a = r.a;
    // Without WMM the four queues share the same contention window, and the AcQueue check below
    // finds each category on queue 0.
    for (ULONG reg : {0xB00u, 0xB04u, 0xB08u, 0xB0Cu}) EXPECT_EQ(readRegister(a, reg), 0x007F003Fu) << reg;
    EXPECT_EQ(readRegister(a, 0xB10), 0x000A000Au);
    EXPECT_EQ(readRegister(a, 0xB14), 0x000A000Au);
    EXPECT_EQ(readRegister(a, 0xB20), 0x01400824u);
    EXPECT_EQ(readRegister(a, 0xB28), 0x02020202u);
    EXPECT_EQ(readRegister(a, 0x6F0), 0x0400u);
    for (ULONG ac = 0; ac < 4; ++ac) EXPECT_EQ(a->Edca.AcQueue[ac], 0);

    a->WmmAssociation = 1;
    a->CurrentChannel = 6;
    Wmm_ApplyEdca(a);
    // The larger contention window is in the high half and the smaller in the low half, each a
    // power of two less one.
    EXPECT_EQ(readRegister(a, 0xB00), (1023u << 16) | 15u);  // BK
    EXPECT_EQ(readRegister(a, 0xB04), (1023u << 16) | 15u);  // BE
    EXPECT_EQ(readRegister(a, 0xB08), (15u << 16) | 7u);     // VI
    EXPECT_EQ(readRegister(a, 0xB0C), (7u << 16) | 3u);      // VO
    // Each half is the 10 us SIFS plus AIFSN slots of 9 us: BE waits 3 slots, 37 in all, and BK 7
    // slots, 73 in all. VI and VO below wait 2 slots, which gives 28.
    EXPECT_EQ(readRegister(a, 0xB10), ((10u + 27) << 16) | (10u + 63));
    EXPECT_EQ(readRegister(a, 0xB14), ((10u + 18) << 16) | (10u + 18));
    EXPECT_EQ(readRegister(a, 0xB20), 0x01430824u);
    EXPECT_EQ(readRegister(a, 0xB28), 0x03030303u);
    EXPECT_EQ(readRegister(a, 0x6F0), 0x2400u);
    EXPECT_EQ(readRegister(a, 0x698), 0x0A47C000u);
    EXPECT_EQ(a->Edca.DefaultDataQueue, 1);
    EXPECT_EQ(a->Edca.ManagementQueue, 3);
}

TEST(Wmm, ParamElementAndAdmissionControl) {
    TxRig r;
    AdapterContext* a = r.a;
    // WMM parameter element: ACM on VO (ACI 3), other records as defaults.
    const UCHAR element[] = {0xDD, 24, 0x00, 0x50, 0xF2, 2, 1, 1, 0, 0,
                             0x03, 0xA4, 0, 0,      // BE: AIFSN 3
                             0x27, 0xA4, 0, 0,      // BK: AIFSN 7
                             0x42, 0x43, 94, 0,     // VI
                             0x72, 0x32, 47, 0};    // VO with ACM
    // Set before the element is parsed, because the parser picks the duration flag by the
    // encryption in use.
    a->EncryptionStatus = 4;
    Wmm_ParseParamElement(a, element);
    // The first byte of a record holds the category in bits 5 and 6, ACM in bit 4 and AIFSN in the
    // low four: 0x72 is category 3 with ACM and AIFSN 2. BE comes before BK in the element, so a
    // record is placed by its category and not by its position.
    EXPECT_EQ(a->Edca.Ac[kAcVo].Acm, 1);
    EXPECT_EQ(a->Edca.Ac[kAcBk].Aifsn, 7);
    EXPECT_EQ(a->Edca.Ac[kAcVi].TxopLimit, 94);
    EXPECT_EQ(a->Edca.DurationFlag[0], 0);  // TKIP: VI flag instead of VO
    EXPECT_EQ(a->Edca.DurationFlag[1], 1);
    a->WmmAssociation = 1;
    // Status 4 would close the port to the ordinary frame sent below, so it is changed before the
    // traffic part.
    a->EncryptionStatus = 1;
    Wmm_ApplyEdca(a);
    // VO needs admission, so its data moves down to queue 1, while management frames keep queue 3.
    EXPECT_EQ(a->Edca.AcQueue[kAcVo], 1);
    EXPECT_EQ(Tx_QueueOfPriority(a, 7), 1);
    EXPECT_EQ(a->Edca.ManagementQueue, 3);

    // VO traffic now takes BE's queue.
    TestBinding b(r.rig.host);
    r.rig.host.bind(b);
    // Priority 7 belongs to VO and would use queue 3 if admission control were off.
    NDIS_PACKET* voice = b.makePacket(EthernetFrame(200), 0, true, 7);
    r.rig.host.send(b, {voice});
    r.run(20);
    EXPECT_EQ(a->WmmTrafficCounters[16 + 1], 1u);
    EXPECT_EQ(a->WmmTrafficCounters[16 + 3], 0u);
    r.rig.host.unbind(b);
}

// Arbitration on hand-built pending lists.
class Arbitration : public ::testing::Test {
protected:
    TxRig r;
    AdapterContext* a = r.a;
    void SetUp() override {
        a->WmmAssociation = 1;
        Wmm_ApplyEdca(a);
    }
    // A frame on queue q: QoS data or not, rate code and MPDU length in its device header.
    TxDescriptor* put(ULONG q, bool qos, UCHAR rateCode = 11, USHORT mpdu = 200) {
        // Takes a real free descriptor, so the lists stay balanced when TearDown returns it. No
        // copy buffer or packet is attached, so such a frame is for choosing a queue and not for
        // sending.
        TxDescriptor* d = Tx_TakeHead(a->TxFreeList[q]);
        std::memset(d->DeviceHeader, 0, kTxDeviceHeaderArea);
        d->DeviceHeader[0] = rateCode;
        // The length goes in low byte first: 1500 is 0x05DC, stored as 0xDC and then 0x05.
        d->DeviceHeader[1] = static_cast<UCHAR>(mpdu);
        d->DeviceHeader[2] = static_cast<UCHAR>(mpdu >> 8);
        // Both bits start out set, so that a test can see the arbitration clear them.
        d->DeviceHeader[11] = 0x81;
        d->WlanHeader[0] = qos ? 0x88 : 0x08;
        Tx_AppendTail(a->TxPendingList[q], d);
        return d;
    }
    void TearDown() override {
        for (ULONG q = 0; q < kTxQueueCount; ++q)
            while (TxDescriptor* d = Tx_TakeHead(a->TxPendingList[q])) Tx_FreeDescriptor(a, d, q);
    }
};

TEST_F(Arbitration, WaitsByAifsAndTiesToTheHigherCategory) {
    put(0, false);
    put(1, false);
    Wmm_SelectQueue(a);
    // With the SIFS of 10 the waits are 37 for BE and 73 for BK.
    EXPECT_EQ(a->Edca.ChosenQueue, 1u);  // BE (SIFS+27) before BK (SIFS+63)
    put(2, false);
    put(3, false);
    // Even with no backoff left, BE and BK wait 37 and 73, longer than the 28 of VI and VO, so the
    // choice is between the upper two.
    a->Edca.BackoffLeft[0] = a->Edca.BackoffLeft[1] = 0;
    Wmm_SelectQueue(a);
    EXPECT_EQ(a->Edca.ChosenQueue, 3u);  // VO wins the tie with VI
}

TEST_F(Arbitration, NothingEligibleGivesNoQueue) {
    Wmm_SelectQueue(a);
    EXPECT_EQ(a->Edca.ChosenQueue, kNoQueue);
    // A completion after such a choice never indexes with it.
    put(2, false);
    a->Edca.ChosenQueue = kNoQueue;
    KIRQL irql;
    KeAcquireSpinLock(&a->AdapterLock, &irql);
    // FALSE means nothing was retired: the frame on queue 2 stays pending, and TearDown gives it
    // back.
    EXPECT_FALSE(Tx_TransmitComplete(a, &irql));
    KeReleaseSpinLock(&a->AdapterLock, irql);
}

TEST_F(Arbitration, SecondVoiceFrameContinuesTheTxop) {
    TxDescriptor* first = put(3, true, 11, 100);   // 6 Mb/s: 133 us
    TxDescriptor* second = put(3, true, 11, 100);
    Wmm_SelectQueue(a);
    EXPECT_EQ(a->Edca.ChosenQueue, 3u);
    // The VO limit of 47 units of 32 us is 1504 us. The first frame opens the TXOP with the full
    // limit and does not carry the continuation bit 0x80.
    EXPECT_EQ(a->Edca.TxopLeft, 1504);
    EXPECT_EQ(first->DeviceHeader[0] & 0x80, 0);
    // Removes the first frame as a completed transfer would, so the second is at the head for the
    // next choice.
    Tx_FreeDescriptor(a, Tx_TakeHead(a->TxPendingList[3]), 3);
    put(1, true);  // BE would contend, but the TXOP goes on
    Wmm_SelectQueue(a);
    EXPECT_EQ(a->Edca.ChosenQueue, 3u);
    EXPECT_EQ(second->DeviceHeader[0] & 0x80, 0x80);
    // A frame that continues a TXOP gets bit 0x80 and loses the two bits that put had set; its air
    // time comes off what is left.
    EXPECT_EQ(second->DeviceHeader[11] & 0x81, 0);
    EXPECT_LT(a->Edca.TxopLeft, 1504);
}

TEST_F(Arbitration, FrameLongerThanItsTxopIsSentAloneOutsideATxop) {
    TxDescriptor* big = put(3, true, 0, 1500);  // 1 Mb/s: 12,000 us > 1,504 us
    Wmm_SelectQueue(a);
    EXPECT_EQ(a->Edca.ChosenQueue, 3u);
    // No TXOP is opened for a frame that cannot fit into one, so no later frame can continue it.
    EXPECT_EQ(a->Edca.TxopLeft, 0);
    EXPECT_EQ(big->DeviceHeader[0] & 0x80, 0);
}

TEST_F(Arbitration, ManagementQueueStaysEligibleUnderAdmissionControl) {
    a->Edca.Ac[kAcVo].Acm = 1;
    a->Edca.Ac[kAcVi].Acm = 1;
    // Applied again after the ACM flags change, so that the queue mapping takes them into account.
    Wmm_ApplyEdca(a);
    put(2, false);  // VI under admission control: not eligible
    Wmm_SelectQueue(a);
    EXPECT_EQ(a->Edca.ChosenQueue, kNoQueue);
    // Queue 3 is VO's own and VO needs admission too, yet it stays eligible because management
    // frames use it.
    put(3, false);  // a management frame on the management queue
    Wmm_SelectQueue(a);
    EXPECT_EQ(a->Edca.ChosenQueue, 3u);
}

TEST_F(Arbitration, WithoutWmmEveryFrameUsesQueueZero) {
    a->WmmAssociation = 0;
    // SetUp has turned WMM on, so it has to be applied again for the change to take effect.
    Wmm_ApplyEdca(a);
    put(0, false);
    put(3, true);
    Wmm_SelectQueue(a);
    // The QoS frame on queue 3 would win under WMM; without it only queue 0 is looked at.
    EXPECT_EQ(a->Edca.ChosenQueue, 0u);
}

}  // namespace
