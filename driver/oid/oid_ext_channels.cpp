// The region and channel-list commands of the configuration extension
// family: set 50 (region), set 51 (the adapter's 2.4-GHz and 5-GHz channel
// lists from a byte list) and query 51 (the lists the adapter scans).
#include <cstring>

#include "driver/core/country_table.h"
#include "driver/core/register_access.h"
#include "driver/oid/oid_ext_config.h"
#include "driver/phy/channel_lists.h"
#include "driver/phy/channel_setting.h"
#include "driver/phy/regulatory_tables.h"

namespace {

constexpr ULONG kImageWord = 0x900;
constexpr UCHAR kSeparator = 0xFF;
constexpr ULONG kBand5Only = 2;
constexpr ULONG kBand24Only = 3;
constexpr ULONG kBandDual = 4;
constexpr ULONG kMaxChannels24 = 15;

// The region is the high half of the word: a read of 0x00100000 gives region 0x0010. v starts at
// 0, so a read that stores nothing yields region 0.
USHORT imageRegion(AdapterContext* a) {
    ULONG v = 0;
    Hw_ReadRegister(a, kImageWord, &v);
    return static_cast<USHORT>(v >> 16);
}

// The loop stops at the array size as well as at the count, so a count larger than the array
// cannot read past its end.
bool in24(const AdapterContext* a, ULONG channel) {
    for (ULONG i = 0; i < a->ChannelCount24 && i < kChannelList24Size; ++i)
        if (a->ChannelList24[i] == channel) return true;
    return false;
}

bool in5(const AdapterContext* a, ULONG channel) {
    for (ULONG i = 0; i < a->ChannelCount5 && i < kChannelList5Size; ++i)
        if (a->ChannelList5[i].Channel == channel) return true;
    return false;
}

// A BandCapability outside 2 to 4 counts as having neither band, so both lists are then left alone
// by set 51 and left out by query 51.
bool has24(const AdapterContext* a) { return a->BandCapability == kBand24Only || a->BandCapability == kBandDual; }
bool has5(const AdapterContext* a) { return a->BandCapability == kBand5Only || a->BandCapability == kBandDual; }

// The 5-GHz channels the answer leaves out unless VXIBSSOpenAAllowChannel.
bool leftOut(const AdapterContext* a, ULONG channel) {
    if (a->VXIBSSOpenAAllowChannel) return false;
    return (channel >= 52 && channel <= 64) || (channel >= 100 && channel <= 140);
}

}  // namespace

void Oid_ExtSetRegion(AdapterContext* a, USHORT region) {
    // Region 0 is a request for the region stored in the device's image, not a region of its own.
    a->RegionCode = region != 0 ? region : imageRegion(a);
    Rf_BuildRegionChannelLists(a);
    const ULONG channel = a->CurrentChannel;
    if ((a->BandCapability == kBand5Only && !in5(a, channel)) ||
        (a->BandCapability == kBand24Only && !in24(a, channel)))
        Rf_SetChannel(a, channel, a->RfType, 1);
}

// The data is 2.4-GHz channels, a 0xFF, then 5-GHz channels. On a dual-band adapter 01 06 0B FF 24
// 28 gives 1, 6, 11 and, if region 0 has them, 36, 40. The lists are edited in place, so an error
// part way has to rebuild them. Empty data succeeds and leaves the adapter's bands with no
// channels.
NDIS_STATUS Oid_ExtSetChannelLists(AdapterContext* a, const UCHAR* data, ULONG length) {
    // The cursor refers to a position in the old lists, so it restarts before they are replaced.
    a->ScanCursor = 0;
    // 5-GHz channels are checked against the table entry of region 0, not against the region in
    // force.
    const RegionEntry& world = Rf_FindRegionEntry(0);
    if (has24(a)) a->ChannelCount24 = 0;
    if (has5(a)) a->ChannelCount5 = 0;
    bool after = false;
    for (ULONG i = 0; i < length; ++i) {
        const UCHAR c = data[i];
        if (c == kSeparator) {
            if (after) break;  // the second separator ends the data
            after = true;
            continue;
        }
        bool refused = false;
        if (!after) {
            // Bytes for a band the adapter lacks are skipped unchecked, so one list can serve
            // single-band and dual-band adapters alike.
            if (!has24(a)) continue;
            if (c == 0 || c > 14 || a->ChannelCount24 >= kMaxChannels24) {
                refused = true;
            } else if (!in24(a, c)) {
                a->ChannelList24[a->ChannelCount24++] = c;
            }
        } else {
            if (!has5(a)) continue;
            bool allowed = false;
            for (ULONG k = 0; k < world.Count5 && k < sizeof world.Channels5 / sizeof world.Channels5[0]; ++k)
                if (world.Channels5[k] == c) allowed = true;
            if (!allowed || a->ChannelCount5 >= kChannelList5Size) {
                refused = true;
            } else if (!in5(a, c)) {
                ChannelPowerEntry& e = a->ChannelList5[a->ChannelCount5++];
                // The slot may still hold the power data of the channel that used it before.
                std::memset(&e, 0, sizeof e);
                e.Channel = c;
            }
        }
        if (refused) {
            // By now the lists are partly overwritten, so they are rebuilt from a region. That
            // region is worked out afresh from the registry country, or from the image when its
            // first byte is 0xFF; the code of an earlier set 50 is not kept.
            a->RegionCode = a->RegistryCountry[0] == 0xFF ? imageRegion(a) : Rf_LookupCountryRegDomain(a->RegistryCountry);
            Rf_BuildRegionChannelLists(a);
            return NDIS_STATUS_INVALID_DATA;
        }
    }
    return NDIS_STATUS_SUCCESS;
}

NDIS_STATUS Oid_ExtQueryChannelLists(AdapterContext* a, ExtRecord& x, ULONG* written, ULONG* needed) {
    const ULONG count24 = has24(a) ? (a->ChannelCount24 < kChannelList24Size ? a->ChannelCount24 : kChannelList24Size) : 0;
    const ULONG count5All = has5(a) ? (a->ChannelCount5 < kChannelList5Size ? a->ChannelCount5 : kChannelList5Size) : 0;
    ULONG count5 = 0;
    // This count and the copy loop below must apply the same filter, or the bytes written would
    // not match the size checked and reported.
    for (ULONG i = 0; i < count5All; ++i)
        if (!leftOut(a, a->ChannelList5[i].Channel)) ++count5;
    // With 11 and 9 channels on a dual-band adapter, none left out, the need is 11 + 9 + 8 + 1 =
    // 29. The extra byte is the separator, which a 5-GHz-only answer still starts with, so the
    // data has the layout that set 51 reads.
    const ULONG need = count24 + count5 + kExtRecordData + (a->BandCapability == kBand24Only ? 0 : 1);
    if (x.Usable() < need) {
        x.Put32(kExtRecordLength, need);
        *needed = need;
        return NDIS_STATUS_BUFFER_TOO_SHORT;
    }
    UCHAR* out = x.Bytes + kExtRecordData;
    for (ULONG i = 0; i < count24; ++i) *out++ = static_cast<UCHAR>(a->ChannelList24[i]);
    if (a->BandCapability != kBand24Only) *out++ = kSeparator;
    for (ULONG i = 0; i < count5All; ++i)
        if (!leftOut(a, a->ChannelList5[i].Channel)) *out++ = static_cast<UCHAR>(a->ChannelList5[i].Channel);
    x.Put32(kExtRecordLength, need);
    *written = need;
    return NDIS_STATUS_SUCCESS;
}
