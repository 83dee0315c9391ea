// The receive pools: the receive descriptors and records and their free
// lists, the NDIS packet and buffer pools of the receive path, the return
// of descriptors, records and indicated packets, and the engineering queue
// restart that invalidates every free receive buffer.
#pragma once

#include "driver/core/adapter_context.h"
#include "driver/core/rx_descriptor.h"

// Empties the lists, allocates the NDIS pools and puts descriptor i (with
// buffer i) and record i on the free lists, in index order. Once, from
// MiniportInitialize.
void Rx_AllocatePools(AdapterContext* adapter);
// Appends `descriptor` to RxDescriptorFreeList and returns the new count.
// Caller holds AdapterLock.
ULONG Rx_ReturnDescriptor(AdapterContext* adapter, RxDescriptor* descriptor);
// Returns every descriptor of `record` in list order, then the record.
// Takes AdapterLock.
void Rx_ReturnRecord(AdapterContext* adapter, RxPacketRecord* record);
// The same for a caller holding AdapterLock; returns the record free count.
ULONG Rx_ReturnRecordNoLock(AdapterContext* adapter, RxPacketRecord* record);
// NDIS return-packet handler: the packet's record (first miniport-reserved
// pointer) goes back with its descriptors; the first descriptor's NDIS
// buffer and the packet are freed.
void MiniportReturnPacket(NDIS_HANDLE context, NDIS_PACKET* packet);
// Engineering queue restart: register 0x500 bit 0x20, every pending
// transmit transfer invalidated and its queue reset, every free receive
// buffer invalidated. Passive level.
void Drv_ForceQueueRestart(AdapterContext* adapter);
