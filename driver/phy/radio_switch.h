// Radio on and off: the per-RF-type register writes that switch the RF
// front end's transmit and receive path, the power-down at halt, the two
// physical-layer power words, and the poll of the hardware radio switch.
#pragma once

#include "driver/core/adapter_context.h"

// Physical-layer power words: raw register 0x85C0 = 0x100 (on) / 0x101 (off).
void Rf_PhyOn(AdapterContext* adapter);
void Rf_PhyOff(AdapterContext* adapter);
// Radio on; refused while the software switch (Radio) is off or the
// hardware switch is polled and was last seen off.
void Rf_RadioOn(AdapterContext* adapter);
// Radio off; when the hardware switch caused it, also indicates media
// disconnect and empties the scan list.
void Rf_RadioOff(AdapterContext* adapter);
// The RF chip's lowest-power state, at halt after Rf_RadioOff.
void Rf_PowerDown(AdapterContext* adapter);
// Every 100 ms from the housekeeping thread: follows the hardware switch.
void Rf_PollRadioSwitch(AdapterContext* adapter);
