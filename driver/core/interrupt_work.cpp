// Device interrupt enable and disable, and the interrupt work item.
//
// A notice carries the low half of register 0x510 at bytes 4-5. Every
// status bit of the notice that InterruptMask enables is served, in the
// order 0x08, 0x40, 0x1000: a queue restart does not hide a power-save
// delivery or a radar event that fired with it. Until 0x510 is rewritten at
// the end, the interrupt pipe drops further notices, and the device keeps
// what fired meanwhile latched for the next notice.
#include "driver/core/interrupt_work.h"

#include "driver/core/pending_parts.h"
#include "driver/core/register_access.h"
#include "driver/core/usb_sync.h"

void Hw_EnableInterrupts(AdapterContext* adapter) {
    if (adapter->StartFailed) return;
    Hw_WriteRegister(adapter, kInterruptClearRegister, 0xFFFFFFFF);
    Hw_WriteRegister(adapter, kInterruptRegister, Hw_InterruptEnableValue(adapter));
    KIRQL irql;
    KeAcquireSpinLock(&adapter->AdapterLock, &irql);
    Usb_StartReceive(adapter);
    KeReleaseSpinLock(&adapter->AdapterLock, irql);
    adapter->InterruptsEnabled = 1;
}

void Hw_DisableInterrupts(AdapterContext* adapter) {
    if (adapter->StartFailed) return;
    adapter->InterruptsEnabled = 0;
    Hw_WriteRegister(adapter, kInterruptRegister, 0);
}

void Hw_InterruptWorkItem(NDIS_WORK_ITEM*, void* context) {
    auto* adapter = static_cast<AdapterContext*>(context);
    const ULONG notice = static_cast<ULONG>(adapter->InterruptNotice[4] | (adapter->InterruptNotice[5] << 8));
    const ULONG status = notice & adapter->InterruptMask;
    KIRQL irql = KeGetCurrentIrql();

    if (status & INT_STATUS_QUEUE_RESET) {
        KeWaitForSingleObject(&adapter->BeaconTimingEvent, Executive, KernelMode, FALSE, nullptr);
        if (adapter->TransferPause) Tx_RestartQueues(adapter, &irql);
        KeSetEvent(&adapter->BeaconTimingEvent, IO_NO_INCREMENT, FALSE);
    }
    if (status & INT_STATUS_PS_DELIVERY) Tx_DeliverBufferedFrames(adapter, &irql);
    if (status & INT_STATUS_RADAR) Rf_RaiseRadarEvent(adapter);

    adapter->InterruptNoticePending = 0;
    Hw_WriteRegister(adapter, kInterruptRegister, Hw_InterruptEnableValue(adapter));
    Drv_IoDecrement(adapter);
}
