// Spin-lock initialisation, delays and the current IRQL.
#include "driver/core/driver_services.h"

// Thin wrappers over kernel primitives; the delay checks the IRQL first because a thread may sleep
// only below DISPATCH_LEVEL.
void Drv_InitSpinLock(KSPIN_LOCK* lock) { *lock = 0; }

void Drv_DelayMicroseconds(ULONG microseconds) {
    if (Drv_GetCurrentIrql() == PASSIVE_LEVEL) {
        ULONG ticks = microseconds * 10u;  // 100-ns units, 32-bit
        LARGE_INTEGER interval;
        // Negative means relative to now: 50 microseconds give 500 ticks, hence -500.
        interval.QuadPart = -static_cast<LONGLONG>(ticks);
        KeDelayExecutionThread(KernelMode, FALSE, &interval);
    } else {
        KeStallExecutionProcessor(microseconds);
    }
}

KIRQL Drv_GetCurrentIrql() { return KeGetCurrentIrql(); }
