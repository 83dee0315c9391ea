// Channel numbers and the kHz frequencies of the 802.11 OID records.
#pragma once

#include "platform/ndis/ndis_types.h"

// Network types of the 802.11 OIDs (the same numbers as BandMode).
constexpr ULONG kNetworkTypeDs = 1;
constexpr ULONG kNetworkType5Ghz = 2;
constexpr ULONG kNetworkType24Ghz = 3;

struct OidChannel {
    ULONG Channel;
    ULONG NetworkType;  // 3 for 2.4 GHz, 2 for 5 GHz
};

// Channel and band of a frequency in kHz.
OidChannel Oid_FrequencyToChannel(ULONG kHz);
// Frequency in kHz of a channel of a network type (3 or 2).
ULONG Oid_ChannelToFrequency(ULONG channel, ULONG networkType);
