// Duplicate detection and reassembly of received frames (see the header).
#include "driver/mac/rx_defragment.h"

#include <cstring>

#include "driver/core/pending_parts.h"
#include "driver/core/record_list.h"
#include "driver/core/rx_pools.h"
#include "driver/mac/mac_mode_registers.h"
#include "driver/mac/rx_filter.h"
#include "driver/mac/rx_frame.h"

namespace {

constexpr ULONG kRxSequenceHigh = kRxSequence + 1;

USHORT sequenceNumber(UCHAR low, UCHAR high) {
    return static_cast<USHORT>(((high << 4) & 0xFF0) | (low >> 4));
}
UCHAR fragmentNumber(const UCHAR* f) { return static_cast<UCHAR>(f[kRxSequence] & 0x0F); }
bool isPlainData(UCHAR fc0) { return (fc0 & 0xFC) == 0x08; }
bool isProbeRequest(UCHAR fc0) { return (fc0 & 0xFC) == 0x40; }

// A partial MSDU given up: its descriptors back to the receive pool, the
// record off the reassembly list onto the record free list.
void giveUp(AdapterContext* a, RxPacketRecord* r) {
    List_Unlink(a->ReassemblyList, r);
    Rx_ReturnRecordNoLock(a, r);
}

void appendDescriptor(RxPacketRecord* r, RxDescriptor* d) {
    d->Next = nullptr;
    d->Previous = r->DescriptorTail;
    if (r->DescriptorTail)
        r->DescriptorTail->Next = d;
    else
        r->DescriptorHead = d;
    r->DescriptorTail = d;
    ++r->DescriptorCount;
}

USHORT bodyBytes(ULONG len, USHORT overhead) {
    return static_cast<USHORT>(len > overhead ? len - overhead : 0);
}

RxPacketRecord* refuse(NDIS_STATUS* status) {
    *status = NDIS_STATUS_FAILURE;
    return nullptr;
}

}  // namespace

USHORT Rx_FragmentOverhead(AdapterContext* adapter, const UCHAR* f) {
    const bool qos = Rx_IsQosData(f[kRxFc0]);
    USHORT overhead = 38;
    if (f[kRxFc1] & kFc1Protected) {
        overhead = 46;
        const UCHAR keyId = f[qos ? 34 : 32];
        if ((adapter->EncryptionMode == 4 || adapter->EncryptionMode == 1) && adapter->PortOpen == 1 &&
            (keyId & 0x20))
            overhead = adapter->EncryptionMode == 1 && !Rx_IsProtectedGroupFrame(adapter, f) ? 54 : 50;
    }
    if (qos) overhead = static_cast<USHORT>(overhead + 2);
    return overhead;
}

RxPacketRecord* Rx_Defragment(AdapterContext* adapter, RxDescriptor* descriptor, NDIS_STATUS* status) {
    AdapterContext* a = adapter;
    const UCHAR* f = Rx_FrameArea(descriptor);
    const ULONG len = Rx_FrameLength(descriptor);
    const USHORT overhead = Rx_FragmentOverhead(a, f);
    const bool softAp = a->OperatingMode == kModeSoftAp;

    // Soft AP: a window of sequence numbers per station for plain data. The
    // later fragments of an MSDU share its sequence number; the reassembly
    // below tells their repeats apart, so only first fragments meet it.
    ApStation* station = nullptr;
    if (softAp && isPlainData(f[kRxFc0])) {
        ApStation* s = Ap_FindStation(a, f + kRxAddress2);
        if (!s) return refuse(status);
        if (fragmentNumber(f) == 0) {
            const USHORT next = sequenceNumber(f[kRxSequence], f[kRxSequenceHigh]);
            const USHORT last = sequenceNumber(s->LastSequenceControl[0], s->LastSequenceControl[1]);
            if (next == last || (next < last && last - next < kRxApSequenceWindow)) {
                ++a->RxDuplicates;
                return refuse(status);
            }
            station = s;  // the new last one, stored once the frame is taken
        }
    }
    auto accepted = [&] {
        if (!station) return;
        station->LastSequenceControl[0] = f[kRxSequence];
        station->LastSequenceControl[1] = f[kRxSequenceHigh];
    };

    // Reassembly: the first partial MSDU of the same transmitter decides.
    for (RxPacketRecord* r = a->ReassemblyList.Head; r; r = r->Next) {
        const UCHAR* g = Rx_FrameArea(r->DescriptorTail);
        if (std::memcmp(g + kRxAddress2, f + kRxAddress2, 6) != 0) continue;
        if (f[kRxSequenceHigh] == g[kRxSequenceHigh] && f[kRxSequence] == static_cast<UCHAR>(g[kRxSequence] + 1)) {
            Rx_SetRecordLength(r, static_cast<USHORT>(Rx_RecordLength(r) + bodyBytes(len, overhead)));
            appendDescriptor(r, descriptor);
            accepted();
            *status = NDIS_STATUS_SUCCESS;
            return r;
        }
        if (f[kRxSequence] == g[kRxSequence] && f[kRxSequenceHigh] == g[kRxSequenceHigh]) {
            ++a->RxDuplicates;
            return refuse(status);
        }
        giveUp(a, r);  // the transmitter has moved on
        break;
    }

    // A later fragment that continues nothing.
    if (fragmentNumber(f) != 0) return refuse(status);

    // Station modes: the last 16 sequence-control values of data and
    // probe-request frames, from any transmitter.
    const bool cached = !softAp && (isPlainData(f[kRxFc0]) || isProbeRequest(f[kRxFc0]));
    if (cached && !a->KeepDuplicates) {
        const ULONG n = a->DuplicateCacheCount < kRxDuplicateCacheEntries ? a->DuplicateCacheCount
                                                                          : kRxDuplicateCacheEntries;
        for (ULONG i = 0; i < n; ++i)
            if (a->DuplicateCache[i][0] == f[kRxSequence] && a->DuplicateCache[i][1] == f[kRxSequenceHigh]) {
                ++a->RxDuplicates;
                return refuse(status);
            }
    }

    // A frame that finds no free record is refused before it is remembered,
    // so that its retransmission is not taken for a duplicate.
    RxPacketRecord* r = List_TakeHead(a->RxRecordFreeList);
    if (!r) return refuse(status);
    if (cached) {
        const ULONG i = a->DuplicateCacheNext % kRxDuplicateCacheEntries;
        a->DuplicateCache[i][0] = f[kRxSequence];
        a->DuplicateCache[i][1] = f[kRxSequenceHigh];
        if (a->DuplicateCacheCount < kRxDuplicateCacheEntries) ++a->DuplicateCacheCount;
        a->DuplicateCacheNext = static_cast<USHORT>((i + 1) % kRxDuplicateCacheEntries);
    }
    accepted();
    Rx_SetRecordLength(r, bodyBytes(len, overhead));
    r->DescriptorHead = r->DescriptorTail = nullptr;
    r->DescriptorCount = 0;
    appendDescriptor(r, descriptor);
    List_AppendTail(a->ReassemblyList, r);
    *status = NDIS_STATUS_SUCCESS;
    return r;
}

void Rx_ReleaseConsumedFrames(AdapterContext* adapter) {
    while (RxPacketRecord* r = adapter->ReassemblyList.Head) giveUp(adapter, r);
}
