// The OID request frame: the NDIS query and set entry points, their work
// items, and the synchronous query and set handlers every family is
// reached through (re-entrant: the tunnel and the families that issue a
// request of their own call them again on the same thread).
#pragma once

#include "driver/core/adapter_context.h"
#include "platform/ndis/ndis.h"

NDIS_STATUS MiniportQueryInformation(NDIS_HANDLE context, NDIS_OID oid, void* buffer, ULONG length,
                                     ULONG* bytesWritten, ULONG* bytesNeeded);
NDIS_STATUS MiniportSetInformation(NDIS_HANDLE context, NDIS_OID oid, void* buffer, ULONG length,
                                   ULONG* bytesRead, ULONG* bytesNeeded);

// Work items (context: the AdapterContext), at PASSIVE_LEVEL.
void Oid_QueryWorkItem(NDIS_WORK_ITEM* workItem, void* context);
void Oid_SetWorkItem(NDIS_WORK_ITEM* workItem, void* context);

NDIS_STATUS Oid_ProcessQuery(AdapterContext* adapter, NDIS_OID oid, void* buffer, ULONG length,
                             ULONG* bytesWritten, ULONG* bytesNeeded);
NDIS_STATUS Oid_ProcessSet(AdapterContext* adapter, NDIS_OID oid, void* buffer, ULONG length, ULONG* bytesRead,
                           ULONG* bytesNeeded);
