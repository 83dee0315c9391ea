// The 802.11d handling of a join: the chosen network's Country element
// replaces the 2.4-GHz channel list and the CCK power of its channels,
// within what the adapter's region allows.
#pragma once

#include "driver/core/adapter_context.h"

// The power value of a Country element's maximum power (dBm).
USHORT Mgt_CountryPowerValue(UCHAR maxPowerDbm);
// `element`: a Country element (id 7, length, country string, triplets of
// first channel, number of channels, maximum power) in a field of
// `fieldBytes` bytes.
void Mgt_ApplyCountryElement(AdapterContext* adapter, const UCHAR* element, ULONG fieldBytes);
