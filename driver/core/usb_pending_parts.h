// Stand-ins for operations of driver parts not built yet that the USB
// transport calls: the interrupt work item, the OID request work items and the
// flash detection. Each does only what
// the transport needs from it and is replaced where its own part is built;
// the comment on each says what it stands in for.
#pragma once

#include "driver/core/adapter_context.h"
#include "driver/core/interrupt_work.h"

// OID query and set work items (context: the AdapterContext).
void Oid_QueryWorkItem(NDIS_WORK_ITEM* workItem, void* context);
void Oid_SetWorkItem(NDIS_WORK_ITEM* workItem, void* context);
// Identifies the external flash.
void Hw_FlashDetect(AdapterContext* adapter);
