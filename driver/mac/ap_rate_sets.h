// The access point's rate sets: the defaults its start loads and the
// basic-rate list the extension commands set.
#pragma once

#include "driver/core/adapter_context.h"

// Access-point defaults: capability word, the own rate elements (CCK rates
// basic), their advertised copies (1 and 2 Mb/s basic), the basic-rate
// list {2, 4, 11, 22}, hidden SSID off, wireless mode 1; then the short
// slot and back-off requests to the configuration worker.
void Mgt_SetDefaultRateSets(AdapterContext* adapter);
// Takes `count` rates (500-kb/s units, bit 7 ignored) as the basic-rate
// list (at most 12 kept) and marks them basic in the own rate elements; a
// basic rate above 11 Mb/s sets the basic-rate check flag.
void Mgt_SetBasicRateSet(AdapterContext* adapter, const UCHAR* rates, ULONG count);
