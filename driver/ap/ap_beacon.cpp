// The access point's beacon: its TIM (partial virtual bitmap from the
// stations' power-save queues, DTIM count, group-traffic bit), the channel
// switch announcement of a radar evacuation and the retune at its end, and
// the upload of the whole frame into the device's beacon template.
#include <cstring>

#include "driver/ap/ap_frames.h"
#include "driver/core/adapter_context.h"
#include "driver/core/pending_parts.h"
#include "driver/phy/radar_evacuation.h"
#include "driver/mac/mac_mode_registers.h"
#include "driver/phy/channel_setting.h"

namespace {

constexpr UCHAR kHighestAid = 31;
constexpr UCHAR kCckRates[] = {0x82, 0x84, 0x8B, 0x96};
constexpr UCHAR kMixedRates[] = {0x82, 0x84, 0x8B, 0x96, 0x8C, 0x98, 0xB0, 0x6C};
constexpr UCHAR kOfdmRates[] = {0x8C, 0x12, 0x98, 0x24, 0xB0, 0x48, 0x60, 0x6C};
constexpr UCHAR kExtendedMode1[] = {0x0C, 0x12, 0x18, 0x24, 0x30, 0x48, 0x60, 0x6C};
constexpr UCHAR kExtendedMode2[] = {0x12, 0x24, 0x48, 0x60};

struct Frame {
    UCHAR* data;
    ULONG length = 0;
    void byte(UCHAR v) { data[length++] = v; }
    void le16(ULONG v) {
        byte(static_cast<UCHAR>(v));
        byte(static_cast<UCHAR>(v >> 8));
    }
    void bytes(const UCHAR* p, ULONG n) {
        std::memcpy(data + length, p, n);
        length += n;
    }
    void element(UCHAR id, const UCHAR* p, ULONG n) {
        byte(id);
        byte(static_cast<UCHAR>(n));
        bytes(p, n);
    }
};

}  // namespace

void Ap_BuildTimBitmap(AdapterContext* adapter) {
    ApState& ap = adapter->Ap;
    std::memset(ap.TimBitmap, 0, sizeof ap.TimBitmap);
    for (ApStation* s = ap.StationList.Head; s; s = s->Next)
        if ((s->RelayQueue.Head || s->HostQueue.Head) && s->Aid <= kApStationCount)
            ap.TimBitmap[s->Aid / 8] |= static_cast<UCHAR>(1u << (s->Aid % 8));
}

ULONG Ap_BuildTimElement(UCHAR* out, const UCHAR* bitmap, UCHAR dtimCount, UCHAR dtimPeriod, UCHAR highestAid,
                         BOOLEAN groupTraffic) {
    const int n = highestAid / 8;
    int n1 = 0;
    for (int i = 0; i <= n; ++i)
        if (bitmap[i]) {
            n1 = i & ~1;
            break;
        }
    int n2 = 0;
    for (int i = n; i > 0; --i)
        if (bitmap[i]) {
            n2 = i;
            break;
        }
    out[0] = 5;
    out[2] = dtimCount;
    out[3] = dtimPeriod;
    ULONG bitmapBytes;
    if (n2 == 0) {
        out[4] = 0;
        out[5] = bitmap[0];
        bitmapBytes = 1;
    } else {
        out[4] = static_cast<UCHAR>(n1);
        bitmapBytes = static_cast<ULONG>(n2 - n1 + 1);
        std::memcpy(out + 5, bitmap + n1, bitmapBytes);
    }
    if (groupTraffic) out[4] |= 1;
    out[1] = static_cast<UCHAR>(3 + bitmapBytes);
    return 2 + out[1];
}

ULONG Ap_ComposeBeacon(AdapterContext* adapter, UCHAR* out) {
    AdapterContext* a = adapter;
    ApState& ap = a->Ap;
    Frame f{out};

    // 1. An access point's capability; no scan entry is joined.
    a->CapabilityInfo = static_cast<USHORT>((a->CapabilityInfo & ~0x0002u) | 0x0001u);
    a->JoinedEntryIndex = 0xFF;

    // 2. Header.
    static constexpr UCHAR kBroadcast[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    f.byte(0x80);
    f.byte(0x00);
    f.le16(0);
    f.bytes(kBroadcast, 6);
    f.bytes(a->PermanentAddress, 6);
    f.bytes(a->PermanentAddress, 6);
    Mgt_SetBssid(a, a->PermanentAddress);
    f.le16(0);

    // 3. Time stamp (the device writes it) and beacon interval.
    for (int i = 0; i < 8; ++i) f.byte(0);
    const UCHAR interval[2] = {static_cast<UCHAR>(a->BeaconInterval), static_cast<UCHAR>(a->BeaconInterval >> 8)};
    f.bytes(interval, 2);
    Mgt_SetBeaconInterval(a, interval);

    // 4. Capability.
    USHORT capability = a->CapabilityInfo;
    if (a->EncryptionMode != 0 || a->AuthMode == 4 || a->AuthMode == 7)
        capability |= 0x0010;
    else
        capability &= static_cast<USHORT>(~0x0010u);
    if (a->PreambleMode == 2)
        capability |= 0x0020;
    else
        capability &= static_cast<USHORT>(~0x0020u);
    a->CapabilityInfo = capability;
    f.le16(capability & ~0x0100u);

    // 5. SSID, empty while hidden.
    if (ap.HiddenSsid) {
        f.byte(0);
        f.byte(0);
    } else {
        const UCHAR n = a->DesiredSsid[1] <= kMaxSsidBytes ? a->DesiredSsid[1] : static_cast<UCHAR>(kMaxSsidBytes);
        f.element(0, a->DesiredSsid + 2, n);
    }

    // 6. Supported rates by wireless mode.
    const ULONG mode = ap.WirelessMode;
    const UCHAR* rates = kCckRates;
    ULONG rateCount = sizeof kCckRates;
    if (mode == 2 && a->CurrentChannel != 14) {
        rates = kMixedRates;
        rateCount = sizeof kMixedRates;
    } else if (mode == 4) {
        rates = kOfdmRates;
        rateCount = sizeof kOfdmRates;
    }
    const ULONG ratesAt = f.length;
    f.element(1, rates, rateCount);
    if (mode != ap.LastRatesMode) {
        ap.LastRatesMode = mode;
        Mgt_SetSupportedRates(a, f.data + ratesAt);
    }

    // 7. The own WPA or RSN element of a WPA or WPA2 access point.
    if ((a->AuthMode == 4 || a->AuthMode == 7) && a->ApSecurityElementLength)
        f.bytes(a->ApSecurityElement, a->ApSecurityElementLength);

    // 8. DS parameter set.
    const ULONG dsChannelAt = f.length + 2;
    const UCHAR channel = a->CurrentChannel;
    f.element(3, &channel, 1);

    // 9. TIM, from the queues as they stand under the lock.
    UCHAR tim[2 + 3 + 5];
    ULONG timLength;
    {
        KIRQL irql;
        KeAcquireSpinLock(&a->AdapterLock, &irql);
        ap.BroadcastBuffered = ap.DtimCount == 0 && ap.BroadcastPsQueue.Head;
        Ap_BuildTimBitmap(a);
        timLength = Ap_BuildTimElement(tim, ap.TimBitmap, ap.DtimCount, a->DtimPeriod, kHighestAid,
                                       ap.BroadcastBuffered);
        KeReleaseSpinLock(&a->AdapterLock, irql);
    }
    f.bytes(tim, timLength);

    // 10. Channel switch after radar: announced while the evacuation's
    // channel is known, counting down; at 0 the access point moves there.
    if (a->RadarPending && a->TxQuieted && a->EvacuationChannel) {
        if (a->CsaCountdown) {
            const UCHAR csa[3] = {1, a->EvacuationChannel, a->CsaCountdown};
            f.element(37, csa, sizeof csa);
            --a->CsaCountdown;
        } else {
            Rf_TakeEvacuationChannel(a);
            Rf_SetChannel(a, a->CurrentChannel, static_cast<UCHAR>(a->RfType), 1);
            // This beacon already goes out on the new channel.
            f.data[dsChannelAt] = a->CurrentChannel;
        }
    }

    // 11. ERP and extended rates where OFDM rates are in use.
    const bool ofdmUsable = a->GModeCapable || a->Use_G_Mode_in_Usb1_1 == 1;
    if (!ofdmUsable || mode == 3 || mode == 4 || a->CurrentChannel == 14) {
        a->ExtendedRatesElement.Length = 0;
    } else {
        f.bytes(a->OwnErpElement, 3);
        if (mode == 1) f.element(50, kExtendedMode1, sizeof kExtendedMode1);
        if (mode == 2) f.element(50, kExtendedMode2, sizeof kExtendedMode2);
    }

    // 12. FCS placeholder.
    for (int i = 0; i < 4; ++i) f.byte(0);
    return f.length;
}

void Ap_BuildBeacon(AdapterContext* adapter) {
    UCHAR frame[kApBeaconBufferBytes];
    const ULONG length = Ap_ComposeBeacon(adapter, frame);
    Mgt_LoadBeaconTemplate(adapter, static_cast<USHORT>(length), 1, frame);
}
