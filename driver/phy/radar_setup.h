// Radar detection set-up on every channel change: the 802.11h channel flags,
// arming or disarming the device's radar detector and its interrupt, and
// lifting or restoring the quiet state of the transmitter.
#pragma once

#include "driver/core/adapter_context.h"

// Sets SpectrumMgmtChannel and RadarChannel for `channel` and arms or
// disarms the detector; called by Rf_SetChannel with the new channel.
void Rf_SetupRadarDetection(AdapterContext* adapter, ULONG channel);
