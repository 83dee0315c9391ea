// Slot-timing and back-off register writes.
#include "driver/mac/medium_timing_registers.h"

#include "driver/core/register_access.h"

// The 0x698 write comes first and always happens past the WMM check; the AIFS pair depends on the
// low 12 bits. With request 10, 0x0547C00A becomes 0x0A47C00A, giving 0x0A47C000 in 0x698 and
// 0x000A000A in 0xB10 and 0xB14.
void Mgt_SetSlotTiming(AdapterContext* adapter, ULONG w) {
    if (adapter->WmmAssociation) return;
    if (adapter->SlotTimingRequest == 10)
        w = (w & 0x00FFFFFFu) | 0x0A000000u;
    else if (adapter->SlotTimingRequest == 5)
        w = (w & 0x00FFFFFFu) | 0x05000000u;
    Hw_WriteRegister(adapter, 0x698, (((w >> 24) & 0x1F) << 24) | (((w >> 12) & 0xFFF) << 12));
    const ULONG aifs = w & 0xFFF;
    if (aifs != 0) {
        Hw_WriteRegister(adapter, 0xB10, (aifs << 16) | aifs);
        Hw_WriteRegister(adapter, 0xB14, (aifs << 16) | aifs);
    }
}

void Mgt_SetBackoffRegisters(AdapterContext* adapter, ULONG v) {
    if (adapter->WmmAssociation) return;
    // For v = 0x007F043F the window is 0x007F003F, and bit 10 alone gives 0x400 for 0x6F0.
    const ULONG window = (((v >> 16) & 0x3FF) << 16) | (v & 0x3FF);
    for (ULONG reg : {0xB00u, 0xB04u, 0xB08u, 0xB0Cu}) Hw_WriteRegister(adapter, reg, window);
    Hw_WriteRegister(adapter, 0x6F0, ((v >> 10) & 0x1F) << 10);
}
