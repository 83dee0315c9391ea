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





// Stands in for loading the saved connection profile.
void Drv_LoadProfile(AdapterContext*) {}
// Stands in for saving the connection profile.
void Drv_SaveProfile(AdapterContext*) {}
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

// Stand in for the access point's security reset and the statistics clear
// of a key-cache clear.
void Ap_ResetSecurityState(AdapterContext*) {}
void Oid_ClearStatistics(AdapterContext*) {}

// Stands in for the test beacon upload.
void Mgt_LoadTestBeacon(AdapterContext*) {}
void Mgt_LoadBeaconTemplate(AdapterContext*, USHORT, UCHAR, const UCHAR*) {}
void Mgt_ReloadIbssBeacon(AdapterContext*) {}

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




// ---- operations the receive path calls --------------------------------------

BOOLEAN Ap_AnyStationDozing(AdapterContext* adapter) {
    for (ApStation* s = adapter->Ap.StationList.Head; s; s = s->Next)
        if (s->PowerSave) return TRUE;
    return FALSE;
}
void Ap_SendDisassoc(AdapterContext*, const UCHAR*, USHORT, KIRQL*) {}
void Ap_RelayMulticast(AdapterContext*, NDIS_PACKET*, const UCHAR*, KIRQL*) {}
BOOLEAN Ap_RelayToStation(AdapterContext*, NDIS_PACKET*, const UCHAR*, KIRQL*) { return FALSE; }
void Ap_SendAuthResponse(AdapterContext*, ApStation*, USHORT, USHORT, USHORT, BOOLEAN, KIRQL*) {}
void Ap_SendAssocResponse(AdapterContext*, ApStation*, USHORT, KIRQL*) {}
void Ap_SendReassocResponse(AdapterContext*, ApStation*, USHORT, KIRQL*) {}
void Ap_SendDeauth(AdapterContext*, const UCHAR*, USHORT, KIRQL*) {}
void Ap_SendNullData(AdapterContext*, ApStation*, KIRQL*) {}
void Ap_SendProbeResponse(AdapterContext*, RxPacketRecord*, KIRQL*) {}
void Ap_BuildBeacon(AdapterContext*) {}
void Ap_NotifyAuthenticator(AdapterContext*, const UCHAR*, const UCHAR*, ULONG) {}
void Ap_DeliverEapolFrame(AdapterContext*, const UCHAR*, ULONG) {}

