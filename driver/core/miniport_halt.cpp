// MiniportHalt and MiniportShutdown: the fixed order in which a running
// adapter is taken down (deauthenticate, save the profile, radio and LEDs
// off, pipes stopped, power-save queues flushed, timers cancelled, threads
// ended) and freed.
#include "driver/ap/ap_state.h"
#include "driver/core/adapter_memory.h"
#include "driver/core/driver_services.h"
#include "driver/core/housekeeping_thread.h"
#include "driver/core/miniport.h"
#include "driver/core/pending_parts.h"
#include "driver/core/saved_profile.h"
#include "driver/mac/auth_assoc.h"
#include "driver/core/interrupt_pipe.h"
#include "driver/core/register_access.h"
#include "driver/phy/radio_switch.h"
#include "driver/phy/continuous_tx.h"

namespace {

constexpr ULONG kThreadPollMicroseconds = 10000;
constexpr ULONG kDeauthSettleMicroseconds = 10000;

void waitCleared(HANDLE volatile* handle) {
    while (*handle) Drv_DelayMicroseconds(kThreadPollMicroseconds);
}

// Cancelling a timer does not wait for a callback that already runs (it may
// be held up on AdapterLock or preempted): wait for it to return before the
// memory that holds the timer and the state it uses is freed.
void waitTimerCallbacks(AdapterContext* a) {
    while (a->TimerCallbacksRunning != 0) Drv_DelayMicroseconds(kThreadPollMicroseconds);
}

// LEDs off, transmitter and device quiet (retried writes where the gate may
// already be closed).
void quietDevice(AdapterContext* a) {
    Hw_WriteRegister(a, 0x644, 0);
    if (a->LedMode == 2) Hw_WriteRegisterRetry(a, 0x85C0, 0, 0);
    Hw_WriteRegisterRetry(a, 0x8804, 0x700, 0);
    if (a->LedMode != 1) Hw_WriteRegisterRetry(a, 0x85C0, 0xFF00, 0);
    Hw_WriteRegister(a, 0x500, 3);
    bool rf89Cal = (a->RfType == 8 || a->RfType == 9) && (a->Rf89CalSelect != 0 || a->Rf89CalFlag == 0x80);
    Hw_WriteRegisterRetry(a, 0x8540, rf89Cal ? 0x3F6 : 0x3FE, 0);
}

}  // namespace

void MiniportHalt(NDIS_HANDLE miniportAdapterContext) {
    auto* adapter = static_cast<AdapterContext*>(miniportAdapterContext);

    if (!adapter->StartFailed && Mgt_IsAssociated(adapter)) {
        Mgt_Deauthenticate(adapter, TRUE);
        Drv_DelayMicroseconds(kDeauthSettleMicroseconds);
    }
    adapter->PowerSaveActive = 0;

    if (!adapter->StartFailed) {
        if (adapter->DtSystem == 0 && adapter->SaveDefaultConnection == 1) Drv_SaveProfile(adapter);
        if (adapter->WHQLOn == 1) {
            NdisMIndicateStatus(adapter->MiniportAdapterHandle, NDIS_STATUS_MEDIA_DISCONNECT, nullptr, 0);
            NdisMIndicateStatusComplete(adapter->MiniportAdapterHandle);
        }
        adapter->Type13RadioOptions = 0;
        Rf_StopContinuousTx(adapter);
        Rf_RadioOff(adapter);
        Rf_PowerDown(adapter);
        Hw_DisableInterrupts(adapter);
        adapter->TxDisabled = 1;
        adapter->LedBlinkCount = 0;
        quietDevice(adapter);
        Usb_StopInterruptPipe(adapter);
        Usb_StopReceive(adapter);
        Usb_StopTransmit(adapter);
        KIRQL irql;
        KeAcquireSpinLock(&adapter->AdapterLock, &irql);
        Ap_FlushPsQueues(adapter, &irql);
        KeReleaseSpinLock(&adapter->AdapterLock, irql);

        BOOLEAN cancelled;
        NdisMCancelTimer(&adapter->OneSecondTimer, &cancelled);
        NdisMCancelTimer(&adapter->RateAdaptTimer, &cancelled);
        adapter->TransferPause = 0;
        Mgt_SendNotification(adapter, RQ_HALT);
        waitCleared(&adapter->MlmeThreadHandle);
        Hw_StopHousekeeping(adapter);
        waitCleared(&adapter->HousekeepingThreadHandle);
        Mgt_SendConfigNotification(adapter, RQ_CFG_EXIT);
        waitCleared(&adapter->ConfigWorkerThreadHandle);
        waitTimerCallbacks(adapter);
    }
    // An ad-hoc join (also by an OID) may have armed the link timer; with the
    // threads gone nothing arms it again.
    BOOLEAN linkTimerCancelled;
    NdisMCancelTimer(&adapter->IbssLinkTimer, &linkTimerCancelled);
    waitTimerCallbacks(adapter);

    Drv_ReleaseAdapterSlot(adapter);
    Drv_FreeAdapter(adapter);
}

void MiniportShutdown(NDIS_HANDLE shutdownContext) { MiniportHalt(shutdownContext); }
