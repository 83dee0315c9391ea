// The access point's power-save queues: the flush at halt.
#include "driver/ap/ap_state.h"
#include "driver/core/adapter_context.h"
#include "driver/core/pending_parts.h"

namespace {

// Empties one queue from its head; the lock is dropped around each hand-back
// and the head is taken again afterwards.
void flushQueue(AdapterContext* adapter, ApPsQueue& q, KIRQL* irql) {
    while (NDIS_PACKET* p = Drv_TakeHeadPacket(q)) {
        bool relayed = NDIS_GET_PACKET_STATUS(p) == NDIS_STATUS_SUCCESS;
        if (!relayed) ++adapter->TxUnsentPackets;
        KeReleaseSpinLock(&adapter->AdapterLock, *irql);
        if (relayed)
            MiniportReturnPacket(adapter, p);
        else
            NdisMSendComplete(adapter->MiniportAdapterHandle, p, NDIS_STATUS_FAILURE);
        KeAcquireSpinLock(&adapter->AdapterLock, irql);
    }
}

}  // namespace

void Ap_FlushPsQueues(AdapterContext* adapter, KIRQL* irql) {
    ApState& ap = adapter->Ap;
    flushQueue(adapter, ap.BroadcastPsQueue, irql);
    for (ApStation* s = ap.StationList.Head; s; s = s->Next) {
        BOOLEAN cancelled;
        flushQueue(adapter, s->RelayQueue, irql);
        NdisMCancelTimer(&s->RelayTimer, &cancelled);
        flushQueue(adapter, s->HostQueue, irql);
        NdisMCancelTimer(&s->HostTimer, &cancelled);
    }
}
