// Wrapping and sending of management frames staged in MgmtFrameBuffer.
#include "driver/mac/mgmt_send.h"

#include <cstring>

#include "driver/core/driver_services.h"
#include "driver/mac/mgmt_requests.h"
#include "driver/mac/tx_framing.h"

namespace {

// Reads the flags anew at each call, so the retry loops below notice a halt posted while they were
// waiting.
bool haltPosted(const AdapterContext* a) { return (a->MgmtRequestFlags & RQ_HALT) != 0; }

}  // namespace

void Mgt_FreeWrappedFrame(NDIS_PACKET* packet) {
    // The buffer is fetched before the packet that points to it is freed. Freeing the head alone
    // is enough because Mgt_WrapStagedFrame chains a single buffer.
    NDIS_BUFFER* buffer = packet->Private.Head;
    if (buffer) IoFreeMdl(buffer);
    NdisFreePacket(packet);
}

UCHAR* Mgt_StageHeader(AdapterContext* a, const UCHAR* destination, ULONG bodyLength) {
    UCHAR* frame = a->MgmtFrameBuffer;
    std::memcpy(frame, destination, 6);
    std::memcpy(frame + 6, a->PermanentAddress, 6);
    // High byte first: a body of 300 bytes (0x012C) is stored as 0x01, 0x2C, and the frame is then
    // wrapped with length 314.
    frame[12] = static_cast<UCHAR>(bodyLength >> 8);
    frame[13] = static_cast<UCHAR>(bodyLength);
    return frame + kMgmtStagedHeaderBytes;
}

NDIS_PACKET* Mgt_WrapStagedFrame(AdapterContext* a, ULONG length) {
    NDIS_STATUS status;
    NDIS_PACKET* packet = nullptr;
    NdisAllocatePacket(&status, &packet, a->RxPacketPool);
    if (status != NDIS_STATUS_SUCCESS) return nullptr;
    NDIS_BUFFER* buffer = nullptr;
    // The buffer describes MgmtFrameBuffer in place; nothing is copied here, so staging another
    // frame changes the bytes this packet refers to.
    NdisAllocateBuffer(&status, &buffer, a->RxBufferPool, a->MgmtFrameBuffer, static_cast<UINT>(length));
    if (status != NDIS_STATUS_SUCCESS) {
        NdisFreePacket(packet);
        return nullptr;
    }
    NDIS_SET_PACKET_HEADER_SIZE(packet, kMgmtStagedHeaderBytes);
    NdisChainBufferAtBack(packet, buffer);
    // Makes NDIS count the buffers and total length afresh when the packet is next queried.
    packet->Private.ValidCounts = FALSE;
    return packet;
}

MgmtSendResult Mgt_TransmitStaged(AdapterContext* a, NDIS_PACKET* packet, UCHAR frameControl,
                                  UCHAR encryptionMode, UCHAR queue, bool singleTry) {
    MgmtSendResult result = MgmtSendResult::Queued;
    NDIS_STATUS status;
    KIRQL irql;
    KeAcquireSpinLock(&a->AdapterLock, &irql);
    for (;;) {
        status = Tx_TransmitFrame(a, packet, frameControl, encryptionMode, TX_KIND_INTERNAL, nullptr, queue);
        if (status != NDIS_STATUS_RESOURCES) break;
        // The lock is dropped for the wait so that other holders of AdapterLock can run, and
        // retaken before either exit, since the release after the loop expects it held.
        KeReleaseSpinLock(&a->AdapterLock, irql);
        Drv_DelayMicroseconds(1000);
        KeAcquireSpinLock(&a->AdapterLock, &irql);
        // Even a single try waits its 1 ms before giving up. The status is still
        // NDIS_STATUS_RESOURCES here, so the packet is freed below.
        if (haltPosted(a) || singleTry) {
            result = MgmtSendResult::GivenUp;
            break;
        }
    }
    KeReleaseSpinLock(&a->AdapterLock, irql);
    // A queued frame gives its buffer and packet back at completion; one the
    // transmit path did not take stays with the sender.
    if (status != NDIS_STATUS_PENDING) {
        if (result == MgmtSendResult::Queued) result = MgmtSendResult::Refused;
        Mgt_FreeWrappedFrame(packet);
    }
    return result;
}

MgmtSendResult Mgt_SendStagedFrame(AdapterContext* a, ULONG length, UCHAR frameControl,
                                   UCHAR encryptionMode, bool singleTry) {
    NDIS_PACKET* packet;
    // Pools exhausted: the same wait as for a full transmit path, since the
    // frames in flight give their packets back when they complete.
    while (!(packet = Mgt_WrapStagedFrame(a, length))) {
        // Nothing is allocated at this point, so leaving needs no cleanup.
        if (singleTry || haltPosted(a)) return MgmtSendResult::GivenUp;
        Drv_DelayMicroseconds(1000);
        if (haltPosted(a)) return MgmtSendResult::GivenUp;
    }
    // Ownership of the packet passes on here; Mgt_TransmitStaged frees it on failure.
    return Mgt_TransmitStaged(a, packet, frameControl, encryptionMode, a->Edca.ManagementQueue, singleTry);
}
