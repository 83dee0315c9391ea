// The ad-hoc join or start: the search of the scan list for an IBSS of the
// desired SSID (with rescans), the join of the longest-running one or the
// start of a new IBSS, the beacon built for either and kept for a later
// channel change, and the certification-mode link timer.
#include <cstring>

#include "driver/mac/capability_bits.h"
#include "driver/core/driver_services.h"
#include "driver/mac/ibss.h"
#include "driver/mac/mac_mode_registers.h"
#include "driver/mac/medium_timing_registers.h"
#include "driver/mac/mgmt_requests.h"
#include "driver/mac/scan.h"
#include "driver/phy/channel_setting.h"

namespace {

constexpr ULONG kBand5 = 2;
constexpr ULONG kBand24 = 3;
constexpr UCHAR kNoEntry = 0xFF;
constexpr ULONG kSsidBytesMax = 32;
constexpr ULONG kDwellCertification = 200000;  // 20 ms
constexpr ULONG kDwell = 400000;               // 40 ms
constexpr UINT kLinkTimerMs = 1000;
constexpr UCHAR kErpUseProtection = 0x07;

// Rate elements of a new IBSS: 5 GHz 6, 12 and 24 Mb/s basic with the other
// OFDM rates; 2.4 GHz the four CCK rates, all basic; the extended rates of
// a G-mode IBSS, all eight OFDM rates or 6, 9 and 12 Mb/s.
constexpr UCHAR kRates5[] = {1, 8, 0x8C, 0x12, 0x98, 0x24, 0xB0, 0x48, 0x60, 0x6C};
constexpr UCHAR kRates24[] = {1, 4, 0x82, 0x84, 0x8B, 0x96};
constexpr UCHAR kExtended8[] = {50, 8, 0x0C, 0x12, 0x18, 0x24, 0x30, 0x48, 0x60, 0x6C};
constexpr UCHAR kExtended3[] = {50, 3, 0x0C, 0x12, 0x18};

bool certification(const AdapterContext* a) { return a->WHQLOn || a->DtSystem; }

bool radarChannel(ULONG channel) { return (channel >= 52 && channel <= 64) || (channel >= 100 && channel <= 140); }

ULONGLONG readLe64(const void* p) {
    UCHAR b[8];
    std::memcpy(b, p, sizeof b);
    ULONGLONG v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | b[i];
    return v;
}

// The beacon as it is built: header and fixed fields, then the elements.
struct BeaconBuilder {
    UCHAR* f;
    ULONG n = 0;
    ULONG dsOffset = 0;

    explicit BeaconBuilder(UCHAR* frame) : f(frame) { std::memset(f, 0, kIbssBeaconBytes); }
    void header(const UCHAR* address2, const UCHAR* bssid, USHORT interval, USHORT capability) {
        f[0] = 0x80;
        std::memset(f + 4, 0xFF, 6);
        std::memcpy(f + 10, address2, 6);
        std::memcpy(f + 16, bssid, 6);
        n = 32;  // sequence control 0, time stamp filled by the device
        f[n++] = static_cast<UCHAR>(interval);
        f[n++] = static_cast<UCHAR>(interval >> 8);
        f[n++] = static_cast<UCHAR>(capability);
        f[n++] = static_cast<UCHAR>(capability >> 8);
    }
    void element(UCHAR id, const UCHAR* body, ULONG length) {
        f[n++] = id;
        f[n++] = static_cast<UCHAR>(length);
        std::memcpy(f + n, body, length);
        n += length;
    }
    void rates(const RateElement& e) { element(e.Id, e.Rates, e.Length); }
    void ds(UCHAR channel) {
        dsOffset = n + 2;
        element(3, &channel, 1);
    }
    void ibss(const UCHAR* window) { element(6, window, 2); }
    void erp(bool protection) {
        const UCHAR value = protection ? kErpUseProtection : 0;
        element(42, &value, 1);
    }
    // FCS room, then the beacon is kept and uploaded.
    void finish(AdapterContext* a) {
        n += 4;
        a->IbssBeaconLength = static_cast<USHORT>(n);
        a->IbssBeaconDsOffset = static_cast<USHORT>(dsOffset);
        Mgt_LoadBeaconTemplate(a, a->IbssBeaconLength, 0, a->IbssBeaconFrame);
    }
};

// An SSID element (id, length, bytes) into the zero-terminated element form
// of DesiredSsid and RequestedSsid.
void copySsidElement(UCHAR* to, const UCHAR* element) {
    const ULONG length = element[1] < kSsidBytesMax ? element[1] : kSsidBytesMax;
    to[0] = 0;
    to[1] = static_cast<UCHAR>(length);
    std::memcpy(to + 2, element + 2, length);
    to[2 + length] = 0;
}

bool ssidMatches(const AdapterContext* a, const BssEntry& e) {
    const ULONG length = e.Ssid[1] < kSsidBytesMax ? e.Ssid[1] : kSsidBytesMax;
    const ULONG desired = a->DesiredSsid[1] < kSsidBytesMax ? a->DesiredSsid[1] : kSsidBytesMax;
    // Zero-terminated texts: the bytes up to the first zero (or the length).
    ULONG x = 0, y = 0;
    while (x < length && e.Ssid[2 + x] != 0) ++x;
    while (y < desired && a->DesiredSsid[2 + y] != 0) ++y;
    return x == y && std::memcmp(e.Ssid + 2, a->DesiredSsid + 2, x) == 0;
}

void setProtection(AdapterContext* a) {
    a->UseProtection = (a->BandMode == kBand24 && a->IBSS_G_Mode && a->IBSSProtectionMode) ? 1 : 0;
}

// Under DtSystem with no SSID kept by the SSID request: the configured one.
void takeConfiguredSsid(AdapterContext* a) {
    if (a->ConnectedSsid.Length != 0) return;
    ULONG length = 0;
    while (length < kSsidBytesMax && length < sizeof a->RegistrySsid && a->RegistrySsid[length] != 0) ++length;
    a->DesiredSsid[0] = 0;
    a->DesiredSsid[1] = static_cast<UCHAR>(length);
    std::memcpy(a->DesiredSsid + 2, a->RegistrySsid, length);
    a->DesiredSsid[2 + length] = 0;
}

// The scan-list entry to join, or -1: an IBSS of DesiredSsid (and
// DesiredBssid when set), the smallest time stamp winning (the greatest in
// the certification modes); the first of equal time stamps wins.
int chooseEntry(const AdapterContext* a) {
    const bool greatest = certification(a);
    int chosen = -1;
    ULONGLONG best = greatest ? 0 : ~0ull;
    const ULONG count = a->ScanListCount < kBssListCountMax ? a->ScanListCount : kBssListCountMax;
    for (ULONG i = 0; i < count; ++i) {
        const BssEntry& e = a->ScanList[i];
        if (!ssidMatches(a, e)) continue;
        if (a->DesiredBssidSet && std::memcmp(e.Bssid, a->DesiredBssid, 6) != 0) continue;
        if (!(e.Capability & kCapIbss)) continue;
        const ULONGLONG stamp = readLe64(&e.Timestamp);
        if (greatest ? stamp > best : stamp < best) {
            best = stamp;
            chosen = static_cast<int>(i);
        }
    }
    return chosen;
}

// An IBSS that may be heard but not joined: OFDM basic rates on channel 14,
// or a 5-GHz radar channel without VXIBSSOpenAAllowChannel.
bool mayNotJoin(const AdapterContext* a, const BssEntry& e) {
    if (e.NetworkType == kBand24)
        return e.Channel == 14 && Mgt_HasOfdmBasicRate(e.Rates, e.ExtRates[0] == kExtendedRatesId ? e.ExtRates : nullptr);
    if (e.NetworkType == kBand5) return !a->VXIBSSOpenAAllowChannel && radarChannel(e.Channel);
    return false;
}

void armLinkTimer(AdapterContext* a) {
    a->IbssLinkTimerArmed = 1;
    NdisMSetTimer(&a->IbssLinkTimer, kLinkTimerMs);
}

void join(AdapterContext* a, UCHAR index) {
    const BssEntry& e = a->ScanList[index];
    a->BandMode = e.NetworkType;
    a->JoinedEntryIndex = index;
    setProtection(a);
    Rf_SetChannel(a, e.Channel, static_cast<UCHAR>(a->RfType), 1);
    a->HomeBand = a->RequestedBand = a->BandMode;
    a->HomeChannel = a->RequestedChannel = a->CurrentChannel;

    Mgt_SetBssid(a, e.Bssid);
    a->IbssBssidSet = 1;
    UCHAR interval[2];
    std::memcpy(interval, &e.BeaconInterval, sizeof interval);  // as received: little-endian
    Mgt_SetBeaconInterval(a, interval);

    a->CapabilityInfo = static_cast<USHORT>((a->CapabilityInfo & ~kCapPrivacy) | (e.Capability & kCapPrivacy));
    if (e.Capability & kCapShortPreamble) {
        a->PreambleFlag = kPreambleShort;
        a->CapabilityInfo |= kCapShortPreamble;
    } else {
        a->PreambleFlag = 0;
        a->CapabilityInfo &= static_cast<USHORT>(~kCapShortPreamble);
    }
    const USHORT capability = static_cast<USHORT>(e.Capability & 0x32);

    copySsidElement(a->RequestedSsid, e.Ssid);
    const bool gModes = a->IBSS_G_Mode || a->IBSS_PureG_Mode;
    Mgt_SetSupportedRates(a, e.Rates);
    if ((gModes || e.NetworkType == kBand5) && !a->BOnlyMode && e.ExtRates[0] == kExtendedRatesId)
        Mgt_SetSupportedRates(a, e.ExtRates);

    BeaconBuilder b(a->IbssBeaconFrame);
    b.header(a->PermanentAddress, e.Bssid, static_cast<USHORT>(interval[0] | (interval[1] << 8)), capability);
    const ULONG ssidLength = e.Ssid[1] < kSsidBytesMax ? e.Ssid[1] : kSsidBytesMax;
    b.element(0, e.Ssid + 2, ssidLength);
    b.rates(a->SupportedRatesElement);
    b.ds(e.Channel);
    b.ibss(e.AtimWindow);
    Mgt_SetAtimWindow(a, e.AtimWindow);
    const bool haveExtended = a->ExtendedRatesElement.Length != 0;
    if (e.NetworkType == kBand24) {
        if (gModes && !a->BOnlyMode) {
            b.erp(a->UseProtection != 0);
            if (haveExtended) b.rates(a->ExtendedRatesElement);
        }
    } else if (haveExtended) {
        b.rates(a->ExtendedRatesElement);
    }
    b.finish(a);

    if (a->DtSystem) a->ImmDiscAfterRFOff = 0;
    if (a->WHQLOn) a->ImmDiscAfterRFOff = 1;
    if (certification(a))
        armLinkTimer(a);
    else if (!a->ImmDiscAfterRFOff)
        a->MediaConnected = 1;
}

// The channel a new IBSS starts on: CurrentChannel, except for a 5-GHz radar
// channel without VXIBSSOpenAAllowChannel, which gives way to the first (in
// regions 0x21, 0x48 and 0x6F the last) allowed 5-GHz channel.
void startChannel(AdapterContext* a) {
    if (a->BandMode != kBand5 || a->VXIBSSOpenAAllowChannel || !radarChannel(a->CurrentChannel)) return;
    if (a->ChannelCount5 == 0) return;
    const USHORT r = a->RegionCode;
    const ULONG count = a->ChannelCount5 < kChannelList5Size ? a->ChannelCount5 : kChannelList5Size;
    const ULONG pick = (r == 0x21 || r == 0x48 || r == 0x6F) ? a->ChannelList5[count - 1].Channel
                                                             : a->ChannelList5[0].Channel;
    a->RequestedChannel = a->HomeChannel = a->CurrentChannel = static_cast<UCHAR>(pick);
    Rf_SetChannel(a, a->HomeChannel, static_cast<UCHAR>(a->RfType), 1);
}

void start(AdapterContext* a) {
    a->JoinedEntryIndex = kNoEntry;
    startChannel(a);

    UCHAR bssid[6];
    Mgt_DrawIbssBssid(bssid);
    Mgt_SetBssid(a, bssid);
    a->IbssBssidSet = 1;
    const UCHAR interval[2] = {static_cast<UCHAR>(a->BeaconInterval), static_cast<UCHAR>(a->BeaconInterval >> 8)};
    Mgt_SetBeaconInterval(a, interval);

    if (a->EncryptionMode != 0)
        a->CapabilityInfo |= kCapPrivacy;
    else
        a->CapabilityInfo &= static_cast<USHORT>(~kCapPrivacy);
    if (a->PreambleMode == 2) {
        a->CapabilityInfo |= kCapShortPreamble;
        a->PreambleFlag = kPreambleShort;
    } else {
        a->CapabilityInfo &= static_cast<USHORT>(~kCapShortPreamble);
        a->PreambleFlag = 0;
    }
    const USHORT capability = static_cast<USHORT>(a->CapabilityInfo & ~kCapSpectrumMgmt);

    copySsidElement(a->RequestedSsid, a->DesiredSsid);
    BeaconBuilder b(a->IbssBeaconFrame);
    b.header(a->PermanentAddress, bssid, a->BeaconInterval, capability);
    const ULONG ssidLength = a->DesiredSsid[1] < kSsidBytesMax ? a->DesiredSsid[1] : kSsidBytesMax;
    b.element(0, a->DesiredSsid + 2, ssidLength);

    const UCHAR* rates = a->BandMode == kBand5 ? kRates5 : kRates24;
    b.element(1, rates + 2, rates[1]);
    Mgt_SetSupportedRates(a, rates);

    b.ds(a->CurrentChannel);
    const UCHAR window[2] = {static_cast<UCHAR>(a->AtimWindow), static_cast<UCHAR>(a->AtimWindow >> 8)};
    Mgt_SetAtimWindow(a, window);
    const UCHAR programmed[2] = {static_cast<UCHAR>(a->AtimWindow), static_cast<UCHAR>(a->AtimWindow >> 8)};
    b.ibss(programmed);

    if (a->BandMode == kBand24 && (a->IBSS_G_Mode || a->IBSS_PureG_Mode) && !a->BOnlyMode) {
        b.erp(a->UseProtection != 0);
        const UCHAR* extended = (a->GModeEnabled || a->Use_G_Mode_in_Usb1_1 == 1) ? kExtended8 : kExtended3;
        b.element(50, extended + 2, extended[1]);
        Mgt_SetSupportedRates(a, extended);
    }
    b.finish(a);

    if (certification(a)) {
        a->ImmDiscAfterRFOff = 1;
        a->IbssAwaitingPeer = 1;
    } else if (!a->ImmDiscAfterRFOff) {
        a->MediaConnected = 1;
    }
}

}  // namespace

void Mgt_JoinOrStartIbss(AdapterContext* a) {
    a->IbssLinkTimerArmed = 0;
    a->IbssAwaitingPeer = 0;
    Mgt_SetBackoffRegisters(a, a->BackoffWord[1]);
    a->CapabilityInfo &= static_cast<USHORT>(~kCapShortSlot);
    setProtection(a);
    a->CapabilityInfo = static_cast<USHORT>((a->CapabilityInfo & ~kCapEss) | kCapIbss);
    if (a->DtSystem) {
        a->IBSSSearchCycles = 4;
        a->ScanListCount = 0;
        a->ScanFillCount = 0;
    }

    for (ULONG cycle = 0; cycle < a->IBSSSearchCycles; ++cycle) {
        if (a->ScanListCount != 0) {
            if (a->DtSystem) takeConfiguredSsid(a);
            const int chosen = chooseEntry(a);
            if (chosen >= 0) {
                if (mayNotJoin(a, a->ScanList[chosen])) break;
                join(a, static_cast<UCHAR>(chosen));
                return;
            }
        }
        a->ScanDwellTime = a->DtSystem ? kDwellCertification : kDwell;
        Mgt_ScanAllChannels(a, 1);
    }
    start(a);
}

void Mgt_ReloadIbssBeacon(AdapterContext* a) {
    if (a->OperatingMode != kModeAdHoc || !a->IbssBssidSet || a->IbssBeaconLength == 0) return;
    if (a->IbssBeaconDsOffset == 0 || a->IbssBeaconDsOffset >= a->IbssBeaconLength) return;
    a->IbssBeaconFrame[a->IbssBeaconDsOffset] = a->CurrentChannel;
    Mgt_LoadBeaconTemplate(a, a->IbssBeaconLength, 0, a->IbssBeaconFrame);
}

void Mgt_IbssLinkTimer(void*, void* context, void*, void*) {
    AdapterContext* a = static_cast<AdapterContext*>(context);
    InterlockedIncrement(&a->TimerCallbacksRunning);
    a->IbssBeaconSeen = 1;
    a->MediaConnected = 1;
    NdisMIndicateStatus(a->MiniportAdapterHandle, NDIS_STATUS_MEDIA_CONNECT, nullptr, 0);
    NdisMIndicateStatusComplete(a->MiniportAdapterHandle);
    a->IbssLinkTimerArmed = 0;
    BOOLEAN cancelled;
    NdisMCancelTimer(&a->IbssLinkTimer, &cancelled);
    InterlockedDecrement(&a->TimerCallbacksRunning);
}
