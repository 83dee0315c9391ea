// The access point's power-save buffering and relay: the broadcast queue
// and each station's relay and host queues with their bounds, the two
// 5,000-ms timers per station that send a queue the station did not poll
// for (and free a station that never associated), the relays of received
// frames between stations, and the flush at halt (Ap_FlushPsQueues, with
// the table in ap_state.h).
#pragma once

#include "driver/ap/ap_state.h"
#include "platform/ndis/ndis.h"

struct AdapterContext;

// TRUE when a listed station dozes. Caller holds AdapterLock.
BOOLEAN Ap_AnyStationDozing(AdapterContext* adapter);

// Receive side, AdapterLock held (its saved IRQL at *irql). A group frame
// is sent back onto the medium while the caller keeps the packet (and
// indicates it); a refusal of the transmit path is counted.
void Ap_RelayMulticast(AdapterContext* adapter, NDIS_PACKET* packet, const UCHAR* ethernet, KIRQL* irql);
// TRUE when the packet was taken (sent, or held for the dozing station);
// FALSE when the caller keeps it: destination not associated, the transmit
// path full, or every relay queue together at its bound while the
// station's own queue is empty. A station's full relay queue drops its
// oldest packet (back to the receive pool, counted in PsQueueDrops).
BOOLEAN Ap_RelayToStation(AdapterContext* adapter, NDIS_PACKET* packet, const UCHAR* ethernet, KIRQL* irql);

// Send side, AdapterLock held: holds a packet of the operating system for
// the dozing `station` (status pending), arming the host timer when the
// queue was empty. A full host queue first completes its oldest packet as
// not sent (counted in PsQueueDrops).
void Ap_QueueHostPacket(AdapterContext* adapter, ApStation* station, NDIS_PACKET* packet);

// The most relayed packets one station's queue holds.
ULONG Ap_RelayQueueLimit(const AdapterContext* adapter);

// NDIS timer callbacks, context the station.
void Ap_RelayPsTimer(void* systemSpecific1, void* context, void* systemSpecific2, void* systemSpecific3);
void Ap_HostPsTimer(void* systemSpecific1, void* context, void* systemSpecific2, void* systemSpecific3);
