// The calibration data of the configuration image: per-channel 2.4-GHz
// power, the 5-GHz calibration points and the channels interpolated between
// them, band-group masks, board flags and power-limit nibbles; and the
// lookups of a 5-GHz channel's calibrated power and of log10.
#pragma once

#include "driver/core/adapter_context.h"

// Copies the calibration fields from the configuration-image window
// (registers 0x900 on) into the adapter.
void Rf_ReadEepromCalibration(AdapterContext* adapter);

// Interpolates the power of InterpChannelTable record `record` between its
// two calibration points, for the three rate tables; false (outputs left as
// they were) when either point has no slot.
bool Rf_InterpolateChannelPower5(AdapterContext* adapter, ULONG record);

// Rate-group-1 power of a 5-GHz channel; 255 when the channel has none.
UCHAR Rf_CalibratedPower5(const AdapterContext* adapter, ULONG channel);
// The same for rate group 2 (second tables) or 3 and 4 (third tables); any
// other group reads the rate-group-1 tables.
UCHAR Rf_CalibratedPower5ForGroup(const AdapterContext* adapter, ULONG channel, ULONG rateGroup);

// floor(100 x log10 n) for 0 < n <= 181, 0 for n = 0, else 225.
USHORT Rf_Log10Lookup(LONG n);
