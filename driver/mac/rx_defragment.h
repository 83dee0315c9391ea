// Duplicate detection and reassembly of received frames: the soft access
// point's per-station sequence window, the station's cache of the last 16
// sequence-control values, and the collection of the fragments of one MSDU
// in one receive record on ReassemblyList, with its MSDU length.
#pragma once

#include "driver/core/adapter_context.h"
#include "driver/core/rx_descriptor.h"
#include "driver/core/rx_records.h"

constexpr ULONG kRxDuplicateCacheEntries = 16;
// A soft-AP station's data frame this many sequence numbers or more behind
// its last one is taken for a wrap or a restart, not for a duplicate.
constexpr USHORT kRxApSequenceWindow = 100;

// Bytes of a fragment's frame area that are not MSDU body: 38 plain, 46
// WEP, 50 TKIP and 54 CCMP for an extended-IV frame while the port is open,
// 2 more for QoS data.
USHORT Rx_FragmentOverhead(AdapterContext* adapter, const UCHAR* frameArea);

// Returns the record that now holds the descriptor, with *status 0, or null
// with *status NDIS_STATUS_FAILURE when the frame is refused (a duplicate, a
// fragment that continues nothing, no free record); the caller then returns
// the descriptor. Caller holds AdapterLock.
RxPacketRecord* Rx_Defragment(AdapterContext* adapter, RxDescriptor* descriptor, NDIS_STATUS* status);

// Gives up every unfinished reassembly: each record on ReassemblyList goes
// back to the record free list, its descriptors to the receive pool. Caller
// holds AdapterLock.
void Rx_ReleaseConsumedFrames(AdapterContext* adapter);
