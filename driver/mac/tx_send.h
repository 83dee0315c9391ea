// The send entry: MiniportSendPackets decides per packet whether it is
// dropped, held for a dozing access-point station, gated by the 802.1X
// port, and on which transmit queue it starts or waits. Also completing an
// NDIS packet while AdapterLock is held, and the sends deferred while such
// a completion runs.
#pragma once

#include "driver/core/adapter_context.h"
#include "platform/ndis/ndis.h"

// NDIS SendPacketsHandler.
void MiniportSendPackets(NDIS_HANDLE context, PPNDIS_PACKET packets, UINT count);

// Completes an NDIS packet while the caller holds AdapterLock: the
// send-enable flag is cleared around NdisMSendComplete, so a send the
// protocol makes from inside its handler is deferred instead of waiting for
// the lock; it runs once the lock is released (Tx_DrainDeferredSends).
// A status other than NDIS_STATUS_SUCCESS counts the packet in TxUnsentPackets.
void Tx_CompleteNdisPacket(AdapterContext* adapter, NDIS_PACKET* packet, NDIS_STATUS status);
// Completes a packet that was not sent (AdapterLock not held):
// NDIS_STATUS_FAILURE, counted in TxUnsentPackets.
void Tx_CompleteUnsent(AdapterContext* adapter, NDIS_PACKET* packet);
// Runs the sends deferred while a completion held AdapterLock. Called
// without AdapterLock by every path that released it after completing NDIS
// packets under it.
void Tx_DrainDeferredSends(AdapterContext* adapter);
// Completes every deferred send as not sent (flush, halt). Caller holds AdapterLock.
void Tx_FailDeferredSends(AdapterContext* adapter);

// The transmit queue of a priority with WMM in use (the queue map).
UCHAR Tx_QueueOfPriority(AdapterContext* adapter, UCHAR priority);

// Packet layout query (NdisQueryPacket convention).
void Tx_QueryPacket(NDIS_PACKET* packet, UINT* bufferCount, NDIS_BUFFER** firstBuffer, UINT* totalLength);
// Appends a packet to the wait list of `queue` with status pending.
void Tx_ParkPacket(AdapterContext* adapter, NDIS_PACKET* packet, ULONG queue);
