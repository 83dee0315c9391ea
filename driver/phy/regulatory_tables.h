// The driver's read-only radio tables: the channels of the 5-GHz
// calibration slots, the channels interpolated between them, the 5-GHz band
// groups, log10 for the signal quality, and the regulatory region table
// (2.4-GHz and 5-GHz channels and 5-GHz maximum power per region code).
// Generated into regulatory_tables.inc by scripts/gen_regulatory_tables.py.
#pragma once

#include "platform/ndis/ndis.h"

// One interpolated 5-GHz channel: its power lies numerator/denominator of
// the way from calibration channel A to calibration channel B.
struct InterpRecord {
    UCHAR Channel;
    UCHAR ChannelA;
    UCHAR ChannelB;
    UCHAR Denominator;
    UCHAR Numerator;
};

// The 5-GHz channels of one band group (mask bit).
struct BandGroupEntry {
    ULONG Mask;
    ULONG Count;
    ULONG Channels[11];
};
static_assert(sizeof(BandGroupEntry) == 52);

// One region of the regulatory table; slots beyond the counts hold 0.
struct RegionEntry {
    ULONG Code;  // compared on its low 16 bits
    ULONG Count24;
    ULONG Count5;
    ULONG Channels24[14];
    ULONG Channels5[35];
    ULONG MaxPower5[35];  // one per 5-GHz channel
};
static_assert(sizeof(RegionEntry) == 348);

#include "driver/phy/regulatory_tables.inc"

// The entry of `code` (low 16 bits compared); the world entry (the first)
// when no entry has it.
const RegionEntry& Rf_FindRegionEntry(USHORT code);
// Whether an entry of the table has `code`.
bool Rf_IsKnownRegion(USHORT code);
