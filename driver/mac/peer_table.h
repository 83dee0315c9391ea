// The peer table: one record per known peer with the rates both sides may
// use, which the transmit path chooses a rate from per destination and the
// transmit completion and the per-peer interrupt reports count into.
// Guarded by AdapterLock; new peers are appended, and a known peer is
// rewritten only to add its extended rates.
#pragma once

#include "driver/core/adapter_context.h"

// Count := 0 and all 64 records zeroed, under AdapterLock.
void Mgt_ClearPeerTable(AdapterContext* adapter);

// Enters a peer's rates from a rate element (id, length, rates). Callers use
// it in pairs: first the supported-rates element with extend 0, then, when
// that returned TRUE and the peer has an extended-rates element, that one
// with extend 1. FALSE when the table is full, or when extend is 0 and the
// peer is already known (it is not rewritten). Each rate list keeps at most
// 16 entries; further rates of an element are not entered. Sets
// DataRateIndex. Takes AdapterLock.
BOOLEAN Mgt_UpdatePeer(AdapterContext* adapter, const UCHAR* mac, const UCHAR* element,
                       USHORT capability, UCHAR extend);
