// The authenticator's timer: cancel and release.
#include "driver/auth/os_timer.h"

#include "driver/auth/auth_status.h"
#include "driver/auth/os_memory.h"
#include "platform/ndis/ndis.h"

BOOLEAN osTimerCancel(OsTimer* timer) {
    BOOLEAN cancelled = FALSE;
    if (timer->NdisTimer && timer->State != kOsTimerIdle) {
        NdisMCancelTimer(timer->NdisTimer, &cancelled);
        if (cancelled) {
            timer->State = kOsTimerIdle;
            InterlockedDecrement(&timer->Pending);
        }
    }
    timer->Argument = 0;
    return cancelled;
}

int osTimerFree(OsTimer* timer) {
    osTimerCancel(timer);
    if (timer->NdisTimer) {
        osMemFree(timer->NdisTimer, kOsTimerObjectBytes);
        timer->NdisTimer = nullptr;
    }
    return kAuthSuccess;
}
