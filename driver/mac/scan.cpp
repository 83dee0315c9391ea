// One scan of a kind: the combined channel list of the bands the adapter
// has, the channel selection of a full scan (channels of interest and a
// window that rotates through the combined list from scan to scan), the
// visits in the order of the kind with the power-save null frames around
// the time away, the stop conditions between channels, and the reported
// list rebuilt after a full scan. Also the flush of the management queue
// before a retune.
#include "driver/mac/scan.h"

#include <algorithm>

#include "driver/core/pending_parts.h"
#include "driver/core/rx_pools.h"
#include "driver/mac/auth_assoc.h"
#include "driver/mac/mgmt_requests.h"
#include "driver/mac/ps_frames.h"
#include "driver/phy/channel_setting.h"

namespace {

constexpr ULONG kBand5 = 2;
constexpr ULONG kBand24 = 3;
constexpr ULONG kBandCapability5Only = 2;
constexpr ULONG kBandCapability24Only = 3;
constexpr ULONG kBandCapabilityDual = 4;
constexpr ULONG kCombinedMax = kChannelList24Size + kChannelList5Size;
constexpr ULONG kListedChannelsMax = sizeof(AdapterContext::ChannelScanRequest) - 1;
constexpr ULONG kLastChannel24 = 14;
constexpr UCHAR kModeSoftAp = 4;

// The allowed channels of the bands the adapter has, 2.4 GHz first.
struct CombinedList {
    UCHAR Channel[kCombinedMax];
    UCHAR Band[kCombinedMax];  // BandMode numbering
    ULONG Count = 0;

    void add(ULONG channel, ULONG band) {
        if (Count == kCombinedMax) return;
        Channel[Count] = static_cast<UCHAR>(channel);
        Band[Count] = static_cast<UCHAR>(band);
        ++Count;
    }
    bool contains(ULONG channel, ULONG band) const {
        for (ULONG i = 0; i < Count; ++i)
            if (Channel[i] == channel && Band[i] == band) return true;
        return false;
    }
};

// The channels a full scan visits, per band, in selection order.
struct Selection {
    UCHAR Channel[kCombinedMax];
    ULONG Count = 0;

    bool contains(ULONG channel) const {
        for (ULONG i = 0; i < Count; ++i)
            if (Channel[i] == channel) return true;
        return false;
    }
    // Adds `channel` unless selected already; true when it was added.
    bool add(ULONG channel) {
        if (contains(channel) || Count == kCombinedMax) return false;
        Channel[Count++] = static_cast<UCHAR>(channel);
        return true;
    }
};

struct ScanPlan {
    CombinedList Combined;
    Selection S24;
    Selection S5;
    ULONG Interest = 0;  // I: the channels of interest
};

ULONG count24(const AdapterContext* a) { return std::min<ULONG>(a->ChannelCount24, kChannelList24Size); }
ULONG count5(const AdapterContext* a) { return std::min<ULONG>(a->ChannelCount5, kChannelList5Size); }

bool inList24(const AdapterContext* a, ULONG channel) {
    for (ULONG i = 0; i < count24(a); ++i)
        if (a->ChannelList24[i] == channel) return true;
    return false;
}
bool inList5(const AdapterContext* a, ULONG channel) {
    for (ULONG i = 0; i < count5(a); ++i)
        if (a->ChannelList5[i].Channel == channel) return true;
    return false;
}

void buildCombined(const AdapterContext* a, CombinedList& list) {
    if (a->BandCapability == kBandCapability24Only || a->BandCapability == kBandCapabilityDual)
        for (ULONG i = 0; i < count24(a); ++i) list.add(a->ChannelList24[i], kBand24);
    if (a->BandCapability == kBandCapability5Only || a->BandCapability == kBandCapabilityDual)
        for (ULONG i = 0; i < count5(a); ++i) list.add(a->ChannelList5[i].Channel, kBand5);
}

// The full-scan selection of an adapter with 5-GHz capability: the channels
// of the networks known (every other scan while the link is down, always
// while it is up), the current channel, the certification channels, then a
// window of further channels of the combined list from ScanCursor on, as
// many as the budget leaves.
void selectChannels(AdapterContext* a, ScanPlan& plan) {
    const CombinedList& list = plan.Combined;
    const ULONG n = list.Count;
    auto selectionOf = [&plan](ULONG band) -> Selection& { return band == kBand24 ? plan.S24 : plan.S5; };

    if ((a->ScanCounter % 2) == 0 || a->MediaConnected) {
        const ULONG counted = std::min<ULONG>(a->ScanListCount, kBssListCountMax);
        for (ULONG i = 0; i < counted; ++i) {
            const BssEntry& e = a->ScanList[i];
            const ULONG band = e.NetworkType == kBand24 ? kBand24 : kBand5;
            if (e.NetworkType != kBand24 && e.NetworkType != kBand5) continue;
            if (!list.contains(e.Channel, band)) continue;
            if (selectionOf(band).add(e.Channel)) ++plan.Interest;
        }
    }
    const ULONG currentBand = a->BandMode == kBand24 ? kBand24 : kBand5;
    if (selectionOf(currentBand).add(a->CurrentChannel)) ++plan.Interest;
    if (a->WHQLOn || a->DtSystem) {
        if (plan.S24.add(a->WHQLGChannel)) ++plan.Interest;
        if (plan.S5.add(a->WHQLAChannel)) ++plan.Interest;
    }

    const ULONG budget = a->ScanChannelBudget;
    ULONG window;
    if (plan.Interest == 0) {
        window = std::min(budget, n);
    } else if (plan.Interest < budget) {
        window = std::min(budget - plan.Interest, n);
    } else if (plan.Interest == budget) {
        window = 2;
        a->ScanDwellTime = kScanBudgetFullDwell;
    } else {
        window = 1;
        a->ScanDwellTime = kScanOverBudgetDwell;
    }
    if (n == 0) return;

    // Walk at most one full turn; channels already selected do not use up
    // the window.
    ULONG taken = 0;
    ULONG position = a->ScanCursor;
    bool any = false;
    ULONG after = a->ScanCursor;
    for (ULONG step = 0; step < n && taken < window; ++step) {
        const ULONG p = (position + step) % n;
        if (selectionOf(list.Band[p]).add(list.Channel[p])) {
            ++taken;
            any = true;
            after = (p + 1) % n;
        }
    }
    if (any) a->ScanCursor = static_cast<UCHAR>(after);
}

enum class Visit { Go, Stop };

// The checks before each visit of kinds 1, 2 and 3: with transmission
// blocked the scan ends where it is; a newer scan request ends it after
// tuning back to the home channel. So does an access point started while a
// station's scan was under way: it beacons from the moment it starts, and
// must not do so on the channels the scan would still visit.
Visit checkStop(AdapterContext* a, bool flushOnReturn) {
    if (a->TxDisabled) {
        a->ScanBusy = 0;
        return Visit::Stop;
    }
    const bool becameAccessPoint = a->OperatingMode == kModeSoftAp && a->ScanStartMode != kModeSoftAp;
    if (a->ScanRequested || becameAccessPoint) {
        if (!becameAccessPoint) a->ScanRequested = 0;
        a->BandMode = a->HomeBand;
        a->Scanning = 0;
        const UCHAR rf = static_cast<UCHAR>(a->RfType);
        if (flushOnReturn)
            Mgt_FlushRxQueueAndTune(a, a->HomeChannel, rf, 1);
        else
            Rf_SetChannel(a, a->HomeChannel, rf, 1);
        a->ScanBusy = 0;
        return Visit::Stop;
    }
    return Visit::Go;
}

void recordHome(AdapterContext* a) {
    a->HomeChannel = a->CurrentChannel;
    a->HomeBand = a->BandMode;
}

void tune(AdapterContext* a, ULONG channel) { Rf_SetChannel(a, channel, static_cast<UCHAR>(a->RfType), 1); }
void flushAndTune(AdapterContext* a, ULONG channel) {
    Mgt_FlushRxQueueAndTune(a, channel, static_cast<UCHAR>(a->RfType), 1);
}

// The access point is told the station dozes while it is away scanning, and
// wakes when it is back; a station with no association tells nobody.
void sendPowerSave(AdapterContext* a, UCHAR bit) {
    a->PsFrameBit = bit;
    if (Mgt_IsAssociated(a)) Mgt_SendNullFrame(a);
}

void scanDualBand(AdapterContext* a) {
    if (a->BandCapability != kBandCapabilityDual) {
        Mgt_ScanChannel(a);
        return;
    }
    recordHome(a);
    sendPowerSave(a, 1);
    a->BandMode = kBand24;
    flushAndTune(a, a->WHQLGChannel);
    Mgt_ScanChannel(a);
    a->BandMode = a->HomeBand;
    tune(a, a->HomeChannel);
    Mgt_ScanChannel(a);
    a->BandMode = kBand5;
    flushAndTune(a, a->WHQLAChannel);
    Mgt_ScanChannel(a);
    a->BandMode = a->HomeBand;
    a->CurrentChannel = a->HomeChannel;
    tune(a, a->HomeChannel);
    sendPowerSave(a, 0);
}

// false when a stop condition ended the scan.
bool visitSelection(AdapterContext* a, const Selection& s, ULONG band) {
    for (ULONG i = 0; i < s.Count; ++i) {
        if (checkStop(a, true) == Visit::Stop) return false;
        a->BandMode = band;
        flushAndTune(a, s.Channel[i]);
        Mgt_ScanChannel(a);
    }
    return true;
}

bool scanFull(AdapterContext* a, const ScanPlan& plan) {
    a->Scanning = 1;
    ++a->ScanCounter;
    recordHome(a);
    sendPowerSave(a, 1);
    if (a->BandCapability == kBandCapability24Only) {
        a->BandMode = kBand24;
        for (ULONG channel = 1; channel <= kLastChannel24; ++channel) {
            if (!inList24(a, channel)) continue;
            if (checkStop(a, true) == Visit::Stop) return false;
            flushAndTune(a, channel);
            Mgt_ScanChannel(a);
        }
    } else {
        if (!visitSelection(a, plan.S24, kBand24)) return false;
        if (!visitSelection(a, plan.S5, kBand5)) return false;
    }
    a->Scanning = 0;
    a->BandMode = a->HomeBand;
    tune(a, a->HomeChannel);
    if (plan.Interest >= a->ScanChannelBudget) a->ScanDwellTime = a->ScanTimePerChannel;
    sendPowerSave(a, 0);
    return true;
}

bool scanQuick(AdapterContext* a, const ScanPlan& plan) {
    a->Scanning = 1;
    if (a->ShortDwellScans != 0) --a->ShortDwellScans;
    recordHome(a);
    for (ULONG i = 0; i < plan.Combined.Count; ++i) {
        if (checkStop(a, false) == Visit::Stop) return false;
        a->BandMode = plan.Combined.Band[i];
        tune(a, plan.Combined.Channel[i]);
        Mgt_ScanChannel(a);
    }
    a->Scanning = 0;
    a->BandMode = a->HomeBand;
    tune(a, a->HomeChannel);
    return true;
}

bool scanListed(AdapterContext* a) {
    a->Scanning = 1;
    recordHome(a);
    // The request holds at most 64 channels whatever its count byte says.
    const ULONG count = std::min<ULONG>(a->ChannelScanRequest[0], kListedChannelsMax);
    for (ULONG i = 0; i < count; ++i) {
        if (checkStop(a, false) == Visit::Stop) return false;
        const ULONG channel = a->ChannelScanRequest[1 + i];
        if (channel < 15 && inList24(a, channel))
            a->BandMode = kBand24;
        else if (channel >= 15 && inList5(a, channel))
            a->BandMode = kBand5;
        tune(a, channel);
        Mgt_ScanChannel(a);
    }
    a->Scanning = 0;
    a->BandMode = a->HomeBand;
    tune(a, a->HomeChannel);
    return true;
}

}  // namespace

void Mgt_FlushRxQueueAndTune(AdapterContext* a, ULONG channel, UCHAR rfType, UCHAR channelOnly) {
    RxPacketRecord* record = nullptr;
    while (Mgt_DequeueRxFrame(a, &record)) Rx_ReturnRecord(a, record);
    Rf_SetChannel(a, channel, rfType, channelOnly);
}

void Mgt_ScanAllChannels(AdapterContext* a, ULONG kind) {
    if (a->ScanBusy) return;
    a->ScanBusy = 1;
    a->ScanStartMode = a->OperatingMode;
    a->ScanRequested = 0;
    a->OidScanPending = 0;
    Mgt_AgeBssList(a);

    ScanPlan plan;
    buildCombined(a, plan.Combined);
    const ULONG n = plan.Combined.Count;
    if (n > 0 && a->ScanCursor >= n) a->ScanCursor = static_cast<UCHAR>(n - 1);

    if (a->ShortDwellScans != 0 && !a->MediaConnected && a->BandCapability != kBandCapability24Only)
        kind = kScanQuick;

    if (a->BandCapability == kBandCapability5Only || a->BandCapability == kBandCapabilityDual) {
        selectChannels(a, plan);
    } else if (a->BandCapability == kBandCapability24Only) {
        for (ULONG i = 0; i < count24(a); ++i) plan.S24.add(a->ChannelList24[i]);
        plan.Interest = plan.S24.Count;
    }

    bool finished = true;
    switch (kind) {
        case kScanDualBand: scanDualBand(a); break;
        case kScanFull: finished = scanFull(a, plan); break;
        case kScanQuick: finished = scanQuick(a, plan); break;
        case kScanListed: finished = scanListed(a); break;
        default: break;
    }
    if (!finished) return;

    a->ScanListCount = a->ScanFillCount;
    if (kind == kScanFull) {
        Mgt_BuildReportedBssList(a, plan.S24.Channel, plan.S5.Channel, plan.S24.Count, plan.S5.Count);
        Mgt_SortBssByChannel(a->ReportedList, a->ReportedListCount);
    }
    a->ScanBusy = 0;
    a->FirstScanPending = 0;
}
