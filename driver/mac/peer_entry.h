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
    // Rate adaptation: transmit reports since the last evaluation, the
    // evaluation runs, and the traffic seen since the last jump check.
    USHORT DeliveredCount;
    USHORT FailedCount;
    UCHAR RateChanged;      // the last evaluation moved the position
    USHORT GoodRunCount;
    USHORT BadRunCount;
    USHORT PeriodCount;     // timer periods since the last jump check
    ULONG FrameTotal;       // delivered + failed over those periods
};

struct PeerTableRecord {
    PeerEntry Entries[kPeerTableEntries];
    UCHAR Count;  // entries 0 to Count - 1 are in use
};
