// Stand-ins for the parts of the driver not built yet (see the header).
#include "driver/core/pending_parts.h"

#include <cstring>

#include "driver/core/driver_services.h"
#include "driver/core/record_list.h"
#include "driver/core/register_access.h"
#include "driver/core/usb_sync.h"
#include "driver/core/config_worker.h"
#include "driver/mac/mgmt_requests.h"
#include "driver/mac/rx_frame.h"
#include "driver/phy/radio_switch.h"

namespace {

// The last act of a system thread: clear its handle, give back its pending
// work unit, end.
[[noreturn]] void endThread(AdapterContext* adapter, HANDLE volatile* handle) {
    *handle = nullptr;
    Drv_IoDecrement(adapter);
    PsTerminateSystemThread(STATUS_SUCCESS);
}

}  // namespace




// Stands in for loading the saved connection profile.
void Drv_LoadProfile(AdapterContext*) {}
// Stands in for saving the connection profile.
void Drv_SaveProfile(AdapterContext*) {}
// Stands in for the access point's default rate sets: the fields the
// station keeps, without the access point's own element copies.
void Mgt_SetDefaultRateSets(AdapterContext* adapter) {
    adapter->CapabilityInfo = static_cast<USHORT>(0x0421 | (adapter->VX80211HSupport ? 0x0100 : 0));
    const UCHAR supported[] = {0x82, 0x84, 0x8B, 0x96};
    const UCHAR extended[] = {0x0C, 0x12, 0x18, 0x24, 0x30, 0x48, 0x60, 0x6C};
    adapter->SupportedRatesElement = {};
    adapter->SupportedRatesElement.Id = 1;
    adapter->SupportedRatesElement.Length = sizeof supported;
    std::memcpy(adapter->SupportedRatesElement.Rates, supported, sizeof supported);
    adapter->ExtendedRatesElement = {};
    adapter->ExtendedRatesElement.Id = 50;
    adapter->ExtendedRatesElement.Length = sizeof extended;
    std::memcpy(adapter->ExtendedRatesElement.Rates, extended, sizeof extended);
    Mgt_SendConfigNotification(adapter, RQ_CFG_SHORT_SLOT | RQ_CFG_BACKOFF);
}



// Stands in for the power-save delivery on the beacon-interval event: only
// its ad-hoc step.
BOOLEAN Tx_DeliverBufferedFrames(AdapterContext* adapter, KIRQL*) {
    if (adapter->OperatingMode == 0) adapter->RxNonBeaconSeen = 0;
    return TRUE;
}

// Stands in for the radar event.
void Rf_RaiseRadarEvent(AdapterContext* adapter) {
    adapter->RadarPending = 1;
    Mgt_SendNotification(adapter, RQ_RADAR_DETECTED);
}

// Stands in for the key-cache write of a staged key.
void Hw_WriteKeyCacheEntry(AdapterContext* adapter, UCHAR, const UCHAR*, ULONG, const UCHAR*, UCHAR) {
    if (adapter->ApKeyInstallState == 2) adapter->ApKeyInstallState = 0;
}

// Stands in for the test beacon upload.
void Mgt_LoadTestBeacon(AdapterContext*) {}
// Stands in for the disassociation of every access-point station.
void Ap_DisassocAllStations(AdapterContext*, KIRQL*) {}

// Stand in for the access point's power-save timers.
void Ap_RelayPsTimer(void*, void*, void*, void*) {}
void Ap_HostPsTimer(void*, void*, void*, void*) {}

// Stand in for the operations the management thread and check-for-hang call.
void Mgt_JoinOrStartIbss(AdapterContext*) {}
BOOLEAN Mgt_SendProbeResponse(AdapterContext*, RxPacketRecord*) { return TRUE; }
void Rf_RxMeasurementReport(AdapterContext*, RxPacketRecord*) {}
void Mgt_CountTestFrame(AdapterContext*, RxPacketRecord*) {}
void Mgt_CountSweepFrame(AdapterContext*, RxPacketRecord*) {}
UCHAR Mgt_SendTestFrame(AdapterContext*, UCHAR) { return 0; }
void Mgt_SendFillFrame(AdapterContext*, USHORT) {}
void Rf_EvacuateRadarChannel(AdapterContext*) {}
void Ap_EventDispatch(AdapterContext* adapter) {
    const ULONG bits = adapter->MgmtRequestFlags;
    if (bits & RQ_HALT) {
        InterlockedAnd(&adapter->MgmtRequestFlags, ~RQ_HALT);
        endThread(adapter, &adapter->MlmeThreadHandle);
    }
    InterlockedAnd(&adapter->MgmtRequestFlags, ~bits);
}
void Mgt_IndicatePmkidCandidates(AdapterContext*) {}
void Ap_AgeStations(AdapterContext*, KIRQL*) {}




// ---- operations the receive path calls --------------------------------------

namespace {
ULONG rotl(ULONG v, int n) { return (v << n) | (v >> (32 - n)); }
ULONG rotr(ULONG v, int n) { return (v >> n) | (v << (32 - n)); }
ULONG xswap(ULONG v) { return ((v & 0xFF00FF00u) >> 8) | ((v & 0x00FF00FFu) << 8); }
void michaelBlock(ULONG& l, ULONG& r) {
    r ^= rotl(l, 17);
    l += r;
    r ^= xswap(l);
    l += r;
    r ^= rotl(l, 3);
    l += r;
    r ^= rotr(l, 2);
    l += r;
}
}  // namespace

// Stands in for the reassembly: unfragmented frames only.
RxPacketRecord* Rx_Defragment(AdapterContext* adapter, RxDescriptor* descriptor, NDIS_STATUS* status) {
    const UCHAR* f = Rx_FrameArea(descriptor);
    const ULONG len = Rx_FrameLength(descriptor);
    RxRecordList& free = adapter->RxRecordFreeList;
    if ((f[6] & 0x04) || (f[27] & 0x0F) || !free.Head) {
        *status = NDIS_STATUS_FAILURE;
        return nullptr;
    }
    ULONG overhead = 38;
    if (f[6] & 0x40) overhead = (f[32] & 0x20) && adapter->EncryptionMode == 1 ? 50 : 46;
    switch (f[5]) {
        case 0x88: case 0x98: case 0xA8: case 0xB8: case 0xC8: case 0xE8: case 0xF8: overhead += 2; break;
        default: break;
    }
    RxPacketRecord* r = List_TakeHead(free);
    Rx_SetRecordLength(r, static_cast<USHORT>(len - overhead));
    descriptor->Next = descriptor->Previous = nullptr;
    r->DescriptorHead = r->DescriptorTail = descriptor;
    r->DescriptorCount = 1;
    List_AppendTail(adapter->ReassemblyList, r);
    *status = NDIS_STATUS_SUCCESS;
    return r;
}
void Rx_ReleaseConsumedFrames(AdapterContext* adapter) {
    while (RxPacketRecord* r = adapter->ReassemblyList.Head) {
        adapter->ReassemblyList.Head = r->Next;
        if (r->Next) r->Next->Previous = nullptr;
        else adapter->ReassemblyList.Tail = nullptr;
        --adapter->ReassemblyList.Count;
        Rx_ReturnRecordNoLock(adapter, r);
    }
}
BOOLEAN Rx_IsReplayedFrame(AdapterContext*, const UCHAR*, UCHAR, ApStation*) { return FALSE; }
void Rx_StoreReceiveCounter(AdapterContext*, const UCHAR*, UCHAR, ApStation*) {}
void Tkip_MichaelReset(ULONG* c) {
    c[2] = c[0];
    c[3] = c[1];
    c[4] = 0;
    c[5] = 0;
}
void Tkip_MichaelAppendByte(UCHAR byte, ULONG* c) {
    c[4] |= static_cast<ULONG>(byte) << (8 * c[5]);
    if (++c[5] == 4) {
        c[2] ^= c[4];
        michaelBlock(c[2], c[3]);
        c[4] = 0;
        c[5] = 0;
    }
}
void Tkip_MichaelFinal(UCHAR* mic, ULONG* c) {
    Tkip_MichaelAppendByte(0x5A, c);
    for (int i = 0; i < 3; ++i) Tkip_MichaelAppendByte(0, c);
    do Tkip_MichaelAppendByte(0, c); while (c[5] != 0);
    for (int i = 0; i < 4; ++i) {
        mic[i] = static_cast<UCHAR>(c[2] >> (8 * i));
        mic[4 + i] = static_cast<UCHAR>(c[3] >> (8 * i));
    }
    Tkip_MichaelReset(c);
}
void Mgt_IndicateAuthEvent(AdapterContext*, ULONG) {}
ApStation* Ap_FindStation(AdapterContext* adapter, const UCHAR* mac) {
    for (ApStation* s = adapter->Ap.StationList.Head; s; s = s->Next)
        if (std::memcmp(s->Mac, mac, 6) == 0) return s;
    return nullptr;
}
BOOLEAN Ap_IsStationKnown(AdapterContext* adapter, const UCHAR* mac) { return Ap_FindStation(adapter, mac) != nullptr; }
BOOLEAN Ap_AnyStationDozing(AdapterContext* adapter) {
    for (ApStation* s = adapter->Ap.StationList.Head; s; s = s->Next)
        if (s->PowerSave) return TRUE;
    return FALSE;
}
void Ap_SendDisassoc(AdapterContext*, const UCHAR*, USHORT, KIRQL*) {}
void Ap_RelayMulticast(AdapterContext*, NDIS_PACKET*, const UCHAR*, KIRQL*) {}
BOOLEAN Ap_RelayToStation(AdapterContext*, NDIS_PACKET*, const UCHAR*, KIRQL*) { return FALSE; }
void Ap_HandleAuthRequest(AdapterContext*, RxPacketRecord*, KIRQL*) {}
void Ap_HandleAssocRequest(AdapterContext*, RxPacketRecord*, KIRQL*) {}
void Ap_HandleReassocRequest(AdapterContext*, RxPacketRecord*, KIRQL*) {}
void Ap_DeliverEapolFrame(AdapterContext*, const UCHAR*, ULONG) {}


// Stand in for the operations the transmit framing calls.
void Tx_MichaelPayload(AdapterContext* adapter, const UCHAR* frame, ULONG skip, ULONG length, ULONG* count) {
    ApStation* station = adapter->OperatingMode == 4 ? Ap_FindStation(adapter, frame) : nullptr;
    ULONG* context = station ? station->MichaelTx : adapter->TxMichael;
    ULONG walked = 0;
    for (ULONG i = skip; i < length; ++i, ++walked) Tkip_MichaelAppendByte(frame[i], context);
    *count = walked;
}
