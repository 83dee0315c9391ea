// One entry of the 5-GHz allowed channel list: the channel and the power
// reductions of its three OFDM rate groups (6, 36 and 54 Mb/s), built with
// the list from the regulatory table and the calibration image.
#pragma once

#include "platform/ndis/ndis.h"

constexpr ULONG kChannelList24Size = 20;
constexpr ULONG kChannelList5Size = 100;
constexpr ULONG kCalPointSlots = 15;
constexpr ULONG kCalPointTableBytes = 16;
constexpr ULONG kInterpChannels = 21;
constexpr ULONG kInterpTableBytes = 32;
constexpr ULONG kRateGroupTables = 3;
constexpr ULONG kChannels24 = 14;
constexpr ULONG kRegionPowerNibbles = 20;
constexpr ULONG kChannelCalCacheSize = 55;

// 16 bytes: 32-bit channel, then three signed 32-bit power reductions
// (never negative, 0 = none).
struct ChannelPowerEntry {
    ULONG Channel;
    LONG Power[3];
};
static_assert(sizeof(ChannelPowerEntry) == 16);
