// Rates: OID_802_11_SUPPORTED_RATES (query) and OID_802_11_DESIRED_RATES
// (set and query). The desired list is the list of rate indices the
// station may transmit at; a change rebuilds the access point's peer entry,
// and a list of one rate (where 802.11b networks are hidden) fixes the
// transmit rate.
#include <cstring>

#include "driver/mac/peer_table.h"
#include "driver/mac/rx_filter.h"
#include "driver/oid/channel_frequency.h"
#include "driver/oid/oid_80211_parts.h"
#include "driver/oid/oid_buffer.h"

namespace {

constexpr ULONG kDesiredRatesMax = 16;
constexpr UCHAR kRateIndexCount = 12;

// A rate element as id, length and rate bytes.
void elementBytes(const RateElement& e, UCHAR (&out)[2 + kRateElementRates]) {
    out[0] = e.Id;
    out[1] = e.Length;
    std::memcpy(out + 2, e.Rates, sizeof e.Rates);
}

ULONG rateCount(const RateElement& e) { return e.Length < kRateElementRates ? e.Length : kRateElementRates; }

}  // namespace

void Oid_QuerySupportedRates(const OidRequestArgs& r, QueryAnswer& answer) {
    const AdapterContext* a = r.Adapter;
    if (a->WHQLOn || a->DtSystem) {
        answer.Main = a->DefaultExtendedRates.Rates;
        answer.MainLength = rateCount(a->DefaultExtendedRates);
        return;
    }
    const ULONG needed = rateCount(a->SupportedRatesElement) + rateCount(a->ExtendedRatesElement);
    if (Oid_QueryTooShort(r, needed, answer)) return;
    answer.Main = a->DefaultSupportedRates.Rates;
    answer.MainLength = a->IBSSNetworkType == kNetworkType5Ghz ? 0 : rateCount(a->DefaultSupportedRates);
    answer.Extra = a->DefaultExtendedRates.Rates;
    answer.ExtraLength = rateCount(a->DefaultExtendedRates);
}

NDIS_STATUS Oid_SetDesiredRates(const OidRequestArgs& r) {
    const ULONG length = Oid_Length(r);
    if (length > kDesiredRatesMax) return NDIS_STATUS_INVALID_LENGTH;
    AdapterContext* a = r.Adapter;
    const UCHAR* rates = Oid_Bytes(r);
    KIRQL irql;
    KeAcquireSpinLock(&a->AdapterLock, &irql);
    ULONG kept = 0;
    for (ULONG i = 0; i < length && kept < sizeof a->AllowedRateList; ++i) {
        const UCHAR index = Mgt_RateToRateIndex(static_cast<UCHAR>(rates[i] & 0x7F), 0);
        if (index < kRateIndexCount) a->AllowedRateList[kept++] = index;
    }
    a->AllowedRateCount = kept;
    // One rate fixes the transmit rate: the transmit path then starts, and
    // stays, at TxRateIndex. Any other list gives the choice back to the
    // rate of each peer, and the automatic index where there is no peer.
    if (a->NotRpt11bAPIfUse11gRate) {
        if (kept == 1) {
            a->FixedTxRate = 1;
            a->TxRateIndex = a->AllowedRateList[0];
        } else {
            if (a->FixedTxRate != 0) a->TxRateIndex = a->MaxRateIndex;
            a->FixedTxRate = 0;
        }
    }
    KeReleaseSpinLock(&a->AdapterLock, irql);

    Mgt_ClearPeerTable(a);
    UCHAR element[2 + kRateElementRates];
    elementBytes(a->SupportedRatesElement, element);
    const BOOLEAN updated = Mgt_UpdatePeer(a, a->CurrentBssid, element, a->CapabilityInfo, 0);
    if (a->ExtendedRatesElement.Length != 0 && updated) {
        elementBytes(a->ExtendedRatesElement, element);
        Mgt_UpdatePeer(a, a->CurrentBssid, element, a->CapabilityInfo, 1);
    }
    return NDIS_STATUS_SUCCESS;
}

void Oid_QueryDesiredRates(const OidRequestArgs& r, QueryAnswer& answer) {
    const AdapterContext* a = r.Adapter;
    const ULONG count = a->AllowedRateCount < sizeof a->AllowedRateList ? a->AllowedRateCount
                                                                          : sizeof a->AllowedRateList;
    if (Oid_QueryTooShort(r, count, answer)) return;
    UCHAR* out = Oid_Bytes(r);
    for (ULONG i = 0; i < count; ++i) out[i] = Mgt_RateIndexToRate(a->AllowedRateList[i]);
    Oid_QueryWritten(r, count, answer);
}
