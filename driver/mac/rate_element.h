// The station's own rate elements: an 802.11 supported-rates (id 1) or
// extended-supported-rates (id 50) element as the adapter keeps it, with
// room for 30 rates (500-kb/s units, bit 7 = basic rate). 32 bytes.
#pragma once

#include "platform/ndis/ndis_types.h"

constexpr UCHAR kSupportedRatesId = 1;
constexpr UCHAR kExtendedRatesId = 50;
constexpr ULONG kRateElementRates = 30;

struct RateElement {
    UCHAR Id;
    UCHAR Length;  // rates held (0 = no element)
    UCHAR Rates[kRateElementRates];
};
static_assert(sizeof(RateElement) == 32);
