// Scanning: one scan of a kind (dual-band certification visit, full scan
// with its rotating channel window, quick scan of every allowed channel,
// scan of listed channels), one channel visit with its probe requests and
// dwell, the ageing of the scan list, the rebuild of the reported list after
// a full scan and its order by channel. Runs in the management thread.
#pragma once

#include "driver/core/adapter_context.h"

// Scan kinds.
constexpr ULONG kScanDualBand = 0;  // certification visit of both bands (dual-band adapters)
constexpr ULONG kScanFull = 1;      // channels of interest plus a window of the combined list
constexpr ULONG kScanQuick = 2;     // every allowed channel, no null frames
constexpr ULONG kScanListed = 3;    // the channels of ChannelScanRequest

// Dwell and visit times in interrupt-time units (100 ns).
constexpr ULONG kScanSecondProbeAt = 150000;      // 15 ms
constexpr ULONG kScanShortDwell5Ghz = 300000;     // 30 ms while ShortDwellScans is not 0
constexpr ULONG kScanCertFirstDwell = 300000;     // 30 ms: first certification scan
constexpr ULONG kScanCertDwell = 1000000;         // 100 ms: later certification scans
constexpr ULONG kScanBudgetFullDwell = 750000;    // 75 ms when the channels of interest fill the budget
constexpr ULONG kScanOverBudgetDwell = 500000;    // 50 ms when they exceed it
// A scan-list entry not heard for this long is dropped (ms).
constexpr ULONG kBssAgeLimitMs = 60000;

// One scan of `kind` (0 to 3). Returns at once while ScanBusy is set.
void Mgt_ScanAllChannels(AdapterContext* adapter, ULONG kind);

// One visit of the channel already tuned: probe requests, dwell, parsing of
// the beacons and probe responses queued meanwhile.
void Mgt_ScanChannel(AdapterContext* adapter);

// Marks the counted scan-list entries heard within the last 60 s stale
// (the scan un-marks what it hears again) and removes the others; with
// WHQLOn removes every entry.
void Mgt_AgeBssList(AdapterContext* adapter);

// After a full scan: drops the reported entries on the channels the scan
// visited, then appends every scan-list entry heard in this scan whose
// transmitter is not reported yet.
void Mgt_BuildReportedBssList(AdapterContext* adapter, const UCHAR* channels24, const UCHAR* channels5,
                              ULONG count24, ULONG count5);

// Orders `count` entries by channel, 2.4 GHz first (an exchange sort that
// never swaps equal keys).
void Mgt_SortBssByChannel(BssEntry* list, ULONG count);

// Hands every frame still queued for the management thread back, then
// tunes with Rf_SetChannel(channel, rfType, channelOnly).
void Mgt_FlushRxQueueAndTune(AdapterContext* adapter, ULONG channel, UCHAR rfType, UCHAR channelOnly);
