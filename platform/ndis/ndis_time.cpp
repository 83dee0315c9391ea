// Sleeping and the system up-time, both on the machine clock.
#include "platform/ndis/ndis_internal.h"

void NdisMSleep(ULONG microsecondsToSleep) {
    vx::ndis::detail::requirePassive("NdisMSleep");
    vx::Kx_Machine().clock().sleepFor(static_cast<vx::Nanos>(microsecondsToSleep) * vx::kNanosPerMicro,
                                      "NdisMSleep");
}

void NdisGetSystemUpTime(ULONG* systemUpTime) { *systemUpTime = Kx_UpTimeMs(); }
