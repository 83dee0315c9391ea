// MlmeThread, the driver's main loop: it waits on MlmeEvent and serves the
// bits of MgmtRequestFlags one per pass, always starting again from the top
// of a fixed order, taking the queued management frames between the station
// requests and the test and pipe requests; in soft access-point mode
// (OperatingMode 4) it runs the access-point dispatcher instead. It lives
// from MiniportInitialize until RQ_HALT.
#pragma once

#include "driver/core/adapter_context.h"

// The thread routine; `context` is the AdapterContext.
void MlmeThread(void* context);

// Ends the management thread after RQ_HALT (the station loop's and the
// access point dispatcher's way out): the bit cleared, the handle dropped,
// the I/O count released.
[[noreturn]] void Mgt_EndMlmeThread(AdapterContext* adapter);

// The retune request's timing step, shared with the access point's
// dispatcher: the beacon interval and ATIM window the configuration OID
// asked for, or else the ones in force, are written again.
void Mgt_ApplyRequestedTiming(AdapterContext* adapter);

// Slot-timing words of RQ_CONNECT: RF types 4, 5, 6, 7, 10 and 12 use the
// first value of each pair, all others the second.
constexpr ULONG kShortSlotWordA = 0x0A47C00A;
constexpr ULONG kShortSlotWordB = 0x0547C00A;
constexpr ULONG kLongSlotWordA = 0x0A47C032;
constexpr ULONG kLongSlotWordB = 0x0547C032;
constexpr ULONG kTestBeaconSlotWordA = 0x0A032032;
constexpr ULONG kTestBeaconSlotWordB = 0x05032032;

// The word of a pair above that the adapter's RF type uses.
inline ULONG Mgt_SlotWordForRfType(const AdapterContext* adapter, ULONG first, ULONG second) {
    switch (adapter->RfType) {
        case 4: case 5: case 6: case 7: case 10: case 12: return first;
        default: return second;
    }
}
