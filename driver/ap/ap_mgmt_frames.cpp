// The access point's management frames: each is composed in one of the 8
// management buffers in 802.3 form (destination, own address, big-endian
// body length, body) and handed to the transmit path with kind
// TX_KIND_MGMT_BUFFER, which gives the buffer back when the transfer ends.
#include <cstring>

#include "driver/ap/ap_frames.h"
#include "driver/core/adapter_context.h"
#include "driver/core/record_list.h"
#include "driver/core/register_access.h"
#include "driver/core/rx_records.h"
#include "driver/mac/rx_frame.h"
#include "driver/mac/tx_framing.h"
#include "platform/kernel/kernel.h"

namespace {

constexpr ULONG kHeaderBytes = 14;
constexpr ULONG kBodyMax = kApMgmtFrameBytes - kHeaderBytes;
constexpr USHORT kCapabilityMask = static_cast<USHORT>(~0x0100u);

void putLe16(UCHAR* p, ULONG v) {
    p[0] = static_cast<UCHAR>(v);
    p[1] = static_cast<UCHAR>(v >> 8);
}

// The body of a buffer under construction.
struct Body {
    UCHAR* data;
    ULONG length = 0;
    void le16(ULONG v) {
        putLe16(data + length, v);
        length += 2;
    }
    void bytes(const UCHAR* p, ULONG n) {
        std::memcpy(data + length, p, n);
        length += n;
    }
    void rates(const RateElement& e) {
        const UCHAR n = e.Length < kRateElementRates ? e.Length : static_cast<UCHAR>(kRateElementRates);
        data[length++] = e.Id;
        data[length++] = n;
        bytes(e.Rates, n);
    }
};

// Step 1: a free buffer, or none.
ApMgmtBuffer* takeBuffer(AdapterContext* a) { return List_TakeHead(a->Ap.MgmtBufferFree); }

// Steps 2 to 5: address, length, packet and send; the buffer goes back
// when the transmit path does not take the frame.
void sendBuffer(AdapterContext* a, ApMgmtBuffer* b, const UCHAR* destination, UCHAR frameControl, ULONG bodyLength,
                UCHAR queue) {
    UCHAR* f = b->Frame;
    std::memcpy(f, destination, 6);
    std::memcpy(f + 6, a->PermanentAddress, 6);
    f[12] = static_cast<UCHAR>(bodyLength >> 8);
    f[13] = static_cast<UCHAR>(bodyLength);
    NDIS_STATUS status;
    NDIS_PACKET* packet = nullptr;
    NdisAllocatePacket(&status, &packet, a->RxPacketPool);
    if (status != NDIS_STATUS_SUCCESS) {
        List_AppendTail(a->Ap.MgmtBufferFree, b);
        return;
    }
    NDIS_BUFFER* buffer = nullptr;
    NdisAllocateBuffer(&status, &buffer, a->RxBufferPool, f, static_cast<UINT>(kHeaderBytes + bodyLength));
    if (status != NDIS_STATUS_SUCCESS) {
        NdisFreePacket(packet);
        List_AppendTail(a->Ap.MgmtBufferFree, b);
        return;
    }
    NDIS_SET_PACKET_HEADER_SIZE(packet, kHeaderBytes);
    NdisChainBufferAtBack(packet, buffer);
    packet->Private.ValidCounts = FALSE;
    if (Tx_TransmitFrame(a, packet, frameControl, 0, TX_KIND_MGMT_BUFFER, b, queue) != NDIS_STATUS_PENDING) {
        // Not queued (a full queue, or a frame it can never frame): the
        // frame is lost and nothing of it stays allocated.
        NdisFreeBuffer(buffer);
        NdisFreePacket(packet);
        List_AppendTail(a->Ap.MgmtBufferFree, b);
    }
}

UCHAR managementQueue(const AdapterContext* a) { return a->Edca.ManagementQueue; }

// A frame whose body is one reason code.
void sendReason(AdapterContext* a, const UCHAR* address, USHORT reason, UCHAR frameControl) {
    ApMgmtBuffer* b = takeBuffer(a);
    if (!b) return;
    Body body{b->Frame + kHeaderBytes};
    body.le16(reason);
    sendBuffer(a, b, address, frameControl, body.length, managementQueue(a));
}

void sendAssocOrReassoc(AdapterContext* a, ApStation* s, USHORT status, UCHAR frameControl) {
    ApMgmtBuffer* b = takeBuffer(a);
    if (!b) return;
    Body body{b->Frame + kHeaderBytes};
    body.le16(a->CapabilityInfo & kCapabilityMask);
    body.le16(status);
    body.le16(0xC000u | s->Aid);
    body.rates(a->SupportedRatesElement);
    if (a->Ap.WirelessMode == 1 && a->CurrentChannel != 14 && a->ExtendedRatesElement.Length)
        body.rates(a->ExtendedRatesElement);
    sendBuffer(a, b, s->Mac, frameControl, body.length, managementQueue(a));
}

}  // namespace

void Ap_SendNullData(AdapterContext* adapter, ApStation* station, KIRQL*) {
    ApMgmtBuffer* b = takeBuffer(adapter);
    if (!b) return;
    sendBuffer(adapter, b, station->Mac, 0x08, 0, adapter->Edca.DefaultDataQueue);
}

void Ap_SendAuthResponse(AdapterContext* adapter, ApStation* station, USHORT algorithm, USHORT sequence,
                         USHORT status, BOOLEAN withChallenge, KIRQL*) {
    ApMgmtBuffer* b = takeBuffer(adapter);
    if (!b) return;
    Body body{b->Frame + kHeaderBytes};
    body.le16(algorithm);
    body.le16(sequence);
    body.le16(status);
    if (withChallenge) {
        // The challenge the authentication handler drew for this attempt
        // from the system's random source.
        body.data[body.length++] = 16;
        body.data[body.length++] = static_cast<UCHAR>(kApChallengeBytes);
        body.bytes(station->Challenge, kApChallengeBytes);
    }
    sendBuffer(adapter, b, station->Mac, 0xB0, body.length, managementQueue(adapter));
}

void Ap_SendAssocResponse(AdapterContext* adapter, ApStation* station, USHORT status, KIRQL*) {
    sendAssocOrReassoc(adapter, station, status, 0x10);
}

void Ap_SendReassocResponse(AdapterContext* adapter, ApStation* station, USHORT status, KIRQL*) {
    sendAssocOrReassoc(adapter, station, status, 0x30);
}

void Ap_SendDisassoc(AdapterContext* adapter, const UCHAR* address, USHORT reason, KIRQL*) {
    sendReason(adapter, address, reason, 0xA0);
}

void Ap_SendDeauth(AdapterContext* adapter, const UCHAR* address, USHORT reason, KIRQL*) {
    sendReason(adapter, address, reason, 0xC0);
}

void Ap_SendProbeResponse(AdapterContext* adapter, RxPacketRecord* record, KIRQL* irql) {
    AdapterContext* a = adapter;
    if (!record || !record->DescriptorHead) return;
    UCHAR destination[6];
    std::memcpy(destination, Rx_FrameArea(record->DescriptorHead) + kRxAddress2, 6);

    // The device's time stamp, read with the lock released.
    ULONG tsfLow = 0;
    ULONG tsfHigh = 0;
    KeReleaseSpinLock(&a->AdapterLock, *irql);
    Hw_ReadRegister(a, 0x514, &tsfLow);
    Hw_ReadRegister(a, 0x518, &tsfHigh);
    KeAcquireSpinLock(&a->AdapterLock, irql);

    ApMgmtBuffer* b = takeBuffer(a);
    if (!b) return;
    Body body{b->Frame + kHeaderBytes};
    body.le16(tsfLow);
    body.le16(tsfLow >> 16);
    body.le16(tsfHigh);
    body.le16(tsfHigh >> 16);
    body.le16(a->BeaconInterval);
    body.le16(a->CapabilityInfo & kCapabilityMask);
    // The real SSID, also while the beacons hide it.
    const UCHAR ssidLength = a->DesiredSsid[1] <= kMaxSsidBytes ? a->DesiredSsid[1] : static_cast<UCHAR>(kMaxSsidBytes);
    body.data[body.length++] = 0;
    body.data[body.length++] = ssidLength;
    body.bytes(a->DesiredSsid + 2, ssidLength);
    body.rates(a->SupportedRatesElement);
    if ((a->AuthMode == 4 || a->AuthMode == 7) && a->ApSecurityElementLength)
        body.bytes(a->ApSecurityElement, a->ApSecurityElementLength);
    const UCHAR ds[3] = {3, 1, a->CurrentChannel};
    body.bytes(ds, sizeof ds);
    const bool ofdmUsable = a->GModeCapable || a->Use_G_Mode_in_Usb1_1 == 1;
    const ULONG mode = a->Ap.WirelessMode;
    if (ofdmUsable && (mode == 1 || mode == 2) && a->CurrentChannel != 14) {
        body.bytes(a->OwnErpElement, 3);
        if (a->ExtendedRatesElement.Length) body.rates(a->ExtendedRatesElement);
    }
    static_assert(8 + 2 + 2 + 34 + 2 + kRateElementRates + kApSecurityElementBytes + 3 + 3 + 2 + kRateElementRates <=
                  kBodyMax);
    sendBuffer(a, b, destination, 0x50, body.length, managementQueue(a));
}
