// What the query and set frames hand to each OID family, and what a query
// family hands back for the common copy-out step.
#pragma once

#include "driver/core/adapter_context.h"
#include "platform/ndis/ndis.h"

// One request as the frame received it. For a query BytesDone is bytes
// written, for a set bytes read. A null buffer counts as length 0.
struct OidRequestArgs {
    AdapterContext* Adapter = nullptr;
    NDIS_OID Oid = 0;
    void* Buffer = nullptr;
    ULONG Length = 0;
    ULONG* BytesDone = nullptr;
    ULONG* BytesNeeded = nullptr;
};

// The answer of one query. A family either fills the answer (main piece,
// optional extra piece behind it, or a non-success status with its own
// bytes-needed value) and leaves the copy-out to the frame, or writes the
// caller's buffer and counters itself and sets Direct (its Status is then
// returned as it stands).
struct QueryAnswer {
    NDIS_STATUS Status = NDIS_STATUS_SUCCESS;
    ULONG Word = 0;
    const void* Main = nullptr;  // null: the answer word
    ULONG MainLength = 4;
    const void* Extra = nullptr;
    ULONG ExtraLength = 0;
    bool Direct = false;
};
