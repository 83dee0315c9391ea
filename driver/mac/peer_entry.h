// The peer table's records: one PeerEntry per known peer (the access point,
// the other stations of an ad-hoc network, or the stations of the soft
// access point) with the rates both sides may use, and the table of 64.
#pragma once

#include "platform/ndis/ndis_types.h"

constexpr ULONG kPeerTableEntries = 64;
constexpr ULONG kPeerRateSlots = 16;

struct PeerEntry {
    UCHAR Mac[6];
    UCHAR TopRatePosition;      // usable count - 1 (0 when none is usable)
    UCHAR CurrentRatePosition;  // position in UsableRates of the rate in use
    USHORT TxCounter;           // counted by the transmit completion
    USHORT Capability;
    USHORT ReportCounter;       // per-peer interrupt reports for this MAC
    UCHAR UsableRates[kPeerRateSlots];     // rate indices, ascending by speed
    UCHAR UsableCount;
    UCHAR AnnouncedRates[kPeerRateSlots];  // the peer's rate indices in element order
    UCHAR AnnouncedCount;
};

struct PeerTableRecord {
    PeerEntry Entries[kPeerTableEntries];
    UCHAR Count;  // entries 0 to Count - 1 are in use
};
