// Power-save delivery on the device's per-beacon notice (ps_delivery.cpp).
#pragma once

#include "driver/core/adapter_context.h"

// The DTIM count, the held group frames after a DTIM beacon and the TIM's
// rebuild in the access point; the receive-activity flag in ad hoc. TRUE.
BOOLEAN Tx_DeliverBufferedFrames(AdapterContext* adapter, KIRQL* savedIrql);
