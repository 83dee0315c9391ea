// Dispatch of the 802.11 network sets and the sets that only store a value
// (thresholds, RSSI trigger) or test their length (transmit power level).
// The guard of the standard sets is the caller's; the mirrors come here
// without it.
#include "driver/oid/bss_list_answer.h"
#include "driver/oid/oid_80211.h"
#include "driver/oid/oid_80211_parts.h"
#include "driver/oid/oid_80211_values.h"
#include "driver/oid/oid_buffer.h"

namespace {

// A u32 set that takes a buffer of exactly 4 bytes.
bool exactWordLength(const OidRequestArgs& r, NDIS_STATUS* status) {
    if (Oid_Length(r) == 4) return true;
    if (r.BytesNeeded) *r.BytesNeeded = 4;
    *status = NDIS_STATUS_INVALID_LENGTH;
    return false;
}

NDIS_STATUS setRssiTrigger(const OidRequestArgs& r) {
    NDIS_STATUS status = NDIS_STATUS_SUCCESS;
    if (Oid_SetTooShort(r, 4, &status)) return status;
    r.Adapter->RssiTrigger = Oid_ReadLe32(Oid_Bytes(r));
    Oid_SetDone(r, 4);
    return NDIS_STATUS_SUCCESS;
}

NDIS_STATUS setThreshold(const OidRequestArgs& r, ULONG& threshold) {
    NDIS_STATUS status = NDIS_STATUS_SUCCESS;
    if (!exactWordLength(r, &status)) return status;
    threshold = Oid_ReadLe32(Oid_Bytes(r));
    return NDIS_STATUS_SUCCESS;
}

NDIS_STATUS setTxPowerLevel(const OidRequestArgs& r) {
    NDIS_STATUS status = NDIS_STATUS_SUCCESS;
    exactWordLength(r, &status);
    return status;  // the level is not kept
}

}  // namespace

bool Oid_Set80211Network(const OidRequestArgs& r, NDIS_STATUS* status) {
    AdapterContext* a = r.Adapter;
    switch (r.Oid) {
    case OID_802_11_BSSID: *status = Oid_SetBssid(r); break;
    case OID_802_11_SSID: *status = Oid_SetSsid(r); break;
    case OID_802_11_INFRASTRUCTURE_MODE: *status = Oid_SetInfrastructureMode(r); break;
    case OID_802_11_DISASSOCIATE: *status = Oid_SetDisassociate(r); break;
    case OID_802_11_BSSID_LIST_SCAN: *status = Oid_SetBssidListScan(r); break;
    case OID_802_11_TEST:
    case OID_802_11_MEDIA_STREAM_MODE: *status = NDIS_STATUS_SUCCESS; break;
    case OID_802_11_NETWORK_TYPE_IN_USE: *status = Oid_SetNetworkTypeInUse(r); break;
    case OID_802_11_TX_POWER_LEVEL: *status = setTxPowerLevel(r); break;
    case OID_802_11_RSSI_TRIGGER: *status = setRssiTrigger(r); break;
    case OID_802_11_FRAGMENTATION_THRESHOLD: *status = setThreshold(r, a->FragmentThresholdInUse); break;
    case OID_802_11_RTS_THRESHOLD: *status = setThreshold(r, a->RtsThresholdInUse); break;
    case OID_802_11_DESIRED_RATES: *status = Oid_SetDesiredRates(r); break;
    case OID_802_11_CONFIGURATION: *status = Oid_SetConfiguration(r); break;
    case OID_802_11_POWER_MODE: *status = Oid_SetPowerMode(r); break;
    case OID_VX_CHANNEL_SCAN: *status = Oid_SetChannelScanRequest(r); break;
    default: return false;
    }
    return true;
}
