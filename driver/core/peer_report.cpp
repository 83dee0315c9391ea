// Books a per-peer report of failed transmissions: against the access
// point's station and its peer entry in access-point mode, else against the
// first peer-table entry in use with that address.
#include "driver/core/peer_report.h"

#include <cstring>

#include "driver/core/pending_parts.h"

namespace {
constexpr UCHAR kModeAccessPoint = 4;
constexpr UCHAR kFirstUpperOfdmGroup = 3;
}  // namespace

void Usb_HandlePeerReport(AdapterContext* adapter, const UCHAR* peer, USHORT failureCount) {
    // Failures in the upper OFDM groups make the last power measurement stale.
    if (adapter->OfdmRateGroup >= kFirstUpperOfdmGroup) adapter->OfdmFreshness = 0;
    PeerTableRecord& table = adapter->PeerTable;
    if (adapter->OperatingMode == kModeAccessPoint) {
        ApStation* station = Ap_FindStation(adapter, peer);
        if (!station) return;
        ++station->TxFailures;
        // The station's association id is the index of its peer entry.
        if (station->Aid < kPeerTableEntries) ++table.Entries[station->Aid].ReportCounter;
        return;
    }
    const ULONG inUse = table.Count < kPeerTableEntries ? table.Count : kPeerTableEntries;
    for (ULONG i = 0; i < inUse; ++i) {
        PeerEntry& e = table.Entries[i];
        if (std::memcmp(e.Mac, peer, 6) != 0) continue;
        ++e.ReportCounter;
        adapter->TxFailedCount += failureCount;
        return;
    }
}
