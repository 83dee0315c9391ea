// The scan list's ageing at the start of a scan, the reported list rebuilt
// from it after a full scan, and the order of a list by channel.
#include "driver/mac/scan.h"

#include <algorithm>
#include <cstring>

#include "driver/mac/scan_parse.h"

namespace {

constexpr ULONG kBand5 = 2;
constexpr ULONG kBand24 = 3;

// Zeroes entry `index` of a list of `count` entries and closes the gap.
void removeEntry(BssEntry* list, ULONG index, ULONG count) {
    for (ULONG i = index; i + 1 < count; ++i) list[i] = list[i + 1];
    list[count - 1] = BssEntry{};
}

// The index moves on only when an entry stays: a removal slides the next entry into slot i, and
// stepping past it would leave two neighbours on one channel half removed.
void removeReportedOn(AdapterContext* a, ULONG channel, ULONG band) {
    ULONG i = 0;
    while (i < std::min<ULONG>(a->ReportedListCount, kBssListSlots)) {
        const BssEntry& e = a->ReportedList[i];
        if (e.NetworkType == band && e.Channel == channel) {
            removeEntry(a->ReportedList, i, std::min<ULONG>(a->ReportedListCount, kBssListSlots));
            --a->ReportedListCount;
        } else {
            ++i;
        }
    }
}

bool transmitterReported(const AdapterContext* a, const UCHAR* address) {
    const ULONG count = std::min<ULONG>(a->ReportedListCount, kBssListSlots);
    for (ULONG i = 0; i < count; ++i)
        if (std::memcmp(a->ReportedList[i].TransmitterAddress, address, 6) == 0) return true;
    return false;
}

// Sort key that puts 2.4 GHz entries by plain channel and others 20 higher, so channel 11 gives 11
// and 5 GHz channel 36 gives 56.
UCHAR channelKey(const BssEntry& e) {
    return e.NetworkType == kBand24 ? e.Channel : static_cast<UCHAR>(e.Channel + 20);
}

}  // namespace

void Mgt_AgeBssList(AdapterContext* a) {
    LARGE_INTEGER now{};
    KeQuerySystemTime(&now);
    // System time counts 100 ns units; 10000 of them make one millisecond, the unit of LastSeenMs.
    const ULONGLONG nowMs = static_cast<ULONGLONG>(now.QuadPart) / 10000;
    ULONG i = 0;
    for (;;) {
        const ULONG counted = std::min<ULONG>(a->ScanListCount, kBssListCountMax);
        if (i >= counted) break;
        BssEntry& e = a->ScanList[i];
        // An entry still being filled is neither aged nor removed, whatever its LastSeenMs says.
        if (e.Updating) {
            ++i;
            continue;
        }
        const ULONG age = static_cast<ULONG>(nowMs - e.LastSeenMs);
        // A survivor is marked Stale, which keeps it out of the reported list while the mark
        // stands. With WHQLOn set, age does not matter and the entry goes.
        if (age <= kBssAgeLimitMs && !a->WHQLOn) {
            e.Stale = 1;
            ++i;
            continue;
        }
        removeEntry(a->ScanList, i, counted);
        --a->ScanListCount;
        if (a->ScanFillCount > 0) --a->ScanFillCount;
    }
}

void Mgt_BuildReportedBssList(AdapterContext* a, const UCHAR* channels24, const UCHAR* channels5, ULONG count24,
                              ULONG count5) {
    // Only the channels passed in are cleared, so networks reported earlier on other channels
    // stay.
    for (ULONG i = 0; i < count24; ++i) removeReportedOn(a, channels24[i], kBand24);
    for (ULONG i = 0; i < count5; ++i) removeReportedOn(a, channels5[i], kBand5);

    const ULONG counted = std::min<ULONG>(a->ScanListCount, kBssListCountMax);
    for (ULONG i = 0; i < counted && a->ReportedListCount < kBssListSlots; ++i) {
        const BssEntry& e = a->ScanList[i];
        // The first entry of a transmitter wins, and one still reported from an uncleared channel
        // blocks its newer record.
        if (e.Stale || transmitterReported(a, e.TransmitterAddress)) continue;
        a->ReportedList[a->ReportedListCount] = e;
        ++a->ReportedListCount;
    }
}

void Mgt_SortBssByChannel(BssEntry* list, ULONG count) {
    // Writing i + 1 < count keeps an empty list from wrapping the unsigned bound.
    for (ULONG i = 0; i + 1 < count; ++i)
        for (ULONG j = i + 1; j < count; ++j)
            if (channelKey(list[j]) < channelKey(list[i])) Mgt_SwapBssEntries(list[i], list[j]);
}
