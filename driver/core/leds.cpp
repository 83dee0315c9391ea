// LED on and off on register 0x644.
#include "driver/core/leds.h"

#include "driver/core/register_access.h"

void Hw_LedOn(AdapterContext* adapter, ULONG bits) {
    if (adapter->LedMode == 1) return;
    ULONG value = 0;
    Hw_ReadRegister(adapter, kLedRegister, &value);
    // ORing into the value just read keeps bits already set: outside mode 3, 0x100 with bits 0x200
    // becomes 0x300.
    Hw_WriteRegister(adapter, kLedRegister, value | (adapter->LedMode == 3 ? kLedMode3Bits : bits));
}

void Hw_LedOff(AdapterContext* adapter, ULONG bits) {
    if (adapter->LedMode == 1 || adapter->LedMode == 3) return;
    ULONG value = 0;
    Hw_ReadRegister(adapter, kLedRegister, &value);
    // Clears just the requested bits: 0x300 with bits 0x100 leaves 0x200.
    Hw_WriteRegister(adapter, kLedRegister, value & ~bits);
}
