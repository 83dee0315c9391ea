// The authenticator's timer over an NDIS miniport timer, and the up-time.
#include "driver/auth/os_timer.h"

#include "driver/auth/auth_status.h"
#include "driver/auth/dot1x_context.h"
#include "driver/auth/os_trace.h"
#include "driver/auth/os_memory.h"
#include "platform/ndis/ndis.h"

namespace {

// The device runs while both set-up bits are set and both stop marks clear.
bool deviceRunning(const OsTimer* timer) {
    // A timer without an owner, or whose owner has no device record, counts as not running, so
    // arming it fails instead of reading through null.
    const WlanDevice* d = timer->Owner ? timer->Owner->Device : nullptr;
    return d && (d->RunState & kWlanDeviceSetUp) == kWlanDeviceSetUp && (d->RunState & kWlanDeviceStopMarks) == 0;
}

}  // namespace

int osTimerInit(Dot1xContext* owner, OsTimer* timer, void (*callback)(void*), UCHAR periodic) {
    timer->Owner = owner;
    timer->Callback = callback;
    timer->Periodic = periodic;
    timer->State = kOsTimerIdle;
    timer->Pending = 0;
    timer->UserData = nullptr;
    // The NDIS object of an earlier initialisation is kept and set up again, so this pointer must
    // be null or valid before the first call.
    if (!timer->NdisTimer) {
        timer->NdisTimer = static_cast<NDIS_MINIPORT_TIMER*>(osMemAlloc(kOsTimerObjectBytes));
        if (!timer->NdisTimer) return kAuthFailure;
    }
    NdisMInitializeTimer(timer->NdisTimer, owner->Device->MiniportHandle, osTimerTrampoline, timer);
    return kAuthSuccess;
}

int drvNdisTimerSet(OsTimer* timer, ULONG ms, void* userData, ULONG argument) {
    if (!deviceRunning(timer)) {
        dot1xDebugPrint("drvNdisTimerSet: failed system state invalid\n");
        return kAuthFailure;
    }
    if (ms == 0 || !timer->NdisTimer) return kAuthFailure;
    timer->UserData = userData;
    timer->Argument = argument;
    timer->PeriodMs = ms;
    timer->State = kOsTimerArmed;
    // Setting a timer that is still queued only moves its due time and it fires once, so a second
    // arm must not raise the count to 2.
    if (timer->Pending < 1) InterlockedIncrement(&timer->Pending);
    NdisSetTimer(timer->NdisTimer, ms);
    return kAuthSuccess;
}

void osTimerTrampoline(void*, void* context, void*, void*) {
    auto* timer = static_cast<OsTimer*>(context);
    // This takes back the count made when arming. It comes before the callback so that an arm made
    // inside the callback counts up from 0 again.
    InterlockedDecrement(&timer->Pending);
    const WlanDevice* d = timer->Owner ? timer->Owner->Device : nullptr;
    // The stop marks are not tested here, so a queued timer still runs its callback after a stop;
    // drvNdisTimerSet then refuses the re-arm, which ends a periodic timer.
    if (!d || !d->Present || (d->RunState & kWlanDeviceSetUp) != kWlanDeviceSetUp) return;
    timer->State = kOsTimerRunning;
    if (timer->Callback) timer->Callback(timer->UserData);
    // A callback that armed the timer again leaves it armed; the re-arm of
    // a periodic timer keeps the time the callback chose.
    if (timer->Periodic && timer->State == kOsTimerRunning)
        drvNdisTimerSet(timer, timer->PeriodMs, timer->UserData, timer->Argument);
    // The state is still running when a one-shot timer was not armed again or the periodic re-arm
    // was refused.
    if (timer->State == kOsTimerRunning) timer->State = kOsTimerIdle;
}

BOOLEAN osTimerCancel(OsTimer* timer) {
    BOOLEAN cancelled = FALSE;
    if (timer->NdisTimer && timer->State != kOsTimerIdle) {
        NdisMCancelTimer(timer->NdisTimer, &cancelled);
        if (cancelled) {
            timer->State = kOsTimerIdle;
            // The count drops here only if NDIS took the timer off its queue; otherwise the
            // trampoline takes it back itself.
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

ULONG osUpTimeMs() {
    ULONG ms = 0;
    NdisGetSystemUpTime(&ms);
    return ms;
}
