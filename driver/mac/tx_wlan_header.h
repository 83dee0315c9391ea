// The 802.11 header of each transmitted fragment (frame control, duration,
// addresses by operating mode, fragment number, QoS control) with its WEP
// IV, TKIP IV or CCMP header, the packet-number counters behind them, and
// the choice of transmit rate and preamble for a receiver.
#pragma once

#include "driver/core/adapter_context.h"
#include "driver/core/pending_parts.h"
#include "driver/mac/tx_descriptor.h"

// Writes piece 1 into the descriptor's 802.11-header area and returns its
// length: 24 (26 for QoS data) plus 0, 4 or 8 security bytes; 16 for a
// PS-Poll. `ethernet` is the frame's 14-byte Ethernet header. Caller holds
// AdapterLock (which guards the counters).
ULONG Tx_BuildWlanHeader(AdapterContext* adapter, TxDescriptor* descriptor, const UCHAR* ethernet,
                         UCHAR frameControl, UCHAR lastFragment, UCHAR encryptionMode, UCHAR fragmentNumber,
                         BOOLEAN clear);

// The rate index for a receiver and 0 or 0x20 (short preamble) in
// *shortPreamble; in access-point mode the destination station (or none) is
// recorded in the descriptor. Returns the rate index, also in *rateIndex.
UCHAR Tx_SelectRate(AdapterContext* adapter, const UCHAR* receiver, UCHAR* rateIndex, UCHAR* shortPreamble,
                    TxDescriptor* descriptor);

// The 802.1D priority (0-7) of a packet: its 802.1Q user priority or the
// IPv4 type-of-service byte >> 5, chosen by QosTagPolicy.
UCHAR Tx_PacketPriority(AdapterContext* adapter, NDIS_PACKET* packet);
