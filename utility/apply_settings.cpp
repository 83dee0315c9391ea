// ApplyAllSettings and the region channel lists.
#include "utility/apply_settings.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "utility/supplicant_supervisor.h"

namespace vx::utility {

namespace {

// Both ends are included; a single code has first equal to last.
struct RegionRange {
    int first;
    int last;
    int mask;
};

// Bits 0 to 10 are channels 1 to 11. Read the same way, 0x1E00 in the table has bits 9 to 12,
// channels 10 to 13, and 0x01FC has bits 2 to 8, channels 3 to 9.
constexpr int k1to11 = 0x07FF;
constexpr int k1to13 = 0x1FFF;
// Region codes and their channel masks (bit i: channel i + 1).
constexpr RegionRange kRegions[] = {
    {0, 0, 0},           {16, 16, k1to11},    {32, 34, k1to11},    {51, 51, k1to11},    {66, 70, k1to11},
    {105, 105, k1to11},  {111, 112, k1to11},  {121, 121, k1to11},  {125, 130, k1to11},  {48, 49, k1to13},
    {52, 54, k1to13},    {72, 72, k1to13},    {82, 104, k1to13},   {106, 110, k1to13},  {113, 120, k1to13},
    {122, 123, k1to13},  {131, 133, k1to13},  {50, 50, 0x1E00},    {71, 71, 0x1E00},    {64, 65, 0x3FFF},
    {80, 80, 0x01FC},    {81, 81, 0x0200},
};

// Rates count in units of 500 kbit/s, so these are 1, 2, 5.5 and 11 Mbit/s. The compare is exact:
// a rate with the basic-rate bit 0x80 set does not match.
bool isCckRate(int r) { return r == 2 || r == 4 || r == 11 || r == 22; }

}  // namespace

// The ranges do not overlap, so their order in the table is free. A code outside them, such as
// 124, gives -1, while code 0 is known and gives an empty mask.
int RegionChannelMask(int regionCode) {
    for (const RegionRange& r : kRegions)
        if (regionCode >= r.first && regionCode <= r.last) return r.mask;
    return -1;
}

int VXConfig_SetWL_RegionAndSupportChannel(vxwlan::WlanAdapter& rec, ApplyContext& ctx, int regionCode) {
    // An open record stays as it is (its EAPOL path may be in use).
    if (rec.handle == -1 && vxwlan::VxOpenAdapter(rec) == 0) return -1;
    const int mask = RegionChannelMask(regionCode);
    // Tests for below zero, not for zero: region 0 goes on with no channels. An unknown code
    // leaves before anything is sent or stored.
    if (mask < 0) return -1;
    std::vector<std::uint8_t> channels;
    for (int i = 0; i < 16; ++i)
        if (mask & (1 << i)) channels.push_back(static_cast<std::uint8_t>(i + 1));
    SetOperationRegionAndStore(rec, ctx.store, regionCode);
    if (ctx.AdapterFamily == 1) SetSupportChannelList(rec, channels.data(), static_cast<int>(channels.size()));
    return 0;
}

// Sends the stored settings of the current mode to the adapter, one numbered step after another.
// The order matters: the band found in step 1 bounds the wireless mode and the channel, the
// network type decides whether a channel is sent, and the network name follows the security
// settings. The result is 0 whatever the single steps answered.
int ApplyAllSettings(vxwlan::WlanAdapter& rec, ApplyContext& ctx) {
    AdapterSettingsStore& s = ctx.store;
    const int mode = s.CurrentOperationMode;
    const bool station = mode == kStationMode;
    auto stored = [&](const char16_t* name) { return s.ReadStoredTextAsInt(mode, name); };
    // A value out of range is replaced by the fallback, not moved to the nearer bound. The
    // fallback itself may lie outside the range.
    auto bounded = [&](const char16_t* name, int lo, int hi, int fallback) {
        const int v = stored(name);
        return v >= lo && v <= hi ? v : fallback;
    };

    // 1. The band.
    static constexpr int kBandCode[] = {3, 2, 4};
    // Any setting outside 0 to 2 gets code 3, the same as setting 0.
    const int bandCode = ctx.SettingsWirelessMode >= 0 && ctx.SettingsWirelessMode <= 2
                             ? kBandCode[ctx.SettingsWirelessMode]
                             : 3;
    if (vxwlan::SetWL_VXWirelessMode(rec, bandCode) == 0) {
        ctx.WirelessModeSettable = 1;
        // The band comes from what the adapter reports, not from what was asked: if 4 was
        // requested and 3 is answered, the band is 0.
        const int answer = vxwlan::QueryWL_VXWirelessMode(rec);
        ctx.AdapterBandMode = answer == 2 ? 1 : answer == 4 ? 2 : 0;
    } else {
        // With the request refused, step 2 is skipped and wirelessMode stays 0, which step 18
        // treats like 3.
        ctx.WirelessModeSettable = 0;
        ctx.AdapterBandMode = 0;
    }
    const int band = ctx.AdapterBandMode;

    // 2. The wireless mode.
    int wirelessMode = 0;
    if (ctx.WirelessModeSettable == 1) {
        if (band == 0) wirelessMode = 3;
        else if (band == 1) wirelessMode = 2;
        else {
            const int v = stored(u"WirelessMode");
            wirelessMode = v >= 2 && v <= 4 ? v : 4;
        }
        SetWirelessModeAndStore(rec, s, wirelessMode);
    }

    // 3. Network type, 4. authentication.
    int networkType = 1;
    if (station) {
        networkType = bounded(u"NetworkType", 0, 4, 1);
        // Must be set before step 18, which reads it to decide whether the ad hoc rate rules
        // apply.
        s.CurrentNetworkType = networkType;
        SetNetworkTypeAndStore(rec, s, networkType);
    }
    SetAuthenticationModeAndStore(rec, s, station ? bounded(u"AuthenticationMode", 0, 7, 2)
                                                  : bounded(u"AuthenticationMode", 0, 1, 0));

    // 5. The channel, except for an infrastructure station.
    if (!station || networkType != 1) {
        // A stored channel 40 is kept in bands 1 and 2, but in band 0 it exceeds 14 and becomes 6.
        // Channel 0 is within range and is passed on.
        const int hi = band == 0 ? 14 : 200;
        const int fallback = band == 1 ? 36 : 6;
        SetChannelAndStore(rec, s, bounded(u"Channel", 0, hi, fallback));
    }

    // 6. The stored WEP keys, 7. the encryption status.
    PushStoredWepKeySet(rec, s, bounded(u"WEPKeyLength", 64, 256, 64), bounded(u"WEPDefaultKeyId", 0, 3, 0));
    SetWepStatusAndStore(rec, s, bounded(u"WEPStatus", 0, 7, 1));

    if (!station) {
        // 8. The MAC filter list, 9. its mode.
        std::uint8_t list[kMacFilterListBytes] = {};
        // Each of the 16 entries takes 12 bytes: a flag, six address bytes and five left at zero.
        // Entry 2 starts at byte 24, so the list needs 192 bytes.
        for (int i = 0; i < 16; ++i) {
            const std::string digits = std::to_string(i);
            const std::u16string name = u"MACFilterAddr" + std::u16string(digits.begin(), digits.end());
            std::string text = StoreTextToAnsi(s.ReadStoredString(mode, name));
            if (text.size() > 99) text.resize(99);
            std::uint8_t* entry = list + 12 * i;
            ParseStoredHex(text, entry + 1, 6);
            // An entry whose address is all zero is marked unused but keeps its slot.
            entry[0] = std::any_of(entry + 1, entry + 7, [](std::uint8_t b) { return b != 0; }) ? 1 : 0;
        }
        SetMacFilterListAndStore(rec, s, list, static_cast<int>(sizeof list));
        SetMacFilterModeAndStore(rec, s, bounded(u"MACFilterMode", 0, 2, 0));
        // 10. Transmit power, the access point's wireless and protection modes.
        SetTxPowerLevelAndStore(rec, s, bounded(u"TxPowerLevel", 0, 3, 0));
        int apMode = bounded(u"ApWirelessMode", 0, 4, 0);
        // 0 leaves the choice to the band and is never sent itself: band 1 gives 4, the others 1.
        if (apMode == 0) apMode = band == 1 ? 4 : 1;
        SetApWirelessModeAndStore(rec, s, apMode);
        SetApProtectionModeAndStore(rec, s, bounded(u"ApProtectionMode", 0, 3, 0));
    }

    // 11. Preamble, 12-13. thresholds, 14. power saving, 15. 802.11d.
    SetPreambleModeAndStore(rec, s, station ? 2 : bounded(u"PreambleMode", 0, 2, 0));
    // A stored 2346 is above the bound of 2345, yet the fallback gives the same 2346; a stored 100
    // also ends there.
    SetFragmentationThresholdAndStore(rec, s, bounded(u"FragmentationThreshold", 256, 2345, 2346));
    SetRtsThresholdAndStore(rec, s, bounded(u"RTSThreshold", 0, 2346, 2347));
    if (station) {
        const int ps = bounded(u"PowerSaveMode", 0, 2, 0);
        // Nothing is sent for 0, so the adapter's own power-saving state is left alone.
        if (ps != 0) SetPowerSaveModeAndStore(rec, s, ps);
    }
    SetMultiDomainCapabilityAndStore(rec, s, bounded(u"MultiDomainCapability", 0, 1, 0));

    // 16. The region and its channel list.
    SetOperationRegionAndStore(rec, s, bounded(u"OperationRegion", 0, 254, 0));
    // The channel list follows the region the adapter reports, which need not be the stored one.
    // If that region is not in the table, the call below returns -1, which is ignored, and no list
    // is sent.
    const int region = vxwlan::QueryWL_OperationRegionCode(rec);
    if (ctx.AdapterFamily == 1) VXConfig_SetWL_RegionAndSupportChannel(rec, ctx, region);

    if (station) {
        // 17. The rate list.
        std::u16string rateText = s.ReadStoredString(mode, u"DesiredRate");
        const auto b = rateText.find_first_not_of(u" \t");
        rateText = b == std::u16string::npos ? std::u16string()
                                             : rateText.substr(b, rateText.find_last_not_of(u" \t") - b + 1);
        std::uint8_t rates[kRateListBytes] = {};
        bool useSupported = rateText.empty();
        if (!useSupported) {
            ParseStoredHex(StoreTextToAnsi(rateText), rates, sizeof rates);
            // One zero byte is tolerated; two or more make the stored list count as unusable, and
            // the adapter's supported rates take its place.
            useSupported = std::count(std::begin(rates), std::end(rates), 0) > 1;
        }
        if (useSupported) {
            std::uint8_t supported[kRateListBytes] = {};
            if (vxwlan::QueryWL_SupportedRate(rec, supported) != -1) SetDesiredRateAndStore(rec, s, supported);
        } else {
            SetDesiredRateAndStore(rec, s, rates);
        }

        // 18. A fixed transmit rate.
        const int fixed = stored(u"STATxRate");
        // Comes after step 17 because it replaces the list sent there with one that holds a single
        // rate.
        if (fixed > 0) {
            std::uint8_t list[kRateListBytes] = {};
            // Only the low byte counts: 256 becomes 0 and is not sent, unless the ad hoc rules
            // below replace it.
            int rate = fixed & 0xFF;
            if (s.CurrentNetworkType == 0) {
                const int adhoc = vxwlan::QueryWL_VXAdhocMode(rec);
                if (wirelessMode == 3 || wirelessMode == 0) {
                    // The adapter's ad hoc mode limits the rate: in mode 0 a rate of 108 (54
                    // Mbit/s) falls to 22 (11 Mbit/s), and in mode 2 a rate of 11 (5.5 Mbit/s)
                    // rises to 96 (48 Mbit/s).
                    if (adhoc == 0 && !isCckRate(rate)) rate = 22;
                    else if (adhoc == 2 && isCckRate(rate)) rate = 96;
                } else if (wirelessMode == 2 && isCckRate(rate)) {
                    rate = 96;
                }
            }
            list[0] = static_cast<std::uint8_t>(rate);
            if (list[0] != 0) SetDesiredRateAndStore(rec, s, list);
        }

        // 19-20. The 802.1X supervisor.
        const int auth = stored(u"AuthenticationMode");
        if (ctx.supervisor) {
            // Uses the value as stored, without the range check and fallback of step 4.
            if (auth >= 3 && auth <= 7) {
                vxwlan::SleepMs(rec, 1000);
                ctx.supervisor->StartSupplicant();
            } else if ((auth == 0 || auth == 2) && stored(u"Dot1xRC4WEP") == 1 && stored(u"WEPStatus") == 0) {
                // Calls the adapter directly instead of the storing variant used in step 4. With a
                // stored 2, the adapter runs with 0 from here on.
                vxwlan::SetWL_AuthenticationMode(rec, 0);
                vxwlan::SleepMs(rec, 1000);
                ctx.supervisor->StartSupplicant();
            }
        }
    }

    // 21. The network name: a station first leaves its network.
    std::u16string ssid = s.ReadStoredString(mode, u"SSID");
    if (station) vxwlan::SetWL_Disassociate(rec);
    if (ssid.size() > 32) ssid.resize(32);
    // Only the access point gets a default name; a station with no stored name sends one of length
    // 0.
    if (!station && ssid.empty())
        ssid = ctx.getText ? ctx.getText(u"MP_AP_Curr_Net_Setting_SSID_Default", u"WLAN_AP") : u"WLAN_AP";
    std::string bytes = StoreTextToAnsi(ssid);
    // Cut a second time because one UTF-16 unit may become several bytes, and an 802.11 network
    // name holds at most 32 bytes.
    if (bytes.size() > 32) bytes.resize(32);
    SetSsidAndStore(rec, s, reinterpret_cast<const std::uint8_t*>(bytes.data()), static_cast<int>(bytes.size()));

    // 22. Hidden name, 23. PSPX and WMM.
    if (!station) SetHideSsidAndStore(rec, s, bounded(u"HideSSID", 0, 1, 0));
    SetPspXLinkModeAndStore(rec, s, bounded(u"PSPXLinkMode", 0, 1, 0));
    SetWmmQosModeAndStore(rec, s, bounded(u"WMMQosMode", 0, 1, 0));
    return 0;
}

}  // namespace vx::utility
