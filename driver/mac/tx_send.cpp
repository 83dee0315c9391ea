// The send entry (MiniportSendPackets): per packet the drop, access-point
// power-save, 802.1X-port and queue decisions; completing NDIS packets
// under AdapterLock with the send-enable flag cleared, and the sends that
// arrive meanwhile, deferred until the lock is released.
#include "driver/mac/tx_send.h"

#include <cstring>

#include "driver/core/driver_globals.h"
#include "driver/core/pending_parts.h"
#include "driver/mac/tx_framing.h"
#include "driver/mac/tx_wlan_header.h"

namespace {

constexpr ULONG kEthernetBytes = 14;

void countUnsent(AdapterContext* a) { __atomic_fetch_add(&a->TxUnsentPackets, 1u, __ATOMIC_RELAXED); }

template <class List>
void appendPacket(List& list, NDIS_PACKET* p) {
    Drv_SetPacketLink(p, nullptr);
    if (list.Tail)
        Drv_SetPacketLink(list.Tail, p);
    else
        list.Head = p;
    list.Tail = p;
    ++list.Count;
}

// Steps of one packet, AdapterLock held.
void sendOneLocked(AdapterContext* a, NDIS_PACKET* p) {
    UINT total = 0;
    NDIS_BUFFER* first = nullptr;
    Tx_QueryPacket(p, nullptr, &first, &total);
    UCHAR eth[kEthernetBytes] = {};
    ULONG copied = 0;
    if (total >= kEthernetBytes) Tx_CopyFromPacket(a, p, kEthernetBytes, eth, first, &copied);
    if (total < kEthernetBytes || total > kTxCopyDataBytes || copied < kEthernetBytes) {
        // Never framable: refused, not sent.
        ++a->TxBadLengthFrames;
        Tx_CompleteNdisPacket(a, p, NDIS_STATUS_FAILURE);
        return;
    }

    if (a->OperatingMode == 4) {
        if (eth[0] & 0x01) {
            if (a->StationsDozing) {
                appendPacket(a->Ap.BroadcastPsQueue, p);
                NDIS_SET_PACKET_STATUS(p, NDIS_STATUS_PENDING);
                return;
            }
        } else {
            ApStation* s = Ap_FindStation(a, eth);
            if (!s || s->AssocState != 1) {
                Tx_CompleteNdisPacket(a, p, NDIS_STATUS_FAILURE);
                return;
            }
            if (s->PowerSave) {
                Ap_QueueHostPacket(a, s, p);
                return;
            }
        }
    }

    // 802.1X port: only EAPOL passes a closed port under a WPA cipher.
    const bool eapol = eth[12] == 0x88 && eth[13] == 0x8E;
    if (!(a->EncryptionStatus < 4 || a->PortOpen == 1 || eapol)) {
        Tx_CompleteNdisPacket(a, p, NDIS_STATUS_FAILURE);
        return;
    }

    UCHAR queue = a->Edca.ManagementQueue;
    if (a->WmmAssociation == 1) {
        const UCHAR priority = static_cast<UCHAR>(Tx_PacketPriority(a, p) & 7);
        ++a->WmmTrafficCounters[priority];
        queue = Tx_QueueOfPriority(a, priority);
    }
    if (queue >= kTxQueueCount) queue = 0;

    if (a->TxWaitList[queue].Head || a->TransferPause || a->TxResetHold) {
        Tx_ParkPacket(a, p, queue);
        return;
    }
    const NDIS_STATUS st = Tx_TransmitFrame(a, p, 0x08, a->EncryptionMode, TX_KIND_NDIS, nullptr, queue);
    if (st == NDIS_STATUS_RESOURCES) Tx_ParkPacket(a, p, queue);
}

void deferPackets(AdapterContext* a, PPNDIS_PACKET packets, UINT count) {
    KIRQL irql;
    KeAcquireSpinLock(&a->TxDeferredLock, &irql);
    for (UINT i = 0; i < count; ++i) {
        NDIS_SET_PACKET_STATUS(packets[i], NDIS_STATUS_PENDING);
        appendPacket(a->TxDeferredSends, packets[i]);
    }
    KeReleaseSpinLock(&a->TxDeferredLock, irql);
}

bool deferredWaiting(AdapterContext* a) {
    return __atomic_load_n(&a->TxDeferredSends.Head, __ATOMIC_SEQ_CST) != nullptr;
}

// Steps 1 to 5 for an array; FALSE when the packets went to the deferred list.
void sendPackets(AdapterContext* a, PPNDIS_PACKET packets, UINT count) {
    const AdapterTableSlot& slot = Drv_Globals().AdapterTable[0];
    if (slot.Context == a && !slot.InUse) {
        for (UINT i = 0; i < count; ++i) {
            countUnsent(a);
            NdisMSendComplete(slot.MiniportHandle, packets[i], NDIS_STATUS_FAILURE);
        }
        return;
    }
    if (!a->MediaConnected || a->TxDisabled) {
        for (UINT i = 0; i < count; ++i) Tx_CompleteUnsent(a, packets[i]);
        return;
    }
    if (__atomic_load_n(&a->SendEnabled, __ATOMIC_SEQ_CST) == 0) {
        // A completion under AdapterLock is running (on this thread, from
        // whose handler this call comes, or on another processor): wait on
        // the deferred list. The lock holder drains it once it has released
        // the lock; if it has already re-enabled sends, drain here.
        deferPackets(a, packets, count);
        if (__atomic_load_n(&a->SendEnabled, __ATOMIC_SEQ_CST) != 0) Tx_DrainDeferredSends(a);
        return;
    }
    KIRQL irql;
    KeAcquireSpinLock(&a->AdapterLock, &irql);
    for (UINT i = 0; i < count; ++i) sendOneLocked(a, packets[i]);
    KeReleaseSpinLock(&a->AdapterLock, irql);
}

}  // namespace

void MiniportSendPackets(NDIS_HANDLE context, PPNDIS_PACKET packets, UINT count) {
    auto* a = static_cast<AdapterContext*>(context);
    // Sends deferred earlier go first, so that a protocol's order holds.
    if (deferredWaiting(a) && __atomic_load_n(&a->SendEnabled, __ATOMIC_SEQ_CST) != 0) Tx_DrainDeferredSends(a);
    sendPackets(a, packets, count);
    if (deferredWaiting(a) && __atomic_load_n(&a->SendEnabled, __ATOMIC_SEQ_CST) != 0) Tx_DrainDeferredSends(a);
}

void Tx_CompleteNdisPacket(AdapterContext* a, NDIS_PACKET* packet, NDIS_STATUS status) {
    if (status != NDIS_STATUS_SUCCESS) countUnsent(a);
    __atomic_store_n(&a->SendEnabled, static_cast<UCHAR>(0), __ATOMIC_SEQ_CST);
    NdisMSendComplete(a->MiniportAdapterHandle, packet, status);
    __atomic_store_n(&a->SendEnabled, static_cast<UCHAR>(1), __ATOMIC_SEQ_CST);
}

void Tx_CompleteUnsent(AdapterContext* a, NDIS_PACKET* packet) {
    countUnsent(a);
    NdisMSendComplete(a->MiniportAdapterHandle, packet, NDIS_STATUS_FAILURE);
}

void Tx_DrainDeferredSends(AdapterContext* a) {
    for (;;) {
        KIRQL irql;
        KeAcquireSpinLock(&a->TxDeferredLock, &irql);
        NDIS_PACKET* p = Drv_TakeHeadPacket(a->TxDeferredSends);
        KeReleaseSpinLock(&a->TxDeferredLock, irql);
        if (!p) return;
        sendPackets(a, &p, 1);
    }
}

void Tx_FailDeferredSends(AdapterContext* a) {
    for (;;) {
        KeAcquireSpinLockAtDpcLevel(&a->TxDeferredLock);
        NDIS_PACKET* p = Drv_TakeHeadPacket(a->TxDeferredSends);
        KeReleaseSpinLockFromDpcLevel(&a->TxDeferredLock);
        if (!p) return;
        Tx_CompleteNdisPacket(a, p, NDIS_STATUS_FAILURE);
    }
}

UCHAR Tx_QueueOfPriority(AdapterContext* a, UCHAR priority) {
    switch (priority & 7) {
        case 1: case 2: return a->Edca.AcQueue[0];
        case 0: case 3: return a->Edca.AcQueue[1];
        case 4: case 5: return a->Edca.AcQueue[2];
        default: return a->Edca.AcQueue[3];
    }
}

void Tx_QueryPacket(NDIS_PACKET* packet, UINT* bufferCount, NDIS_BUFFER** firstBuffer, UINT* totalLength) {
    NdisQueryPacket(packet, nullptr, bufferCount, firstBuffer, totalLength);
}

void Tx_ParkPacket(AdapterContext* a, NDIS_PACKET* packet, ULONG queue) {
    NDIS_SET_PACKET_STATUS(packet, NDIS_STATUS_PENDING);
    appendPacket(a->TxWaitList[queue], packet);
}
