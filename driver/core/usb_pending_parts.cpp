// Stand-ins for the parts the USB transport calls (see the header).
#include "driver/core/usb_pending_parts.h"

#include "driver/core/usb_sync.h"


// Stand in for the OID work items: OID requests are not accepted yet, so
// nothing schedules them.
void Oid_QueryWorkItem(NDIS_WORK_ITEM*, void*) {}
void Oid_SetWorkItem(NDIS_WORK_ITEM*, void*) {}

// Stands in for the flash detection (no flash support yet).
void Hw_FlashDetect(AdapterContext*) {}
