// MiniportReset (handed to the reset work item) and surprise removal: the
// pipes stop and every packet the driver still holds goes back to NDIS.
#include "driver/core/interrupt_pipe.h"
#include "driver/core/miniport.h"
#include "driver/core/pending_parts.h"
#include "driver/core/usb_sync.h"

namespace {

// A packet that was never sent goes back to NDIS as failed, and is counted.
// Called with AdapterLock held; the lock is released around the completion.
void completeUnsent(AdapterContext* a, NDIS_PACKET* p, KIRQL* irql) {
    ++a->TxUnsentPackets;
    KeReleaseSpinLock(&a->AdapterLock, *irql);
    NdisMSendComplete(a->MiniportAdapterHandle, p, NDIS_STATUS_FAILURE);
    KeAcquireSpinLock(&a->AdapterLock, irql);
}

void surpriseRemoved(AdapterContext* a) {
    a->DeviceRemoved = 1;
    Usb_StopReceive(a);
    Usb_StopTransmit(a);
    Usb_StopInterruptPipe(a);
    a->PowerSaveActive = 0;
    if (a->TransferPause) a->TransferPause = 0;
    Hw_DisableInterrupts(a);

    KIRQL irql;
    KeAcquireSpinLock(&a->AdapterLock, &irql);
    for (NdisPacketList& list : a->TxWaitList)
        while (NDIS_PACKET* p = Drv_TakeHeadPacket(list)) completeUnsent(a, p, &irql);
    for (TxDescriptorList& list : a->TxPendingList) {
        while (TxDescriptor* d = Tx_TakeHead(list)) {
            // Only the last fragment of a frame owns its packet; a relayed
            // group frame's packet stays with the receive path.
            NDIS_PACKET* p = d->Packet;
            if (!p || !d->LastFragment || d->Kind == TX_KIND_GROUP_RELAY) continue;
            d->Packet = nullptr;
            if (d->Kind == TX_KIND_NDIS) {
                if (!d->NdisCompleted) {
                    d->NdisCompleted = 1;
                    completeUnsent(a, p, &irql);
                }
            } else {
                a->SendSlotBusy = 0;
                if (p->Private.Head) IoFreeMdl(p->Private.Head);
                NdisFreePacket(p);
            }
        }
    }
    a->MediaConnected = 0;
    KeReleaseSpinLock(&a->AdapterLock, irql);
}

}  // namespace

NDIS_STATUS MiniportReset(BOOLEAN* addressingReset, NDIS_HANDLE miniportAdapterContext) {
    auto* adapter = static_cast<AdapterContext*>(miniportAdapterContext);
    *addressingReset = TRUE;
    Drv_IoIncrement(adapter);
    adapter->ResetPending = 1;
    NdisScheduleWorkItem(&adapter->ResetWorkItem);
    return NDIS_STATUS_PENDING;
}

void MiniportPnPEventNotify(NDIS_HANDLE miniportAdapterContext, NDIS_DEVICE_PNP_EVENT pnpEvent, void*,
                            ULONG) {
    if (pnpEvent != NdisDevicePnPEventSurpriseRemoved) return;
    surpriseRemoved(static_cast<AdapterContext*>(miniportAdapterContext));
}
