// The operating mode, the network types and the channel configuration:
// OID_802_11_INFRASTRUCTURE_MODE, OID_802_11_NETWORK_TYPES_SUPPORTED,
// OID_802_11_NETWORK_TYPE_IN_USE and OID_802_11_CONFIGURATION.
#include "driver/mac/mac_mode_registers.h"
#include "driver/mac/mgmt_requests.h"
#include "driver/oid/channel_frequency.h"
#include "driver/oid/oid_80211_parts.h"
#include "driver/oid/oid_buffer.h"
#include "driver/phy/channel_setting.h"

namespace {

constexpr ULONG kConfigurationBytes = 32;

// The channel of a configuration record becomes the desired channel and
// band, and the working copies the management thread tunes to.
void storeDesiredChannel(AdapterContext* a, const OidChannel& c) {
    a->IBSSChannelNumber = c.Channel;
    a->IBSSNetworkType = c.NetworkType;
    a->RequestedChannel = static_cast<UCHAR>(c.Channel);
    a->RequestedBand = c.NetworkType;
}

}  // namespace

NDIS_STATUS Oid_SetInfrastructureMode(const OidRequestArgs& r) {
    NDIS_STATUS status = NDIS_STATUS_SUCCESS;
    if (Oid_SetTooShort(r, 4, &status)) return status;
    AdapterContext* a = r.Adapter;
    const ULONG value = Oid_ReadLe32(Oid_Bytes(r));
    switch (value) {
    case 0:
        // An ad-hoc network ends a MIC-failure countdown of the station.
        if (a->CountermeasureDelay != 0 || a->MicFailureWindow != 0) {
            a->CountermeasureDelay = 0;
            a->MicFailureWindow = 0;
            a->MicFailureCount = 0;
        }
        if (a->DtSystem) {
            NdisMIndicateStatus(a->MiniportAdapterHandle, NDIS_STATUS_MEDIA_DISCONNECT, nullptr, 0);
            NdisMIndicateStatusComplete(a->MiniportAdapterHandle);
        }
        Mgt_SetOperatingMode(a, kModeAdHoc);
        break;
    case 1:
    case 2: Mgt_SetOperatingMode(a, kModeInfrastructure); break;
    case 4:
        if (a->DtSystem || a->WHQLOn) return NDIS_STATUS_INVALID_DATA;
        Mgt_SetOperatingMode(a, kModeSoftAp);
        break;
    default: Mgt_SetOperatingMode(a, kModeTestBeacon); break;
    }
    return NDIS_STATUS_SUCCESS;
}

void Oid_QueryInfrastructureMode(const OidRequestArgs& r, QueryAnswer& answer) {
    const AdapterContext* a = r.Adapter;
    switch (a->OperatingMode) {
    case kModeTestBeacon: answer.Word = 3; break;
    case kModeAdHoc: answer.Word = 0; break;
    case kModeInfrastructure: answer.Word = 1; break;
    default: answer.Word = a->AdHocWpa ? 1 : 0; break;
    }
}

void Oid_QueryNetworkTypesSupported(const OidRequestArgs& r, QueryAnswer& answer) {
    ULONG types[3] = {kNetworkTypeDs, kNetworkType24Ghz, 0};
    ULONG count = 2;
    switch (r.Adapter->BandCapability) {
    case 2:
        types[0] = kNetworkType5Ghz;
        count = 1;
        break;
    case 4:
        types[2] = kNetworkType5Ghz;
        count = 3;
        break;
    default: break;
    }
    const ULONG needed = 8 + 4 * (count - 1);
    if (Oid_QueryTooShort(r, needed, answer)) return;
    UCHAR* out = Oid_Bytes(r);
    Oid_WriteLe32(out, count);
    for (ULONG i = 0; i < count; ++i) Oid_WriteLe32(out + 4 + 4 * i, types[i]);
    Oid_QueryWritten(r, needed, answer);
}

NDIS_STATUS Oid_SetNetworkTypeInUse(const OidRequestArgs& r) {
    NDIS_STATUS status = NDIS_STATUS_SUCCESS;
    if (Oid_SetTooShort(r, 4, &status)) return status;
    AdapterContext* a = r.Adapter;
    const ULONG value = Oid_ReadLe32(Oid_Bytes(r));
    if (value >= 5) return NDIS_STATUS_INVALID_DATA;
    if (a->DtSystem || a->WHQLOn) {
        if (a->BandCapability != 3 && a->BandCapability != 4) return NDIS_STATUS_INVALID_DATA;
        a->IBSSNetworkType = kNetworkType24Ghz;
        return NDIS_STATUS_SUCCESS;
    }
    if (value == 4) return NDIS_STATUS_SUCCESS;  // automatic: nothing to choose
    switch (a->BandCapability) {
    // The desired type is kept as the band the join uses: the 2.4-GHz
    // types (FH, DS) become 3.
    case 4: a->IBSSNetworkType = value == kNetworkType5Ghz ? kNetworkType5Ghz : kNetworkType24Ghz; break;
    case 3: a->IBSSNetworkType = kNetworkType24Ghz; break;
    case 2: a->IBSSNetworkType = kNetworkType5Ghz; break;
    default: break;
    }
    return NDIS_STATUS_SUCCESS;
}

NDIS_STATUS Oid_SetConfiguration(const OidRequestArgs& r) {
    NDIS_STATUS status = NDIS_STATUS_SUCCESS;
    if (Oid_SetTooShort(r, kConfigurationBytes, &status)) return status;
    AdapterContext* a = r.Adapter;
    // In certification modes the configuration stays as it is while the
    // station waits to follow its network to a new channel.
    if ((a->DtSystem || a->WHQLOn) && a->CsaWaitCount != 0) return NDIS_STATUS_NOT_ACCEPTED;
    const UCHAR* rec = Oid_Bytes(r);
    const ULONG length = Oid_ReadLe32(rec);
    const ULONG beaconPeriod = Oid_ReadLe32(rec + 4);
    const ULONG atimWindow = Oid_ReadLe32(rec + 8);
    const OidChannel c = Oid_FrequencyToChannel(Oid_ReadLe32(rec + 12));
    // The BSS the station joined or started: the media-connected flag
    // stands for it. Before one, the timing is only requested; the retune
    // programs it.
    if (!a->MediaConnected) {
        storeDesiredChannel(a, c);
        a->RequestedAtimWindow = static_cast<USHORT>(atimWindow);
        a->RequestedBeaconInterval = static_cast<USHORT>(beaconPeriod);
        a->RequestedTimingPending = 1;
        Mgt_SendNotification(a, RQ_RETUNE);
        return NDIS_STATUS_SUCCESS;
    }
    if (length != kConfigurationBytes) return NDIS_STATUS_INVALID_LENGTH;
    const UCHAR interval[2] = {static_cast<UCHAR>(beaconPeriod), static_cast<UCHAR>(beaconPeriod >> 8)};
    const UCHAR window[2] = {static_cast<UCHAR>(atimWindow), static_cast<UCHAR>(atimWindow >> 8)};
    Mgt_SetBeaconInterval(a, interval);
    Mgt_SetAtimWindow(a, window);
    storeDesiredChannel(a, c);
    if (c.Channel > 0 && c.Channel < 200) {
        if (a->OperatingMode == kModeTestBeacon) {
            a->BandMode = c.NetworkType;
            Rf_SetChannel(a, c.Channel, static_cast<UCHAR>(a->RfType), 1);
        } else if (a->OperatingMode == kModeSoftAp) {
            Mgt_SendNotification(a, RQ_AP_SET_CHANNEL);
        } else {
            Mgt_SendNotification(a, RQ_SET_CHANNEL);
        }
    }
    return NDIS_STATUS_SUCCESS;
}

void Oid_QueryConfiguration(const OidRequestArgs& r, QueryAnswer& answer) {
    if (Oid_QueryTooShort(r, kConfigurationBytes, answer)) return;
    const AdapterContext* a = r.Adapter;
    UCHAR* out = Oid_Bytes(r);
    Oid_WriteLe32(out, kConfigurationBytes);
    Oid_WriteLe32(out + 4, a->BeaconInterval);
    Oid_WriteLe32(out + 8, a->AtimWindow);
    // The channel the management thread is asked to be on: the one set here
    // or by the registry, and once a network is joined that network's.
    if (a->RequestedChannel != 0)
        Oid_WriteLe32(out + 12, Oid_ChannelToFrequency(a->RequestedChannel, a->RequestedBand));
    Oid_QueryWritten(r, kConfigurationBytes, answer);
}
