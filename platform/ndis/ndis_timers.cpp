// Miniport timers over the kernel's timers and deferred calls: one-shot and
// periodic arming, cancel that never waits, callbacks at DISPATCH_LEVEL on
// the machine's timer threads, and the check that none runs after halt.
#include "platform/ndis/ndis_internal.h"

using vx::Kx_Violation;

namespace {

// Runs miniport timers on kernel timers by routing each expiry through one deferred routine, which
// receives the timer as its context and calls the function stored in it. If the timer's adapter
// has halted, the expiry is recorded as a failure and the function is not called, since its
// context may be gone. A timer must pass through NdisMInitializeTimer before it is set or
// cancelled; the magic value written there is what the later calls check.
void timerTrampoline(KDPC*, void* context, void*, void*) {
    auto* timer = static_cast<NDIS_MINIPORT_TIMER*>(context);
    vx::Machine& m = vx::Kx_Machine();
    if (auto* host = m.findState<vx::ndis::MiniportHost>()) {
        auto& c = host->core();
        if (c.halted && timer->Miniport == &c.adapterBlock) {
            m.record("a miniport timer callback ran after MiniportHalt returned");
            return;
        }
    }
    timer->MiniportTimerFunction(timer, timer->MiniportTimerContext, nullptr, nullptr);
}

NDIS_MINIPORT_TIMER* checked(NDIS_MINIPORT_TIMER* timer, const char* call) {
    vx::ndis::detail::requireAtMostDispatch(call);
    if (!timer || timer->Magic != vx::ndis::detail::kTimerMagic)
        Kx_Violation(std::string(call) + " on a timer that NdisMInitializeTimer never set up");
    return timer;
}

// Negative due times are relative, in units of 100 ns: 800 ms becomes -8000000. The cast comes
// before the minus because negating an unsigned UINT would wrap.
LARGE_INTEGER relativeMs(UINT ms) {
    LARGE_INTEGER due;
    due.QuadPart = -static_cast<LONGLONG>(ms) * 10000;
    return due;
}

}  // namespace

void NdisMInitializeTimer(NDIS_MINIPORT_TIMER* timer, NDIS_HANDLE miniportAdapterHandle,
                          PNDIS_TIMER_FUNCTION timerFunction, void* functionContext) {
    vx::ndis::detail::core().checkAdapter(miniportAdapterHandle, "NdisMInitializeTimer");
    if (!timerFunction) Kx_Violation("NdisMInitializeTimer without a timer function");
    // The kernel refuses to initialise a timer that is queued or running.
    KeInitializeTimer(&timer->Timer);
    // The timer passes itself as context, so it must stay at this address while armed.
    KeInitializeDpc(&timer->Dpc, timerTrampoline, timer);
    timer->MiniportTimerFunction = timerFunction;
    timer->MiniportTimerContext = functionContext;
    timer->Miniport = miniportAdapterHandle;
    timer->Magic = vx::ndis::detail::kTimerMagic;
    timer->Reserved = 0;
}

void NdisSetTimer(NDIS_MINIPORT_TIMER* timer, UINT millisecondsToDelay) {
    checked(timer, "NdisSetTimer");
    // A period of 0 means one shot. Setting a timer that is already queued replaces its due time
    // rather than adding a second expiry.
    KeSetTimerEx(&timer->Timer, relativeMs(millisecondsToDelay), 0, &timer->Dpc);
}

void NdisMSetTimer(NDIS_MINIPORT_TIMER* timer, UINT millisecondsToDelay) {
    checked(timer, "NdisMSetTimer");
    KeSetTimerEx(&timer->Timer, relativeMs(millisecondsToDelay), 0, &timer->Dpc);
}

void NdisMSetPeriodicTimer(NDIS_MINIPORT_TIMER* timer, UINT millisecondsPeriod) {
    checked(timer, "NdisMSetPeriodicTimer");
    if (millisecondsPeriod == 0) Kx_Violation("NdisMSetPeriodicTimer with a period of 0");
    // The first call comes one full period after arming, and later ones follow at the same
    // spacing.
    KeSetTimerEx(&timer->Timer, relativeMs(millisecondsPeriod), static_cast<LONG>(millisecondsPeriod),
                 &timer->Dpc);
}

void NdisMCancelTimer(NDIS_MINIPORT_TIMER* timer, BOOLEAN* timerCancelled) {
    checked(timer, "NdisMCancelTimer");
    // TRUE only if the timer was still queued. FALSE covers one that never was armed, has fired or
    // is in its callback; nothing here waits for a running callback, so its context must not be
    // freed on that answer alone.
    BOOLEAN removed = KeCancelTimer(&timer->Timer);
    if (timerCancelled) *timerCancelled = removed;
}
