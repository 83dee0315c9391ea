// The 802.11 header and security header of each transmitted fragment, the
// IV counters, and the rate choice for a receiver.
#include "driver/mac/tx_wlan_header.h"

#include <cstdint>
#include <cstring>

#include "driver/mac/peer_entry.h"
#include "driver/mac/tx_framing.h"

namespace {

constexpr UCHAR kBroadcast[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
constexpr UCHAR kFcPsPoll = 0xA4;
constexpr UCHAR kFcProbeRequest = 0x40;

bool IsGroup(const UCHAR* address) { return (address[0] & 0x01) != 0; }
// Bits 2 and 3 of the first frame-control byte hold the type, and binary 10 is data; subtype bits
// are ignored.
bool IsDataType(UCHAR fc) { return (fc & 0x0C) == 0x08; }
// Compares the whole byte, so only plain data (0x08) becomes QoS data; other data subtypes keep
// the 24-byte header.
bool IsQosData(const AdapterContext* adapter, UCHAR fc) { return fc == 0x08 && adapter->WmmAssociation == 1; }

// Packet-number counter advance: the first protected frame carries 1.
void Advance(USHORT& low, ULONG& high) {
    // Low and high form one 48-bit number. When low goes from 0xFFFF to 0, the carry goes into
    // high.
    low = static_cast<USHORT>(low + 1);
    if (low == 0) high++;
}

// The WEP IV counter's next value: counting up, or the next value of a
// linear congruential generator seeded with the counter.
void AdvanceWepIv(AdapterContext* adapter) {
    if (adapter->WepIvIncrement == 1)
        adapter->WepIv++;
    else
        adapter->WepIv = adapter->WepIv * 214013u + 2531011u;
}

}  // namespace

// Policy 1 uses the 802.1Q tag even when it is 0; policy 0 uses it only when nonzero. Otherwise
// the priority comes from the packet's bytes. The result is 0 to 7, and sendOneLocked uses the
// same function to choose the queue, so queue and QoS header agree.
UCHAR Tx_PacketPriority(AdapterContext* adapter, NDIS_PACKET* packet) {
    // The per-packet info slot holds the tag value itself, not a pointer to it.
    const auto tag = static_cast<ULONG>(
        reinterpret_cast<std::uintptr_t>(NDIS_PER_PACKET_INFO_FROM_PACKET(packet, Ieee8021QInfo)));
    const UCHAR policy = adapter->QosTagPolicy;
    if (policy == 1 || (policy == 0 && tag != 0)) return static_cast<UCHAR>(tag & 0x07);
    // Zeroed so that a packet too short to reach byte 15 yields priority 0.
    UCHAR head[18] = {};
    NDIS_BUFFER* first = nullptr;
    NdisQueryPacket(packet, nullptr, nullptr, &first, nullptr);
    ULONG copied = 0;
    Tx_CopyFromPacket(adapter, packet, sizeof head, head, first, &copied);
    // Byte 15 is the second byte after the 14-byte Ethernet header, the IPv4 TOS; its top three
    // bits are the precedence.
    return static_cast<UCHAR>(head[15] >> 5);
}

// In access-point mode this also stores the receiver's station in the descriptor, or null.
// Tx_BuildWlanHeader reads it for the more-data flag and the IV counter, so the rate must be
// selected first.
UCHAR Tx_SelectRate(AdapterContext* adapter, const UCHAR* receiver, UCHAR* rateIndex, UCHAR* shortPreamble,
                    TxDescriptor* descriptor) {
    // Stays in force when no branch below finds a better choice, such as an unknown station in
    // access-point mode.
    UCHAR rate = adapter->TxRateIndex;
    UCHAR preamble = 0;
    const PeerTableRecord& table = adapter->PeerTable;

    auto rateOf = [](const PeerEntry& peer) -> UCHAR {
        // This early return also keeps UsableCount - 1 from wrapping. With 4 usable rates,
        // position 9 is cut to 3.
        if (peer.UsableCount == 0) return 3;
        ULONG position = peer.CurrentRatePosition;
        if (position >= peer.UsableCount) position = peer.UsableCount - 1u;
        if (position >= kPeerRateSlots) position = kPeerRateSlots - 1;
        return peer.UsableRates[position];
    };

    if (adapter->OperatingMode == 4) {
        descriptor->Station = nullptr;
        if (IsGroup(receiver)) {
            rate = 0;
        } else {
            ApStation* station = Ap_FindStation(adapter, receiver);
            descriptor->Station = station;
            // The association ID indexes the peer table directly, so it is bounded first.
            if (station && station->Aid < kPeerTableEntries) {
                const PeerEntry& peer = table.Entries[station->Aid];
                ULONG position = peer.CurrentRatePosition < kPeerRateSlots ? peer.CurrentRatePosition
                                                                           : kPeerRateSlots - 1;
                rate = peer.UsableRates[position];
                if (station->Capability & 0x20) preamble = 0x20;
            }
        }
    } else {
        const ULONG count = table.Count < kPeerTableEntries ? table.Count : kPeerTableEntries;
        const PeerEntry* found = nullptr;
        for (ULONG i = 0; i < count && !found; ++i)
            if (std::memcmp(table.Entries[i].Mac, receiver, 6) == 0) found = &table.Entries[i];
        if (found) {
            rate = rateOf(*found);
            if ((found->Capability & 0x20) || found->UsableCount > 4) preamble = 0x20;
        } else if (adapter->OperatingMode == 0 && IsGroup(receiver)) {
            rate = 0;
        } else {
            const ULONG own = adapter->AllowedRateCount < 12 ? adapter->AllowedRateCount : 12;
            // The last list entry is taken; an empty list leaves TxRateIndex.
            if (own > 0) rate = adapter->AllowedRateList[own - 1];
            const bool gOnly =
                (adapter->IBSS_G_Mode || adapter->IBSS_PureG_Mode) && adapter->CurrentChannel != 14;
            if (adapter->OperatingMode == 0 && adapter->BandMode == 3 && !gOnly) {
                // Searches backwards for the last entry not above 3: for a list 0, 1, 2, 3, 4, 5
                // the rate goes from 5 to 3.
                for (ULONG i = own; i > 0; --i) {
                    if (adapter->AllowedRateList[i - 1] <= 3) {
                        rate = adapter->AllowedRateList[i - 1];
                        break;
                    }
                }
                // Reached with a higher rate when no entry qualified: a list of 4 and 6 ends at 3.
                if (rate > 3) rate = 3;
            }
        }
    }
    *rateIndex = rate;
    *shortPreamble = preamble;
    return rate;
}

// Returns the header bytes used: 16 for PS-Poll, otherwise 24 or 26, plus 8 or 4 when protected.
// The maximum, 34, is what gets cleared. Each protected call consumes a counter value, so building
// a header twice skips one.
ULONG Tx_BuildWlanHeader(AdapterContext* adapter, TxDescriptor* descriptor, const UCHAR* ethernet,
                         UCHAR frameControl, UCHAR lastFragment, UCHAR encryptionMode, UCHAR fragmentNumber,
                         BOOLEAN clear) {
    UCHAR* h = descriptor->WlanHeader;
    std::memset(h, 0, 34);
    const UCHAR* da = ethernet;
    const UCHAR* sa = ethernet + 6;
    const bool qos = IsQosData(adapter, frameControl);
    const bool data = IsDataType(frameControl);
    const bool isProtected = encryptionMode != 0 && !clear;
    const UCHAR mode = adapter->OperatingMode;

    h[0] = qos ? 0x88 : frameControl;
    UCHAR flags = 0;
    // To DS for a station's data, From DS for an access point's; mode 0 sets neither.
    if (mode == 1 && data) flags |= 0x01;
    if (mode == 4 && data) flags |= 0x02;
    if (!lastFragment) flags |= 0x04;
    if (adapter->PsFrameBit) flags |= 0x10;
    // More Data tells a power-saving station that further frames are queued for it.
    if (mode == 4 && data && descriptor->Station &&
        (descriptor->Station->RelayQueue.Count != 0 || descriptor->Station->HostQueue.Count != 0))
        flags |= 0x20;
    if (isProtected) flags |= 0x40;
    h[1] = flags;

    if (frameControl == kFcPsPoll) {
        // PS-Poll carries the association ID where other frames have the duration, with the top
        // two bits set: ID 5 gives 05 C0.
        h[2] = static_cast<UCHAR>(adapter->Aid & 0xFF);
        h[3] = static_cast<UCHAR>((adapter->Aid >> 8) | 0xC0);
    }

    const UCHAR* bssid = frameControl == kFcProbeRequest ? kBroadcast : adapter->CurrentBssid;
    const UCHAR* a1;
    const UCHAR* a2;
    const UCHAR* a3;
    // Address 1 is the immediate receiver, so the BSSID moves with the direction and the final
    // destination or original source goes to address 3.
    if (mode == 1) {
        a1 = bssid, a2 = sa, a3 = da;
    } else if (mode == 4) {
        a1 = da, a2 = bssid, a3 = sa;
    } else {
        a1 = da, a2 = sa, a3 = bssid;
    }
    std::memcpy(h + 4, a1, 6);
    std::memcpy(h + 10, a2, 6);
    if (frameControl == kFcPsPoll) return 16;
    std::memcpy(h + 16, a3, 6);
    // Only the fragment number is filled in; the sequence number bits are left 0.
    h[22] = static_cast<UCHAR>(fragmentNumber & 0x0F);
    h[23] = 0;

    ULONG length = 24;
    if (qos) {
        // Reads the packet again, so the descriptor's Packet must be set before a QoS header is
        // built.
        h[24] = Tx_PacketPriority(adapter, descriptor->Packet);
        h[25] = 0;
        length = 26;
    }
    if (!isProtected) return length;

    UCHAR* s = h + length;
    if (encryptionMode == 1 || encryptionMode == 4) {
        // A found station's own counter in access-point mode, else the adapter's.
        ApStation* station = mode == 4 ? descriptor->Station : nullptr;
        USHORT low;
        ULONG high;
        UCHAR keyId;
        if (station) {
            // The counter advances before use and is kept per station, so traffic to one station
            // does not consume another's numbers.
            Advance(station->TxIvLow, station->TxIvHigh);
            low = station->TxIvLow;
            high = station->TxIvHigh;
            keyId = 0;
        } else {
            Advance(adapter->TxIvLow, adapter->TxIvHigh);
            low = adapter->TxIvLow;
            high = adapter->TxIvHigh;
            keyId = adapter->DefaultKeyIndex;
        }
        const UCHAR p0 = static_cast<UCHAR>(low & 0xFF);
        const UCHAR p1 = static_cast<UCHAR>(low >> 8);
        if (encryptionMode == 1) {
            s[0] = p0;
            s[1] = p1;
            s[2] = 0;
        } else {
            // The TKIP layout puts the high byte first, then a copy with bit 5 set and bit 7
            // cleared. For low 0x1234 this gives 12 32 34, while mode 1 gives 34 12 00.
            s[0] = p1;
            s[1] = static_cast<UCHAR>((p1 | 0x20) & 0x7F);
            s[2] = p0;
        }
        // Bit 5 (Ext IV) announces the four further bytes; the key index sits in bits 6 and 7, so
        // index 1 gives 0x60.
        s[3] = static_cast<UCHAR>((keyId << 6) | 0x20);
        for (int i = 0; i < 4; ++i) s[4 + i] = static_cast<UCHAR>(high >> (8 * i));
        return length + 8;
    }
    // WEP-40, WEP-104, WEP-128.
    AdvanceWepIv(adapter);
    for (int i = 0; i < 3; ++i) s[i] = static_cast<UCHAR>(adapter->WepIv >> (8 * i));
    // Ext IV stays clear here, since WEP has only these four bytes.
    s[3] = static_cast<UCHAR>(adapter->DefaultKeyIndex << 6);
    return length + 4;
}
