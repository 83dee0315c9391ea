// Null-data and PS-Poll frames: staged in MgmtFrameBuffer in 802.3 form
// (destination the BSSID, source the own address, body length 0), wrapped
// in a packet and sent on the best-effort queue; the 802.11 header builder
// adds the power-management bit and the association id.
#include "driver/mac/ps_frames.h"

#include <cstring>

#include "driver/core/pending_parts.h"
#include "driver/mac/mgmt_requests.h"
#include "driver/mac/tx_framing.h"
#include "driver/mac/wmm_arbitration.h"

namespace {

constexpr UINT kStagedBytes = 14;

void SendPowerSaveFrame(AdapterContext* a, UCHAR frameControl) {
    Mgt_WaitSendSlot(a);

    UCHAR* frame = a->MgmtFrameBuffer;
    std::memcpy(frame, a->CurrentBssid, 6);
    std::memcpy(frame + 6, a->PermanentAddress, 6);
    frame[12] = 0;
    frame[13] = 0;

    NDIS_STATUS status;
    NDIS_PACKET* packet = nullptr;
    NdisAllocatePacket(&status, &packet, a->RxPacketPool);
    if (status != NDIS_STATUS_SUCCESS) return;
    NDIS_BUFFER* buffer = nullptr;
    NdisAllocateBuffer(&status, &buffer, a->RxBufferPool, frame, kStagedBytes);
    if (status != NDIS_STATUS_SUCCESS) {
        NdisFreePacket(packet);
        return;
    }
    NDIS_SET_PACKET_HEADER_SIZE(packet, kStagedBytes);
    NdisChainBufferAtBack(packet, buffer);

    KIRQL irql;
    KeAcquireSpinLock(&a->AdapterLock, &irql);
    for (;;) {
        status = Tx_TransmitFrame(a, packet, frameControl, 0, TX_KIND_INTERNAL, nullptr, Wmm_BestEffortQueue(a));
        if (status != NDIS_STATUS_RESOURCES) break;
        KeReleaseSpinLock(&a->AdapterLock, irql);
        NdisMSleep(1000);
        KeAcquireSpinLock(&a->AdapterLock, &irql);
        if (a->MgmtRequestFlags & RQ_HALT) break;
    }
    KeReleaseSpinLock(&a->AdapterLock, irql);
    // Sent frames give their buffer and packet back at completion; a frame
    // given up on (halt) or refused is freed here.
    if (status != NDIS_STATUS_PENDING) {
        IoFreeMdl(buffer);
        NdisFreePacket(packet);
    }
}

}  // namespace

void Mgt_SendNullFrame(AdapterContext* adapter) { SendPowerSaveFrame(adapter, 0x48); }

void Mgt_SendPsPoll(AdapterContext* adapter) { SendPowerSaveFrame(adapter, 0xA4); }
