// Dispatch of the 802.11 network queries and the answers that are single
// stored values (thresholds, RSSI trigger, transmit power level).
#include "driver/oid/bss_list_answer.h"
#include "driver/oid/oid_80211.h"
#include "driver/oid/oid_80211_parts.h"
#include "driver/oid/oid_80211_values.h"
#include "driver/oid/oid_buffer.h"

namespace {

// A u32 answer that these OIDs give only into a buffer of exactly 4 bytes.
void exactWord(const OidRequestArgs& r, QueryAnswer& answer, ULONG value) {
    // The length must match exactly: 3 bytes and 8 bytes are both refused with 4 as the size
    // needed, and answer.Word is then left unset.
    if (Oid_Length(r) != 4) {
        Oid_QueryRefused(r, 4, answer);
        return;
    }
    answer.Word = value;
}

}  // namespace

// The result only tells whether the OID belongs to this family. A refused or failed query still
// returns true, because its outcome travels in the answer; false leaves the answer untouched.
bool Oid_Query80211Network(const OidRequestArgs& r, QueryAnswer& answer) {
    const AdapterContext* a = r.Adapter;
    switch (r.Oid) {
    case OID_802_11_BSSID: Oid_QueryBssid(r, answer); break;
    case OID_802_11_SSID: Oid_QuerySsid(r, answer); break;
    case OID_802_11_INFRASTRUCTURE_MODE: Oid_QueryInfrastructureMode(r, answer); break;
    case OID_802_11_DISASSOCIATE:
    // Both OIDs are actions with no stored value to read back, so the default four-byte word is
    // cut to an empty answer.
    case OID_802_11_BSSID_LIST_SCAN: answer.MainLength = 0; break;
    case OID_802_11_MEDIA_STREAM_MODE: break;  // four zero bytes
    case OID_802_11_NETWORK_TYPES_SUPPORTED: Oid_QueryNetworkTypesSupported(r, answer); break;
    case OID_802_11_NETWORK_TYPE_IN_USE: answer.Word = a->IBSSNetworkType; break;
    // The word is the constant 0, whatever level a set asked for; only the buffer length can
    // change the outcome.
    case OID_802_11_TX_POWER_LEVEL: exactWord(r, answer, 0); break;
    case OID_802_11_RSSI: Oid_QueryRssi(r, answer); break;
    case OID_802_11_RSSI_TRIGGER: answer.Word = a->RssiTrigger; break;
    case OID_802_11_FRAGMENTATION_THRESHOLD: exactWord(r, answer, a->FragmentThresholdInUse); break;
    case OID_802_11_RTS_THRESHOLD: exactWord(r, answer, a->RtsThresholdInUse); break;
    case OID_802_11_SUPPORTED_RATES: Oid_QuerySupportedRates(r, answer); break;
    case OID_802_11_DESIRED_RATES: Oid_QueryDesiredRates(r, answer); break;
    case OID_802_11_CONFIGURATION: Oid_QueryConfiguration(r, answer); break;
    case OID_802_11_POWER_MODE: Oid_QueryPowerMode(r, answer); break;
    case OID_802_11_STATISTICS: Oid_QueryStatistics(r, answer); break;
    // Two OIDs share one list answer, while the MRD list below has a builder of its own.
    case OID_802_11_BSSID_LIST:
    case OID_VX_802_11_BSSID_LIST: Oid_QueryBssidList(r, answer); break;
    case OID_MRD_BSSID_LIST: Oid_QueryMrdBssidList(r, answer); break;
    case OID_VX_CHANNEL_SCAN: Oid_QueryChannelScanResult(r, answer); break;
    default: return false;
    }
    return true;
}
