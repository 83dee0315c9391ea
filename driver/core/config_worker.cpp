// The configuration worker thread and its request bits.
//
// Each wake-up serves RQ_CFG_EXIT first (the thread ends at once), then the
// other set bits in ascending order; each bit is cleared (atomic AND-NOT)
// before its action, so a bit posted again meanwhile is served on the next
// wake-up.
#include "driver/core/config_worker.h"

#include "driver/core/pending_parts.h"
#include "driver/core/register_access.h"
#include "driver/core/usb_sync.h"
#include "driver/mac/mac_mode_registers.h"
#include "driver/mac/medium_timing_registers.h"

namespace {

constexpr ULONG kLongSlotWord = 0x0A47C032;
constexpr ULONG kLongSlotWordOther = 0x0547C032;
constexpr ULONG kShortSlotWord = 0x0A47C00A;
constexpr ULONG kShortSlotWordOther = 0x0547C00A;
// The back-off word that RQ_CONNECT and this worker restore.
constexpr ULONG kSavedBackoffIndex = 1;

bool slotTypeA(ULONG rfType) {
    return rfType == 4 || rfType == 5 || rfType == 6 || rfType == 7 || rfType == 10 || rfType == 12;
}

// Clears `bit` when it was posted; true when it was.
bool take(AdapterContext* adapter, ULONG bit) {
    if (!(adapter->ConfigRequestFlags & bit)) return false;
    InterlockedAnd(&adapter->ConfigRequestFlags, ~bit);
    return true;
}

void writeBeaconRegister(AdapterContext* adapter) {
    KeWaitForSingleObject(&adapter->BeaconRegisterLock, Executive, KernelMode, FALSE, nullptr);
    ULONG value = 0;
    Hw_ReadRegister(adapter, kBeaconControlRegister, &value);
    value = (value & 0xFFFF0000) | adapter->BeaconInterval | (static_cast<ULONG>(adapter->DtimPeriod) << 16);
    Hw_WriteRegister(adapter, kBeaconControlRegister, value);
    KeSetEvent(&adapter->BeaconRegisterLock, IO_NO_INCREMENT, FALSE);
}

}  // namespace

void ConfigWorkerThread(void* context) {
    auto* adapter = static_cast<AdapterContext*>(context);
    for (;;) {
        KeWaitForSingleObject(&adapter->ConfigEvent, Executive, KernelMode, FALSE, nullptr);
        KeClearEvent(&adapter->ConfigEvent);
        if (adapter->ConfigRequestFlags & RQ_CFG_EXIT) {
            adapter->ConfigWorkerThreadHandle = nullptr;
            Drv_IoDecrement(adapter);
            PsTerminateSystemThread(STATUS_SUCCESS);
        }
        const bool typeA = slotTypeA(adapter->RfType);
        if (take(adapter, RQ_CFG_LONG_SLOT)) Mgt_SetSlotTiming(adapter, typeA ? kLongSlotWord : kLongSlotWordOther);
        if (take(adapter, RQ_CFG_SHORT_SLOT))
            Mgt_SetSlotTiming(adapter, typeA ? kShortSlotWord : kShortSlotWordOther);
        if (take(adapter, RQ_CFG_BEACON)) writeBeaconRegister(adapter);
        if (take(adapter, RQ_CFG_BACKOFF)) Mgt_SetBackoffRegisters(adapter, adapter->BackoffWord[kSavedBackoffIndex]);
        if (take(adapter, RQ_CFG_AP_FLUSH)) {
            KIRQL irql;
            KeAcquireSpinLock(&adapter->AdapterLock, &irql);
            Ap_FlushPsQueues(adapter, &irql);
            KeReleaseSpinLock(&adapter->AdapterLock, irql);
        }
        if (take(adapter, RQ_CFG_AP_DISASSOC)) {
            KIRQL irql;
            KeAcquireSpinLock(&adapter->AdapterLock, &irql);
            Ap_DisassocAllStations(adapter, &irql);
            KeReleaseSpinLock(&adapter->AdapterLock, irql);
        }
    }
}
