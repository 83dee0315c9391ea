// The access point's power-save queues and relays: the bounded station
// queues, the relays of received frames, the relay and host timers, and the
// flush at halt.
#include "driver/ap/ap_power_save.h"

#include "driver/core/adapter_context.h"
#include "driver/core/pending_parts.h"
#include "driver/core/rx_pools.h"
#include "driver/mac/tx_framing.h"
#include "driver/mac/tx_send.h"

namespace {

void appendPacket(ApPsQueue& q, NDIS_PACKET* p) {
    Drv_SetPacketLink(p, nullptr);
    if (q.Tail)
        Drv_SetPacketLink(q.Tail, p);
    else
        q.Head = p;
    q.Tail = p;
    ++q.Count;
}

// A relayed received packet goes back to the receive pool, with the lock
// released around the return.
void returnRelayed(AdapterContext* adapter, NDIS_PACKET* p, KIRQL* irql) {
    KeReleaseSpinLock(&adapter->AdapterLock, *irql);
    MiniportReturnPacket(adapter, p);
    KeAcquireSpinLock(&adapter->AdapterLock, irql);
}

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

ULONG relayedHeld(const AdapterContext* a) {
    ULONG n = 0;
    for (const ApStation* s = a->Ap.StationList.Head; s; s = s->Next) n += s->RelayQueue.Count;
    return n;
}

bool listed(const AdapterContext* a, const ApStation* station) {
    for (const ApStation* s = a->Ap.StationList.Head; s; s = s->Next)
        if (s == station) return true;
    return false;
}

// The timer of one queue; see Ap_RelayPsTimer.
void psTimer(ApStation* s, bool host) {
    AdapterContext* a = s->Adapter;
    InterlockedIncrement(&a->TimerCallbacksRunning);
    KIRQL irql;
    KeAcquireSpinLock(&a->AdapterLock, &irql);
    ApPsQueue& q = host ? s->HostQueue : s->RelayQueue;
    NDIS_MINIPORT_TIMER& timer = host ? s->HostTimer : s->RelayTimer;
    bool completed = false;
    if (!listed(a, s)) {
        // Released before the callback got the lock: nothing of it is left.
    } else if (s->AssocState != 1) {
        // Authentication never led to an association in time.
        Ap_FreeStation(a, s, &irql);
    } else if (s->Activity || s->PsPollServed) {
        // The station polls: it gets another period to fetch the rest.
        s->Activity = 0;
        s->PsPollServed = 0;
        if (q.Head) NdisMSetTimer(&timer, kApPsTimerMs);
    } else {
        const UCHAR dataQueue = a->Edca.DefaultDataQueue;
        while (NDIS_PACKET* p = Drv_TakeHeadPacket(q)) {
            NdisPacketList& wait = a->TxWaitList[0];
            if (host) {
                // Behind packets that already wait, in their order.
                if (wait.Head ||
                    Tx_TransmitFrame(a, p, 0x08, a->EncryptionMode, TX_KIND_NDIS, nullptr, dataQueue) ==
                        NDIS_STATUS_RESOURCES)
                    Tx_ParkPacket(a, p, 0);
                completed = true;
            } else if (wait.Head ||
                       Tx_TransmitFrame(a, p, 0x08, a->EncryptionMode, TX_KIND_RX_LOOPBACK, nullptr, dataQueue) ==
                           NDIS_STATUS_RESOURCES) {
                ++a->Ap.UnicastRelayRefusals;
                returnRelayed(a, p, &irql);
            }
        }
    }
    KeReleaseSpinLock(&a->AdapterLock, irql);
    if (completed) Tx_DrainDeferredSends(a);
    InterlockedDecrement(&a->TimerCallbacksRunning);
}

}  // namespace

BOOLEAN Ap_AnyStationDozing(AdapterContext* adapter) {
    for (ApStation* s = adapter->Ap.StationList.Head; s; s = s->Next)
        if (s->PowerSave) return TRUE;
    return FALSE;
}

ULONG Ap_RelayQueueLimit(const AdapterContext* adapter) {
    const ULONG limit = adapter->NumRfd / 8;
    return limit > kApRelayQueueMinimum ? limit : kApRelayQueueMinimum;
}

void Ap_RelayMulticast(AdapterContext* adapter, NDIS_PACKET* packet, const UCHAR*, KIRQL*) {
    if (Tx_TransmitFrame(adapter, packet, 0x08, adapter->EncryptionMode, TX_KIND_GROUP_RELAY, nullptr,
                         adapter->Edca.DefaultDataQueue) == NDIS_STATUS_RESOURCES)
        ++adapter->Ap.GroupRelayRefusals;
}

BOOLEAN Ap_RelayToStation(AdapterContext* adapter, NDIS_PACKET* packet, const UCHAR* ethernet, KIRQL* irql) {
    AdapterContext* a = adapter;
    ApStation* s = Ap_FindStation(a, ethernet);
    if (!s || s->AssocState != 1) return FALSE;
    if (s->PowerSave) {
        // Held packets keep receive descriptors: one station holds a share
        // of them, all stations together at most half.
        if (relayedHeld(a) >= a->NumRfd / 2 && !s->RelayQueue.Head) {
            ++a->Ap.UnicastRelayRefusals;
            return FALSE;
        }
        if (s->RelayQueue.Count >= Ap_RelayQueueLimit(a) || relayedHeld(a) >= a->NumRfd / 2) {
            ++a->Ap.PsQueueDrops;
            returnRelayed(a, Drv_TakeHeadPacket(s->RelayQueue), irql);
            // The station may have left while the lock was released.
            s = Ap_FindStation(a, ethernet);
            if (!s || s->AssocState != 1) return FALSE;
        }
        if (!s->RelayQueue.Head) NdisMSetTimer(&s->RelayTimer, kApPsTimerMs);
        NDIS_SET_PACKET_STATUS(packet, NDIS_STATUS_SUCCESS);
        appendPacket(s->RelayQueue, packet);
        return TRUE;
    }
    if (Tx_TransmitFrame(a, packet, 0x08, a->EncryptionMode, TX_KIND_RX_LOOPBACK, nullptr,
                         a->Edca.DefaultDataQueue) == NDIS_STATUS_RESOURCES) {
        ++a->Ap.UnicastRelayRefusals;
        return FALSE;
    }
    return TRUE;
}

void Ap_QueueHostPacket(AdapterContext* adapter, ApStation* station, NDIS_PACKET* packet) {
    if (station->HostQueue.Count >= kApHostQueueLimit) {
        ++adapter->Ap.PsQueueDrops;
        Tx_CompleteNdisPacket(adapter, Drv_TakeHeadPacket(station->HostQueue), NDIS_STATUS_FAILURE);
    }
    if (!station->HostQueue.Head) NdisMSetTimer(&station->HostTimer, kApPsTimerMs);
    appendPacket(station->HostQueue, packet);
    NDIS_SET_PACKET_STATUS(packet, NDIS_STATUS_PENDING);
}

void Ap_RelayPsTimer(void*, void* context, void*, void*) { psTimer(static_cast<ApStation*>(context), false); }

void Ap_HostPsTimer(void*, void* context, void*, void*) { psTimer(static_cast<ApStation*>(context), true); }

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
