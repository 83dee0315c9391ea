// The OID entry points and work items. An entry point stores the request
// and queues its work item; the work item runs the handler at passive
// level and completes the request.
//
// OidIdleEvent is clear exactly while an accepted request has not been
// completed: a count of such requests is kept under OidRequestLock, the
// entry point clears the event as the count leaves 0 and the work item
// sets it as the count returns to 0, so a query finishing while a set is
// still queued does not signal idleness. The handler bodies of the two
// work items run one at a time (OidBodyLock), because NDIS may run the two
// work items on two worker threads at once and the handlers share the
// adapter's state without locks of their own. A request is completed
// before it stops counting, so that a reset waiting for idleness completes
// only after the request has; once completed, NDIS may start to halt the
// adapter, so the work item holds a unit of PendingIoCount across the
// completion and the count, and halt keeps the adapter's memory until it
// has let go.
#include "driver/oid/oid_request.h"

#include "driver/core/driver_globals.h"
#include "driver/core/usb_sync.h"

namespace {

// False when the adapter's table slot says it is being halted.
bool acceptsRequests(const AdapterContext* adapter) {
    const AdapterTableSlot& slot = Drv_Globals().AdapterTable[0];
    return !(slot.Context == adapter && slot.InUse == 0);
}

NDIS_STATUS accept(AdapterContext* adapter, PendingOidRequest& record, NDIS_WORK_ITEM* item, NDIS_OID oid,
                   void* buffer, ULONG length, ULONG* bytesDone, ULONG* bytesNeeded) {
    if (!acceptsRequests(adapter)) return NDIS_STATUS_FAILURE;
    KIRQL irql;
    KeAcquireSpinLock(&adapter->OidRequestLock, &irql);
    if (adapter->OidRequestsInFlight++ == 0) KeClearEvent(&adapter->OidIdleEvent);
    KeReleaseSpinLock(&adapter->OidRequestLock, irql);
    record = {oid, buffer, length, bytesDone, bytesNeeded};
    NdisScheduleWorkItem(item);
    return NDIS_STATUS_PENDING;
}

void finish(AdapterContext* adapter) {
    KIRQL irql;
    KeAcquireSpinLock(&adapter->OidRequestLock, &irql);
    if (--adapter->OidRequestsInFlight == 0) KeSetEvent(&adapter->OidIdleEvent, IO_NO_INCREMENT, FALSE);
    KeReleaseSpinLock(&adapter->OidRequestLock, irql);
}

}  // namespace

NDIS_STATUS MiniportQueryInformation(NDIS_HANDLE context, NDIS_OID oid, void* buffer, ULONG length,
                                     ULONG* bytesWritten, ULONG* bytesNeeded) {
    auto* adapter = static_cast<AdapterContext*>(context);
    return accept(adapter, adapter->OidQueryRequest, &adapter->OidQueryWorkItem, oid, buffer, length, bytesWritten,
                  bytesNeeded);
}

NDIS_STATUS MiniportSetInformation(NDIS_HANDLE context, NDIS_OID oid, void* buffer, ULONG length,
                                   ULONG* bytesRead, ULONG* bytesNeeded) {
    auto* adapter = static_cast<AdapterContext*>(context);
    return accept(adapter, adapter->OidSetRequest, &adapter->OidSetWorkItem, oid, buffer, length, bytesRead,
                  bytesNeeded);
}

void Oid_QueryWorkItem(NDIS_WORK_ITEM*, void* context) {
    auto* adapter = static_cast<AdapterContext*>(context);
    const PendingOidRequest r = adapter->OidQueryRequest;
    KeWaitForSingleObject(&adapter->OidBodyLock, Executive, KernelMode, FALSE, nullptr);
    const NDIS_STATUS status = Oid_ProcessQuery(adapter, r.Oid, r.Buffer, r.Length, r.BytesDone, r.BytesNeeded);
    KeSetEvent(&adapter->OidBodyLock, IO_NO_INCREMENT, FALSE);
    Drv_IoIncrement(adapter);
    if (status != NDIS_STATUS_PENDING) NdisMQueryInformationComplete(adapter->MiniportAdapterHandle, status);
    finish(adapter);
    Drv_IoDecrement(adapter);
}

void Oid_SetWorkItem(NDIS_WORK_ITEM*, void* context) {
    auto* adapter = static_cast<AdapterContext*>(context);
    const PendingOidRequest r = adapter->OidSetRequest;
    KeWaitForSingleObject(&adapter->OidBodyLock, Executive, KernelMode, FALSE, nullptr);
    const NDIS_STATUS status = Oid_ProcessSet(adapter, r.Oid, r.Buffer, r.Length, r.BytesDone, r.BytesNeeded);
    KeSetEvent(&adapter->OidBodyLock, IO_NO_INCREMENT, FALSE);
    Drv_IoIncrement(adapter);
    if (status != NDIS_STATUS_PENDING) NdisMSetInformationComplete(adapter->MiniportAdapterHandle, status);
    finish(adapter);
    Drv_IoDecrement(adapter);
}
