// Stand-ins for the parts of the driver not built yet (see the header).
#include "driver/core/pending_parts.h"

#include <cstring>

#include "driver/core/driver_services.h"
#include "driver/core/register_access.h"
#include "driver/core/usb_sync.h"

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

// Stands in for the request posting of the management request word.
BOOLEAN Mgt_SendNotification(AdapterContext* adapter, ULONG bits) {
    if (adapter->StartFailed) return TRUE;
    InterlockedOr(&adapter->MgmtRequestFlags, bits);
    KeSetEvent(&adapter->MlmeEvent, 2, FALSE);
    return TRUE;
}

// Stands in for the request posting of the configuration request word.
void Mgt_SendConfigNotification(AdapterContext* adapter, ULONG bits) {
    if (adapter->StartFailed) return;
    InterlockedOr(&adapter->ConfigRequestFlags, bits);
    KeSetEvent(&adapter->ConfigEvent, 2, FALSE);
}

// Stands in for the management receive queue set-up.
void Mgt_InitRxQueue(AdapterContext* adapter) {
    adapter->MgmtRxQueue = {};
    Drv_InitSpinLock(&adapter->MgmtRxQueue.Lock);
    KeInitializeEvent(&adapter->MlmeEvent, NotificationEvent, FALSE);
}

// Stands in for the transmit list set-up (the descriptors are not carved yet).
void Tx_InitQueues(AdapterContext* adapter, BOOLEAN) {
    for (ULONG q = 0; q < kTxQueueCount; ++q) {
        adapter->TxFreeList[q] = {};
        adapter->TxPendingList[q] = {};
        adapter->TxWaitList[q] = {};
    }
    adapter->TxCopyBufferFree = {};
}

// Stands in for the MAC hardware initialisation: only its first steps (gate
// open, firmware page base, factory address) and the worker's event.
BOOLEAN Hw_InitializeMacHardware(AdapterContext* adapter) {
    adapter->RegisterAccessEnabled = 1;
    ULONG word = 0;
    Hw_ReadRegisterRetry(adapter, 0xEE1D, &word, 0);
    adapter->FirmwareRegisterBase = static_cast<USHORT>(word);
    ULONG low = 0, high = 0;
    Hw_ReadRegister(adapter, 0x908, &low);
    Hw_ReadRegister(adapter, 0x90C, &high);
    for (int i = 0; i < 4; ++i) adapter->FactoryAddress[i] = static_cast<UCHAR>(low >> (8 * i));
    adapter->FactoryAddress[4] = static_cast<UCHAR>(high);
    adapter->FactoryAddress[5] = static_cast<UCHAR>(high >> 8);
    bool noAddress = true;
    for (UCHAR b : adapter->PermanentAddress) noAddress = noAddress && b == 0;
    if (noAddress) std::memcpy(adapter->PermanentAddress, adapter->FactoryAddress, 6);
    KeInitializeEvent(&adapter->ConfigEvent, NotificationEvent, FALSE);
    return TRUE;
}

// Stands in for the receive pools: the NDIS pools only.
void Rx_AllocatePools(AdapterContext* adapter) {
    UINT count = adapter->NumTcb + adapter->NumRfd + 1;
    NDIS_STATUS status;
    NdisAllocatePacketPool(&status, &adapter->RxPacketPool, count, 16);
    if (status != NDIS_STATUS_SUCCESS) adapter->RxPacketPool = nullptr;
    NdisAllocateBufferPool(&status, &adapter->RxBufferPool, count);
    if (status != NDIS_STATUS_SUCCESS) adapter->RxBufferPool = nullptr;
}

// Stands in for switching device interrupts off.
void Hw_DisableInterrupts(AdapterContext*) {}
// Stands in for switching device interrupts on (and starting the bulk-in reads).
void Hw_EnableInterrupts(AdapterContext*) {}

// Stands in for the management thread: serves only RQ_HALT and drops the
// other bits it reads.
void MlmeThread(void* context) {
    AdapterContext* adapter = adapterOf(context);
    for (;;) {
        KeWaitForSingleObject(&adapter->MlmeEvent, Executive, KernelMode, FALSE, nullptr);
        KeClearEvent(&adapter->MlmeEvent);
        ULONG bits = adapter->MgmtRequestFlags;
        if (bits & RQ_HALT) {
            InterlockedAnd(&adapter->MgmtRequestFlags, ~RQ_HALT);
            endThread(adapter, &adapter->MlmeThreadHandle);
        }
        InterlockedAnd(&adapter->MgmtRequestFlags, ~bits);
    }
}

// Stands in for the housekeeping thread: its 10-ms tick and its exit.
void HousekeepingThread(void* context) {
    AdapterContext* adapter = adapterOf(context);
    for (;;) {
        Drv_DelayMicroseconds(10000);
        while (adapter->TransferPause && !adapter->HousekeepingExit) Drv_DelayMicroseconds(10000);
        if (adapter->HousekeepingExit) endThread(adapter, &adapter->HousekeepingThreadHandle);
    }
}

// Stands in for the configuration worker thread: serves only RQ_CFG_EXIT and
// drops the other bits it reads.
void ConfigWorkerThread(void* context) {
    AdapterContext* adapter = adapterOf(context);
    for (;;) {
        KeWaitForSingleObject(&adapter->ConfigEvent, Executive, KernelMode, FALSE, nullptr);
        KeClearEvent(&adapter->ConfigEvent);
        ULONG bits = adapter->ConfigRequestFlags;
        if (bits & RQ_CFG_EXIT) endThread(adapter, &adapter->ConfigWorkerThreadHandle);
        InterlockedAnd(&adapter->ConfigRequestFlags, ~bits);
    }
}

// Stands in for the one-second link supervision timer.
void Drv_OneSecondTimer(void*, void*, void*, void*) {}
// Stands in for the rate-adaptation timer.
void Rf_RateAdaptTimer(void*, void*, void*, void*) {}
// Stands in for loading the saved connection profile.
void Drv_LoadProfile(AdapterContext*) {}
// Stands in for saving the connection profile.
void Drv_SaveProfile(AdapterContext*) {}
// Stands in for the deauthentication sent at halt.
void Mgt_Deauthenticate(AdapterContext*, BOOLEAN) {}
// Stands in for switching the radio off.
void Rf_RadioOff(AdapterContext*) {}
// Stands in for the RF power-down.
void Rf_PowerDown(AdapterContext*) {}
// Stands in for stopping the bulk-in reads.
void Usb_StopReceive(AdapterContext*) {}
// Stands in for stopping the bulk-out transfers.
void Usb_StopTransmit(AdapterContext*) {}
// Stands in for the antenna switch.
void Rf_ToggleAntenna(AdapterContext* adapter) { adapter->AntennaInUse ^= 1u; }
// Stands in for clearing the peer table.
void Mgt_ClearPeerTable(AdapterContext*) {}

// Stands in for the reset work item: only its completion and its pending
// work unit.
void Drv_ResetWorkItem(NDIS_WORK_ITEM*, void* context) {
    AdapterContext* adapter = adapterOf(context);
    KIRQL irql;
    KeAcquireSpinLock(&adapter->AdapterLock, &irql);
    if (adapter->ResetPending) {
        adapter->ResetPending = 0;
        Drv_CompleteReset(nullptr, adapter, nullptr, nullptr);
    }
    KeReleaseSpinLock(&adapter->AdapterLock, irql);
    Drv_IoDecrement(adapter);
}

// Stands in for the reset completion.
void Drv_CompleteReset(void*, AdapterContext* adapter, void*, void*) {
    NdisMResetComplete(adapter->MiniportAdapterHandle, NDIS_STATUS_SUCCESS, FALSE);
}

// Stand in for the access point's power-save timers.
void Ap_RelayPsTimer(void*, void*, void*, void*) {}
void Ap_HostPsTimer(void*, void*, void*, void*) {}

// Stands in for the hang check.
BOOLEAN MiniportCheckForHang(NDIS_HANDLE) { return FALSE; }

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
