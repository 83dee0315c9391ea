// Receiver and baseband tuning by the own network's averaged signal: the
// receiver-gain check of RF types 5, 6, 8 and 9 that runs after every
// switch poll, and the once-a-second baseband tuning (signal levels, the
// RF type 13 traffic mix and its channel 6/7 adjustment).
#pragma once

#include "driver/core/adapter_context.h"

// Receiver-gain check, called by Rf_PollRadioSwitch on every poll (100 ms):
// every RxGainPeriod polls, while connected, lowers the receiver gain of a
// strong signal and restores it for a weak or quiet one. PASSIVE_LEVEL.
void Rf_CheckRxGain(AdapterContext* adapter);

// Every second from the housekeeping thread: baseband thresholds by signal
// level, the RF type 13 traffic mix (registers 0x15C/0x164, TxRateCap) and
// the channel 6/7 adjustment of register 0x22C. PASSIVE_LEVEL.
void Rf_TuneBasebandBySignal(AdapterContext* adapter);
