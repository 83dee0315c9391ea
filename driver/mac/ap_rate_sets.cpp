// The access point's rate sets: the defaults of its start and the
// basic-rate list.
#include "driver/mac/ap_rate_sets.h"

#include <cstring>
#include <initializer_list>

#include "driver/core/config_worker.h"
#include "driver/mac/mgmt_requests.h"

namespace {

constexpr USHORT kApCapability = 0x0421;        // ESS, short preamble, short slot time
constexpr USHORT kSpectrumCapability = 0x0100;
constexpr UCHAR kBasicBit = 0x80;
constexpr UCHAR kTopCckRate = 22;               // 11 Mb/s

// Clearing the whole element first leaves zeros after the listed rates. The size is not checked
// here, so a list must fit in e.Rates.
void setElement(RateElement& e, UCHAR id, std::initializer_list<UCHAR> rates) {
    e = {};
    e.Id = id;
    e.Length = static_cast<UCHAR>(rates.size());
    std::memcpy(e.Rates, rates.begin(), rates.size());
}

// Compares without bit 7 and stops at the first match; a rate the element does not carry changes
// nothing. The caller passes rate with bit 7 already clear, otherwise it could never match.
void markBasic(RateElement& e, UCHAR rate) {
    const ULONG n = e.Length < kRateElementRates ? e.Length : kRateElementRates;
    for (ULONG i = 0; i < n; ++i)
        if ((e.Rates[i] & 0x7F) == rate) {
            e.Rates[i] |= kBasicBit;
            return;
        }
}

// Covers the whole array, not just Length entries.
void clearBasic(RateElement& e) {
    for (UCHAR& r : e.Rates) r = static_cast<UCHAR>(r & 0x7F);
}

}  // namespace

void Mgt_SetDefaultRateSets(AdapterContext* adapter) {
    AdapterContext* a = adapter;
    a->ApRateOption[0] = 1;
    a->CapabilityInfo = static_cast<USHORT>(kApCapability | (a->VX80211HSupport ? kSpectrumCapability : 0));
    a->ApIntakeFlag = 0;
    a->Ap.HiddenSsid = 0;
    a->Ap.WirelessMode = 1;
    setElement(a->SupportedRatesElement, kSupportedRatesId, {0x82, 0x84, 0x8B, 0x96});
    setElement(a->ExtendedRatesElement, kExtendedRatesId, {0x0C, 0x12, 0x18, 0x24, 0x30, 0x48, 0x60, 0x6C});
    setElement(a->AdvertisedSupportedRates, kSupportedRatesId, {0x82, 0x84, 0x0B, 0x16});
    setElement(a->AdvertisedExtendedRates, kExtendedRatesId, {0x0C, 0x12, 0x18, 0x24, 0x30, 0x48, 0x60, 0x6C});
    const UCHAR basic[] = {2, 4, 11, 22};
    std::memset(a->BasicRates, 0, sizeof a->BasicRates);
    std::memcpy(a->BasicRates, basic, sizeof basic);
    a->BasicRateCount = sizeof basic;
    Mgt_SendConfigNotification(a, RQ_CFG_SHORT_SLOT | RQ_CFG_BACKOFF);
}

void Mgt_SetBasicRateSet(AdapterContext* adapter, const UCHAR* rates, ULONG count) {
    AdapterContext* a = adapter;
    // BasicRates holds one byte per rate, so its size is also the largest count; further rates are
    // dropped and get no basic mark either.
    const ULONG n = count < sizeof a->BasicRates ? count : sizeof a->BasicRates;
    std::memset(a->BasicRates, 0, sizeof a->BasicRates);
    if (n) std::memcpy(a->BasicRates, rates, n);
    a->BasicRateCount = static_cast<UCHAR>(n);
    // Old marks go first, so a rate missing from the new list stops being basic. With count 0 both
    // elements end up without basic rates. The advertised copies keep their marks.
    clearBasic(a->SupportedRatesElement);
    clearBasic(a->ExtendedRatesElement);
    a->BasicRateCheck = 0;
    for (ULONG i = 0; i < n; ++i) {
        const UCHAR r = static_cast<UCHAR>(rates[i] & 0x7F);
        // 0x96 becomes 22 and leaves the flag alone; 0x98 becomes 24 (12 Mb/s) and sets it.
        if (r > kTopCckRate) a->BasicRateCheck = 1;
        markBasic(a->SupportedRatesElement, r);
        markBasic(a->ExtendedRatesElement, r);
    }
}
