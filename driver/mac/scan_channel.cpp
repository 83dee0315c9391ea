// One channel visit of a scan: the passive rule of radar non-occupancy
// channels, the probe request at the start and the second one 15 ms later,
// the dwell that polls the management queue every millisecond and parses
// what arrives, and the soft access point's own scan-list entry.
#include "driver/mac/scan.h"

#include <cstring>

#include "driver/core/driver_services.h"
#include "driver/core/pending_parts.h"
#include "driver/mac/auth_assoc.h"
#include "driver/core/rx_pools.h"
#include "driver/mac/mgmt_requests.h"
#include "driver/mac/probe_request.h"
#include "driver/mac/scan_parse.h"

namespace {

constexpr ULONG kBand5 = 2;
constexpr ULONG kPollMicroseconds = 1000;
constexpr ULONG kPollMicrosecondsDtSystem = 800;
constexpr ULONG kSsidBytesMax = 32;

bool onNonOccupancyList(const AdapterContext* a, ULONG channel) {
    // The count is capped at 60 before it bounds the loop, so a larger value cannot carry the
    // search past the first 60 list entries.
    const ULONG count = a->NonOccupancyCount < 60 ? a->NonOccupancyCount : 60;
    for (ULONG i = 0; i < count; ++i)
        if (a->NonOccupancyList[i] == channel) return true;
    return false;
}

// Only the low 32 bits are kept; in 100 ns units they wrap after about 429 s, against dwell
// constants of at most 0.1 s.
ULONG lowInterruptTime() { return static_cast<ULONG>(KeQueryInterruptTime()); }

// The soft access point's own entry: CCMP group and pairwise cipher with
// pre-shared-key authentication, 1 and 2 Mb/s basic.
constexpr UCHAR kOwnTimestamp[8] = {0x70, 0x11, 0x99, 0x90, 0x02, 0x00, 0x00, 0x00};
// Element id 1, length 4, then rates in 500 kb/s units with the top bit marking a basic rate: 0x82
// is 1 Mb/s and 0x96 is 11 Mb/s, so all four carry the mark.
constexpr UCHAR kOwnRates[] = {0x01, 0x04, 0x82, 0x84, 0x8B, 0x96};
constexpr UCHAR kOwnExtRates[] = {0x32, 0x08, 0x0C, 0x12, 0x18, 0x24, 0x30, 0x48, 0x60, 0x6C};
constexpr UCHAR kOwnRsn[] = {0x30, 0x14, 0x01, 0x00, 0x00, 0x0F, 0xAC, 0x04, 0x01, 0x00, 0x00, 0x0F,
                             0xAC, 0x04, 0x01, 0x00, 0x00, 0x0F, 0xAC, 0x02, 0x00, 0x00};

void refreshOwnSoftApEntry(AdapterContext* a) {
    const ULONG counted = a->ScanListCount < kBssListCountMax ? a->ScanListCount : kBssListCountMax;
    // Starts as the first slot past the counted entries; a match below replaces it, so slot ==
    // counted later means that the entry is new.
    ULONG slot = counted;
    for (ULONG i = 0; i < counted; ++i) {
        if (std::memcmp(a->ScanList[i].Bssid, a->PermanentAddress, 6) == 0) {
            slot = i;
            break;
        }
    }
    BssEntry& e = a->ScanList[slot];
    e = BssEntry{};
    if (!a->MirrorApStarted) return;

    ULONGLONG timestamp = 0;
    // Byte 7 is shifted in first, so the array reads as a little-endian number:
    // 0x0000000290991170.
    for (int i = 7; i >= 0; --i) timestamp = (timestamp << 8) | kOwnTimestamp[i];
    e.Timestamp = timestamp;
    e.BeaconInterval = 100;
    e.Capability = 0x0431;
    std::memcpy(e.Bssid, a->SoftApConfig.Bssid, 6);
    const ULONG ssidLength = a->SoftApConfig.SsidLength < kSsidBytesMax ? a->SoftApConfig.SsidLength : kSsidBytesMax;
    e.Ssid[0] = 0;
    e.Ssid[1] = static_cast<UCHAR>(ssidLength);
    std::memcpy(e.Ssid + 2, a->SoftApConfig.Ssid, ssidLength);
    std::memcpy(e.Rates, kOwnRates, sizeof kOwnRates);
    e.Channel = a->HomeChannel;
    e.NetworkType = a->HomeBand;
    e.ErpInfo = 2;
    std::memcpy(e.ExtRates, kOwnExtRates, sizeof kOwnExtRates);
    e.Signal = 100;
    e.Quality = 100;
    std::memcpy(e.RsnElement, kOwnRsn, sizeof kOwnRsn);
    // Only a new entry is counted, and only while room is left; refreshing a known one must not
    // count it twice.
    if (slot == counted && counted < kBssListCountMax) {
        ++a->ScanFillCount;
        a->ScanListCount = a->ScanFillCount;
    }
}

}  // namespace

void Mgt_ScanChannel(AdapterContext* a) {
    // The flag is only set here, never cleared, so it is still set when the visit returns.
    if (a->BandMode == kBand5 && a->NonOccupancyInUse && onNonOccupancyList(a, a->CurrentChannel))
        a->PassiveScanChannel = 1;

    Mgt_WaitSendSlot(a);
    ULONG length = Mgt_BuildProbeRequest(a, ProbeSsid::ForScan);
    // A passive visit sends nothing and goes straight to listening. EndVisit leaves at once,
    // without the dwell or the refresh of the own entry.
    if (!a->PassiveScanChannel && Mgt_SendProbeRequest(a, length) == ProbeSend::EndVisit) return;

    const ULONG start = lowInterruptTime();
    // The second probe asks for the desired network by name (in DtSystem
    // mode it repeats the first).
    if (!a->DtSystem) length = Mgt_BuildProbeRequest(a, ProbeSsid::Desired);
    if (a->WHQLOn) a->ScanDwellTime = a->FirstScanPending ? kScanCertFirstDwell : kScanCertDwell;

    bool secondSent = false;
    for (;;) {
        const ULONG now = lowInterruptTime();
        const ULONG elapsed = now >= start ? now - start : start - now;
        if (a->ShortDwellScans != 0 && a->BandMode == kBand5) {
            if (elapsed > kScanShortDwell5Ghz) break;
        } else if (elapsed > a->ScanDwellTime) {
            break;
        }
        // secondSent limits this to one probe; a dwell shorter than 15 ms ends before it is due.
        if (!a->PassiveScanChannel && !secondSent && elapsed >= kScanSecondProbeAt) {
            secondSent = true;
            if (Mgt_SendProbeRequest(a, length) == ProbeSend::EndVisit) return;
        }
        RxPacketRecord* record = nullptr;
        // The clock is read again after each frame and each idle wait, so a busy queue cannot
        // stretch the visit much beyond its dwell.
        if (!Mgt_DequeueRxFrame(a, &record)) {
            Drv_DelayMicroseconds(a->DtSystem ? kPollMicrosecondsDtSystem : kPollMicroseconds);
            continue;
        }
        // The parser reads the receive buffer in place, so the record goes back only after it has
        // finished.
        Mgt_ParseScanFrame(a, record);
        Rx_ReturnRecord(a, record);
    }

    if (a->ListOwnSoftAp) refreshOwnSoftApEntry(a);
}
