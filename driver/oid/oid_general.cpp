// The general (GEN), 802.3 and power-management OIDs: the supported list,
// medium, sizes, versions, link speed and state, addresses, the packet
// filter and the multicast hash, and the traffic statistics. The adapter
// presents itself as an 802.3 adapter of the physical medium wireless LAN.
#include <cstring>

#include "driver/core/register_access.h"
#include "driver/mac/rx_filter.h"
#include "driver/oid/oid_buffer.h"
#include "driver/oid/oid_dispatch.h"
#include "driver/oid/oid_supported_list.h"
#include "driver/oid/oid_values.h"

namespace {

// Answers the general, 802.3 and power-management requests for the driver through three entry
// points: one for plain queries, one for statistics and one for sets. Each returns true once it
// has dealt with the OID, even by refusing it, and false to leave it to the caller. Queries mostly
// describe their result in a QueryAnswer, while the 64-bit counters and the supported list write
// into the request buffer here. The values come from fixed constants or the adapter context. Only
// the packet filter and multicast sets touch the hardware, and both check the whole request before
// writing any register.
constexpr ULONG kLookahead = 1500;
constexpr ULONG kFrameBytes = 1514;
constexpr ULONG kDriverVersion = 0x0501;
constexpr ULONG kVendorDriverVersion = 0x0107032D;
// The certification value below is this one without the bits 0x0240; WHQLOn alone chooses between
// them.
constexpr ULONG kMacOptions = 0x024D;
constexpr ULONG kMacOptionsCertification = 0x000D;
constexpr ULONG kMaxSendPackets = 8;
constexpr ULONG kPhysicalMediumWirelessLan = 1;
// Size in bytes, not entries: 201 four-byte OIDs make 804.
constexpr ULONG kSupportedListBytes = sizeof SupportedOidList;
constexpr UCHAR kTrafficMixOff = 4;

constexpr ULONG kMulticastHashLowRegister = 0x624;
constexpr ULONG kMulticastHashHighRegister = 0x628;
// The broadcast address ends in 0xFF, and 0xFF >> 2 is hash bit 63. That is bit 31 of the high
// register, hence 0x80000000.
constexpr ULONG kBroadcastHashBit = 0x80000000;
constexpr ULONG kRxConfigRegister = 0x674;

// Packet filter bits.
constexpr ULONG kFilterDirected = 0x01;
constexpr ULONG kFilterMulticast = 0x02;
constexpr ULONG kFilterAllMulticast = 0x04;
constexpr ULONG kFilterBroadcast = 0x08;
constexpr ULONG kFilterPromiscuous = 0x20;

// Sets the value only. The answer keeps the length it came with, four bytes, unless the caller
// narrows it as the driver version does.
void word(QueryAnswer& answer, ULONG value) { answer.Word = value; }

// Clears the length together with the status, so that a refused query reports no bytes written.
void notSupported(QueryAnswer& answer) {
    answer.Status = NDIS_STATUS_NOT_SUPPORTED;
    answer.MainLength = 0;
}

// Link rate in units of 100 b/s: the faster of the transmit rate and the
// last received frame's rate, or the transmit rate alone while the
// baseband tuning is at its start-up level.
ULONG linkSpeed(const AdapterContext* a) {
    UCHAR index = a->DataRateIndex;
    // The last received rate counts only while the state is not 4, and only when its index is the
    // larger one.
    if (a->TrafficMixState != kTrafficMixOff && a->RxRateIndex > index) index = a->RxRateIndex;
    // The table rate is in units of 500 kb/s, so one unit is 5000 units of 100 b/s. 11 Mb/s is 22,
    // which gives 22 * 10000 / 2 = 110000. Halving comes last so that an odd rate such as 11 (5.5
    // Mb/s) keeps its half and gives 55000.
    return static_cast<ULONG>(Mgt_RateIndexToRate(index)) * 10000 / 2;
}

// Zero means connected and one disconnected, the NDIS media state values. A fast roam in progress
// still answers connected although MediaConnected is zero, so both roaming fields must be set for
// that case.
ULONG connectStatus(const AdapterContext* a) {
    if (a->MediaConnected) return 0;
    if (a->EnableFastRoaming && a->RoamInProgress) return 0;
    return 1;
}

// The u64 counters: bytes needed is always 8, a buffer below 4 bytes is
// refused, a shorter buffer takes the low bytes.
void counter64(const OidRequestArgs& r, QueryAnswer& answer, ULONGLONG value) {
    // This function fills in the buffer, the counts and the status itself instead of describing
    // the result through Word or Main, and Direct marks that.
    answer.Direct = true;
    *r.BytesNeeded = 8;
    const ULONG length = Oid_Length(r);
    if (length < 4) {
        answer.Status = NDIS_STATUS_INVALID_LENGTH;
        return;
    }
    UCHAR bytes[8];
    Oid_WriteLe64(bytes, value);
    // The little-endian layout makes a short prefix the low part of the value: 0x1122334455667788
    // in a 4-byte buffer reads as 0x55667788. Buffers beyond 8 bytes still get 8.
    const ULONG n = length < 8 ? length : 8;
    std::memcpy(Oid_Bytes(r), bytes, n);
    *r.BytesDone = n;
    answer.Status = NDIS_STATUS_SUCCESS;
}

// Checks a new filter and, in PSPXLinkMode outside certification, programs the receive
// configuration from it. In the other modes an accepted filter causes no register write here.
NDIS_STATUS setPacketFilter(const OidRequestArgs& r) {
    AdapterContext* a = r.Adapter;
    if (Oid_Length(r) < 4) return NDIS_STATUS_INVALID_LENGTH;
    const ULONG filter = Oid_ReadLe32(Oid_Bytes(r));
    const bool certification = a->DtSystem || a->WHQLOn;
    ULONG allowed = kFilterDirected | kFilterMulticast | kFilterBroadcast;
    // The mask is 0x0B under certification and 0x2F otherwise, so promiscuous (0x20) passes only
    // in the second case.
    if (!certification) allowed |= kFilterAllMulticast | kFilterPromiscuous;
    // One unknown bit refuses the whole filter before the register is touched. The four bytes
    // still count as read.
    if (filter & ~allowed) {
        *r.BytesDone = 4;
        return NDIS_STATUS_NOT_SUPPORTED;
    }
    if (!certification && a->PSPXLinkMode) {
        // The value replaces the whole register instead of being merged into it. Promiscuous
        // without GModeCapable gives 1 + 0x10000 = 0x10001.
        const ULONG value = ((filter & kFilterPromiscuous) ? 1 : 0) + (a->GModeCapable ? 0 : 0x10000);
        Hw_WriteRegister(a, kRxConfigRegister, value);
    }
    *r.BytesDone = Oid_Length(r);
    return NDIS_STATUS_SUCCESS;
}

// Sets bit (last byte >> 2) of the 64-bit hash for every address; the
// broadcast bit 63 always stays set. A list longer than the adapter holds
// is refused whole.
NDIS_STATUS setMulticastList(const OidRequestArgs& r) {
    AdapterContext* a = r.Adapter;
    const ULONG length = Oid_Length(r);
    // Zero passes this test: an empty list is valid and leaves only the broadcast bit in the hash.
    if (length % 6 != 0) return NDIS_STATUS_INVALID_LENGTH;
    if (length / 6 > kMulticastListSize) {
        *r.BytesNeeded = kMulticastListSize * 6;
        return NDIS_STATUS_INVALID_LENGTH;
    }
    // The old hash must go first, because the loop below only adds bits and would otherwise keep
    // those of the previous list.
    Hw_WriteRegister(a, kMulticastHashLowRegister, 0);
    Hw_WriteRegister(a, kMulticastHashHighRegister, kBroadcastHashBit);
    const ULONG count = length / 6;
    const UCHAR* list = Oid_Bytes(r);
    if (count) std::memcpy(a->MulticastList, list, count * 6);
    a->MulticastListCount = count;
    for (ULONG i = 0; i < count; ++i) {
        // The top six bits of the last byte give 0 to 63. A last byte of 0x04 gives 1, so bit 1 of
        // the low register; 0xFF gives 63, so bit 31 of the high one.
        const ULONG h = list[6 * i + 5] >> 2;
        const ULONG reg = h < 32 ? kMulticastHashLowRegister : kMulticastHashHighRegister;
        ULONG value = 0;
        Hw_ReadRegister(a, reg, &value);
        // Merging with the value just read keeps the broadcast bit and the earlier addresses, and
        // lets duplicate addresses share a bit.
        Hw_WriteRegister(a, reg, value | (1u << (h & 31)));
    }
    // The context copies are read back from the registers after the last address, so they hold the
    // finished hash.
    Hw_ReadRegister(a, kMulticastHashLowRegister, &a->MulticastHashLow);
    Hw_ReadRegister(a, kMulticastHashHighRegister, &a->MulticastHashHigh);
    *r.BytesDone = Oid_Length(r);
    return NDIS_STATUS_SUCCESS;
}

}  // namespace

// The switch must run before the range test at the end, since the ranges also cover OIDs answered
// above it.
bool Oid_QueryGeneral(const OidRequestArgs& r, QueryAnswer& answer) {
    const AdapterContext* a = r.Adapter;
    switch (r.Oid) {
        case OID_GEN_SUPPORTED_LIST: {
            // A buffer below the full list size is answered here and nothing is copied, so no
            // partial list goes out.
            if (Oid_QueryTooShort(r, kSupportedListBytes, answer)) return true;
            UCHAR* out = Oid_Bytes(r);
            for (ULONG i = 0; i < sizeof SupportedOidList / sizeof SupportedOidList[0]; ++i)
                Oid_WriteLe32(out + 4 * i, SupportedOidList[i]);
            Oid_QueryWritten(r, kSupportedListBytes, answer);
            return true;
        }
        case OID_GEN_HARDWARE_STATUS:
        case OID_GEN_MEDIA_SUPPORTED:
        case OID_GEN_MEDIA_IN_USE: word(answer, 0); return true;
        case OID_GEN_MAXIMUM_LOOKAHEAD:
        case OID_GEN_MAXIMUM_FRAME_SIZE:
        case OID_GEN_CURRENT_LOOKAHEAD: word(answer, kLookahead); return true;
        case OID_GEN_LINK_SPEED: word(answer, linkSpeed(a)); return true;
        case OID_GEN_TRANSMIT_BUFFER_SPACE: word(answer, a->NumTcb * kFrameBytes); return true;
        case OID_GEN_RECEIVE_BUFFER_SPACE: word(answer, a->NumRfd * kFrameBytes); return true;
        case OID_GEN_TRANSMIT_BLOCK_SIZE:
        case OID_GEN_RECEIVE_BLOCK_SIZE:
        case OID_GEN_MAXIMUM_TOTAL_SIZE: word(answer, kFrameBytes); return true;
        case OID_GEN_VENDOR_ID: {
            const UCHAR* p = a->FactoryAddress;
            // The first three address bytes in little-endian order with a zero on top: an address
            // starting 00 11 22 gives 0x00221100, which lands in the buffer as 00 11 22 00.
            word(answer, static_cast<ULONG>(p[0]) | static_cast<ULONG>(p[1]) << 8 | static_cast<ULONG>(p[2]) << 16);
            return true;
        }
        case OID_GEN_VENDOR_DESCRIPTION:
            // Main points into the adapter context, and the length is capped at the array size so
            // that a larger stored length cannot read past it.
            answer.Main = a->VendorDescription;
            answer.MainLength = a->VendorDescriptionLength < sizeof a->VendorDescription
                                    ? a->VendorDescriptionLength
                                    : static_cast<ULONG>(sizeof a->VendorDescription);
            return true;
        case OID_GEN_DRIVER_VERSION:
            word(answer, kDriverVersion);
            // The version is a 16-bit value, so only the low two bytes, 01 05, are sent.
            answer.MainLength = 2;
            return true;
        case OID_GEN_MAC_OPTIONS: word(answer, a->WHQLOn ? kMacOptionsCertification : kMacOptions); return true;
        case OID_GEN_MEDIA_CONNECT_STATUS: word(answer, connectStatus(a)); return true;
        case OID_GEN_MAXIMUM_SEND_PACKETS: word(answer, kMaxSendPackets); return true;
        case OID_GEN_VENDOR_DRIVER_VERSION: word(answer, kVendorDriverVersion); return true;
        case OID_GEN_PHYSICAL_MEDIUM: word(answer, kPhysicalMediumWirelessLan); return true;
        case OID_802_3_PERMANENT_ADDRESS:
            answer.Main = a->FactoryAddress;
            answer.MainLength = 6;
            return true;
        case OID_802_3_CURRENT_ADDRESS:
            // The address in use is held in the field named PermanentAddress, while the
            // permanent-address OID above reads FactoryAddress. The two differ when an override is
            // configured.
            answer.Main = a->PermanentAddress;
            answer.MainLength = 6;
            return true;
        case OID_802_3_MAXIMUM_LIST_SIZE: word(answer, kMulticastListSize); return true;
        case OID_PNP_QUERY_POWER:
            // Without DtSystem the answer is left as it came, which succeeds with four zero bytes.
            if (a->DtSystem) notSupported(answer);
            return true;
        default: break;
    }
    // The rest of the general, 802.3 address and power-management OIDs
    // (the supported GUIDs, the packet filter and multicast list as
    // queries, the PnP capabilities, ...).
    if ((r.Oid >= 0x00010101 && r.Oid <= 0x0001021A) || (r.Oid >= 0x01010101 && r.Oid <= 0x01010104) ||
        (r.Oid >= 0xFD010100 && r.Oid <= 0xFD010106)) {
        notSupported(answer);
        return true;
    }
    return false;
}

// The three arrays are indexed by cause, and several OIDs read the same slot. The byte and frame
// totals go through counter64 and accept short buffers; the others are plain 32-bit answers.
bool Oid_QueryGeneralStatistics(const OidRequestArgs& r, QueryAnswer& answer) {
    const AdapterContext* a = r.Adapter;
    const ULONG* e = a->TxErrorCounters;
    const ULONG* rx = a->RxErrorCounters;
    const ULONG* t = a->TxOutcomeCounters;
    switch (r.Oid) {
        case OID_GEN_XMIT_OK: counter64(r, answer, a->TxNdisTransmitted); return true;
        case OID_GEN_RCV_OK: counter64(r, answer, a->RxFramesSeen); return true;
        case OID_GEN_DIRECTED_BYTES_XMIT: counter64(r, answer, a->TxUnicastBytes); return true;
        case OID_GEN_DIRECTED_BYTES_RCV: counter64(r, answer, a->RxUnicastBytes); return true;
        case OID_GEN_XMIT_ERROR: word(answer, e[0] + e[1] + e[2] + e[3]); return true;
        // The sum includes the slots that the no-buffer, CRC, alignment and overrun OIDs report
        // one by one. It is 32-bit and wraps.
        case OID_GEN_RCV_ERROR: word(answer, rx[0] + rx[1] + rx[2] + rx[3] + rx[4]); return true;
        case OID_GEN_RCV_NO_BUFFER: word(answer, rx[2]); return true;
        case OID_GEN_RCV_CRC_ERROR: word(answer, rx[0]); return true;
        case OID_GEN_TRANSMIT_QUEUE_LENGTH: word(answer, a->NumTcb); return true;
        case OID_802_3_RCV_ERROR_ALIGNMENT: word(answer, rx[1]); return true;
        case OID_802_3_XMIT_ONE_COLLISION: word(answer, t[1]); return true;
        case OID_802_3_XMIT_MORE_COLLISIONS: word(answer, t[2]); return true;
        case OID_802_3_XMIT_DEFERRED: word(answer, t[0]); return true;
        case OID_802_3_XMIT_MAX_COLLISIONS: word(answer, e[0]); return true;
        case OID_802_3_RCV_OVERRUN: word(answer, rx[3]); return true;
        case OID_802_3_XMIT_UNDERRUN: word(answer, e[1]); return true;
        case OID_802_3_XMIT_HEARTBEAT_FAILURE:
        case OID_802_3_XMIT_TIMES_CRS_LOST: word(answer, e[2]); return true;
        case OID_802_3_XMIT_LATE_COLLISIONS: word(answer, e[3]); return true;
        default: break;
    }
    // Statistics in these two ranges without a case above are claimed as not supported, while an
    // OID outside them returns false.
    if ((r.Oid >= 0x00020101 && r.Oid <= 0x0002020E) || (r.Oid >= 0x01020101 && r.Oid <= 0x01020207)) {
        notSupported(answer);
        return true;
    }
    return false;
}

// When this returns false, neither the status nor the byte count has been touched. Branches that
// do not set BytesDone leave the count the request came with.
bool Oid_SetGeneral(const OidRequestArgs& r, NDIS_STATUS* status) {
    switch (r.Oid) {
        case OID_GEN_CURRENT_PACKET_FILTER: *status = setPacketFilter(r); return true;
        case OID_GEN_CURRENT_LOOKAHEAD:
            // The length must be exactly four. The value itself is not read or kept, so the query
            // goes on answering 1500.
            if (Oid_Length(r) != 4) {
                *status = NDIS_STATUS_INVALID_LENGTH;
                return true;
            }
            *r.BytesDone = 4;
            *status = NDIS_STATUS_SUCCESS;
            return true;
        case OID_GEN_PROTOCOL_OPTIONS:
        case OID_GEN_NETWORK_LAYER_ADDRESSES: *status = NDIS_STATUS_SUCCESS; return true;
        case OID_GEN_MACHINE_NAME:
            *r.BytesDone = Oid_Length(r);
            *status = NDIS_STATUS_SUCCESS;
            return true;
        case OID_802_3_MULTICAST_LIST: *status = setMulticastList(r); return true;
        case OID_PNP_SET_POWER:
            // Only an empty buffer is refused; the requested power state is not examined here.
            if (Oid_Length(r) == 0) {
                *status = NDIS_STATUS_INVALID_LENGTH;
                return true;
            }
            *r.BytesDone = Oid_Length(r);
            *status = NDIS_STATUS_SUCCESS;
            return true;
        case OID_PNP_ADD_WAKE_UP_PATTERN:
        case OID_PNP_REMOVE_WAKE_UP_PATTERN: *status = NDIS_STATUS_NOT_SUPPORTED; return true;
        case OID_PNP_ENABLE_WAKE_UP:
            // Wake-up is not implemented: refused whatever DtSystem says.
            *status = NDIS_STATUS_NOT_SUPPORTED;
            return true;
        default: return false;
    }
}
