// The reset work item and the reset completion.
//
// The queue reset is requested with interrupts off; the device keeps its
// queue-reset status latched, and the notice arrives once interrupts are on
// again at the end, when the interrupt work item restarts the queues. The
// reset is completed only while no OID request runs (OidIdleEvent), and only
// once: a second run finds ResetPending cleared and just re-enables
// interrupts.
#include "driver/core/reset_work.h"

#include "driver/core/interrupt_work.h"
#include "driver/core/mac_reset.h"
#include "driver/core/pending_parts.h"
#include "driver/core/usb_sync.h"
#include "driver/phy/continuous_tx.h"

namespace {
constexpr ULONG kResetSettleMicroseconds = 500000;
}  // namespace

void Drv_ResetWorkItem(NDIS_WORK_ITEM*, void* context) {
    auto* adapter = static_cast<AdapterContext*>(context);
    adapter->PowerSaveActive = 0;
    Hw_DisableInterrupts(adapter);
    // A continuous transmission does not outlive a reset.
    Rf_StopContinuousTx(adapter);
    if (adapter->RegisterAccessEnabled == 1) {
        Hw_ScheduleMacReset(adapter);
        KIRQL irql;
        KeAcquireSpinLock(&adapter->AdapterLock, &irql);
        Tx_FlushQueues(adapter);
        KeReleaseSpinLock(&adapter->AdapterLock, irql);
        Tx_DrainDeferredSends(adapter);
        NdisMSleep(kResetSettleMicroseconds);
    }
    KeWaitForSingleObject(&adapter->OidIdleEvent, Executive, KernelMode, FALSE, nullptr);
    KIRQL irql;
    KeAcquireSpinLock(&adapter->AdapterLock, &irql);
    if (adapter->ResetPending) {
        adapter->ResetPending = 0;
        Drv_CompleteReset(nullptr, adapter, nullptr, nullptr);
    }
    KeReleaseSpinLock(&adapter->AdapterLock, irql);
    Hw_EnableInterrupts(adapter);
    Drv_IoDecrement(adapter);
}

void Drv_CompleteReset(void*, AdapterContext* adapter, void*, void*) {
    NdisMResetComplete(adapter->MiniportAdapterHandle, NDIS_STATUS_SUCCESS, FALSE);
}
