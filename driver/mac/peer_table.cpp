// The peer table and its updates.
#include "driver/mac/peer_table.h"

#include <cstring>

#include "driver/core/pending_parts.h"
#include "driver/mac/beacon_processing.h"

namespace {

bool IsAllowed(const AdapterContext* adapter, UCHAR index) {
    ULONG count = adapter->AllowedRateCount;
    if (count > sizeof adapter->AllowedRateList) count = sizeof adapter->AllowedRateList;
    for (ULONG i = 0; i < count; ++i)
        if (adapter->AllowedRateList[i] == index) return true;
    return false;
}

// Whether an allowed rate index may be used towards a peer in the present
// band and mode.
bool IsUsable(const AdapterContext* adapter, UCHAR index) {
    if (adapter->BandMode == 3) {
        return ((adapter->IBSS_G_Mode || adapter->IBSS_PureG_Mode) && !adapter->BOnlyMode) ||
               adapter->OperatingMode != 0 || index <= 3;
    }
    return index > 3;
}

}  // namespace

void Mgt_ClearPeerTable(AdapterContext* adapter) {
    KIRQL irql;
    KeAcquireSpinLock(&adapter->AdapterLock, &irql);
    std::memset(&adapter->PeerTable, 0, sizeof adapter->PeerTable);
    KeReleaseSpinLock(&adapter->AdapterLock, irql);
}

BOOLEAN Mgt_UpdatePeer(AdapterContext* adapter, const UCHAR* mac, const UCHAR* element,
                       USHORT capability, UCHAR extend) {
    KIRQL irql;
    KeAcquireSpinLock(&adapter->AdapterLock, &irql);
    PeerTableRecord& table = adapter->PeerTable;
    ULONG found = table.Count;
    for (ULONG i = 0; i < table.Count && i < kPeerTableEntries; ++i) {
        if (std::memcmp(table.Entries[i].Mac, mac, 6) == 0) {
            found = i;
            break;
        }
    }
    const bool known = found < table.Count;
    if ((!known && table.Count >= kPeerTableEntries) || (known && extend == 0)) {
        KeReleaseSpinLock(&adapter->AdapterLock, irql);
        return FALSE;
    }
    PeerEntry& peer = table.Entries[found];
    // A record taken afresh starts empty.
    if (!known) std::memset(&peer, 0, sizeof peer);
    std::memcpy(peer.Mac, mac, 6);

    const UCHAR count = element[1];
    for (UCHAR i = 0; i < count; ++i) {
        // Each list holds 16 rate indices; an element with more rates than
        // fit enters only those that do.
        if (peer.AnnouncedCount >= kPeerRateSlots) break;
        const UCHAR index = Mgt_RateToRateIndex(static_cast<UCHAR>(element[2 + i] & 0x7F), 0);
        peer.AnnouncedRates[peer.AnnouncedCount++] = index;
        if (IsAllowed(adapter, index) && IsUsable(adapter, index) && peer.UsableCount < kPeerRateSlots)
            peer.UsableRates[peer.UsableCount++] = index;
    }
    peer.TxCounter = 0;
    peer.ReportCounter = 0;
    peer.Capability = capability;
    // With no usable rate the positions stay at 0 rather than pointing
    // before the list.
    peer.TopRatePosition = peer.UsableCount == 0 ? 0 : static_cast<UCHAR>(peer.UsableCount - 1);
    Mgt_SortRateIndices(peer.UsableRates, peer.UsableCount);
    peer.CurrentRatePosition = peer.TopRatePosition;
    if (extend == 0) ++table.Count;

    if (adapter->NotRpt11bAPIfUse11gRate && adapter->FixedTxRate != 0)
        adapter->DataRateIndex = adapter->AllowedRateList[0];
    else if (peer.UsableCount != 0)
        adapter->DataRateIndex = peer.UsableRates[peer.CurrentRatePosition];
    else
        adapter->DataRateIndex = 3;
    KeReleaseSpinLock(&adapter->AdapterLock, irql);
    return TRUE;
}
