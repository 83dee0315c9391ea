// 802.11h radar events and the evacuation of a radar channel. The events
// come from the device's detector (interrupt work item) or from a
// Measurement Report of the own network (management thread or the access
// point's dispatcher); the evacuation runs on the management thread, which
// alone changes the 5-GHz list and the non-occupancy list.
#include "driver/phy/radar_evacuation.h"

#include <cstring>

#include "driver/core/pending_parts.h"
#include "driver/core/record_list.h"
#include "driver/core/register_access.h"
#include "driver/mac/mgmt_requests.h"
#include "driver/mac/rx_frame.h"
#include "driver/mac/tx_framing.h"
#include "driver/phy/channel_setting.h"
#include "platform/kernel/kernel.h"

namespace {

constexpr ULONG kDetectorControl = 0x150;
constexpr ULONG kDetectorOn = 0x80;
constexpr ULONG kTsfLow = 0x514;
constexpr ULONG kTsfHigh = 0x518;
constexpr ULONG kBand5 = 2;
constexpr UCHAR kModeAdHoc = 0;
constexpr UCHAR kModeInfrastructure = 1;
constexpr UCHAR kModeTestBeacon = 3;
constexpr UCHAR kModeSoftAp = 4;
constexpr UCHAR kFcAction = 0xD0;
constexpr UCHAR kCategorySpectrum = 0;
constexpr UCHAR kActionMeasurementReport = 1;
constexpr UCHAR kElementMeasurementReport = 39;
constexpr UCHAR kMeasurementReportLength = 15;
constexpr UCHAR kMapRadar = 0x08;
constexpr ULONG kNonOccupancyMax = sizeof(AdapterContext::NonOccupancyList) / sizeof(ULONG);
constexpr ULONG kStagedHeaderBytes = 14;
constexpr ULONG kReportCopies = 3;

bool isRadarRange(ULONG channel) { return (channel >= 52 && channel <= 64) || (channel >= 100 && channel <= 140); }

// Radar raised by either source: pending until the next normal channel
// change, the soft access point's switch count, the lab's note, and the
// management thread's request.
void raise(AdapterContext* a) {
    a->RadarPending = 1;
    a->CsaCountdown = kRadarCsaCount;
    Kx_NoteLink(KxNoteRadar, a->CurrentChannel, 0);
    Mgt_SendNotification(a, RQ_RADAR_DETECTED);
}

// The neighbours a radar on `channel` puts out of use: two below and two
// above within the radar ranges, and the extra channel across the gap
// between 64 and 100.
struct Neighbours {
    ULONG listed[4];
    ULONG listedCount;
    ULONG extra;  // 0: none
};

Neighbours neighboursOf(ULONG channel) {
    switch (channel) {
        case 52: return {{48, 44, 56, 60}, 4, 0};
        case 56: return {{52, 48, 60, 64}, 4, 100};
        case 60: return {{56, 52, 64, 0}, 3, 100};
        case 64: return {{60, 56, 0, 0}, 2, 100};
        case 100: return {{104, 108, 0, 0}, 2, 64};
        case 104: return {{100, 108, 112, 0}, 3, 0};
        case 136: return {{132, 128, 140, 0}, 3, 0};
        case 140: return {{136, 132, 0, 0}, 2, 0};
        default: return {{channel - 4, channel - 8, channel + 4, channel + 8}, 4, 0};  // 108 to 132
    }
}

bool nonOccupancyListed(const AdapterContext* a, ULONG channel) {
    const ULONG count = a->NonOccupancyCount < kNonOccupancyMax ? a->NonOccupancyCount : kNonOccupancyMax;
    for (ULONG i = 0; i < count; ++i)
        if (a->NonOccupancyList[i] == channel) return true;
    return false;
}

void appendNonOccupancy(AdapterContext* a, ULONG channel) {
    if (a->NonOccupancyCount >= kNonOccupancyMax) return;
    a->NonOccupancyList[a->NonOccupancyCount++] = channel;
}

void retireNeighbours(AdapterContext* a, ULONG channel) {
    const Neighbours n = neighboursOf(channel);
    for (ULONG i = 0; i < n.listedCount; ++i)
        if (!nonOccupancyListed(a, n.listed[i])) appendNonOccupancy(a, n.listed[i]);
    if (n.extra) appendNonOccupancy(a, n.extra);
}

// Removes every entry of the current channel from the 5-GHz list, after
// listing its neighbours as non-occupancy channels.
void retireCurrentChannel(AdapterContext* a) {
    ULONG count = a->ChannelCount5 < kChannelList5Size ? a->ChannelCount5 : kChannelList5Size;
    for (ULONG i = 0; i < count;) {
        if (a->ChannelList5[i].Channel != a->CurrentChannel) {
            ++i;
            continue;
        }
        if (isRadarRange(a->CurrentChannel)) retireNeighbours(a, a->CurrentChannel);
        a->NonOccupancyInUse = 1;
        std::memmove(&a->ChannelList5[i], &a->ChannelList5[i + 1], (count - i - 1) * sizeof a->ChannelList5[0]);
        --count;
    }
    a->ChannelCount5 = count;
}

UCHAR drawChannel(const AdapterContext* a) {
    const ULONG count = a->ChannelCount5 < kChannelList5Size ? a->ChannelCount5 : kChannelList5Size;
    return static_cast<UCHAR>(a->ChannelList5[static_cast<ULONG>(crt_rand()) % count].Channel);
}

// The sender is of the own network: the BSSID of the frame or its sender
// is the current BSSID, or the sender is a peer (or, on the soft access
// point, a station) the adapter knows.
bool fromOwnNetwork(AdapterContext* a, const UCHAR* sender, const UCHAR* bssid) {
    static constexpr UCHAR kNoBssid[6] = {};
    const bool haveBssid = std::memcmp(a->CurrentBssid, kNoBssid, 6) != 0;
    if (haveBssid && (std::memcmp(bssid, a->CurrentBssid, 6) == 0 || std::memcmp(sender, a->CurrentBssid, 6) == 0))
        return true;
    KIRQL irql;
    KeAcquireSpinLock(&a->AdapterLock, &irql);
    bool known = false;
    const ULONG count = a->PeerTable.Count < kPeerTableEntries ? a->PeerTable.Count : kPeerTableEntries;
    for (ULONG i = 0; i < count && !known; ++i) known = std::memcmp(a->PeerTable.Entries[i].Mac, sender, 6) == 0;
    if (!known && a->OperatingMode == kModeSoftAp) known = Ap_FindStation(a, sender) != nullptr;
    KeReleaseSpinLock(&a->AdapterLock, irql);
    return known;
}

void freeReportPacket(NDIS_PACKET* packet) {
    if (NDIS_BUFFER* buffer = packet->Private.Head) NdisFreeBuffer(buffer);
    NdisFreePacket(packet);
}

}  // namespace

void Rf_RaiseRadarEvent(AdapterContext* adapter) {
    AdapterContext* a = adapter;
    ULONG control = 0;
    Hw_ReadRegister(a, kDetectorControl, &control);
    Hw_WriteRegister(a, kDetectorControl, control & ~kDetectorOn);
    raise(a);
}

void Rf_CheckRadarReport(AdapterContext* adapter, const UCHAR* element) {
    AdapterContext* a = adapter;
    if (!a->RadarChannel || a->RadarPending) return;
    if (element[0] != kElementMeasurementReport || element[1] < kMeasurementReportLength) return;
    const UCHAR mode = element[3], type = element[4], channel = element[5], map = element[16];
    if (mode != 0 || type != 0 || channel != a->CurrentChannel || !(map & kMapRadar)) return;
    raise(a);
}

void Rf_RxMeasurementReport(AdapterContext* adapter, RxPacketRecord* record) {
    AdapterContext* a = adapter;
    if (!record || record->DescriptorCount != 1 || !record->DescriptorHead) return;
    const RxDescriptor* d = record->DescriptorHead;
    const ULONG length = Rx_FrameLength(d);
    if (length < kRxBody + kRxTrailerBytes) return;
    const UCHAR* frame = Rx_FrameArea(d);
    if (frame[kRxFc0] != kFcAction) return;
    const ULONG bodyLength = length - kRxBody - kRxTrailerBytes;
    const UCHAR* body = frame + kRxBody;
    // Category, action, dialog token, then the element's id and length and
    // the whole element it claims.
    if (bodyLength < 5 || body[0] != kCategorySpectrum || body[1] != kActionMeasurementReport) return;
    if (bodyLength < 5u + body[4]) return;
    if (!fromOwnNetwork(a, frame + kRxAddress2, frame + kRxAddress3)) return;
    Rf_CheckRadarReport(a, body + 3);
}

void Rf_EvacuateRadarChannel(AdapterContext* adapter) {
    AdapterContext* a = adapter;
    retireCurrentChannel(a);
    crt_srand(static_cast<unsigned>(KeQueryInterruptTime()));
    const bool haveChannel = a->ChannelCount5 != 0;
    switch (a->OperatingMode) {
        case kModeAdHoc:
        case kModeTestBeacon: {
            if (!haveChannel) break;
            a->EvacuationChannel = drawChannel(a);
            Rf_TakeEvacuationChannel(a);
            Rf_SetChannel(a, a->EvacuationChannel, static_cast<UCHAR>(a->RfType), 1);
            // The beacon's DS element must name the channel the network
            // now lives on.
            if (a->OperatingMode == kModeAdHoc) Mgt_ReloadIbssBeacon(a);
            break;
        }
        case kModeSoftAp:
            if (!haveChannel) break;
            a->EvacuationChannel = drawChannel(a);
            a->TxQuieted = 1;
            a->TxDisabled = 1;
            break;
        case kModeInfrastructure: {
            UCHAR bssid[6];
            std::memcpy(bssid, a->CurrentBssid, 6);
            for (ULONG i = 0; i < kReportCopies; ++i) Rf_SendMeasurementReport(a, bssid, 0, 0);
            if (!a->ActiveRadarDetect || !haveChannel) break;
            a->EvacuationChannel = drawChannel(a);
            a->TxQuieted = 1;
            a->TxDisabled = 1;
            a->CsaWaitCount = 1;
            break;
        }
        default: break;
    }
}

void Rf_SendMeasurementReport(AdapterContext* adapter, const UCHAR* destination, UCHAR dialogToken,
                              UCHAR measurementToken) {
    AdapterContext* a = adapter;
    // The device answers register reads through the interrupt completion,
    // which takes AdapterLock: the TSF is read before the lock is taken.
    ULONG tsfLow = 0, tsfHigh = 0;
    Hw_ReadRegister(a, kTsfLow, &tsfLow);
    Hw_ReadRegister(a, kTsfHigh, &tsfHigh);

    KIRQL irql;
    KeAcquireSpinLock(&a->AdapterLock, &irql);
    ApMgmtBuffer* b = List_TakeHead(a->Ap.MgmtBufferFree);
    if (!b) {
        KeReleaseSpinLock(&a->AdapterLock, irql);
        return;
    }
    UCHAR* f = b->Frame;
    std::memcpy(f, destination, 6);
    std::memcpy(f + 6, a->PermanentAddress, 6);
    f[12] = 0;
    f[13] = static_cast<UCHAR>(kMeasurementReportBodyBytes);
    UCHAR* body = f + kStagedHeaderBytes;
    body[0] = kCategorySpectrum;
    body[1] = kActionMeasurementReport;
    body[2] = dialogToken;
    body[3] = kElementMeasurementReport;
    body[4] = kMeasurementReportLength;
    body[5] = measurementToken;
    body[6] = 0;  // report mode
    body[7] = 0;  // basic report
    body[8] = a->CurrentChannel;
    for (int i = 0; i < 4; ++i) {
        body[9 + i] = static_cast<UCHAR>(tsfLow >> (8 * i));
        body[13 + i] = static_cast<UCHAR>(tsfHigh >> (8 * i));
    }
    body[17] = 1;  // duration, little-endian
    body[18] = 0;
    body[19] = a->RadarPending ? kMapRadar : 0;

    NDIS_STATUS status;
    NDIS_PACKET* packet = nullptr;
    NdisAllocatePacket(&status, &packet, a->RxPacketPool);
    if (status == NDIS_STATUS_SUCCESS) {
        NDIS_BUFFER* buffer = nullptr;
        NdisAllocateBuffer(&status, &buffer, a->RxBufferPool, f,
                           static_cast<UINT>(kStagedHeaderBytes + kMeasurementReportBodyBytes));
        if (status == NDIS_STATUS_SUCCESS) {
            NDIS_SET_PACKET_HEADER_SIZE(packet, kStagedHeaderBytes);
            NdisChainBufferAtBack(packet, buffer);
            packet->Private.ValidCounts = FALSE;
            status = Tx_TransmitFrame(a, packet, kFcAction, 0, TX_KIND_MGMT_BUFFER, b, a->Edca.DefaultDataQueue);
            // Queued: packet, buffer and ApMgmtBuffer come back with the
            // transfer's completion. Not taken: no retry.
            if (status == NDIS_STATUS_PENDING) {
                KeReleaseSpinLock(&a->AdapterLock, irql);
                return;
            }
            freeReportPacket(packet);
        } else {
            NdisFreePacket(packet);
        }
    }
    List_AppendTail(a->Ap.MgmtBufferFree, b);
    KeReleaseSpinLock(&a->AdapterLock, irql);
}

void Rf_TakeEvacuationChannel(AdapterContext* a) {
    a->RequestedBand = kBand5;
    a->HomeBand = kBand5;
    a->BandMode = kBand5;
    a->RequestedChannel = a->EvacuationChannel;
    a->HomeChannel = a->EvacuationChannel;
    a->CurrentChannel = a->EvacuationChannel;
}
