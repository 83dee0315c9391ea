// Rate adaptation: every AutoRateMonitorInterval ms each peer's delivered
// and failed counts are classified against the error-ratio thresholds; runs
// of good or bad evaluations step the peer's current rate position up or
// down, and a busy peer with a strong signal may jump to a fast rate.
#include "driver/phy/rate_adaptation.h"

#include "driver/mac/peer_entry.h"

namespace {

constexpr UCHAR kRate24M = 8;

// The rate at a position; positions outside the rate list read as its last
// entry so that a corrupt position never indexes past the list.
UCHAR RateAt(const PeerEntry& peer, ULONG position) {
    if (position >= kPeerRateSlots) position = kPeerRateSlots - 1;
    return peer.UsableRates[position];
}

// The highest position the peer may use, bounded by its rate list.
UCHAR TopPosition(const PeerEntry& peer) {
    UCHAR top = peer.TopRatePosition;
    if (peer.UsableCount > 0 && top >= peer.UsableCount) top = static_cast<UCHAR>(peer.UsableCount - 1);
    if (top >= kPeerRateSlots) top = kPeerRateSlots - 1;
    return top;
}

bool SkipsPosition1(const AdapterContext* adapter) {
    return adapter->AntennaFeature && (adapter->RfType == 8 || adapter->RfType == 9);
}

void StepUp(AdapterContext* adapter, PeerEntry& peer) {
    const UCHAR top = TopPosition(peer);
    if (peer.CurrentRatePosition >= top) return;
    peer.CurrentRatePosition++;
    // Position 1 is skipped on these front ends, but never past the top.
    if (SkipsPosition1(adapter) && peer.CurrentRatePosition == 1 && top >= 2) peer.CurrentRatePosition++;
}

void StepDown(AdapterContext* adapter, PeerEntry& peer) {
    if (peer.CurrentRatePosition == 0) return;
    adapter->RateDecreases++;
    peer.CurrentRatePosition--;
    if (SkipsPosition1(adapter) && peer.CurrentRatePosition == 1) {
        adapter->RateDecreases++;
        peer.CurrentRatePosition--;
    }
}

// The jump check of station and ad-hoc modes: after enough periods with
// enough traffic, a strong signal goes to the top rate and a fair one at
// least to 24 Mb/s.
void JumpCheck(AdapterContext* adapter, PeerEntry& peer, ULONG frames) {
    peer.PeriodCount++;
    peer.FrameTotal += frames;
    if (peer.PeriodCount < adapter->IdleConditionThreshold || peer.FrameTotal < adapter->IdleFrameCountThreshold)
        return;
    if (adapter->AvgSignal > adapter->ERRssiThreshold1) {
        peer.CurrentRatePosition = TopPosition(peer);
        adapter->DataRateIndex = RateAt(peer, peer.CurrentRatePosition);
        peer.GoodRunCount = 0;
        peer.BadRunCount = 0;
        peer.RateChanged = 1;
    } else if (adapter->AvgSignal >= adapter->ERRssiThreshold2) {
        const ULONG count = peer.UsableCount < kPeerRateSlots ? peer.UsableCount : kPeerRateSlots;
        for (ULONG position = 0; position < count; ++position) {
            if (peer.UsableRates[position] != kRate24M) continue;
            if (peer.CurrentRatePosition < position) {
                peer.CurrentRatePosition = static_cast<UCHAR>(position);
                adapter->DataRateIndex = RateAt(peer, position);
                peer.GoodRunCount = 0;
                peer.BadRunCount = 0;
                peer.RateChanged = 1;
            }
            break;
        }
    }
    peer.PeriodCount = 0;
    peer.FrameTotal = 0;
}

enum class Verdict { Good, Neutral, Bad };

Verdict Classify(const AdapterContext* adapter, ULONG delivered, ULONG failed, UCHAR rate) {
    if ((delivered > 0 && failed == 0) || (delivered > 300 && failed <= 2)) return Verdict::Good;
    const struct {
        USHORT threshold;
        UCHAR rate;
    } steps[] = {{adapter->ERThresholdAt36M, 9}, {adapter->ERThresholdAt24M, 8}, {adapter->ERThresholdAt18M, 7}};
    for (const auto& step : steps) {
        if (delivered >= failed * step.threshold) {
            if (rate > step.rate) return Verdict::Bad;
            if (rate == step.rate) return Verdict::Neutral;
            return Verdict::Good;
        }
    }
    return Verdict::Bad;
}

}  // namespace

void Rf_RateAdaptSlot(AdapterContext* adapter, ULONG peerIndex) {
    if (peerIndex >= kPeerTableEntries) return;
    PeerEntry& peer = adapter->PeerTable.Entries[peerIndex];
    const ULONG delivered = peer.DeliveredCount;
    const ULONG failed = peer.FailedCount;

    if (adapter->OperatingMode != 4) JumpCheck(adapter, peer, delivered + failed);
    if (delivered + failed < 20) return;

    peer.DeliveredCount = 0;
    peer.FailedCount = 0;
    const UCHAR rate = RateAt(peer, peer.CurrentRatePosition);

    switch (Classify(adapter, delivered, failed, rate)) {
        case Verdict::Good:
            peer.GoodRunCount++;
            peer.BadRunCount = 0;
            break;
        case Verdict::Bad:
            peer.GoodRunCount = 0;
            peer.BadRunCount++;
            break;
        case Verdict::Neutral:
            peer.GoodRunCount = 0;
            peer.BadRunCount = 0;
            break;
    }

    if (peer.RateChanged) {
        peer.RateChanged = 0;
        if (peer.BadRunCount != 0) {
            StepDown(adapter, peer);
            peer.BadRunCount = 0;
            return;
        }
    }
    if (peer.GoodRunCount >= adapter->RiseConditionThreshold) {
        StepUp(adapter, peer);
        peer.GoodRunCount = 0;
        peer.BadRunCount = 0;
        peer.RateChanged = 1;
    }
    if (peer.BadRunCount >= adapter->DownConditionThreshold) {
        StepDown(adapter, peer);
        peer.GoodRunCount = 0;
        peer.BadRunCount = 0;
    }
}

void Rf_RateAdaptTimer(void*, void* context, void*, void*) {
    auto* adapter = static_cast<AdapterContext*>(context);
    // Counted so that halt does not free the context under a running call.
    InterlockedIncrement(&adapter->TimerCallbacksRunning);
    KIRQL irql;
    KeAcquireSpinLock(&adapter->AdapterLock, &irql);
    if (adapter->OperatingMode == 4) {
        for (ApStation* station = adapter->Ap.StationList.Head; station; station = station->Next)
            Rf_RateAdaptSlot(adapter, station->Aid);
    } else {
        for (ULONG index = 0; index < adapter->PeerTable.Count; ++index) Rf_RateAdaptSlot(adapter, index);
    }
    KeReleaseSpinLock(&adapter->AdapterLock, irql);
    InterlockedDecrement(&adapter->TimerCallbacksRunning);
}
