// Channel setting: Rf_SetChannel, the only way the driver tunes the radio,
// with the allowed-list check, the band register, the RF programming, the
// region tweak, the 802.11b-only switch of channel 14, radar set-up, the
// passive-scan flag and the calibration read-back per centre frequency;
// the per-channel TX power; the register-access counter; the empty hooks.
#include "driver/phy/channel_setting.h"

#include "driver/core/driver_services.h"
#include "driver/core/register_access.h"
#include "driver/phy/baseband_defaults.h"
#include "driver/phy/calibration_data.h"
#include "driver/phy/radar_setup.h"
#include "driver/phy/radio_control_lock.h"
#include "driver/phy/rf_program.h"
#include "driver/phy/tx_power.h"

namespace {

// Tuning runs under the radio-control lock: the requested channel is first replaced by one the
// band's list allows, and that settled channel, not the request, drives the band register step
// onwards, from CurrentChannel and the RF programming to the region tweak, radar set-up and
// passive-scan flag. The device's read-back is then cached under the settled channel's centre
// frequency. BandMode must be right before the call, since it picks the list, the register value
// and the frequency formula. TX power is a separate entry point that shares the 5-GHz list lookup
// for its limits.
constexpr ULONG kBand5 = 2;
constexpr ULONG kBand24 = 3;
constexpr ULONG kBandRegister = 0x638;
constexpr ULONG kBandRegister24 = 0x30000;
constexpr ULONG kBandRegister5 = 0x01090109;
constexpr ULONG kCalReadbackRegister = 0xF4;
constexpr ULONG kSettleMicroseconds = 1000;
constexpr UCHAR kNoCalibration = 255;

bool inList24(const AdapterContext* a, ULONG channel) {
    // The second bound keeps the scan inside the array even if the count exceeds its size.
    for (ULONG i = 0; i < a->ChannelCount24 && i < kChannelList24Size; ++i)
        if (a->ChannelList24[i] == channel) return true;
    return false;
}

// Returns a pointer into the adapter's own list, so it describes the channel only until that list
// is rebuilt; null when the channel is not listed.
const ChannelPowerEntry* findEntry5(const AdapterContext* a, ULONG channel) {
    for (ULONG i = 0; i < a->ChannelCount5 && i < kChannelList5Size; ++i)
        if (a->ChannelList5[i].Channel == channel) return &a->ChannelList5[i];
    return nullptr;
}

// The channel to tune: `channel` when the band's list allows it, else the
// band's fallback. False when the band's list is empty.
bool allowedChannel(const AdapterContext* a, ULONG channel, ULONG* settled) {
    // Only 3 means 2.4 GHz here; any other BandMode uses the 5-GHz list.
    if (a->BandMode == kBand24) {
        if (a->ChannelCount24 == 0) return false;
        *settled = inList24(a, channel) ? channel : a->ChannelList24[0];
        return true;
    }
    // Clamped because count - 1 is used as an index below.
    ULONG count = a->ChannelCount5 < kChannelList5Size ? a->ChannelCount5 : kChannelList5Size;
    if (count == 0) return false;
    // The open-A flag is tested before the region, so it overrides the last-entry rule: in region
    // 0x21 a refused channel 36 becomes the list's first entry with the flag set and its last
    // entry without it.
    if (findEntry5(a, channel)) {
        *settled = channel;
    } else if (a->VXIBSSOpenAAllowChannel) {
        *settled = a->ChannelList5[0].Channel;
    } else if (a->RegionCode == 0x21 || a->RegionCode == 0x48 || a->RegionCode == 0x6F) {
        *settled = a->ChannelList5[count - 1].Channel;
    } else {
        *settled = a->ChannelList5[0].Channel;
    }
    return true;
}

// Regions 0x40, 0x41 and 0x49 get a call on every tune, with 0 off channel 14, so that a tweak
// left by channel 14 is taken back. The mirror-AP regions are only ever given their own code, and
// other regions get no call.
void applyRegionTweakAfterTuning(AdapterContext* a, ULONG channel) {
    const USHORT region = a->RegionCode;
    if (region == 0x40 || region == 0x41 || region == 0x49) {
        Rf_ApplyRegionTweak(a, (channel == 14 && a->BandMode == kBand24) ? region : 0);
    } else if ((region == 0xCF || region == 0x9F || region == 0x74) && a->MirrorApStarted &&
               a->BandMode == kBand24) {
        Rf_ApplyRegionTweak(a, region);
    }
}

// The caller must hold the radio-control lock.
bool setChannelHoldingLock(AdapterContext* a, ULONG requested, UCHAR rfType, UCHAR channelOnly) {
    ULONG channel = 0;
    // An empty list leaves nothing to fall back to: the radio stays where it is.
    if (!allowedChannel(a, requested, &channel)) return false;

    Hw_WriteRegister(a, kBandRegister, a->BandMode == kBand24 ? kBandRegister24 : kBandRegister5);
    a->CurrentChannel = static_cast<UCHAR>(channel);
    // Needs both flags to skip; the remaining steps still run, so the channel, mode flags and
    // cache follow the request even while the switch is off.
    if (!(a->RFSwitch && a->RadioSwitchOff)) Rf_ProgramRfChannel(a, channel, channelOnly, rfType);
    applyRegionTweakAfterTuning(a, channel);
    // Recomputed on each tune, so leaving channel 14 clears it.
    a->BOnlyMode = channel == 14 ? 1 : 0;
    Rf_SetupRadarDetection(a, channel);
    Rf_SetChannelGroupFlag(a, channel);
    Drv_DelayMicroseconds(kSettleMicroseconds);
    ULONG readback = 0;
    Hw_ReadRegister(a, kCalReadbackRegister, &readback);
    // Only the low byte is kept: a read-back of 0x1234 is cached as 0x34.
    Rf_CacheChannelCalibration(a, Rf_ChannelFrequency(a->BandMode, channel), static_cast<UCHAR>(readback));
    return true;
}

}  // namespace

// Channels from 184 up count from 4000 MHz, so 184 gives 4000 + 920 = 4920, while 36 gives 5000 +
// 180 = 5180. Channel 14 lies off the 5-MHz grid, which would put it at 2477.
ULONG Rf_ChannelFrequency(ULONG bandMode, ULONG channel) {
    if (bandMode == kBand5) return channel >= 184 ? 4000 + 5 * channel : 5000 + 5 * channel;
    return channel == 14 ? 2484 : 2407 + 5 * channel;
}

bool Rf_SetChannel(AdapterContext* adapter, ULONG channel, UCHAR rfType, UCHAR channelOnly) {
    Rf_AcquireRadioControl(adapter);
    bool done = setChannelHoldingLock(adapter, channel, rfType, channelOnly);
    Rf_ReleaseRadioControl(adapter);
    return done;
}

void Rf_SetChannelGroupFlag(AdapterContext* adapter, ULONG channel) {
    // Cleared first, so the early return and channels outside every group leave 0.
    adapter->PassiveScanChannel = 0;
    if (adapter->BandMode != kBand5 || adapter->PassiveBandGroups == 0) return;
    UCHAR group = 0;
    // The groups from 34 to 48 interleave: 36 belongs to 0x02 but 38 to 0x04. A channel such as 50
    // keeps group 0, which matches no mask.
    if (channel <= 16 || channel >= 184) group = 0x01;
    else if (channel == 36 || channel == 40 || channel == 44 || channel == 48) group = 0x02;
    else if (channel == 34 || channel == 38 || channel == 42 || channel == 46) group = 0x04;
    else if (channel >= 52 && channel <= 64) group = 0x08;
    else if (channel >= 100 && channel <= 140) group = 0x10;
    else if (channel >= 149 && channel <= 165) group = 0x20;
    if (group & adapter->PassiveBandGroups) adapter->PassiveScanChannel = 1;
}

bool Rf_CacheChannelCalibration(AdapterContext* adapter, ULONG frequencyMhz, UCHAR value) {
    AdapterContext* a = adapter;
    ULONG count = a->ChannelCalCacheCount < kChannelCalCacheSize ? a->ChannelCalCacheCount
                                                                 : kChannelCalCacheSize;
    // Searching before appending keeps one slot per frequency.
    for (ULONG i = 0; i < count; ++i) {
        if (a->ChannelCalCacheFrequency[i] == frequencyMhz) {
            a->ChannelCalCacheValue[i] = value;
            return true;
        }
    }
    // A full cache keeps its entries; the new frequency is not recorded.
    if (count < kChannelCalCacheSize) {
        a->ChannelCalCacheFrequency[count] = frequencyMhz;
        a->ChannelCalCacheValue[count] = value;
        a->ChannelCalCacheCount = static_cast<UCHAR>(count + 1);
    }
    return true;
}

void Rf_ApplyChannelTxPower(AdapterContext* adapter, ULONG channel) {
    AdapterContext* a = adapter;
    if (a->RfType == 8 || a->RfType == 9) return;
    const int backoff = a->TxPowerBackoff;
    UCHAR value = 0;
    if (a->BandMode == kBand24) {
        // A channel without a 2.4-GHz entry gets the lowest power; the
        // back-off never takes the value below 0.
        if (channel >= 1 && channel <= kChannels24) {
            // Signed arithmetic lets the result go negative before the floor: 40 - 8 gives 32, 5 -
            // 8 gives -3 and so 0.
            int v = static_cast<int>(a->TxPower24[channel - 1]) - backoff;
            value = v > 0 ? static_cast<UCHAR>(v) : 0;
        }
    } else {
        int limit = 0;
        const ChannelPowerEntry* entry = findEntry5(a, channel);
        // The zero test guards the division. A reduction of 4 with a 1-dBm value of 4 gives 4 * 8
        // / 4 = 8; with a calibration of 50 and a back-off of 8, the level is 50 - 8 - 8 = 34.
        if (a->PowerLimits5Active && entry && a->PHY_A_1dBm_Value != 0)
            limit = (entry->Power[0] * 8) / static_cast<int>(a->PHY_A_1dBm_Value);
        const UCHAR cal = Rf_CalibratedPower5(a, channel);
        // No calibration for the channel: the lowest power, not one
        // computed from the 255 marker.
        if (cal != kNoCalibration && cal >= backoff + limit) value = static_cast<UCHAR>(cal - backoff - limit);
    }
    Rf_SetTxPowerLevel(a, value, 1);
    if (a->TxPowerOverride == 0) Rf_SetChannelTxPower(a, channel);
}

void Rf_PhyRegHook(AdapterContext*) {}
void Rf_InitHook(AdapterContext*) {}

void Rf_IncRegAccessCount(AdapterContext* adapter) {
    KIRQL old = KeGetCurrentIrql();
    // KeRaiseIrql must not be used to lower the level, so a caller already at DISPATCH_LEVEL or
    // above stays there and nothing is restored.
    bool raised = old < DISPATCH_LEVEL;
    if (raised) KeRaiseIrql(DISPATCH_LEVEL, &old);
    InterlockedIncrement(&adapter->RegAccessCount);
    if (raised) KeLowerIrql(old);
}

// Pairs with one earlier increment; there is no floor at 0, so an extra call would make the count
// negative.
void Rf_DecRegAccessCount(AdapterContext* adapter) {
    KIRQL old = KeGetCurrentIrql();
    bool raised = old < DISPATCH_LEVEL;
    if (raised) KeRaiseIrql(DISPATCH_LEVEL, &old);
    InterlockedDecrement(&adapter->RegAccessCount);
    if (raised) KeLowerIrql(old);
}
