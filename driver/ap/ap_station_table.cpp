// The access point's station table set-up.
#include <cstring>

#include "driver/ap/ap_state.h"
#include "driver/core/adapter_context.h"
#include "driver/core/pending_parts.h"

void Ap_InitStationTable(AdapterContext* adapter, BOOLEAN) {
    ApState& ap = adapter->Ap;
    ap.MgmtBufferFree = {};
    ap.FreeStations = {};
    ap.StationList = {};
    ap.BroadcastPsQueue = {};
    for (ApMgmtBuffer& b : ap.MgmtBuffers) {
        b.Next = nullptr;
        b.Previous = ap.MgmtBufferFree.Tail;
        if (ap.MgmtBufferFree.Tail)
            ap.MgmtBufferFree.Tail->Next = &b;
        else
            ap.MgmtBufferFree.Head = &b;
        ap.MgmtBufferFree.Tail = &b;
        ++ap.MgmtBufferFree.Count;
    }
    for (ApStation& s : ap.Stations) {
        s.Adapter = adapter;
        s.RelayQueue = {};
        s.HostQueue = {};
        s.LastSequenceControl[0] = s.LastSequenceControl[1] = 0;
        NdisMInitializeTimer(&s.RelayTimer, adapter->MiniportAdapterHandle, Ap_RelayPsTimer, &s);
        NdisMInitializeTimer(&s.HostTimer, adapter->MiniportAdapterHandle, Ap_HostPsTimer, &s);
        s.Next = nullptr;
        s.Previous = ap.FreeStations.Tail;
        if (ap.FreeStations.Tail)
            ap.FreeStations.Tail->Next = &s;
        else
            ap.FreeStations.Head = &s;
        ap.FreeStations.Tail = &s;
        ++ap.FreeStations.Count;
    }
}
