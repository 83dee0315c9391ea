// Waiting for the answer of a management exchange: the management thread
// polls MgmtRxQueue every 1 ms against the interrupt time, hands each frame
// of a single receive buffer to a test of the exchange, and returns every
// record it takes (a frame that does not match is dropped and the wait goes
// on).
#pragma once

#include "driver/core/adapter_context.h"
#include "driver/core/rx_descriptor.h"

// A received frame as the exchanges read it: the frame area of its receive
// buffer (802.11 header at byte 5, body at 29) and the bytes of the frame
// before the device trailer, bounded by the frame area.
struct MgmtRxFrame {
    const UCHAR* area;
    ULONG bytes;

    // The frame holds at least `count` bytes from the start of the area.
    bool holds(ULONG count) const { return bytes >= count; }
    USHORT le16(ULONG at) const { return static_cast<USHORT>(area[at] | area[at + 1] << 8); }
};

constexpr ULONG kMgmtRxFc0 = 5;
constexpr ULONG kMgmtRxAddress2 = 15;
constexpr ULONG kMgmtRxAddress3 = 21;
constexpr ULONG kMgmtRxBody = 29;

// The frame of a descriptor's receive buffer.
MgmtRxFrame Mgt_ViewRxFrame(const RxDescriptor* descriptor);

// The frame comes from the access point being joined: its header is whole
// and both transmitter (address 2) and BSSID (address 3) are CurrentBssid.
bool Mgt_FromCurrentBss(const AdapterContext* adapter, const MgmtRxFrame& frame);

// Test of one taken frame: true ends the wait with success.
using MgmtFrameTest = bool (*)(AdapterContext* adapter, const MgmtRxFrame& frame, void* context);

// Polls the queue until `test` accepts a frame (TRUE) or more than `limit`
// (100-ns units) has passed since the call (FALSE).
BOOLEAN Mgt_WaitForFrame(AdapterContext* adapter, ULONG limit, MgmtFrameTest test, void* context);
