// Small kernel services the whole driver uses: spin-lock initialisation,
// delays and the current IRQL.
#pragma once

#include "platform/kernel/kernel.h"

// Sets a spin-lock word to the released state.
void Drv_InitSpinLock(KSPIN_LOCK* lock);
// Waits `microseconds`: at PASSIVE_LEVEL by sleeping (a relative kernel
// delay, computed in 32 bits), above it by busy-waiting.
void Drv_DelayMicroseconds(ULONG microseconds);
KIRQL Drv_GetCurrentIrql();
