// The one way frames leave the driver: Tx_TransmitFrame turns a packet with
// an Ethernet header into 802.11 fragments (LLC/SNAP, the port's clear-text
// rule, the Michael MIC, fragmentation), one transmit descriptor each, and
// starts the bulk-out pipe.
#pragma once

#include "driver/core/adapter_context.h"
#include "driver/core/pending_parts.h"
#include "driver/mac/tx_descriptor.h"

// NDIS_STATUS_PENDING when every fragment was queued; NDIS_STATUS_RESOURCES
// when no copy buffer is free or the queue has fewer free descriptors than
// fragments + 1 (nothing queued, packet untouched); NDIS_STATUS_FAILURE for
// a packet that can never be sent (shorter than its Ethernet header, longer
// than a copy buffer, or more fragments than the queue has descriptors): an
// NDIS packet is then completed with NDIS_STATUS_FAILURE, other kinds stay
// with their sender. Caller holds AdapterLock.
NDIS_STATUS Tx_TransmitFrame(AdapterContext* adapter, NDIS_PACKET* packet, UCHAR frameControl,
                             UCHAR encryptionMode, UCHAR kind, void* owner, UCHAR queue);

// Fragments a body of `bodyLength` bytes needs at the threshold in force
// (a threshold below 256 is first raised to 256 and stored; 0 means none).
ULONG Tx_FragmentCount(AdapterContext* adapter, ULONG bodyLength);

// Copies the first `count` bytes of the packet's buffer chain from
// `firstBuffer` into `destination`, mapping buffers that have no system
// address yet; stops early where the chain ends or a mapping fails. The
// bytes copied are returned in *copied.
void Tx_CopyFromPacket(AdapterContext* adapter, NDIS_PACKET* packet, ULONG count, UCHAR* destination,
                       NDIS_BUFFER* firstBuffer, ULONG* copied);
