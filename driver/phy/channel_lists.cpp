// The allowed channel lists of both bands: the region's channels from the
// regulatory table (or the image's allowed band groups for 5 GHz), with the
// 5-GHz power reductions from the image's nibbles or the region's maximum
// power; and the change of region asked for by a request.
#include "driver/phy/channel_lists.h"

#include <cstring>

#include "driver/core/register_access.h"
#include "driver/phy/channel_setting.h"
#include "driver/phy/radio_control_lock.h"
#include "driver/phy/regulatory_tables.h"

namespace {

constexpr ULONG kBandCapability5 = 2;
constexpr ULONG kBandCapability24 = 3;
constexpr ULONG kBandCapabilityDual = 4;
constexpr ULONG kConfigWordBandGroupsBit = 1u << 15;
constexpr ULONG kRegionWord = 0x900;

// The power group of a 5-GHz channel, -1 when it has none.
int powerGroupOf(ULONG channel) {
    if (channel <= 16 || channel >= 184) return 0;
    if (channel >= 34 && channel <= 48) return 1;
    if (channel >= 52 && channel <= 64) return 2;
    if (channel >= 100 && channel <= 140) return 3;
    if (channel >= 149 && channel <= 165) return 4;
    return -1;
}

// The index of `channel` among the region's 5-GHz channels, -1 when absent.
int regionIndexOf(const RegionEntry& entry, ULONG channel) {
    for (ULONG j = 0; j < entry.Count5 && j < std::size(entry.Channels5); ++j)
        if (entry.Channels5[j] == channel) return static_cast<int>(j);
    return -1;
}

void applyPowerValues(AdapterContext* a, const RegionEntry& entry) {
    const int s = a->PHY_A_1dBm_Value;
    const UCHAR* nib = a->RegionPowerNibbles;
    const bool ownTable = a->EepromRegionCode == a->RegionCode && a->EepromRegionPower != 0;
    const bool baseNibbles = nib[0] != 0 || nib[1] != 0 || nib[2] != 0 || nib[3] != 0;
    for (ULONG i = 0; i < a->ChannelCount5; ++i) {
        ChannelPowerEntry& e = a->ChannelList5[i];
        int g = powerGroupOf(e.Channel);
        if (g < 0) continue;
        if (ownTable) {
            a->PowerLimits5Active = 1;
            e.Power[0] = s * nib[5 + 3 * g];
            e.Power[1] = s * nib[6 + 3 * g];
            e.Power[2] = s * nib[7 + 3 * g];
            continue;
        }
        int j = baseNibbles ? regionIndexOf(entry, e.Channel) : -1;
        if (j < 0) continue;
        a->PowerLimits5Active = 1;
        const int m = static_cast<int>(entry.MaxPower5[j]);
        const int h = (s != 0 && nib[g] != 0) ? (s * nib[g]) / 2 : 0;
        const int values[3] = {12 * s + h + a->PHY_A_6M_Setpoint_Value - s * m, 13 * s + h - s * m,
                               12 * s + h - s * m};
        for (int v = 0; v < 3; ++v)
            if (values[v] > 0) e.Power[v] = values[v];
    }
}

}  // namespace

void Rf_BuildRegionChannelLists(AdapterContext* adapter) {
    AdapterContext* a = adapter;
    std::memset(a->ChannelList24, 0, sizeof(a->ChannelList24));
    std::memset(a->ChannelList5, 0, sizeof(a->ChannelList5));
    a->ChannelCount24 = 0;
    a->ChannelCount5 = 0;

    const RegionEntry& entry = Rf_FindRegionEntry(a->RegionCode);
    const ULONG band = a->BandCapability;
    const bool with24 = band == kBandCapabilityDual || band == kBandCapability24;
    const bool with5 = band == kBandCapabilityDual || band == kBandCapability5;

    if (with24) {
        a->ChannelCount24 = entry.Count24;
        for (ULONG i = 0; i < entry.Count24; ++i) a->ChannelList24[i] = entry.Channels24[i];
    }
    if (with5) {
        a->ChannelCount5 = entry.Count5;
        for (ULONG i = 0; i < entry.Count5; ++i) a->ChannelList5[i].Channel = entry.Channels5[i];
        if ((a->ConfigWord & kConfigWordBandGroupsBit) && a->AllowedBandGroups != 0) {
            std::memset(a->ChannelList5, 0, sizeof(a->ChannelList5));
            ULONG count = 0;
            for (const BandGroupEntry& group : kBandGroupTable) {
                if ((group.Mask & a->AllowedBandGroups) == 0) continue;
                for (ULONG k = 0; k < group.Count; ++k) a->ChannelList5[count++].Channel = group.Channels[k];
            }
            a->ChannelCount5 = count;
        }
    }
    applyPowerValues(a, entry);
}

NDIS_STATUS Rf_SetRegionCode(AdapterContext* adapter, USHORT code) {
    AdapterContext* a = adapter;
    if (code == 0) {
        ULONG word = 0;
        Hw_ReadRegister(a, kRegionWord, &word);
        code = static_cast<USHORT>(word >> 16);
    }
    // A code no regulatory entry knows would silently select the world
    // entry's channels; a request for it is refused instead.
    if (!Rf_IsKnownRegion(code)) return NDIS_STATUS_INVALID_DATA;

    // The lists are rebuilt under the radio-control lock so that a tuning
    // running on another thread never reads a half-built list.
    Rf_AcquireRadioControl(a);
    a->RegionCode = code;
    Rf_BuildRegionChannelLists(a);
    bool allowed = true;
    if (a->BandCapability == kBandCapability5) {
        allowed = false;
        for (ULONG i = 0; i < a->ChannelCount5; ++i)
            if (a->ChannelList5[i].Channel == a->CurrentChannel) allowed = true;
    } else if (a->BandCapability == kBandCapability24) {
        allowed = false;
        for (ULONG i = 0; i < a->ChannelCount24; ++i)
            if (a->ChannelList24[i] == a->CurrentChannel) allowed = true;
    }
    Rf_ReleaseRadioControl(a);

    if (!allowed) Rf_SetChannel(a, a->CurrentChannel, static_cast<UCHAR>(a->RfType), 1);
    return NDIS_STATUS_SUCCESS;
}
