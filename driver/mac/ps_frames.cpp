// Null-data and PS-Poll frames: staged in MgmtFrameBuffer in 802.3 form
// (destination the BSSID, source the own address, body length 0), wrapped
// in a packet and sent on the best-effort queue; the 802.11 header builder
// adds the power-management bit and the association id.
#include "driver/mac/ps_frames.h"

#include "driver/core/pending_parts.h"
#include "driver/mac/auth_assoc.h"
#include "driver/mac/mgmt_send.h"
#include "driver/mac/wmm_arbitration.h"

namespace {

void SendPowerSaveFrame(AdapterContext* a, UCHAR frameControl) {
    Mgt_WaitSendSlot(a);

    Mgt_StageHeader(a, a->CurrentBssid, 0);
    NDIS_PACKET* packet = Mgt_WrapStagedFrame(a, kMgmtStagedHeaderBytes);
    if (!packet) return;
    Mgt_TransmitStaged(a, packet, frameControl, 0, Wmm_BestEffortQueue(a), false);
}

}  // namespace

void Mgt_SendNullFrame(AdapterContext* adapter) { SendPowerSaveFrame(adapter, 0x48); }

void Mgt_SendPsPoll(AdapterContext* adapter) { SendPowerSaveFrame(adapter, 0xA4); }
