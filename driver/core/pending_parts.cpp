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

// Stand in for the access point's security reset and the statistics clear
// of a key-cache clear.
void Ap_ResetSecurityState(AdapterContext*) {}
void Oid_ClearStatistics(AdapterContext*) {}

// Stands in for the disassociation of every access-point station.
void Ap_DisassocAllStations(AdapterContext*, KIRQL*) {}

// Stand in for the operations the management thread and check-for-hang call.
void Mgt_CountTestFrame(AdapterContext*, RxPacketRecord*) {}
void Mgt_CountSweepFrame(AdapterContext*, RxPacketRecord*) {}
UCHAR Mgt_SendTestFrame(AdapterContext*, UCHAR) { return 0; }
void Mgt_SendFillFrame(AdapterContext*, USHORT) {}
void Ap_EventDispatch(AdapterContext* adapter) {
    const ULONG bits = adapter->MgmtRequestFlags;
    if (bits & RQ_HALT) {
        InterlockedAnd(&adapter->MgmtRequestFlags, ~RQ_HALT);
        endThread(adapter, &adapter->MlmeThreadHandle);
    }
    InterlockedAnd(&adapter->MgmtRequestFlags, ~bits);
}
void Ap_AgeStations(AdapterContext*, KIRQL*) {}




// ---- operations the receive path calls --------------------------------------

ApStation* Ap_FindStation(AdapterContext* adapter, const UCHAR* mac) {
    for (ApStation* s = adapter->Ap.StationList.Head; s; s = s->Next)
        if (std::memcmp(s->Mac, mac, 6) == 0) return s;
    return nullptr;
}
BOOLEAN Ap_IsStationKnown(AdapterContext* adapter, const UCHAR* mac) { return Ap_FindStation(adapter, mac) != nullptr; }
// Stands in for the release of a station record.
void Ap_FreeStation(AdapterContext*, ApStation*, KIRQL*) {}
void Ap_HandleAuthRequest(AdapterContext*, RxPacketRecord*, KIRQL*) {}
void Ap_HandleAssocRequest(AdapterContext*, RxPacketRecord*, KIRQL*) {}
void Ap_HandleReassocRequest(AdapterContext*, RxPacketRecord*, KIRQL*) {}
void Ap_DeliverEapolFrame(AdapterContext*, const UCHAR*, ULONG) {}

