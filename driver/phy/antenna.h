// Antenna diversity and signal averaging: the running average of the own
// network's received signal, the monitoring and trial periods of the
// software antenna diversity, and the per-RF-type antenna switch.
#pragma once

#include "driver/core/adapter_context.h"

struct RxDescriptor;

// Adds the signal of the frame of `descriptor` to AvgSignal when it belongs
// to the own network; returns the frame's signal byte (raised while the
// receiver is in low gain).
UCHAR Rf_AverageRxSignal(AdapterContext* adapter, const RxDescriptor* descriptor);
// One housekeeping tick of the antenna diversity.
void Rf_AntennaDiversity(AdapterContext* adapter, ULONG tick);
// Switches to the other antenna.
void Rf_ToggleAntenna(AdapterContext* adapter);
