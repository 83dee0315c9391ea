// The access point's station table set-up.
#include <cstring>

#include "driver/ap/ap_state.h"
#include "driver/core/record_list.h"
#include "driver/core/adapter_context.h"
#include "driver/core/pending_parts.h"

void Ap_InitStationTable(AdapterContext* adapter, BOOLEAN) {
    ApState& ap = adapter->Ap;
    ap.MgmtBufferFree = {};
    ap.FreeStations = {};
    ap.StationList = {};
    ap.BroadcastPsQueue = {};
    for (ApMgmtBuffer& b : ap.MgmtBuffers) List_AppendTail(ap.MgmtBufferFree, &b);
    for (ApStation& s : ap.Stations) {
        s.Adapter = adapter;
        s.RelayQueue = {};
        s.HostQueue = {};
        s.LastSequenceControl[0] = s.LastSequenceControl[1] = 0;
        NdisMInitializeTimer(&s.RelayTimer, adapter->MiniportAdapterHandle, Ap_RelayPsTimer, &s);
        NdisMInitializeTimer(&s.HostTimer, adapter->MiniportAdapterHandle, Ap_HostPsTimer, &s);
        List_AppendTail(ap.FreeStations, &s);
    }
}
