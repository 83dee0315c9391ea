// Posting of the management and configuration request words, and the
// management receive queue.
#include "driver/mac/mgmt_requests.h"

#include "driver/core/driver_services.h"
#include "driver/core/pending_parts.h"

namespace {

constexpr KPRIORITY kWakeIncrement = 2;
// Bounds the loop below, so a length byte above 30 cannot carry the read past the rate field.
constexpr ULONG kRateFieldRates = 30;

bool holdsOfdmBasicRate(const UCHAR* element) {
    if (!element) return false;
    const ULONG count = element[1] < kRateFieldRates ? element[1] : kRateFieldRates;
    for (ULONG i = 0; i < count; ++i) {
        const UCHAR rate = element[2 + i];
        // Rates without the basic bit are skipped: 0x0C (6 Mb/s) does not count, while 0x8C gives
        // 12 and returns true.
        if (!(rate & 0x80)) continue;
        const UCHAR value = rate & 0x7F;
        if (value != 2 && value != 4 && value != 11 && value != 22) return true;
    }
    return false;
}

}  // namespace

BOOLEAN Mgt_SendNotification(AdapterContext* adapter, ULONG bits) {
    // TRUE is also returned when nothing is posted, so callers cannot learn from it whether the
    // request was taken.
    if (adapter->StartFailed) return TRUE;
    if (bits & (RQ_SCAN | RQ_LIST_SCAN)) {
        // One scan post at a time: check-for-hang (or the BSSID-list query)
        // clears the record before the next one is taken.
        if (adapter->ScanRequestKind != 0) return TRUE;
        adapter->ScanRequestKind = adapter->MirrorApStarted ? kScanRequestSoftAp : kScanRequestStation;
        adapter->ScanRequested = 1;
    }
    // The link is marked down in the caller's context, before the thread gets to the disconnect
    // itself.
    if (bits & RQ_DISCONNECT) {
        adapter->MediaConnected = 0;
        adapter->PortOpen = 0;
    }
    // Applies only to a call that posts RQ_CONNECT alone while a disconnect is pending. It is
    // recorded before the bit is posted, so a thread that sees the connect request finds the
    // record already set.
    if ((adapter->MgmtRequestFlags & RQ_DISCONNECT) && bits == RQ_CONNECT) adapter->ConnectAfterDisconnect = 1;
    InterlockedOr(&adapter->MgmtRequestFlags, bits);
    // Signalled after the OR, so the woken thread finds the bits in place.
    KeSetEvent(&adapter->MlmeEvent, kWakeIncrement, FALSE);
    return TRUE;
}

BOOLEAN Mgt_ClearNotification(AdapterContext* adapter, ULONG bits) {
    InterlockedAnd(&adapter->MgmtRequestFlags, ~bits);
    return TRUE;
}

void Mgt_SendConfigNotification(AdapterContext* adapter, ULONG bits) {
    if (adapter->StartFailed) return;
    InterlockedOr(&adapter->ConfigRequestFlags, bits);
    KeSetEvent(&adapter->ConfigEvent, kWakeIncrement, FALSE);
}

void Mgt_InitRxQueue(AdapterContext* adapter) {
    MgmtRxQueueHead& q = adapter->MgmtRxQueue;
    q.Head = nullptr;
    q.Tail = nullptr;
    q.Count = 0;
    Drv_InitSpinLock(&q.Lock);
    // A notification event stays signalled until it is reset, so a wake-up sent while the thread
    // is busy is kept. Requests and received frames share this event, so this must run before
    // either is posted.
    KeInitializeEvent(&adapter->MlmeEvent, NotificationEvent, FALSE);
}

BOOLEAN Mgt_EnqueueRxFrame(AdapterContext* adapter, RxPacketRecord* record) {
    MgmtRxQueueHead& q = adapter->MgmtRxQueue;
    KIRQL irql;
    KeAcquireSpinLock(&q.Lock, &irql);
    q.SavedIrql = irql;
    record->Next = nullptr;
    // An empty queue has a null tail, which gives the first record a null Previous and makes it
    // the head as well.
    record->Previous = q.Tail;
    if (q.Tail)
        q.Tail->Next = record;
    else
        q.Head = record;
    q.Tail = record;
    ++q.Count;
    KeReleaseSpinLock(&q.Lock, q.SavedIrql);
    // The record is linked and the lock released before the wake-up, so the thread can take it at
    // once.
    KeSetEvent(&adapter->MlmeEvent, kWakeIncrement, FALSE);
    return TRUE;
}

BOOLEAN Mgt_DequeueRxFrame(AdapterContext* adapter, RxPacketRecord** record) {
    MgmtRxQueueHead& q = adapter->MgmtRxQueue;
    // One consumer: an empty head seen without the lock stays empty until
    // the producer appends.
    if (!q.Head) return FALSE;
    KIRQL irql;
    KeAcquireSpinLock(&q.Lock, &irql);
    q.SavedIrql = irql;
    RxPacketRecord* head = q.Head;
    q.Head = head->Next;
    if (q.Head)
        q.Head->Previous = nullptr;
    else
        q.Tail = nullptr;
    // The record leaves with both links cleared, so its taker holds no pointer into the queue.
    head->Next = nullptr;
    head->Previous = nullptr;
    --q.Count;
    KeReleaseSpinLock(&q.Lock, q.SavedIrql);
    *record = head;
    return TRUE;
}

UCHAR Mgt_HasOfdmBasicRate(const UCHAR* ratesElement, const UCHAR* extendedRatesElement) {
    return holdsOfdmBasicRate(ratesElement) || holdsOfdmBasicRate(extendedRatesElement) ? 1 : 0;
}
