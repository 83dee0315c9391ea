// Stand-ins for the parts of the driver not built yet (see the header).
#include "driver/core/pending_parts.h"

#include <cstring>

#include "driver/core/driver_services.h"
#include "driver/core/register_access.h"
#include "driver/core/usb_sync.h"
#include "driver/core/config_worker.h"
#include "driver/mac/mgmt_requests.h"
#include "driver/phy/radio_switch.h"

namespace {

AdapterContext* adapterOf(void* context) { return static_cast<AdapterContext*>(context); }

// The last act of a system thread: clear its handle, give back its pending
// work unit, end.
[[noreturn]] void endThread(AdapterContext* adapter, HANDLE volatile* handle) {
    *handle = nullptr;
    Drv_IoDecrement(adapter);
    PsTerminateSystemThread(STATUS_SUCCESS);
}

}  // namespace

// Stands in for the transmit list set-up (the descriptors are not carved yet).
void Tx_InitQueues(AdapterContext* adapter, BOOLEAN) {
    for (ULONG q = 0; q < kTxQueueCount; ++q) {
        adapter->TxFreeList[q] = {};
        adapter->TxPendingList[q] = {};
        adapter->TxWaitList[q] = {};
    }
    adapter->TxCopyBufferFree = {};
}

// Stands in for the WMM EDCA defaults.
void Wmm_SetDefaultParams(AdapterContext*) {}

// Stands in for the receive pools: the NDIS pools only.
void Rx_AllocatePools(AdapterContext* adapter) {
    UINT count = adapter->NumTcb + adapter->NumRfd + 1;
    NDIS_STATUS status;
    NdisAllocatePacketPool(&status, &adapter->RxPacketPool, count, 16);
    if (status != NDIS_STATUS_SUCCESS) adapter->RxPacketPool = nullptr;
    NdisAllocateBufferPool(&status, &adapter->RxBufferPool, count);
    if (status != NDIS_STATUS_SUCCESS) adapter->RxBufferPool = nullptr;
}

// Stands in for the rate-adaptation timer.
void Rf_RateAdaptTimer(void*, void*, void*, void*) {}
// Stands in for loading the saved connection profile.
void Drv_LoadProfile(AdapterContext*) {}
// Stands in for saving the connection profile.
void Drv_SaveProfile(AdapterContext*) {}
// Stands in for the deauthentication sent at halt.
void Mgt_Deauthenticate(AdapterContext*, BOOLEAN) {}
// Stands in for stopping the bulk-in reads.
void Usb_StopReceive(AdapterContext*) {}
// Stands in for stopping the bulk-out transfers.
void Usb_StopTransmit(AdapterContext*) {}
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

namespace {
// Rates in 500-kb/s units by rate index.
constexpr UCHAR kRateByIndex[12] = {2, 4, 11, 22, 12, 18, 24, 36, 48, 72, 96, 108};
}  // namespace

// Stands in for the receive filter's rate conversion.
UCHAR Mgt_RateToRateIndex(UCHAR rate, USHORT) {
    for (UCHAR i = 0; i < 12; ++i)
        if (kRateByIndex[i] == rate) return i;
    return 100;
}

// Stands in for the beacon processing's rate sort.
void Mgt_SortRateIndices(UCHAR* indices, ULONG count) {
    for (ULONG i = 0; i + 1 < count; ++i)
        for (ULONG j = i + 1; j < count; ++j)
            if (indices[i] < 12 && indices[j] < 12 && kRateByIndex[indices[j]] < kRateByIndex[indices[i]]) {
                const UCHAR t = indices[i];
                indices[i] = indices[j];
                indices[j] = t;
            }
}

// Stands in for the queue restart: radio on, TransferPause and the reset
// hold cleared.
BOOLEAN Tx_RestartQueues(AdapterContext* adapter, KIRQL*) {
    Rf_RadioOn(adapter);
    adapter->TransferPause = 0;
    adapter->TxResetHold = 0;
    adapter->TxCompletionsSinceReset = 0;
    return TRUE;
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
void Mgt_ScanAllChannels(AdapterContext*, ULONG) {}
void Mgt_SendNullFrame(AdapterContext*) {}
void Mgt_SendPsPoll(AdapterContext*) {}
BOOLEAN Tx_FlushQueues(AdapterContext* adapter) {
    for (TxDescriptorList& list : adapter->TxPendingList) list = {};
    return TRUE;
}
void Mgt_JoinOrStartIbss(AdapterContext*) {}
BOOLEAN Mgt_JoinInfrastructure(AdapterContext*) { return FALSE; }
ULONG Mgt_CheckTim(AdapterContext*, RxPacketRecord*) { return 1; }
ULONG Mgt_ProcessRxMgmtFrame(AdapterContext*, RxPacketRecord* record, USHORT* reason) {
    // Frame area at byte 24 of the receive buffer; frame control at 5, body at 29.
    const UCHAR* frame = record->DescriptorHead->FrameBuffer + 24;
    const UCHAR subtype = frame[5];
    if (subtype == 0xA0 || subtype == 0xC0) *reason = static_cast<USHORT>(frame[29] | (frame[30] << 8));
    return subtype;
}
BOOLEAN Mgt_SendProbeResponse(AdapterContext*, RxPacketRecord*) { return TRUE; }
void Rf_RxMeasurementReport(AdapterContext*, RxPacketRecord*) {}
void Mgt_CountTestFrame(AdapterContext*, RxPacketRecord*) {}
void Rx_ReturnRecord(AdapterContext*, RxPacketRecord*) {}
UCHAR Mgt_SendTestFrame(AdapterContext*, UCHAR) { return 0; }
void Mgt_SendFillFrame(AdapterContext*, USHORT) {}
NTSTATUS Usb_StartReceive(AdapterContext*) { return STATUS_SUCCESS; }
NTSTATUS Usb_StartTransmit(AdapterContext*) { return STATUS_SUCCESS; }
void Rf_EvacuateRadarChannel(AdapterContext*) {}
void Wmm_ApplyEdca(AdapterContext*) {}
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


// Stands in for the OID query entry.
NDIS_STATUS MiniportQueryInformation(NDIS_HANDLE, NDIS_OID, void*, ULONG, ULONG* bytesWritten,
                                     ULONG* bytesNeeded) {
    *bytesWritten = 0;
    *bytesNeeded = 0;
    return NDIS_STATUS_NOT_SUPPORTED;
}

// Stands in for the OID set entry.
NDIS_STATUS MiniportSetInformation(NDIS_HANDLE, NDIS_OID, void*, ULONG, ULONG* bytesRead,
                                   ULONG* bytesNeeded) {
    *bytesRead = 0;
    *bytesNeeded = 0;
    return NDIS_STATUS_NOT_SUPPORTED;
}

// Stands in for the packet return of the receive path.
void MiniportReturnPacket(NDIS_HANDLE, NDIS_PACKET* packet) {
    if (packet->Private.Head) IoFreeMdl(packet->Private.Head);
    NdisFreePacket(packet);
}

// Stands in for the send entry: no transmit descriptor exists yet, so every
// packet waits on the wait list of queue 0 (the queue of every frame with
// WMM off).
void MiniportSendPackets(NDIS_HANDLE context, PPNDIS_PACKET packets, UINT count) {
    AdapterContext* adapter = adapterOf(context);
    KIRQL irql;
    KeAcquireSpinLock(&adapter->AdapterLock, &irql);
    NdisPacketList& list = adapter->TxWaitList[0];
    for (UINT i = 0; i < count; ++i) {
        NDIS_PACKET* p = packets[i];
        Drv_SetPacketLink(p, nullptr);
        if (list.Tail)
            Drv_SetPacketLink(list.Tail, p);
        else
            list.Head = p;
        list.Tail = p;
        ++list.Count;
    }
    KeReleaseSpinLock(&adapter->AdapterLock, irql);
}
