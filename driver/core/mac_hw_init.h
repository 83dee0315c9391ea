// MAC hardware initialisation: brings the device's MAC and radio into the
// state the driver starts from (factory address, configuration word, RF
// type, LED mode, region and band, baseband defaults, MAC registers, the
// soft access point's identity, a first channel) and gives the run-time
// fields their start values.
#pragma once

#include "driver/core/adapter_context.h"

// PASSIVE_LEVEL with the command pipe up. Always returns TRUE.
BOOLEAN Hw_InitializeMacHardware(AdapterContext* adapter);
