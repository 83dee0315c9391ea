// The LED primitives: the LED bits of register 0x644 by LED mode (1 no LED
// control, 2 signal bar, 3 the fixed bits 0x300).
#pragma once

#include "driver/core/adapter_context.h"

constexpr ULONG kLedRegister = 0x644;
constexpr ULONG kLedMode3Bits = 0x300;

// Register 0x644 |= bits (|= 0x300 whatever the bits in LED mode 3);
// nothing in LED mode 1. Gated register access: PASSIVE_LEVEL.
void Hw_LedOn(AdapterContext* adapter, ULONG bits);
// Register 0x644 &= ~bits; nothing in LED modes 1 and 3. PASSIVE_LEVEL.
void Hw_LedOff(AdapterContext* adapter, ULONG bits);
