// The device's transmit-queue reset, requested at a safe point of the beacon
// interval: bit 0 of register 0x500, asked for under BeaconTimingEvent, with
// TransferPause set until the device's queue-reset notice (status 0x08)
// restarts the queues.
#pragma once

#include "driver/core/adapter_context.h"

constexpr ULONG kMacControlRegister = 0x500;
constexpr ULONG kMacControlQueueReset = 0x1;
constexpr ULONG kTsfLowRegister = 0x514;
constexpr ULONG kTsfHighRegister = 0x518;

// Asks the device to reset its transmit queues. With the beacon interval
// (low 16 bits of register 0x520) at 0, or when ten tries 1 ms apart find
// no safe point, nothing is requested and the radio is left as it was;
// otherwise the radio is switched off (unless WHQLOn), register 0x500 bit 0
// is set and TransferPause is set. PASSIVE_LEVEL.
void Hw_ScheduleMacReset(AdapterContext* adapter);

// The device's TSF (registers 0x514, then 0x518), in microseconds; 0 for a
// half that could not be read.
ULONGLONG Hw_ReadTsf(AdapterContext* adapter);
