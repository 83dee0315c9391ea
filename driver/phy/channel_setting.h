// Channel setting: the one tuning operation Rf_SetChannel, the per-channel
// TX power application, the cache of the device's calibration read-back per
// centre frequency, the passive-scan flag of a channel, the register-access
// counter that the recovery cycle watches, and the two empty PHY hooks.
#pragma once

#include "driver/core/adapter_context.h"

// Tunes to `channel` of the band in BandMode, falling back to an allowed
// channel of that band's list, with the RF programming of `rfType` (always
// the current RfType); channelOnly 0 runs the type's full initialisation.
// Returns false, changing nothing, when the band's list is empty; true
// otherwise. PASSIVE_LEVEL; takes the radio-control lock.
bool Rf_SetChannel(AdapterContext* adapter, ULONG channel, UCHAR rfType, UCHAR channelOnly);

// Writes the TX power register for `channel` (and the per-rate-group power
// registers unless TxPowerOverride is set). Nothing for RF types 8 and 9.
void Rf_ApplyChannelTxPower(AdapterContext* adapter, ULONG channel);

// Records `value` for the centre frequency `frequencyMhz` (replacing an
// earlier value). Returns true; a new frequency is not recorded once the
// cache's 55 entries are in use.
bool Rf_CacheChannelCalibration(AdapterContext* adapter, ULONG frequencyMhz, UCHAR value);

// Sets PassiveScanChannel when `channel` (5 GHz) lies in a band group that
// the image marks passive; clears it otherwise.
void Rf_SetChannelGroupFlag(AdapterContext* adapter, ULONG channel);

// Centre frequency in MHz of `channel` in band `bandMode`.
ULONG Rf_ChannelFrequency(ULONG bandMode, ULONG channel);

// Brackets of groups of baseband and RF register writes; they do nothing.
void Rf_PhyRegHook(AdapterContext* adapter);
void Rf_InitHook(AdapterContext* adapter);

// The count of register accesses in flight that the recovery cycle must not
// interrupt; changed atomically, at DISPATCH_LEVEL.
void Rf_IncRegAccessCount(AdapterContext* adapter);
void Rf_DecRegAccessCount(AdapterContext* adapter);
