// Books a per-peer report of failed transmissions: against the access
// point's station and its peer entry in access-point mode, else against the
// first peer-table entry in use with that address. The failures also feed
// the entry's rate adaptation: they count as failed frames, and as frames
// not delivered (the transmit completion counted each of them as delivered
// when its transfer to the device completed, before the device gave up on
// it).
#include "driver/core/peer_report.h"

#include <cstring>

#include "driver/core/pending_parts.h"

namespace {
constexpr UCHAR kModeAccessPoint = 4;
constexpr UCHAR kFirstUpperOfdmGroup = 3;
constexpr ULONG kCountMax = 0xFFFF;

void countFailures(PeerEntry& e, USHORT failureCount) {
    const ULONG failed = e.FailedCount + static_cast<ULONG>(failureCount);
    e.FailedCount = static_cast<USHORT>(failed < kCountMax ? failed : kCountMax);
    e.DeliveredCount = static_cast<USHORT>(e.DeliveredCount > failureCount ? e.DeliveredCount - failureCount : 0);
}
}  // namespace

void Usb_HandlePeerReport(AdapterContext* adapter, const UCHAR* peer, USHORT failureCount) {
    // Failures in the upper OFDM groups make the last power measurement stale.
    if (adapter->OfdmRateGroup >= kFirstUpperOfdmGroup) adapter->OfdmFreshness = 0;
    PeerTableRecord& table = adapter->PeerTable;
    if (adapter->OperatingMode == kModeAccessPoint) {
        ApStation* station = Ap_FindStation(adapter, peer);
        if (!station) return;
        if (station->Inactivity < 0xFFFF) ++station->Inactivity;
        // The station's association id is the index of its peer entry.
        if (station->Aid < kPeerTableEntries) {
            ++table.Entries[station->Aid].ReportCounter;
            countFailures(table.Entries[station->Aid], failureCount);
        }
        return;
    }
    const ULONG inUse = table.Count < kPeerTableEntries ? table.Count : kPeerTableEntries;
    for (ULONG i = 0; i < inUse; ++i) {
        PeerEntry& e = table.Entries[i];
        if (std::memcmp(e.Mac, peer, 6) != 0) continue;
        ++e.ReportCounter;
        countFailures(e, failureCount);
        adapter->TxFailedCount += failureCount;
        return;
    }
}
