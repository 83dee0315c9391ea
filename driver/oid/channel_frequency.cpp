// Channel and frequency conversions of the 802.11 OID records (kHz).
#include "driver/oid/channel_frequency.h"

namespace {

// (mhz - base) / 5 + add in signed arithmetic; a frequency below the band
// gives channel 0 rather than a wrapped number.
ULONG channelOf(ULONG mhz, long base, long add) {
    const long c = (static_cast<long>(mhz) - base) / 5 + add;
    return c < 0 ? 0 : static_cast<ULONG>(c);
}

}  // namespace

OidChannel Oid_FrequencyToChannel(ULONG kHz) {
    const ULONG mhz = kHz / 1000;
    if (kHz <= 2484000) {
        if (kHz == 2484000) return {14, kNetworkType24Ghz};
        return {channelOf(mhz, 2412, 1), kNetworkType24Ghz};
    }
    if (kHz > 4000000 && kHz < 5000000) return {channelOf(mhz, 4000, 0), kNetworkType5Ghz};
    return {channelOf(mhz, 5000, 0), kNetworkType5Ghz};
}

ULONG Oid_ChannelToFrequency(ULONG channel, ULONG networkType) {
    if (networkType == kNetworkType24Ghz) {
        if (channel == 14) return 2484000;
        return static_cast<ULONG>((static_cast<long>(channel) - 1) * 5 + 2412) * 1000;
    }
    if (channel >= 184 && channel <= 196) return (channel * 5 + 4000) * 1000;
    return (channel * 5 + 5000) * 1000;
}
