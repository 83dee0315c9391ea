// Baseband defaults written before any RF front end is programmed, and the
// register tweaks some regulatory regions need after a tuning.
#pragma once

#include "driver/core/adapter_context.h"

// Gives every baseband control register its default value (138 writes and
// register 0x274 when bit 13 of the configuration word is set).
void Rf_InitBasebandDefaults(AdapterContext* adapter);

// Adjusts bit 6 of register 0x10, register 0xBC and, for RF type 13, one RF
// word, for region `code` (0 = no region tweak, the default settings).
void Rf_ApplyRegionTweak(AdapterContext* adapter, ULONG code);
