// The receive pools: start-up order and last marks, descriptor and record
// returns, and the return of an indicated packet.
#include <gtest/gtest.h>

#include <vector>

#include "driver/core/rx_pools.h"
#include "driver/core/rx_records.h"
#include "fuzz/rx_path_harness.h"

namespace {

ULONG LastMark(const RxDescriptor* d) { return Rx_ReadLe32(d->FrameBuffer + kRxLastMarkOffset); }
ULONG Marker(const RxDescriptor* d) { return Rx_ReadLe32(d->FrameBuffer + kRxMarkerOffset); }

// Unlinks the head without touching its frame buffer, so a test can still see the marks the pools
// wrote. The list must not be empty, since the head is dereferenced unchecked.
RxDescriptor* TakeHead(AdapterContext* a) {
    RxDescriptorList& l = a->RxDescriptorFreeList;
    RxDescriptor* d = l.Head;
    l.Head = d->Next;
    if (l.Head) l.Head->Previous = nullptr; else l.Tail = nullptr;
    --l.Count;
    d->Next = d->Previous = nullptr;
    return d;
}

TEST(RxPools, StartUpPutsEveryDescriptorAndRecordOnItsFreeList) {
    rxharness::RxPath rx(5);
    AdapterContext* a = rx.a();
    auto* descriptors = reinterpret_cast<RxDescriptor*>(a->RxRecordMemory.Pointer);
    ULONG i = 0;
    // Walking by Next while counting i checks the order as well as the contents; i then serves as
    // the number of descriptors reached.
    for (RxDescriptor* d = a->RxDescriptorFreeList.Head; d; d = d->Next, ++i) {
        EXPECT_EQ(d, &descriptors[i]);
        EXPECT_EQ(d->FrameBuffer, a->RxBufferMemory.Pointer + i * kRxFrameBufferStride);
        EXPECT_EQ(Marker(d), kRxMarkerFree);
        EXPECT_EQ(Rx_ReadLe32(d->FrameBuffer + kRxCapacityOffset), 4800u);
        EXPECT_EQ(LastMark(d), i == 4 ? 1u : 0u);
    }
    EXPECT_EQ(i, 5u);
    EXPECT_EQ(a->RxDescriptorFreeList.Count, 5u);
    EXPECT_EQ(a->RxRecordFreeList.Count, 5u);
    EXPECT_EQ(a->ReassemblyList.Count, 0u);
}

TEST(RxPools, ReturnsKeepTheLastMarkOnTheTail) {
    rxharness::RxPath rx(3);
    AdapterContext* a = rx.a();
    std::vector<RxDescriptor*> d;
    while (a->RxDescriptorFreeList.Head) d.push_back(TakeHead(a));
    // Returned to an empty list: its own mark only.
    EXPECT_EQ(Rx_ReturnDescriptor(a, d[0]), 1u);
    EXPECT_EQ(LastMark(d[0]), 1u);
    // Still 0 from start-up, where only d[2], the last of three, was marked.
    EXPECT_EQ(LastMark(d[1]), 0u);
    // A record of three descriptors returns them in list order.
    RxPacketRecord* r = a->RxRecordFreeList.Head;
    // The record is taken off its free list by hand, bringing the count from 3 to 2, so that the
    // return can be seen to restore it.
    a->RxRecordFreeList.Head = r->Next;
    --a->RxRecordFreeList.Count;
    // The chain runs d[2], d[1], against buffer order, so the final order can only come from
    // following the record's list.
    r->DescriptorHead = d[2];
    d[2]->Next = d[1];
    d[1]->Previous = d[2];
    r->DescriptorTail = d[1];
    r->DescriptorCount = 2;
    Rx_ReturnRecord(a, r);
    std::vector<RxDescriptor*> order;
    for (RxDescriptor* x = a->RxDescriptorFreeList.Head; x; x = x->Next) order.push_back(x);
    EXPECT_EQ(order, (std::vector<RxDescriptor*>{d[0], d[2], d[1]}));
    // The mark has moved twice: from d[0] to d[2] when that was appended, then on to d[1]. Only
    // the final tail may hold it.
    EXPECT_EQ(LastMark(d[0]), 0u);
    EXPECT_EQ(LastMark(d[2]), 0u);
    EXPECT_EQ(LastMark(d[1]), 1u);
    EXPECT_EQ(r->DescriptorCount, 0u);
    EXPECT_EQ(a->RxRecordFreeList.Tail, r);
    EXPECT_EQ(a->RxRecordFreeList.Count, 3u);
}

TEST(RxPools, ASingleDescriptorKeepsItsLastMark) {
    rxharness::RxPath rx(1);
    AdapterContext* a = rx.a();
    // TakeHead empties the list each time, so each return meets a null tail and must set the mark
    // without clearing one. Repeating it shows that the mark is not lost over several rounds.
    for (int i = 0; i < 3; ++i) {
        RxDescriptor* d = TakeHead(a);
        EXPECT_EQ(Rx_ReturnDescriptor(a, d), 1u);
        EXPECT_EQ(a->RxDescriptorFreeList.Head, d);
        EXPECT_EQ(a->RxDescriptorFreeList.Tail, d);
        EXPECT_EQ(LastMark(d), 1u);
    }
}

}  // namespace
