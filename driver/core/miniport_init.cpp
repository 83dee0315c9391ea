// MiniportInitialize: the fixed order of the adapter's start-up, each failure
// releasing exactly what was taken before it.
#include <cstring>

#include "driver/ap/ap_state.h"
#include "driver/core/adapter_memory.h"
#include "driver/core/driver_globals.h"
#include "driver/core/driver_services.h"
#include "driver/core/driver_timers.h"
#include "driver/core/housekeeping_thread.h"
#include "driver/core/miniport.h"
#include "driver/core/mac_hw_init.h"
#include "driver/core/pending_parts.h"
#include "driver/core/saved_profile.h"
#include "driver/core/registry_params.h"
#include "driver/core/usb_start.h"
#include "driver/core/usb_sync.h"
#include "driver/mac/mlme_thread.h"
#include "driver/mac/peer_table.h"
#include "driver/phy/antenna.h"
#include "driver/phy/radio_control_lock.h"

namespace {

constexpr UINT kOneSecondTimerMs = 1000;
constexpr ULONG kThreadPollMicroseconds = 10000;
constexpr ULONG kWhqlSettleMicroseconds = 300000;

// What the start-up has armed or started, for its failure paths.
struct StartProgress {
    bool oneSecondTimerArmed = false;
    bool rateAdaptTimerArmed = false;
};

// Release the slot, cancel the timers already armed, free the adapter.
NDIS_STATUS freeAndFail(AdapterContext* adapter, const StartProgress& progress) {
    Drv_ReleaseAdapterSlot(adapter);
    BOOLEAN cancelled;
    if (progress.oneSecondTimerArmed) NdisMCancelTimer(&adapter->OneSecondTimer, &cancelled);
    if (progress.rateAdaptTimerArmed) NdisMCancelTimer(&adapter->RateAdaptTimer, &cancelled);
    Drv_FreeAdapter(adapter);
    return NDIS_STATUS_FAILURE;
}

void waitCleared(HANDLE volatile* handle) {
    while (*handle) Drv_DelayMicroseconds(kThreadPollMicroseconds);
}

// Start-up values that come before the registry.
void seedBeforeRegistry(AdapterContext* a) {
    a->ShortDwellScans = 1;
    a->BackoffState = 2;
    a->BackoffTableState = 2;
    a->TxPowerControlState = 3;
    a->ScanChannelBudget = 15;
    a->ScanCounter = 0;
    a->Ap.MediaConnectPending = 1;
    a->ChannelCalCacheCount = 0;
    a->Ap.BeaconChanged = 0;
    Rf_InitializeRadioControl(a);
}

// Registry-derived settings.
void applyRegistrySettings(AdapterContext* a) {
    if (a->IBSSWirelessMode == 0) {
        a->IBSS_G_Mode = 0;
        a->IBSS_PureG_Mode = 0;
    } else if (a->IBSSWirelessMode == 1) {
        a->IBSS_G_Mode = 1;
        a->IBSS_PureG_Mode = 0;
    }
    if (a->WHQLOn != 0 || a->DtSystem == 1) {
        a->ImmDiscAfterRFOff = 1;
        a->EnableFastRoaming = a->WHQLOn != 0 ? 0 : 1;
        a->VXIBSSOpenAAllowChannel = 1;
        a->IbssOpenAAllowChannelInUse = 1;
        a->ActiveRadarDetect = 0;
    }
    a->IbssLossLimit = 6;
}

void indicateDisconnect(AdapterContext* a) {
    NdisMIndicateStatus(a->MiniportAdapterHandle, NDIS_STATUS_MEDIA_DISCONNECT, nullptr, 0);
    NdisMIndicateStatusComplete(a->MiniportAdapterHandle);
}

// Run-time start values set at the end of the start-up.
void seedRunTimeValues(AdapterContext* a) {
    a->ReconnectBlocked = 0;
    a->RejoinCountdown = 0;
    a->ConnectAttempts = 0;
    a->ScanFillCount = 0;
    a->RadioOwnerMode = 0;
    a->MirrorApStarted = 0;
    a->IbssOpenAAllowChannelInUse = a->VXIBSSOpenAAllowChannel;
    a->MediaConnected = 0;
    Mgt_ClearPeerTable(a);
    ULONG upTime = 0;
    NdisGetSystemUpTime(&upTime);
    a->StartTimeSeconds = upTime / 1000;
    a->TxPowerControlOn = 1;
    a->TxPowerOffset = 0;
    a->TxPowerBackoff = 0;
    if (a->ReducePowerLevel != 0) a->TxPowerBackoff = a->ReducePowerLevel;
    if (a->RfType == 8 || a->RfType == 9) {
        a->RateGroupPowerRegs = 0;
    } else {
        a->RateGroupPowerRegs = 1;
        a->PowerOffsetState = 1;
    }
    a->LowTrafficThreshold = 10000;
    // Switch once to the default antenna the registry chose.
    a->HomeAntenna = a->AntennaInUse;
    a->AntennaInUse ^= 1u;
    Rf_ToggleAntenna(a);
}

// Starts one system thread counted in PendingIoCount; false when it could
// not be created (its unit is given back).
bool startThread(AdapterContext* a, HANDLE volatile* handle, PKSTART_ROUTINE routine) {
    Drv_IoIncrement(a);
    HANDLE h = nullptr;
    NTSTATUS status = PsCreateSystemThread(&h, THREAD_ALL_ACCESS, nullptr, nullptr, nullptr, routine, a);
    if (!NT_SUCCESS(status)) {
        Drv_IoDecrement(a);
        return false;
    }
    // The thread clears its handle only after its exit request, which is
    // posted after this store.
    *handle = h;
    return true;
}

}  // namespace

NDIS_STATUS MiniportInitialize(NDIS_STATUS* openErrorStatus, UINT* selectedMediumIndex,
                               NDIS_MEDIUM* mediumArray, UINT mediumArraySize,
                               NDIS_HANDLE miniportAdapterHandle,
                               NDIS_HANDLE wrapperConfigurationContext) {
    (void)openErrorStatus;
    // 1. The medium.
    UINT medium = 0;
    while (medium < mediumArraySize && mediumArray[medium] != NdisMedium802_3) ++medium;
    if (medium == mediumArraySize) return NDIS_STATUS_UNSUPPORTED_MEDIA;
    *selectedMediumIndex = medium;

    // 2. The context.
    void* memory = nullptr;
    NDIS_STATUS status = NdisAllocateMemoryWithTag(&memory, sizeof(AdapterContext), kDriverPoolTag);
    if (status != NDIS_STATUS_SUCCESS) return status;
    auto* adapter = static_cast<AdapterContext*>(memory);

    // 3. The one adapter-table slot.
    AdapterTableSlot& slot = Drv_Globals().AdapterTable[0];
    if (slot.InUse) {
        NdisFreeMemory(memory, sizeof(AdapterContext), 0);
        return NDIS_STATUS_FAILURE;
    }
    slot.InUse = 1;
    slot.Context = adapter;
    slot.MiniportHandle = miniportAdapterHandle;

    // 4. Zeroed record, handles, start-up values.
    std::memset(adapter, 0, sizeof *adapter);
    adapter->MiniportAdapterHandle = miniportAdapterHandle;
    adapter->WrapperConfigurationContext = wrapperConfigurationContext;
    seedBeforeRegistry(adapter);
    StartProgress progress;

    // 5. The configuration.
    NDIS_HANDLE configuration = nullptr;
    NdisOpenConfiguration(&status, &configuration, wrapperConfigurationContext);
    if (status != NDIS_STATUS_SUCCESS) return freeAndFail(adapter, progress);

    // 6. Registry parameters.
    status = Drv_ReadRegistryParameters(adapter, configuration);
    if (status != NDIS_STATUS_SUCCESS) {
        NdisCloseConfiguration(configuration);
        Drv_ReleaseAdapterSlot(adapter);
        Drv_FreeAdapter(adapter);
        return status;
    }

    // 7. Settings derived from the registry.
    applyRegistrySettings(adapter);

    // 8. The address override.
    void* address = nullptr;
    UINT addressLength = 0;
    NdisReadNetworkAddress(&status, &address, &addressLength, configuration);
    if (status == NDIS_STATUS_SUCCESS && addressLength == 6 && address)
        std::memcpy(adapter->PermanentAddress, address, 6);
    NdisCloseConfiguration(configuration);

    // 9. Attributes and device objects.
    ULONG attributes = NDIS_ATTRIBUTE_DESERIALIZE;
    if (adapter->SurpriseRemoveOK == 1) attributes |= NDIS_ATTRIBUTE_SURPRISE_REMOVE_OK;
    NdisMSetAttributesEx(miniportAdapterHandle, adapter, 0, attributes, NdisInterfaceInternal);
    NdisMGetDeviceProperty(miniportAdapterHandle, &adapter->PhysicalDeviceObject, nullptr,
                           &adapter->NextDeviceObject, nullptr, nullptr);

    // 10. The adapter lock; the context counts as initialised from here.
    Drv_InitSpinLock(&adapter->AdapterLock);
    adapter->AdapterInitialized = 1;
    // The ad-hoc link timer is set up once; joins only arm it.
    NdisMInitializeTimer(&adapter->IbssLinkTimer, miniportAdapterHandle, Mgt_IbssLinkTimer, adapter);

    // 11. The USB device.
    if (Usb_StartDevice(adapter) != NDIS_STATUS_SUCCESS) return freeAndFail(adapter, progress);

    // 12. Memory, lists, hardware, pools, access-point tables.
    if (!adapter->StartFailed) {
        if (Drv_AllocateAdapterMemory(adapter) != NDIS_STATUS_SUCCESS) {
            Drv_WriteErrorLog(adapter, kLogAdapterMemory);
            return freeAndFail(adapter, progress);
        }
        Hw_DisableInterrupts(adapter);
        Mgt_InitRxQueue(adapter);
        Tx_InitQueues(adapter, TRUE);
        Hw_InitializeMacHardware(adapter);
        Rx_AllocatePools(adapter);
        Ap_InitStationTable(adapter, TRUE);
        // A device that stopped answering (or was pulled) on the way is
        // gone: the adapter does not start without it.
        if (adapter->DeviceRemoved) return freeAndFail(adapter, progress);
    }

    // 13. Ad-hoc test systems start disconnected.
    if (adapter->DtSystem == 1) {
        adapter->MediaConnected = 0;
        Mgt_SendNotification(adapter, RQ_DISCONNECT);
        indicateDisconnect(adapter);
    }

    // 14. Timers, interrupts, threads.
    if (!adapter->StartFailed) {
        NdisMInitializeTimer(&adapter->OneSecondTimer, miniportAdapterHandle, Drv_OneSecondTimer, adapter);
        NdisMSetPeriodicTimer(&adapter->OneSecondTimer, kOneSecondTimerMs);
        progress.oneSecondTimerArmed = true;
        NdisMInitializeTimer(&adapter->RateAdaptTimer, miniportAdapterHandle, Rf_RateAdaptTimer, adapter);
        NdisMSetPeriodicTimer(&adapter->RateAdaptTimer, adapter->AutoRateMonitorInterval);
        progress.rateAdaptTimerArmed = true;
        Hw_EnableInterrupts(adapter);

        if (!startThread(adapter, &adapter->MlmeThreadHandle, MlmeThread))
            return freeAndFail(adapter, progress);
        KeInitializeEvent(&adapter->HousekeepingExitEvent, NotificationEvent, FALSE);
        if (!startThread(adapter, &adapter->HousekeepingThreadHandle, HousekeepingThread)) {
            Mgt_SendNotification(adapter, RQ_HALT);
            waitCleared(&adapter->MlmeThreadHandle);
            return freeAndFail(adapter, progress);
        }
        if (!startThread(adapter, &adapter->ConfigWorkerThreadHandle, ConfigWorkerThread)) {
            Mgt_SendNotification(adapter, RQ_HALT);
            waitCleared(&adapter->MlmeThreadHandle);
            Hw_StopHousekeeping(adapter);
            waitCleared(&adapter->HousekeepingThreadHandle);
            return freeAndFail(adapter, progress);
        }
    }

    // 15. Media disconnect, also without hardware.
    indicateDisconnect(adapter);

    // 16. Profile, first scan, run-time values, default antenna.
    if (!adapter->StartFailed) {
        if (!adapter->DtSystem) Drv_LoadProfile(adapter, wrapperConfigurationContext);
        if (adapter->WHQLOn == 1) {
            adapter->OidScanPending = 1;
            adapter->FirstScanPending = 1;
        }
        Mgt_SendNotification(adapter, RQ_SCAN);
        seedRunTimeValues(adapter);
    }

    // 17. Certification mode settles first.
    if (adapter->WHQLOn != 0) Drv_DelayMicroseconds(kWhqlSettleMicroseconds);

    // 18.
    return NDIS_STATUS_SUCCESS;
}
