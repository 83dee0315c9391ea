// Tx_TransmitFrame: one whole-packet copy into a copy buffer, LLC/SNAP
// encapsulation of Ethernet II frames, the clear-text rule of the 802.1X
// port, the Michael MIC of TKIP, and one transmit descriptor per fragment
// with its device header, 802.11 header and share of the body.
#include "driver/mac/tx_framing.h"

#include <cstring>

#include "driver/mac/tkip_michael.h"
#include "driver/mac/tx_descriptor.h"
#include "driver/mac/tx_device_header.h"
#include "driver/mac/tx_send.h"
#include "driver/mac/tx_wlan_header.h"

namespace {

// Validates a packet, copies it once, and queues descriptors whose piece records point at ranges
// of that single copy. Checks for bad length, too many fragments and lacking resources come before
// a copy buffer or descriptor is taken, so a refusal there has nothing to give back. The Michael
// state spans several steps: it is reset and fed the addresses early, fed the payload after the
// copy, and finished before the fragment loop. Tx_FragmentCount may raise the stored threshold,
// which the loop then reads again, so count and offsets agree.
constexpr ULONG kEthernetHeaderBytes = 14;
constexpr ULONG kMicBytes = 8;
// Six bytes of LLC and SNAP that go directly in front of the packet's own type field; the last
// three are the OUI.
constexpr UCHAR kSnapRfc1042[6] = {0xAA, 0xAA, 0x03, 0x00, 0x00, 0x00};
constexpr UCHAR kSnapBridgeTunnel[6] = {0xAA, 0xAA, 0x03, 0x00, 0x00, 0xF8};

void PutLe32(UCHAR* p, ULONG v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<UCHAR>(v >> (8 * i));
}

// Piece records {8 reserved bytes, 32-bit length, 32-bit offset} and the
// status record's piece count.
void AddPiece(TxDescriptor* d, ULONG& count, ULONG length, ULONG offset) {
    // `count` is both the index of the new record and the running total. It is advanced and
    // written back with each piece, so the status record matches the records filled so far.
    UCHAR* record = d->Pieces + count * kTxPieceRecordBytes;
    std::memset(record, 0, 8);
    PutLe32(record + 8, length);
    PutLe32(record + 12, offset);
    count++;
    PutLe32(d->Status + 4, count);
}

}  // namespace

void Tx_CopyFromPacket(AdapterContext*, NDIS_PACKET*, ULONG count, UCHAR* destination, NDIS_BUFFER* firstBuffer,
                       ULONG* copied) {
    ULONG done = 0;
    for (NDIS_BUFFER* buffer = firstBuffer; buffer && done < count; buffer = buffer->Next) {
        void* address = (buffer->MdlFlags & MDL_MAPPED_TO_SYSTEM_VA) ? buffer->MappedSystemVa : nullptr;
        if (!address)
            address = MmMapLockedPagesSpecifyCache(buffer, KernelMode, MmCached, nullptr, FALSE, NormalPagePriority);
        // A failed mapping ends the copy; the caller learns of it from *copied being smaller than
        // `count`.
        if (!address) break;
        // Takes the smaller of this buffer and what is still wanted: for 14 bytes from 10-byte
        // buffers, 10 and then 4.
        const ULONG take = buffer->ByteCount < count - done ? buffer->ByteCount : count - done;
        std::memcpy(destination + done, address, take);
        done += take;
    }
    *copied = done;
}

ULONG Tx_FragmentCount(AdapterContext* adapter, ULONG bodyLength) {
    ULONG threshold = adapter->FragmentThresholdInUse;
    if (threshold == 0) return 1;
    if (threshold < 256) {
        threshold = 256;
        // Stored, not just used here, because Tx_TransmitFrame reads the field again to place the
        // fragments.
        adapter->FragmentThresholdInUse = threshold;
    }
    // Rounds up: at threshold 500, 501 bytes give (501 + 499) / 500 = 2. An empty body gives 0,
    // which the next line turns into one frame.
    const ULONG n = (bodyLength + threshold - 1) / threshold;
    return n ? n : 1;
}

NDIS_STATUS Tx_TransmitFrame(AdapterContext* a, NDIS_PACKET* packet, UCHAR fc, UCHAR enc, UCHAR kind, void* owner,
                             UCHAR queue) {
    // 1. Counted frames.
    if (kind == TX_KIND_NDIS)
        for (ULONG& counter : a->TxNdisFrames) counter++;
    else
        a->TxInternalFrames++;

    // 2. The packet and its Ethernet header.
    UINT buffers = 0;
    UINT total = 0;
    NDIS_BUFFER* first = nullptr;
    Tx_QueryPacket(packet, &buffers, &first, &total);
    const ULONG length = total;
    UCHAR ethernet[kEthernetHeaderBytes] = {};
    ULONG copied = 0;
    if (length >= kEthernetHeaderBytes) Tx_CopyFromPacket(a, packet, kEthernetHeaderBytes, ethernet, first, &copied);
    // A packet without a whole Ethernet header, or larger than a copy
    // buffer, can never be framed.
    if (length < kEthernetHeaderBytes || length > kTxCopyDataBytes || copied < kEthernetHeaderBytes) {
        a->TxBadLengthFrames++;
        if (kind == TX_KIND_NDIS) Tx_CompleteNdisPacket(a, packet, NDIS_STATUS_FAILURE);
        return NDIS_STATUS_FAILURE;
    }
    // Stays null outside access-point mode, and the adapter's own Michael state is used then.
    ApStation* station = a->OperatingMode == 4 ? Ap_FindStation(a, ethernet) : nullptr;

    // 3. Michael header.
    const bool tkip = enc == 4 && a->PortOpen == 1;
    ULONG* michael = station ? station->MichaelTx : a->TxMichael;
    if (tkip) {
        Tkip_MichaelReset(michael);
        // Michael covers a 16-byte pseudo-header first: destination and source address (12 bytes),
        // the priority and three zeros. The priority must be the TID the frame carries, or the
        // receiver computes another MIC.
        for (ULONG i = 0; i < 12; ++i) Tkip_MichaelAppendByte(ethernet[i], michael);
        const UCHAR priority = (a->WmmAssociation == 1 && fc == 0x08) ? Tx_PacketPriority(a, packet) : 0;
        Tkip_MichaelAppendByte(priority, michael);
        for (int i = 0; i < 3; ++i) Tkip_MichaelAppendByte(0, michael);
    }

    // 4. Body: 802.3 frames with a length field (and test frames) as they
    // are, Ethernet II frames behind an LLC/SNAP header.
    const ULONG type = static_cast<ULONG>(ethernet[12] << 8 | ethernet[13]);
    // A value up to 1500 is an 802.3 length, above that an EtherType. The two frame-control values
    // keep their body unwrapped whatever the field holds.
    const bool keepHeader = type <= 1500 || fc == 0xE0 || fc == 0xF0;
    // Skipping 6 drops the destination address; the source address at bytes 6 to 11 is overwritten
    // by the SNAP prefix, and the type at 12 stays. A 1514-byte packet thus has a body of 1508.
    const ULONG skip = keepHeader ? kEthernetHeaderBytes : 6;
    const ULONG body = length - skip;

    // 5. Clear flag: EAPOL goes unencrypted until the port opens.
    BOOLEAN clear = !keepHeader && type == 0x888E;
    // These rules run in order and the last match wins: access-point mode with cipher 4 or 1
    // removes the clear flag even for EAPOL, while WHQLOn sets it again.
    if (a->OperatingMode == 4 && (enc == 4 || enc == 1)) clear = FALSE;
    if (a->OperatingMode != 4 && a->DtSystem == 0 && a->PortOpen == 1) clear = FALSE;
    if (a->WHQLOn == 1 && type == 0x888E) clear = TRUE;

    // 6. Resources.
    const ULONG fragments = Tx_FragmentCount(a, body);
    // One descriptor beyond the fragments is required. With 3 descriptors, a 608-byte body at
    // threshold 256 needs 3 + 1 and is refused for good instead of being retried.
    if (queue < kTxQueueCount && fragments + 1 > a->TxDescriptorsPerQueue) {
        // More fragments than the queue has descriptors: it could never start.
        a->TxBadLengthFrames++;
        if (kind == TX_KIND_NDIS) Tx_CompleteNdisPacket(a, packet, NDIS_STATUS_FAILURE);
        return NDIS_STATUS_FAILURE;
    }
    if (!a->TxCopyBufferFree.Head || (queue < kTxQueueCount && a->TxFreeList[queue].Count < fragments + 1))
        return NDIS_STATUS_RESOURCES;
    // The tests above look at `queue` before using it as an index; past this line it is a valid
    // index.
    if (queue >= kTxQueueCount) return NDIS_STATUS_RESOURCES;

    // 7. The whole packet into a copy buffer, SNAP header in place.
    TxCopyBuffer* copy = nullptr;
    if (!Tx_AllocCopyBuffer(a, &copy)) return NDIS_STATUS_RESOURCES;
    Tx_CopyFromPacket(a, packet, length, copy->Data, first, &copied);
    if (!keepHeader)
        std::memcpy(copy->Data + 6, (type == 0x8137 || type == 0x80F3) ? kSnapBridgeTunnel : kSnapRfc1042, 6);
    // Marks where the body starts in the copy, so body pieces can count their offsets from 0.
    copy->DataOffset = skip;

    // 8. Michael body and MIC.
    UCHAR mic[kMicBytes] = {};
    if (tkip) {
        ULONG walked = 0;
        // Fed from the copy, not the packet, because the MIC also covers the SNAP header written
        // there.
        Tx_MichaelPayload(a, copy->Data, skip, length, &walked);
        Tkip_MichaelFinal(mic, michael);
    }

    // 9. One descriptor per fragment.
    const ULONG threshold = a->FragmentThresholdInUse;
    const ULONG micExtra = tkip ? kMicBytes : 0;
    for (ULONG j = 0; j < fragments; ++j) {
        TxDescriptor* d = Tx_TakeHead(a->TxFreeList[queue]);
        if (!d) return NDIS_STATUS_RESOURCES;
        d->NdisCompleted = 0;
        d->RestartPosted = 0;

        const bool last = j + 1 == fragments;
        ULONG own;
        ULONG next;
        if (last) {
            // For 1508 bytes at 500 the fourth fragment has 1508 - 1500 = 8 bytes, or 16 with the
            // MIC.
            own = body - j * threshold + micExtra;
            next = 0;
            d->LastFragment = 1;
            // Kind and owner sit on the last fragment alone, so a packet cut in four is not
            // accounted for four times.
            d->Kind = kind;
            d->Owner = owner;
        } else {
            own = threshold;
            // The length of the following fragment goes into this one's device header, so the MIC
            // is counted when that fragment is the last.
            next = j + 2 < fragments ? threshold : body - (j + 1) * threshold + micExtra;
            d->LastFragment = 0;
            d->Kind = 0;
            d->Owner = nullptr;
        }
        d->Packet = packet;
        d->CopyBuffer = copy;
        d->FrameControl = fc;
        ULONG pieces = 0;
        PutLe32(d->Status + 4, 0);

        const ULONG headerBytes = Tx_BuildDeviceTxHeader(a, d, ethernet, fc, static_cast<UCHAR>(j), own, next, enc,
                                                         clear, queue);
        AddPiece(d, pieces, headerBytes, 0);
        const ULONG wlanBytes = Tx_BuildWlanHeader(a, d, ethernet, fc, d->LastFragment, enc,
                                                   static_cast<UCHAR>(j), clear);
        AddPiece(d, pieces, wlanBytes, 0);
        // `own` includes the MIC, which is a piece of its own; an empty share adds no record.
        const ULONG share = last ? own - micExtra : own;
        if (share) AddPiece(d, pieces, share, j * threshold);
        if (last && tkip) {
            if (a->TxMicCorruptOnce) {
                std::memset(d->Mic, 0, kMicBytes);
                // The flag is cleared on use, so one frame goes out with a zeroed MIC and later
                // ones carry the real one.
                a->TxMicCorruptOnce = 0;
            } else {
                std::memcpy(d->Mic, mic, kMicBytes);
            }
            AddPiece(d, pieces, kMicBytes, 0);
        }
        Tx_AppendTail(a->TxPendingList[queue], d);

        // An NDIS packet is completed once its last fragment is queued, without waiting for the
        // transfer; the body is in the copy buffer by then. NdisCompleted records that the packet
        // has been handed back.
        if (last && kind == TX_KIND_NDIS && !d->NdisCompleted) {
            Tx_CompleteNdisPacket(a, packet, NDIS_STATUS_SUCCESS);
            d->NdisCompleted = 1;
        }
        const NTSTATUS started = Usb_StartTransmit(a);
        if (started != STATUS_SUCCESS && started != STATUS_PENDING) Tx_FlushQueues(a);
    }
    return NDIS_STATUS_PENDING;
}
