// The Country element of the network being joined: its channel triplets
// become ChannelList24, and each listed channel's MaxPower24 takes the
// element's maximum power. Only channels 1-14 that the adapter's region
// allows are taken, at most the list's 20, so an access point can neither
// widen the region nor overrun the list; an element that leaves no channel
// keeps the list as it was.
#include "driver/mac/join_country.h"

#include "driver/phy/radio_control_lock.h"
#include "driver/phy/regulatory_tables.h"

namespace {

constexpr UCHAR kCountryId = 7;
constexpr ULONG kFirstTriplet = 5;  // after id, length and the 3-byte country string
constexpr ULONG kTripletBytes = 3;
constexpr ULONG kBandCapability24 = 3;
constexpr ULONG kBandCapabilityDual = 4;

bool regionAllows(const AdapterContext* a, const RegionEntry& region, ULONG channel) {
    if (channel < 1 || channel > kChannels24) return false;
    if (a->BandCapability != kBandCapability24 && a->BandCapability != kBandCapabilityDual) return false;
    for (ULONG i = 0; i < region.Count24 && i < std::size(region.Channels24); ++i)
        if (region.Channels24[i] == channel) return true;
    return false;
}

}  // namespace

USHORT Mgt_CountryPowerValue(UCHAR dbm) {
    if (dbm <= 1 || dbm >= 128) return 46;
    if (dbm == 2) return 48;
    if (dbm <= 6) return 50;
    if (dbm <= 8) return 54;
    if (dbm <= 10) return 56;
    if (dbm == 11) return 58;
    if (dbm <= 15) return 42;
    if (dbm <= 17) return 43;
    return 44;
}

void Mgt_ApplyCountryElement(AdapterContext* adapter, const UCHAR* element, ULONG fieldBytes) {
    AdapterContext* a = adapter;
    if (fieldBytes < 2 || element[0] != kCountryId || element[1] == 0) return;
    ULONG end = 2u + element[1];
    if (end > fieldBytes) end = fieldBytes;

    const RegionEntry& region = Rf_FindRegionEntry(a->RegionCode);
    ULONG channels[kChannelList24Size] = {};
    USHORT power[kChannels24] = {};
    ULONG count = 0;
    for (ULONG p = kFirstTriplet; p + kTripletBytes <= end; p += kTripletBytes) {
        const ULONG first = element[p];
        if (first == 0) break;
        const ULONG number = element[p + 1];
        const USHORT value = Mgt_CountryPowerValue(element[p + 2]);
        for (ULONG j = 0; j < number; ++j) {
            const ULONG channel = first + j;
            if (channel > kChannels24) break;
            if (!regionAllows(a, region, channel)) continue;
            bool listed = false;
            for (ULONG k = 0; k < count; ++k) listed = listed || channels[k] == channel;
            if (!listed) {
                if (count >= kChannelList24Size) continue;
                channels[count++] = channel;
            }
            power[channel - 1] = value;
        }
    }
    if (count == 0) return;

    // Under the radio-control lock, so that a tuning never reads a half-built list.
    Rf_AcquireRadioControl(a);
    for (ULONG k = 0; k < kChannelList24Size; ++k) a->ChannelList24[k] = k < count ? channels[k] : 0;
    a->ChannelCount24 = count;
    for (ULONG k = 0; k < count; ++k) a->MaxPower24[channels[k] - 1] = power[channels[k] - 1];
    Rf_ReleaseRadioControl(a);
}
