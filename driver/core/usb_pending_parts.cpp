// Stand-ins for the parts the USB transport calls (see the header).
#include "driver/core/usb_pending_parts.h"

#include "driver/core/usb_sync.h"


// Stand in for the OID work items: OID requests are not accepted yet, so
// nothing schedules them.
void Oid_QueryWorkItem(NDIS_WORK_ITEM*, void*) {}
void Oid_SetWorkItem(NDIS_WORK_ITEM*, void*) {}

// Stands in for the per-peer report: it counts a report for the peer found
// in the peer table (station modes, adding the failure count to
// TxFailedCount) or the access-point station table, and marks the OFDM
// power measurement stale. Without those tables no peer is found and
// nothing changes.
void Usb_HandlePeerReport(AdapterContext*, const UCHAR*, USHORT) {}

// Stands in for the flash detection (no flash support yet).
void Hw_FlashDetect(AdapterContext*) {}
