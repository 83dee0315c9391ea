// The receive path from a filled receive buffer to its indication, its
// hand-off to the management thread or its drop.
#include "driver/mac/rx_process.h"

#include "driver/core/rx_records.h"

#include <cstring>

#include "driver/core/pending_parts.h"
#include "driver/core/record_list.h"
#include "driver/core/rx_pools.h"
#include "driver/mac/beacon_processing.h"
#include "driver/mac/mac_mode_registers.h"
#include "driver/mac/mgmt_requests.h"
#include "driver/mac/mic_failure.h"
#include "driver/mac/rx_defragment.h"
#include "driver/mac/rx_filter.h"
#include "driver/mac/rx_frame.h"
#include "driver/mac/rx_replay.h"
#include "driver/mac/ssid_text.h"
#include "driver/mac/tkip_michael.h"
#include "driver/mac/tx_framing.h"

namespace {

// Takes filled receive buffers through the filter, the counters and reassembly, then sends each
// complete frame down the management or the data branch. The data branch turns the 802.11 frame
// into an Ethernet frame inside the first fragment's own buffer, checks the TKIP integrity code
// and collects packets for a joint indication to NDIS. AdapterLock is held on entry and is
// released around the calls into NDIS and the return of packets, so shared state may change across
// those points. A descriptor passes from the loop to its record and, for data, on to the packet;
// each drop path gives back what it holds at that stage.
constexpr ULONG kIndicateBatch = 8;
constexpr ULONG kEthernetHeaderBytes = 14;
constexpr ULONG kMicBytes = 8;
constexpr ULONG kFreeForSuccess = 4;  // more free descriptors than this: NDIS may keep the packet
constexpr ULONG kFreeForMgmt = 5;     // more free descriptors than this: management frames are queued
constexpr NDIS_STATUS kMediaConnect = 0x4001000B;
// Either prefix is followed by a two-byte EtherType, so stripping SNAP removes 8 bytes.
constexpr UCHAR kSnapBridgeTunnel[6] = {0xAA, 0xAA, 0x03, 0x00, 0x00, 0xF8};
constexpr UCHAR kSnapRfc1042[6] = {0xAA, 0xAA, 0x03, 0x00, 0x00, 0x00};

// H is the offset at which the Ethernet header is written, and T is what the first fragment's
// length loses to give the Ethernet length. M is the payload offset in later fragments, O their
// total overhead, Iv the IV bytes before the body. T is H plus the 9-byte trailer and any cipher
// tail. An unprotected 100-byte frame gives 100 - 24 = 76: 14 bytes of header and 62 of body.
struct HeaderSizes {
    ULONG H, T, M, O, Iv;
};

void lockRelease(AdapterContext* a, KIRQL* irql) { KeReleaseSpinLock(&a->AdapterLock, *irql); }
void lockAcquire(AdapterContext* a, KIRQL* irql) { KeAcquireSpinLock(&a->AdapterLock, irql); }

void unlinkReassembly(AdapterContext* a, RxPacketRecord* r) { List_Unlink(a->ReassemblyList, r); }

// Drops a data frame whose packet is allocated but holds no buffer yet.
void dropWithPacket(AdapterContext* a, NDIS_PACKET* packet, RxPacketRecord* record, KIRQL* irql) {
    NdisFreePacket(packet);
    lockRelease(a, irql);
    Rx_ReturnRecord(a, record);
    lockAcquire(a, irql);
}

// Drops an indicated-to-be packet that already carries its buffer.
void dropPacket(AdapterContext* a, NDIS_PACKET* packet, KIRQL* irql) {
    lockRelease(a, irql);
    MiniportReturnPacket(a, packet);
    lockAcquire(a, irql);
}

// Lives only for one Rx_ProcessFrame call, so whatever it holds has to be indicated before that
// call returns.
struct Batch {
    NDIS_PACKET* Packets[kIndicateBatch];
    ULONG Count;
};

void indicate(AdapterContext* a, Batch& batch, KIRQL* irql) {
    if (batch.Count == 0) return;
    a->RxIndicatedPackets += batch.Count;
    // The lock is not held across the indication, because protocols may call back into the driver,
    // to send or to return packets, before it returns.
    lockRelease(a, irql);
    NdisMIndicateReceivePacket(a->MiniportAdapterHandle, batch.Packets, batch.Count);
    lockAcquire(a, irql);
    bool resources = false;
    for (ULONG i = 0; i < batch.Count; ++i)
        if (NDIS_GET_PACKET_STATUS(batch.Packets[i]) == NDIS_STATUS_RESOURCES) resources = true;
    // A packet marked NDIS_STATUS_RESOURCES belongs to the driver again once the indication
    // returns, and NDIS makes no return call for it, so it is returned here.
    if (resources) {
        lockRelease(a, irql);
        for (ULONG i = 0; i < batch.Count; ++i)
            if (NDIS_GET_PACKET_STATUS(batch.Packets[i]) == NDIS_STATUS_RESOURCES)
                MiniportReturnPacket(a, batch.Packets[i]);
        lockAcquire(a, irql);
        Rx_ReleaseConsumedFrames(a);
    }
    batch.Count = 0;
}

void linkUpOnAssocResponse(AdapterContext* a, const UCHAR* f) {
    a->MediaConnected = 1;
    a->BssAssociated = 1;  // also when the exchange's wait has already given up
    // The association ID is little-endian at offsets 33 and 34 with its two top bits set on the
    // air; the mask removes them, so bytes 05 C0 give 5.
    a->Aid = static_cast<USHORT>(((f[34] & 0x3F) << 8) | f[33]);
    a->PortOpen = 0;
    // Both names are terminated before the comparison below. A match ends the rejoin countdown,
    // which the test after it needs at 0 before the connect event goes out.
    Mgt_TerminateSsid(a->DesiredSsid, sizeof a->DesiredSsid);
    Mgt_TerminateSsid(a->RequestedSsid, sizeof a->RequestedSsid);
    if (Mgt_SsidTextEqual(a->DesiredSsid + 2, sizeof a->DesiredSsid - 2, a->RequestedSsid + 2,
                          sizeof a->RequestedSsid - 2))
        a->RejoinCountdown = 0;
    if (a->RejoinCountdown == 0 && (a->LinkLostCountdown == 0 || a->EncryptionStatus >= 4)) {
        NdisMIndicateStatus(a->MiniportAdapterHandle, kMediaConnect, nullptr, 0);
        NdisMIndicateStatusComplete(a->MiniportAdapterHandle);
    }
    // Cleared last, since the decision about the connect event above still reads it.
    if (a->LinkLostCountdown != 0) {
        if (a->EncryptionStatus == 4) Mgt_IndicateAuthEvent(a, 2);
        a->LinkLostCountdown = 0;
    }
}

void processManagement(AdapterContext* a, RxPacketRecord* record, KIRQL* irql) {
    ++a->RxNonDataFrames;
    const UCHAR* f = Rx_FrameArea(record->DescriptorHead);
    // The mask drops the protocol version bits. 0x10 and 0x30 are association and reassociation
    // responses, and the bytes at 31 and 32 are their status code, where zero means success.
    const UCHAR sub = static_cast<UCHAR>(f[kRxFc0] & 0xFC);
    // Only the access point being joined brings the link up.
    if (a->ConnectIndicationSuppressed && (sub == 0x10 || sub == 0x30) && f[31] == 0 && f[32] == 0 &&
        std::memcmp(f + kRxAddress2, a->CurrentBssid, 6) == 0 && std::memcmp(f + kRxAddress3, a->CurrentBssid, 6) == 0)
        linkUpOnAssocResponse(a, f);
    if (a->OperatingMode == kModeSoftAp) {
        const UCHAR fc0 = f[kRxFc0];
        // These requests are answered at once, and the record is given back right after, so a
        // handler must not keep a pointer into it. Other frames go on to the queue below.
        if (fc0 == 0xB0 || fc0 == 0x00 || fc0 == 0x20) {
            if (fc0 == 0xB0)
                Ap_HandleAuthRequest(a, record, irql);
            else if (fc0 == 0x00)
                Ap_HandleAssocRequest(a, record, irql);
            else
                Ap_HandleReassocRequest(a, record, irql);
            Rx_ReturnRecordNoLock(a, record);
            return;
        }
    }
    // Queued records hold their descriptors until they are consumed, so with five or fewer free
    // the frame is dropped to keep reception going; with six it is queued.
    if (a->RxDescriptorFreeList.Count > kFreeForMgmt)
        Mgt_EnqueueRxFrame(a, record);
    else
        Rx_ReturnRecordNoLock(a, record);
}

// One complete data MSDU; the packet goes to the batch or is consumed.
void processData(AdapterContext* a, RxPacketRecord* record, Batch& batch, KIRQL* irql) {
    RxDescriptor* first = record->DescriptorHead;
    UCHAR* f = Rx_FrameArea(first);
    const ULONG len = first->Length;
    const UCHAR fc0 = f[kRxFc0];
    const bool qos = Rx_IsQosData(fc0);
    const bool group = f[kRxAddress1] & 1;
    const bool ofdm = Rx_StatusByte(f, len) & RX_STATUS_OFDM;

    // OFDM keeps its code in the low four bits of the rate byte, CCK uses the whole byte.
    a->RxRateIndex = ofdm ? Rx_PlcpRateToIndex(static_cast<UCHAR>(f[kRxRate] & 0x0F), 0)
                          : Rx_PlcpRateToIndex(f[kRxRate], 1);

    // The packet is allocated first, so every later exit must dispose of it: dropWithPacket until
    // a buffer is chained, dropPacket afterwards.
    NDIS_PACKET* packet = nullptr;
    NDIS_STATUS status = NDIS_STATUS_FAILURE;
    if (a->RxPacketPool) NdisAllocatePacket(&status, &packet, a->RxPacketPool);
    if (status != NDIS_STATUS_SUCCESS || !packet) {
        lockRelease(a, irql);
        Rx_ReturnRecord(a, record);
        lockAcquire(a, irql);
        return;
    }
    NDIS_SET_PACKET_HEADER_SIZE(packet, kEthernetHeaderBytes);
    // Ties the record to the packet, since the packet is all that travels on from here.
    packet->MiniportReservedPointers[0] = record;

    // More Data says that the access point still buffers frames for this station. The poll is only
    // requested here, through the notification.
    if ((f[kRxFc1] & kFc1MoreData) && !Rx_IsBroadcastAddress(f + kRxAddress1))
        Mgt_SendNotification(a, RQ_PS_POLL);

    // Stays null outside this mode and for an unknown sender; the uses below have to allow for
    // that.
    ApStation* station = nullptr;
    if (a->OperatingMode == kModeSoftAp && (a->EncryptionMode == 4 || a->EncryptionMode == 1) && a->PortOpen == 1)
        station = Ap_FindStation(a, f + kRxAddress2);

    // Header sizes.
    HeaderSizes hs{15, 24, 29, 38, 0};
    bool extendedIv = false;
    UCHAR keyIndex = 0;
    if (f[kRxFc1] & kFc1Protected) {
        hs = {19, 32, 33, 46, 4};
        // The last byte of the 4-byte IV; a QoS header moves it by two. Bit 0x20 announces the
        // extended IV and the top two bits are the key number: 0x60 means extended, key 1.
        const UCHAR keyId = f[qos ? 34 : 32];
        if ((a->EncryptionMode == 4 || a->EncryptionMode == 1) && a->PortOpen == 1 && (keyId & 0x20)) {
            extendedIv = true;
            keyIndex = static_cast<UCHAR>(keyId >> 6);
            if (group && keyIndex == 0 && a->GroupKeyIndexRemapped) keyIndex = 1;
            // The two cases differ in the tail: CCMP ends in an 8-byte MIC, TKIP in a 4-byte ICV.
            // A group frame under a TKIP group key takes the TKIP sizes even when EncryptionMode
            // is 1.
            if (a->EncryptionMode == 1 && !Rx_IsProtectedGroupFrame(a, f))
                hs = {23, 40, 37, 54, 8};
            else
                hs = {23, 36, 37, 50, 8};
            // Checked before the frame is altered. The new counter is stored only after the
            // integrity check further down, so a frame that fails there does not move it.
            if (Rx_IsReplayedFrame(a, f, keyIndex, station) || !Rx_FragmentCountersAscend(a, first)) {
                dropWithPacket(a, packet, record, irql);
                return;
            }
        }
    }
    // The QoS control field shifts everything behind the header by two. Iv is left alone, so the
    // body offset below adds the two bytes itself.
    if (qos) {
        hs.H += 2;
        hs.T += 2;
        hs.M += 2;
        hs.O += 2;
    }
    const bool micRuns = extendedIv && (a->EncryptionMode == 4 || Rx_IsProtectedGroupFrame(a, f));

    // SNAP header at the start of the body (decided here, applied below).
    enum class Snap { None, Keep, Strip } snap = Snap::None;
    const ULONG body = kRxBody + (qos ? 2 : 0) + hs.Iv;
    USHORT type = 0;
    // The 8 SNAP bytes must end before the trailer: 29 + 8 + 9 = 46 bytes for a plain frame
    // without QoS.
    if (len >= body + 8 + kRxTrailerBytes) {
        type = static_cast<USHORT>(f[body + 6] << 8 | f[body + 7]);
        if (std::memcmp(f + body, kSnapBridgeTunnel, 6) == 0)
            snap = Snap::Strip;
        else if (std::memcmp(f + body, kSnapRfc1042, 6) == 0)
            snap = (type == 0x8137 || type == 0x80F3) ? Snap::Keep : Snap::Strip;
    }
    const ULONG stripBytes = snap == Snap::Strip ? 8 : 0;
    const bool micFeedsPayload = micRuns && !(snap == Snap::None && Rx_RecordLength(record) == 0);

    // Every length derived from a frame length must stay non-negative, and
    // the reassembled data must end inside the first fragment's frame area.
    {
        // The arithmetic is unsigned, so each length is compared before its overhead is
        // subtracted; otherwise a short frame would wrap to a huge size. A plain 50-byte frame
        // with SNAP gives t = 32 and total = 18: 14 bytes of header and 4 of payload.
        const ULONG t = hs.T + stripBytes;
        bool bad = len < t;
        ULONG total = bad ? 0 : len - t;
        for (RxDescriptor* d = first->Next; d && !bad; d = d->Next) {
            if (d->Length < hs.O) bad = true;
            else total += d->Length - hs.O;
        }
        if (!bad && hs.H + stripBytes + total > kRxFrameAreaBytes) bad = true;
        // A TKIP MSDU carries its 8-byte Michael MIC; one too short for it
        // is not checked against bytes it does not have.
        if (!bad && micRuns && total < kMicBytes + (snap == Snap::Strip ? 12 : 14)) bad = true;
        if (bad) {
            ++a->RxBadLengthFrames;
            dropWithPacket(a, packet, record, irql);
            return;
        }
    }

    ULONG* michael = nullptr;
    if (micRuns) {
        if (a->OperatingMode == kModeSoftAp)
            michael = station ? station->MichaelRx : a->RxMichael[a->DefaultKeyIndex & 3];
        else
            michael = a->RxMichael[keyIndex & 3];
        Tkip_MichaelReset(michael);
        // The integrity code starts with the final destination and the original source. Towards an
        // access point address 3 is the destination; from an access point in infrastructure mode
        // it is the source. The priority and three zero bytes complete the 16-byte prefix.
        const UCHAR* da = f + (a->OperatingMode == kModeSoftAp ? kRxAddress3 : kRxAddress1);
        const UCHAR* sa = f + (a->OperatingMode == kModeInfrastructure ? kRxAddress3 : kRxAddress2);
        for (int i = 0; i < 6; ++i) Tkip_MichaelAppendByte(da[i], michael);
        for (int i = 0; i < 6; ++i) Tkip_MichaelAppendByte(sa[i], michael);
        Tkip_MichaelAppendByte(qos ? static_cast<UCHAR>(f[kRxBody] & 7) : 0, michael);
        for (int i = 0; i < 3; ++i) Tkip_MichaelAppendByte(0, michael);
    }

    // Read before SNAP stripping, which replaces the record length with the EtherType.
    const USHORT msduLength = Rx_RecordLength(record);
    a->RxDataBytes += msduLength;
    if (group && !Rx_IsBroadcastAddress(f + kRxAddress1) && f[kRxAddress1] != 0xFF) {
        if (Rx_MatchTestFilter(a, first)) {
            ++a->RxMulticastFrames;
            a->RxMulticastBytes += msduLength;
        }
    } else if (f[kRxAddress1] == 0xFF) {
        ++a->RxBroadcastFrames;
        a->RxBroadcastBytes += msduLength;
    } else {
        ++a->RxUnicastFrames;
        a->RxUnicastBytes += msduLength;
        a->TrafficRxBytes += msduLength;
        a->TrafficRxSum += msduLength;
    }

    // The integrity code covers the SNAP header, which is about to be overwritten, so its first
    // six bytes are fed now. The two type bytes follow later from eth[12] and eth[13], where the
    // record length set here puts them.
    if (snap == Snap::Strip) {
        if (michael)
            for (int i = 0; i < 6; ++i) Tkip_MichaelAppendByte(f[body + i], michael);
        hs.H += 8;
        hs.T += 8;
        Rx_SetRecordLength(record, type);
    }

    // Ethernet header over the end of the 802.11 header; the addresses are
    // read before it is written, since it overlaps them.
    UCHAR da[6], sa[6];
    // 1 is To DS, where address 3 is the destination; 2 is From DS, where address 3 is the source.
    // Otherwise addresses 1 and 2 are used as they stand.
    const UCHAR ds = static_cast<UCHAR>(f[kRxFc1] & 3);
    std::memcpy(da, f + (ds == 1 ? kRxAddress3 : kRxAddress1), 6);
    std::memcpy(sa, f + (ds == 2 ? kRxAddress3 : kRxAddress2), 6);
    // The header ends exactly where the payload starts: without QoS or protection but with SNAP, H
    // is 23, and 23 + 14 = 37 is the body offset 29 plus 8.
    UCHAR* eth = f + hs.H;
    std::memcpy(eth, da, 6);
    std::memcpy(eth + 6, sa, 6);
    // An MSDU without SNAP keeps its length as the 802.3 length field; the
    // TKIP Michael MIC that follows it is not part of it.
    USHORT lengthField = Rx_RecordLength(record);
    if (snap == Snap::None && micFeedsPayload && lengthField >= kMicBytes)
        lengthField = static_cast<USHORT>(lengthField - kMicBytes);
    eth[12] = static_cast<UCHAR>(lengthField >> 8);
    eth[13] = static_cast<UCHAR>(lengthField);

    NDIS_BUFFER* buffer = nullptr;
    status = NDIS_STATUS_FAILURE;
    // Describes all the room up to the end of the frame area, because later fragments are still to
    // be appended; the length is cut to the real size at the end.
    if (a->RxBufferPool) NdisAllocateBuffer(&status, &buffer, a->RxBufferPool, eth, kRxFrameAreaBytes - hs.H);
    if (status != NDIS_STATUS_SUCCESS || !buffer) {
        dropWithPacket(a, packet, record, irql);
        return;
    }
    first->IndicatedMdl = buffer;
    NdisChainBufferAtBack(packet, buffer);
    ULONG dataLength = len - hs.T;
    // Appends each later fragment's payload right behind the data so far, over the first
    // fragment's tail and trailer, so nothing may read that trailer from here on. Each descriptor
    // is unlinked before it is returned, which makes first->Next the next one to copy. The length
    // check above ensures that the result fits.
    while (record->DescriptorCount > 1) {
        RxDescriptor* d = first->Next;
        const ULONG n = d->Length - hs.O;
        std::memcpy(eth + dataLength, Rx_FrameArea(d) + hs.M, n);
        dataLength += n;
        first->Next = d->Next;
        if (d->Next)
            d->Next->Previous = first;
        else
            record->DescriptorTail = first;
        --record->DescriptorCount;
        Rx_ReturnDescriptor(a, d);
    }

    if (micRuns) {
        if (micFeedsPayload) {
            dataLength -= kMicBytes;
            // After stripping, the EtherType at offset 12 is still part of the covered data.
            // Otherwise the header's last two bytes are a length field, which is not covered, and
            // the payload starts at 14.
            const ULONG from = snap == Snap::Strip ? 12 : 14;
            for (ULONG i = from; i < dataLength; ++i) Tkip_MichaelAppendByte(eth[i], michael);
        }
        UCHAR mic[kMicBytes];
        Tkip_MichaelFinal(mic, michael);
        if (std::memcmp(mic, eth + dataLength, kMicBytes) != 0) {
            if (a->OperatingMode == kModeSoftAp) {
                Ap_NoteMichaelFailure(a, f + kRxAddress2);
                // The access point's dispatcher deauthenticates the station
                // named in its request, with the request's reason.
                if (station) {
                    a->Ap.RequestReason = 14;
                    std::memcpy(a->Ap.RequestStation, station->Mac, 6);
                    Mgt_SendNotification(a, RQ_AP_DEAUTH_STATION);
                }
            } else if (a->WHQLOn == 0 && a->AuthEventFlags == 0) {
                // Group and pairwise failures are reported as different events, and only the group
                // case sets GroupMicFailureSeen.
                if (group) {
                    a->GroupMicFailureSeen = 1;
                    Mgt_IndicateAuthEvent(a, 14);
                } else {
                    Mgt_IndicateAuthEvent(a, 6);
                }
            }
            dropPacket(a, packet, irql);
            return;
        }
    }
    if (extendedIv) Rx_StoreReceiveCounter(a, f, keyIndex, station);

    NdisAdjustBufferLength(buffer, dataLength);

    if (a->OperatingMode == kModeSoftAp) {
        // A WPA or WPA2 access point takes only EAPOL from a station until
        // its pairwise key is in, and no unprotected data after; every
        // EAPOL frame goes to the authenticator as well as to the host.
        const USHORT etherType = dataLength >= kEthernetHeaderBytes ? static_cast<USHORT>(eth[12] << 8 | eth[13]) : 0;
        if (!Ap_AdmitStationFrame(a, f + kRxAddress2, (f[kRxFc1] & kFc1Protected) ? TRUE : FALSE, etherType)) {
            dropPacket(a, packet, irql);
            return;
        }
        if (etherType == 0x888E && (a->EncryptionStatus == 4 || a->EncryptionStatus == 6))
            Ap_DeliverEapolFrame(a, eth, dataLength);
        // A group frame is relayed and also goes up to the host. A unicast frame for a known
        // station is relayed only: the packet is gone if the relay takes it and is dropped here if
        // not.
        if (da[0] & 1) {
            Ap_RelayMulticast(a, packet, eth, irql);
        } else if (Ap_IsStationKnown(a, da)) {
            if (!Ap_RelayToStation(a, packet, eth, irql)) dropPacket(a, packet, irql);
            return;
        }
    }

    // With five or more free descriptors NDIS may keep the packet and return it later. With four
    // or fewer the status makes NDIS copy the data, so the buffer is back once the indication
    // ends.
    NDIS_SET_PACKET_STATUS(packet, a->RxDescriptorFreeList.Count > kFreeForSuccess ? NDIS_STATUS_SUCCESS
                                                                                  : NDIS_STATUS_RESOURCES);
    batch.Packets[batch.Count++] = packet;
    // Flushing at eight empties the batch, so the next packet has a slot.
    if (batch.Count == kIndicateBatch) indicate(a, batch, irql);
}

bool inMulticastList(const AdapterContext* a, const UCHAR* address) {
    // The count is capped at the table size, so a larger value cannot carry the search past the
    // end.
    const ULONG n = a->MulticastListCount < kMulticastListSize ? a->MulticastListCount : kMulticastListSize;
    for (ULONG i = 0; i < n; ++i)
        if (std::memcmp(a->MulticastList[i], address, 6) == 0) return true;
    return false;
}

}  // namespace

BOOLEAN Rx_ProcessFrame(AdapterContext* adapter, RxDescriptor** descriptors, ULONG count, KIRQL* savedIrql) {
    AdapterContext* a = adapter;
    Batch batch{};
    for (ULONG i = 0; i < count; ++i) {
        RxDescriptor* d = descriptors[i];
        const UCHAR* marker = d->FrameBuffer + kRxMarkerOffset;
        // The first buffer without the frame marker ends the whole run; it and those behind it are
        // left untouched. Packets collected so far are still indicated after the loop.
        if ((marker[0] | (marker[1] << 8)) != kRxMarkerFrame) break;

        ++a->RxFramesSeen;
        d->MarkerCopy = Rx_ReadLe32(marker);
        // Stored before the filter runs, but used later only for accepted frames, whose length the
        // filter has limited to the frame area.
        d->Length = Rx_FrameLength(d);
        d->Channel = a->CurrentChannel;
        d->BandMode = a->BandMode;
        a->RxActivity = 1;

        if (!Rx_FilterFrame(a, d, savedIrql)) {
            ++a->RxFilteredFrames;
            Rx_ReturnDescriptor(a, d);
            continue;
        }
        const UCHAR* f = Rx_FrameArea(d);
        const ULONG len = d->Length;
        a->RxBytes += len;
        if (Rx_IsQosData(f[kRxFc0])) ++a->RxTidFrames[f[kRxBody] & 7];
        if (f[kRxFc0] != 0x80)
            a->RxNonBeaconSeen = 1;
        else
            ++a->RxBeacons;

        // Addresses starting with 0xFF skip the list and pass as broadcast; other group addresses
        // must be listed.
        if ((f[kRxAddress1] & 1) && f[kRxAddress1] != 0xFF) {
            a->RxMulticastBytes += len;
            if (!inMulticastList(a, f + kRxAddress1)) {
                Rx_ReturnDescriptor(a, d);
                ++a->RxMulticastMisses;
                continue;
            }
        }

        NDIS_STATUS status = NDIS_STATUS_SUCCESS;
        // On success the descriptor belongs to the record and must no longer be returned on its
        // own; on failure it is still this loop's to give back.
        RxPacketRecord* record = Rx_Defragment(a, d, &status);
        if (status != NDIS_STATUS_SUCCESS || !record) {
            Rx_ReturnDescriptor(a, d);
            ++a->RxDefragDrops;
            continue;
        }
        // The record stays on the reassembly list, with its descriptor, until the last fragment
        // arrives.
        if (Rx_HasMoreFragments(a, d)) {
            ++a->RxFragmentsHeld;
            continue;
        }
        // Taken off the list before processing, so that nobody finds the finished record there
        // while the lock is released.
        unlinkReassembly(a, record);
        // Both calls need the 802.11 header, so they come before processData overwrites part of
        // it.
        Mgt_FollowBeaconChannel(a, record);
        Mgt_DetectIbssLinkUp(a, record);

        if (Rx_IsDataFrame(a, record->DescriptorHead))
            processData(a, record, batch, savedIrql);
        else
            processManagement(a, record, savedIrql);
    }
    indicate(a, batch, savedIrql);
    return TRUE;
}
