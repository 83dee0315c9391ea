// The receive path from a bulk-in completion to NDIS: data frames converted
// to 802.3 with RFC 1042 and 802.1H encapsulation, the packet-return rules
// (SUCCESS kept and returned late by the protocol, RESOURCES copied at
// once), the multicast list, management frames queued or dropped, lengths
// that cannot hold their overhead, and media connect on an association
// response.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "driver/mac/rx_frame.h"
#include "fuzz/rx_path_harness.h"

namespace {

using rxharness::Frame;
using rxharness::kBssid;
using rxharness::kOwnAddress;
using rxharness::RxPath;

constexpr UCHAR kSource[6] = {0x00, 0x50, 0x60, 0x70, 0x80, 0x90};
constexpr UCHAR kMulticast[6] = {0x01, 0x00, 0x5E, 0x00, 0x00, 0x01};
constexpr UCHAR kBroadcast[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

// A data frame from the access point (FromDS) with `body` after the 802.11
// header (and QoS control when `qos`), then the 9-byte trailer.
std::vector<UCHAR> DataFrame(const std::vector<UCHAR>& body, bool qos = false, const UCHAR* a1 = kOwnAddress,
                             UCHAR tid = 0) {
    const ULONG head = 29 + (qos ? 2 : 0);
    auto f = Frame(static_cast<ULONG>(head + body.size() + 9), qos ? 0x88 : 0x08, 0x02, a1, kBssid, kSource);
    if (qos) f[29] = tid;
    std::memcpy(&f[head], body.data(), body.size());
    return f;
}

std::vector<UCHAR> Snap(std::initializer_list<UCHAR> oui, USHORT type, std::size_t payload) {
    std::vector<UCHAR> b = {0xAA, 0xAA, 0x03};
    b.insert(b.end(), oui);
    b.push_back(static_cast<UCHAR>(type >> 8));
    b.push_back(static_cast<UCHAR>(type));
    for (std::size_t i = 0; i < payload; ++i) b.push_back(static_cast<UCHAR>(i * 7));
    return b;
}

std::vector<UCHAR> Ethernet(const UCHAR* da, const UCHAR* sa, USHORT typeOrLength, const std::vector<UCHAR>& data) {
    std::vector<UCHAR> e(da, da + 6);
    e.insert(e.end(), sa, sa + 6);
    e.push_back(static_cast<UCHAR>(typeOrLength >> 8));
    e.push_back(static_cast<UCHAR>(typeOrLength));
    e.insert(e.end(), data.begin(), data.end());
    return e;
}

TEST(RxProcess, DataFramesAreIndicatedAs8023) {
    struct Case {
        const char* what;
        std::vector<UCHAR> body;
        bool qos;
        std::vector<UCHAR> expected;
    };
    const auto rfc = Snap({0, 0, 0}, 0x0800, 60);
    const auto tunnel = Snap({0, 0, 0xF8}, 0x8137, 40);
    const auto ipx = Snap({0, 0, 0}, 0x8137, 40);
    const auto aarp = Snap({0, 0, 0}, 0x80F3, 30);
    const std::vector<UCHAR> raw = {0x42, 0x42, 0x03, 1, 2, 3, 4, 5, 6, 7};
    for (const Case& c : {
             Case{"RFC 1042, IPv4: stripped", rfc, false,
                  Ethernet(kOwnAddress, kSource, 0x0800, {rfc.begin() + 8, rfc.end()})},
             Case{"802.1H: stripped whatever the type", tunnel, false,
                  Ethernet(kOwnAddress, kSource, 0x8137, {tunnel.begin() + 8, tunnel.end()})},
             Case{"RFC 1042, IPX: kept with its length", ipx, false,
                  Ethernet(kOwnAddress, kSource, static_cast<USHORT>(ipx.size()), ipx)},
             Case{"RFC 1042, AppleTalk ARP: kept", aarp, false,
                  Ethernet(kOwnAddress, kSource, static_cast<USHORT>(aarp.size()), aarp)},
             Case{"no SNAP header", raw, false, Ethernet(kOwnAddress, kSource, static_cast<USHORT>(raw.size()), raw)},
             Case{"QoS data, RFC 1042", rfc, true,
                  Ethernet(kOwnAddress, kSource, 0x0800, {rfc.begin() + 8, rfc.end()})},
         }) {
        SCOPED_TRACE(c.what);
        RxPath rx;
        const auto frame = DataFrame(c.body, c.qos);
        rx.complete(frame);
        auto got = rx.binding->received();
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].bytes, c.expected);
        EXPECT_EQ(got[0].headerSize, 14u);
        EXPECT_EQ(got[0].status, NDIS_STATUS_SUCCESS);
        EXPECT_EQ(rx.a()->RxUnicastFrames, 1u);
        EXPECT_EQ(rx.a()->RxIndicatedPackets, 1u);
        // Returned at once: every descriptor and record is free again.
        EXPECT_EQ(rx.a()->RxDescriptorFreeList.Count, 32u);
        EXPECT_EQ(rx.a()->RxRecordFreeList.Count, 32u);
    }
}

TEST(RxProcess, QosDataCountsItsTid) {
    RxPath rx;
    rx.complete(DataFrame(Snap({0, 0, 0}, 0x0800, 20), true, kOwnAddress, 5));
    EXPECT_EQ(rx.a()->RxTidFrames[5], 1u);
    EXPECT_EQ(rx.binding->received().size(), 1u);
}

// A packet indicated with SUCCESS may be kept by the protocol: its buffer
// and record stay out until the protocol returns it. With 4 or fewer free
// descriptors the packet carries RESOURCES and is back at once.
TEST(RxProcess, PacketsAreReturnedByTheNdisRules) {
    RxPath rx;
    AdapterContext* a = rx.a();
    rx.binding->holdReceived(true);
    auto frame = DataFrame(Snap({0, 0, 0}, 0x0800, 100));
    rx.complete(frame);
    frame[27] = 0x10;  // each frame its own sequence number: none is a duplicate
    rx.complete(frame);
    ASSERT_EQ(rx.binding->held().size(), 2u);
    EXPECT_EQ(a->RxDescriptorFreeList.Count, 30u);
    EXPECT_EQ(a->RxRecordFreeList.Count, 30u);
    EXPECT_EQ(rx.binding->returnHeld(), 2);
    rx.settle();
    EXPECT_EQ(a->RxDescriptorFreeList.Count, 32u);
    EXPECT_EQ(a->RxRecordFreeList.Count, 32u);

    // 5 free after taking the frame's own descriptor: 4 left, RESOURCES.
    std::vector<RxDescriptor*> taken;
    KIRQL irql;
    KeAcquireSpinLock(&a->AdapterLock, &irql);
    while (a->RxDescriptorFreeList.Count > 5) {
        RxDescriptor* d = a->RxDescriptorFreeList.Tail;
        a->RxDescriptorFreeList.Tail = d->Previous;
        d->Previous->Next = nullptr;
        --a->RxDescriptorFreeList.Count;
        taken.push_back(d);
    }
    KeReleaseSpinLock(&a->AdapterLock, irql);
    frame[27] = 0x20;
    rx.complete(frame);
    auto got = rx.binding->received();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[2].status, NDIS_STATUS_RESOURCES);
    EXPECT_FALSE(got[2].kept);
    EXPECT_EQ(got[2].bytes, got[0].bytes);
    EXPECT_EQ(a->RxDescriptorFreeList.Count, 5u);
    EXPECT_EQ(a->RxRecordFreeList.Count, 32u);
    KeAcquireSpinLock(&a->AdapterLock, &irql);
    for (RxDescriptor* d : taken) Rx_ReturnDescriptor(a, d);
    KeReleaseSpinLock(&a->AdapterLock, irql);
}

TEST(RxProcess, GroupFramesPassTheMulticastList) {
    RxPath rx;
    AdapterContext* a = rx.a();
    const auto body = Snap({0, 0, 0}, 0x0800, 20);
    rx.complete(DataFrame(body, false, kMulticast));
    EXPECT_EQ(a->RxMulticastMisses, 1u);
    rx.complete(DataFrame(body, false, kBroadcast));
    EXPECT_EQ(a->RxBroadcastFrames, 1u);
    std::memcpy(a->MulticastList[0], kSource, 6);
    std::memcpy(a->MulticastList[1], kMulticast, 6);
    a->MulticastListCount = 2;
    auto listed = DataFrame(body, false, kMulticast);
    listed[27] = 0x10;  // a sequence number of its own: not a duplicate of the broadcast frame
    rx.complete(listed);
    EXPECT_EQ(a->RxMulticastMisses, 1u);
    EXPECT_EQ(a->RxMulticastFrames, 1u);
    EXPECT_EQ(rx.binding->received().size(), 2u);
    EXPECT_EQ(a->RxDescriptorFreeList.Count, 32u);
}

// Management frames go to the management thread's queue while more than 5
// descriptors are free, and are dropped otherwise; a data frame is still
// indicated then.
TEST(RxProcess, ManagementFramesAreQueuedWhileDescriptorsLast) {
    RxPath rx(7);
    AdapterContext* a = rx.a();
    auto beacon = Frame(80, 0x80, 0, kBroadcast, kBssid, kBssid);
    rx.complete(beacon);  // 6 free after taking it
    EXPECT_EQ(a->MgmtRxQueue.Count, 1u);
    EXPECT_EQ(a->RxBeacons, 1u);
    rx.complete(beacon);  // 5 free: dropped
    EXPECT_EQ(a->MgmtRxQueue.Count, 1u);
    EXPECT_EQ(a->RxNonDataFrames, 2u);
    EXPECT_EQ(a->RxDescriptorFreeList.Count, 6u);
    rx.complete(DataFrame(Snap({0, 0, 0}, 0x0800, 20)));
    auto got = rx.binding->received();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].status, NDIS_STATUS_SUCCESS);
}

// Lengths that cannot hold the frame's overhead are dropped and counted,
// not processed with a negative length: a short TKIP QoS frame passes the
// filter's 46-byte minimum but cannot hold its extended IV, body and MIC.
TEST(RxProcess, FramesTooShortForTheirOverheadAreDropped) {
    RxPath rx;
    AdapterContext* a = rx.a();
    a->EncryptionMode = 4;
    a->PortOpen = 1;
    for (ULONG len : {47u, 52u, 59u}) {
        auto f = Frame(len, 0x88, 0x42, kOwnAddress, kBssid, kSource);
        f[34] = 0x20;        // key id byte: extended IV
        f[33] = 1;           // TSC 1: newer than a fresh key's counter
        f[len - 2] = 2;      // decrypted with TKIP
        rx.complete(f);
    }
    EXPECT_EQ(a->RxBadLengthFrames, 3u);
    EXPECT_TRUE(rx.binding->received().empty());
    EXPECT_EQ(a->RxDescriptorFreeList.Count, 32u);
    EXPECT_EQ(a->RxRecordFreeList.Count, 32u);
}

TEST(RxProcess, AnAssociationResponseBringsTheLinkUp) {
    for (ULONG rejoin : {0u, 3u}) {
        SCOPED_TRACE(rejoin);
        RxPath rx;
        AdapterContext* a = rx.a();
        a->MediaConnected = 0;
        a->ConnectIndicationSuppressed = 1;
        a->RejoinCountdown = rejoin;
        a->DesiredSsid[1] = 3;
        std::memcpy(a->DesiredSsid + 2, "abc", 3);
        a->RequestedSsid[1] = 3;
        std::memcpy(a->RequestedSsid + 2, "xyz", 3);
        auto f = Frame(60, 0x10, 0, kOwnAddress, kBssid, kBssid);
        f[33] = 0x05;
        f[34] = 0xC0;
        const auto before = rx.host.statusEvents().size();
        rx.complete(f);
        EXPECT_EQ(a->MediaConnected, 1);
        EXPECT_EQ(a->Aid, 5);
        int connects = 0;
        auto events = rx.host.statusEvents();
        for (std::size_t i = before; i < events.size(); ++i)
            if (!events[i].complete && events[i].status == 0x4001000B) ++connects;
        EXPECT_EQ(connects, rejoin == 0 ? 1 : 0);
        EXPECT_EQ(a->MgmtRxQueue.Count, 1u);
    }
}

}  // namespace
