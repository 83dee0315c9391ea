// The one-second timer: link-lost and TKIP countermeasure countdowns.
#include "driver/core/driver_timers.h"

#include <cstring>

#include "driver/mac/mgmt_requests.h"

namespace {

// Counts a running countdown down; true when it reaches 0 now.
template <class T>
bool countDown(T& seconds) {
    if (seconds == 0) return false;
    --seconds;
    return seconds == 0;
}

// Two seconds after the second Michael failure: block the SSID for 60 s,
// deauthenticate with reason 14 and disconnect.
void startCountermeasures(AdapterContext* a) {
    const USHORT length = a->DesiredSsid[1] < kMaxSsidBytes ? a->DesiredSsid[1] : kMaxSsidBytes;
    a->BlockedSsid.Length = length;
    std::memset(a->BlockedSsid.Bytes, 0, sizeof a->BlockedSsid.Bytes);
    std::memcpy(a->BlockedSsid.Bytes, a->DesiredSsid + 2, length);
    a->CountermeasureHoldoff = kCountermeasureHoldoffSeconds;
    a->RescanAfterDisconnect = 1;
    a->DeauthReason = kMicFailureReason;
    a->KeyStateWord = 0;
    a->PortOpen = 0;
    a->GroupKeySet = 0;
    Mgt_SendNotification(a, RQ_DEAUTHENTICATE);
    Mgt_SendNotification(a, RQ_DISCONNECT);
}

}  // namespace

void Drv_OneSecondTimer(void*, void* context, void*, void*) {
    AdapterContext* a = static_cast<AdapterContext*>(context);
    InterlockedIncrement(&a->TimerCallbacksRunning);
    if (countDown(a->LinkLostCountdown) && !(a->MediaConnected && a->WHQLOn))
        Mgt_SendNotification(a, RQ_DISCONNECT);
    if (countDown(a->MicFailureWindow)) a->MicFailureCount = 0;
    // The end of the hold-off only lifts the SSID block; TxDisabled is left
    // as it is: the hold-off never set it, while radio off, radar quieting
    // and flash or upload work did, and still need it.
    countDown(a->CountermeasureHoldoff);
    if (countDown(a->CountermeasureDelay)) startCountermeasures(a);
    InterlockedDecrement(&a->TimerCallbacksRunning);
}
