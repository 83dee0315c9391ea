// Power-save delivery on the device's per-beacon notice: in the access
// point the DTIM count runs here, the group frames held while stations
// doze go out after a DTIM beacon that announced them, and the beacon is
// rebuilt with the new TIM; in ad hoc the receive-activity flag is cleared.
#include "driver/ap/ap_state.h"
#include "driver/core/adapter_context.h"
#include "driver/mac/ps_delivery.h"
#include "driver/core/pending_parts.h"
#include "driver/mac/mac_mode_registers.h"
#include "driver/mac/mgmt_requests.h"
#include "driver/mac/tx_framing.h"
#include "driver/mac/tx_send.h"

BOOLEAN Tx_DeliverBufferedFrames(AdapterContext* adapter, KIRQL* savedIrql) {
    AdapterContext* a = adapter;
    if (a->OperatingMode == kModeAdHoc) {
        a->RxNonBeaconSeen = 0;
        return TRUE;
    }
    if (a->OperatingMode != kModeSoftAp) return TRUE;
    ApState& ap = a->Ap;
    if (ap.DtimCount == 0) {
        ap.DtimCount = a->DtimPeriod ? a->DtimPeriod : 1;  // a period of 0 would wrap the count
        KeAcquireSpinLock(&a->AdapterLock, savedIrql);
        while (ap.BroadcastBuffered) {
            NDIS_PACKET* p = Drv_TakeHeadPacket(ap.BroadcastPsQueue);
            if (!p) break;
            if (a->TxWaitList[0].Head ||
                Tx_TransmitFrame(a, p, 0x08, a->EncryptionMode, TX_KIND_NDIS, nullptr, a->Edca.DefaultDataQueue) ==
                    NDIS_STATUS_RESOURCES)
                Tx_ParkPacket(a, p, 0);
        }
        KeReleaseSpinLock(&a->AdapterLock, *savedIrql);
        Tx_DrainDeferredSends(a);
    }
    --ap.DtimCount;
    Mgt_SendNotification(a, RQ_AP_BEACON);
    return TRUE;
}
