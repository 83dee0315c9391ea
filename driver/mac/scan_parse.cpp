// Scan results: one received beacon or probe response becomes or refreshes
// a BssEntry of the scan list. The slot is found by BSSID and band; the
// fixed fields and the elements the driver uses later (SSID, rates, DS
// channel, CF, TIM, IBSS, country, ERP, RSN, WPA, WMM, WPS and two vendor
// elements kept for the BSSID-list query) are copied, each bounded by its
// field; a new entry is counted only when its channel is allowed.
#include "driver/mac/scan_parse.h"

#include <algorithm>
#include <cstring>
#include <span>

#include "driver/core/pending_parts.h"
#include "driver/core/register_access.h"
#include "driver/core/rx_records.h"
#include "driver/mac/auth_assoc.h"
#include "driver/mac/beacon_processing.h"
#include "driver/mac/rx_filter.h"
#include "driver/phy/antenna.h"
#include "driver/phy/channel_setting.h"

namespace {

// Positions in the receive frame area.
constexpr ULONG kFrameControl0 = 5;
constexpr ULONG kFrameControl1 = 6;
constexpr ULONG kAddress2 = 15;
constexpr ULONG kAddress3 = 21;
constexpr ULONG kTimestamp = 29;
constexpr ULONG kBeaconIntervalPos = 37;
constexpr ULONG kCapabilityPos = 39;
constexpr ULONG kElementsStart = 41;
constexpr ULONG kTrailerBytes = 9;

constexpr UCHAR kSubtypeMask = 0xFC;
constexpr UCHAR kBeacon = 0x80;
constexpr UCHAR kProbeResponse = 0x50;
constexpr UCHAR kProtectedBit = 0x40;

constexpr ULONG kBand5 = 2;
constexpr ULONG kBand24 = 3;

constexpr USHORT kCapabilityEss = 0x0001;
constexpr USHORT kCapabilityIbss = 0x0002;

// Element ids.
constexpr UCHAR kIdSsid = 0;
constexpr UCHAR kIdRates = 1;
constexpr UCHAR kIdDs = 3;
constexpr UCHAR kIdCf = 4;
constexpr UCHAR kIdTim = 5;
constexpr UCHAR kIdIbss = 6;
constexpr UCHAR kIdCountry = 7;
constexpr UCHAR kIdChannelSwitch = 37;
constexpr UCHAR kIdErp = 42;
constexpr UCHAR kIdRsn = 48;
constexpr UCHAR kIdExtRates = 50;
constexpr UCHAR kId99 = 99;
constexpr UCHAR kIdVendor = 221;

// The longest SSID taken into an entry: the longest 802.11 allows, which is
// also what the desired-SSID fields that are filled from entries can hold.
constexpr UCHAR kSsidMax = 32;

// Rate bytes among the first 30 of a rates element are examined.
constexpr UCHAR kRatesExamined = 30;

constexpr UCHAR kOuiWfa[3] = {0x00, 0x50, 0xF2};
constexpr UCHAR kOui00904C[3] = {0x00, 0x90, 0x4C};
constexpr UCHAR kWmmParameter[6] = {0x00, 0x50, 0xF2, 0x02, 0x01, 0x01};

// Channel switch announcement: register 0x60 = 0 stops transmission.

// The frame length in the buffer's length word (its low 14 bits).
constexpr ULONG kRxLengthMask = 0x3FFF;

// The frame of a receive record as the parser reads it.
struct ScanRxFrame {
    const RxDescriptor* descriptor;
    const UCHAR* area;  // the frame area
    ULONG length;       // bytes of the frame area in use, trailer included
    UCHAR channel;      // channel and band in force at reception
    ULONG band;
};

constexpr USHORT readLe16(const UCHAR* p) { return static_cast<USHORT>(p[0] | p[1] << 8); }
constexpr ULONGLONG readLe64(const UCHAR* p) {
    ULONGLONG v = 0;
    for (int i = 7; i >= 0; --i) v = v << 8 | p[i];
    return v;
}

// Only a record of a single receive buffer (not reassembled from
// fragments) is examined.
bool getFrame(const RxPacketRecord* record, ScanRxFrame* out) {
    if (!record || record->DescriptorCount != 1 || !record->DescriptorHead) return false;
    const RxDescriptor* d = record->DescriptorHead;
    if (!d->FrameBuffer) return false;
    out->descriptor = d;
    out->area = Rx_FrameArea(d);
    out->length = std::min<ULONG>(Rx_ReadLe32(d->FrameBuffer + kRxLengthOffset) & kRxLengthMask, kRxFrameAreaBytes);
    out->channel = d->Channel;
    out->band = d->BandMode;
    return true;
}

// One element of the frame: id, length and body (inside the frame area).
struct Element {
    UCHAR id;
    UCHAR length;
    const UCHAR* body;
};

// Walks the elements from position 41: an element is taken while its last
// byte lies before the device trailer. `area` holds at least `length` bytes,
// and `length` is at least the fixed fields plus the trailer.
template <class Visit>
void walkElements(const UCHAR* area, ULONG length, Visit&& visit) {
    const ULONG end = length - kTrailerBytes;
    ULONG pos = kElementsStart;
    while (pos + 1 < end) {
        const UCHAR len = area[pos + 1];
        if (pos + 1 + len >= end) break;
        visit(Element{area[pos], len, area + pos + 2});
        pos += 2 + len;
    }
}

// An element copied whole into `field` when it fits; false otherwise.
template <std::size_t N>
bool copyWhole(UCHAR (&field)[N], const Element& e) {
    const ULONG total = e.length + 2u;
    if (total > N) return false;
    field[0] = e.id;
    field[1] = e.length;
    std::memcpy(field + 2, e.body, e.length);
    return true;
}

// An element cut to the field's size; the length byte gives the body bytes
// actually stored.
template <std::size_t N>
void copyCut(UCHAR (&field)[N], const Element& e) {
    const UCHAR stored = static_cast<UCHAR>(std::min<ULONG>(e.length, N - 2));
    field[0] = e.id;
    field[1] = stored;
    std::memcpy(field + 2, e.body, stored);
}

// A rates element keeping only b/g rates among the first 30 rate bytes;
// the length byte counts the rates kept.
void copyRates(UCHAR (&field)[32], const Element& e) {
    field[0] = e.id;
    UCHAR kept = 0;
    const UCHAR examined = std::min(e.length, kRatesExamined);
    for (UCHAR i = 0; i < examined; ++i)
        if (Mgt_IsValidRate(e.body[i])) field[2 + kept++] = e.body[i];
    field[1] = kept;
}

bool startsWith(const Element& e, std::span<const UCHAR> prefix) {
    return e.length >= prefix.size() && std::memcmp(e.body, prefix.data(), prefix.size()) == 0;
}

bool isWfaType(const Element& e, UCHAR type) {
    return e.length >= 4 && std::memcmp(e.body, kOuiWfa, 3) == 0 && e.body[3] == type;
}

void copyVendor(BssEntry& entry, const Element& e) {
    if (startsWith(e, kWmmParameter)) {
        copyWhole(entry.WmmElement, e);
        entry.WmmPresent = 1;
    } else if (startsWith(e, kOui00904C)) {
        copyWhole(entry.Vendor00904CElement, e);
    } else if (isWfaType(e, 4)) {
        entry.WpsPresent = 0;
        if (copyWhole(entry.WpsElement, e)) entry.WpsPresent = 1;
    } else if (isWfaType(e, 1)) {
        const ULONG used = entry.WpaElementAreaLength;
        const ULONG total = e.length + 2u;
        if (used + total > sizeof entry.WpaElementArea) return;
        UCHAR* at = entry.WpaElementArea + used;
        at[0] = e.id;
        at[1] = e.length;
        std::memcpy(at + 2, e.body, e.length);
        if (e.length >= 6) {
            entry.SecurityElementPresent = 1;
            entry.WpaElementOffset = static_cast<USHORT>(used);
        }
        entry.WpaElementAreaLength = static_cast<USHORT>(used + total);
    }
}

// A channel switch announced by the own access point (address 2 and
// address 3 both the current BSSID) while the operating channel is a radar
// channel.
void followChannelSwitch(AdapterContext* a, const UCHAR* area, const Element& e) {
    if (!a->RadarChannel || e.length < 3) return;
    if (std::memcmp(area + kAddress3, a->CurrentBssid, 6) != 0) return;
    if (std::memcmp(area + kAddress2, a->CurrentBssid, 6) != 0) return;
    Mgt_FollowChannelSwitch(a, e.body[0], e.body[1], e.body[2]);
}

bool hasUsableSsid(const UCHAR* ssidElement) {
    return ssidElement[1] >= 1 && ssidElement[1] <= kSsidMax && ssidElement[2] != 0;
}

void fillEntry(AdapterContext* a, BssEntry& entry, const UCHAR* area, ULONG length, const ScanRxFrame& frame,
               const UCHAR (&previousSsid)[36]) {
    std::memcpy(entry.TransmitterAddress, area + kAddress2, 6);
    entry.SecurityElementPresent = 0;
    entry.WmmPresent = 0;
    entry.Updating = 1;
    entry.Stale = 0;
    // The WPA area holds this frame's WPA elements (an entry that is not
    // zeroed first would otherwise keep appending until the area is full).
    entry.WpaElementAreaLength = 0;
    entry.WpaElementOffset = 0;
    LARGE_INTEGER now{};
    KeQuerySystemTime(&now);
    entry.LastSeenMs = static_cast<ULONGLONG>(now.QuadPart) / 10000;

    entry.Timestamp = readLe64(area + kTimestamp);
    entry.BeaconInterval = readLe16(area + kBeaconIntervalPos);
    entry.Capability = readLe16(area + kCapabilityPos);
    std::memcpy(entry.Bssid, area + kAddress3, 6);

    bool channelFromElement = false;
    walkElements(area, length, [&](const Element& e) {
        switch (e.id) {
        case kIdSsid:
            if (e.length >= 1 && e.length <= kSsidMax && e.body[0] != 0) {
                std::memset(entry.Ssid, 0, sizeof entry.Ssid);
                copyWhole(entry.Ssid, e);
            } else {
                std::memcpy(entry.Ssid, previousSsid, sizeof entry.Ssid);
            }
            break;
        case kIdRates: copyRates(entry.Rates, e); break;
        case kIdDs:
            if (e.length != 0) {
                entry.Channel = e.body[0];
                entry.NetworkType = a->BandMode;
                channelFromElement = true;
            }
            break;
        case kIdCf: copyWhole(entry.CfParams, e); break;
        case kIdTim: std::memcpy(entry.TimInfo, e.body, std::min<ULONG>(e.length, sizeof entry.TimInfo)); break;
        case kIdIbss:
            std::memcpy(entry.AtimWindow, e.body, std::min<ULONG>(e.length, sizeof entry.AtimWindow));
            break;
        case kIdCountry: copyWhole(entry.Country, e); break;
        case kIdChannelSwitch: followChannelSwitch(a, area, e); break;
        case kIdErp:
            if (e.length != 0) entry.ErpInfo = e.body[0];
            break;
        case kIdRsn:
            copyWhole(entry.RsnElement, e);
            entry.SecurityElementPresent = 1;
            break;
        case kIdExtRates:
            if (a->DtSystem || a->WHQLOn) copyCut(entry.ExtRates, e);
            else copyRates(entry.ExtRates, e);
            break;
        case kId99: copyCut(entry.Element99, e); break;
        case kIdVendor: copyVendor(entry, e); break;
        default: break;  // power constraint, TPC report and the rest
        }
    });

    if (!channelFromElement) {
        entry.Channel = frame.channel;
        entry.NetworkType = frame.band;
    }
    entry.Quality = Rx_SignalQuality(a, frame.descriptor, nullptr);
    entry.Signal = Rf_AverageRxSignal(a, frame.descriptor);
    entry.Updating = 0;
}

bool inList24(const AdapterContext* a, ULONG channel) {
    const ULONG n = std::min<ULONG>(a->ChannelCount24, kChannelList24Size);
    return std::find(a->ChannelList24, a->ChannelList24 + n, channel) != a->ChannelList24 + n;
}

bool inList5(const AdapterContext* a, ULONG channel) {
    const ULONG n = std::min<ULONG>(a->ChannelCount5, kChannelList5Size);
    for (ULONG i = 0; i < n; ++i)
        if (a->ChannelList5[i].Channel == channel) return true;
    return false;
}

bool isRadarRange(ULONG channel) { return (channel >= 52 && channel <= 64) || (channel >= 100 && channel <= 140); }

// An 802.11b-only network while a single OFDM transmit rate is fixed.
bool hiddenAsBOnly(const AdapterContext* a, const BssEntry& entry) {
    return a->NotRpt11bAPIfUse11gRate == 1 && a->FixedTxRate != 0 && a->AllowedRateList[0] >= 4 &&
           entry.Rates[1] <= 4 && entry.ExtRates[1] == 0;
}

enum class Admission { Count, Drop, Leave };

Admission admit(const AdapterContext* a, const BssEntry& entry) {
    if (entry.NetworkType == kBand24) {
        if (!inList24(a, entry.Channel)) return Admission::Drop;
        return hiddenAsBOnly(a, entry) ? Admission::Drop : Admission::Count;
    }
    if (entry.NetworkType == kBand5) {
        if (!inList5(a, entry.Channel)) return Admission::Drop;
        if (a->VXIBSSOpenAAllowChannel) return Admission::Count;
        if (entry.Capability & kCapabilityEss) return Admission::Count;
        if (entry.Capability & kCapabilityIbss) return isRadarRange(entry.Channel) ? Admission::Drop : Admission::Count;
        return Admission::Leave;
    }
    return Admission::Leave;
}

}  // namespace

void Mgt_ParseScanFrame(AdapterContext* adapter, RxPacketRecord* record) {
    AdapterContext* a = adapter;
    ScanRxFrame frame{};
    if (!getFrame(record, &frame)) return;
    const UCHAR* area = frame.area;
    const ULONG length = frame.length;
    // The fixed fields of a beacon must lie before the device trailer.
    if (length < kElementsStart + kTrailerBytes) return;
    const UCHAR fc = area[kFrameControl0] & kSubtypeMask;
    if ((fc != kBeacon && fc != kProbeResponse) || (area[kFrameControl1] & kProtectedBit)) return;

    UCHAR previousSsid[36] = {};
    BssEntry* slot = nullptr;
    ULONG slotIndex = 0;

    if (a->DtSystem) {
        // Only the BSS of the latest frame is listed.
        a->ScanFillCount = 0;
        a->ScanListCount = 0;
        slot = &a->ScanList[0];
    } else {
        const ULONG counted = std::min<ULONG>(a->ScanFillCount, kBssListCountMax);
        for (ULONG i = 0; i < counted; ++i) {
            BssEntry& e = a->ScanList[i];
            if (std::memcmp(e.Bssid, area + kAddress3, 6) == 0 && e.NetworkType == frame.band) {
                slot = &e;
                slotIndex = i;
                break;
            }
        }
        if (!slot) {
            slotIndex = std::min<ULONG>(a->ScanFillCount, kBssListCountMax);
            slot = &a->ScanList[slotIndex];
            std::memset(slot, 0, sizeof *slot);
        } else {
            const UCHAR channel = Mgt_GetDsChannel(frame.descriptor);
            if (channel != 0) {
                slot->Channel = channel;
                // Heard on a neighbouring channel: only the channel is learnt.
                if (channel != a->CurrentChannel) return;
            }
            if (hasUsableSsid(slot->Ssid)) std::memcpy(previousSsid, slot->Ssid, sizeof previousSsid);
            std::memset(slot, 0, sizeof *slot);
        }
    }

    fillEntry(a, *slot, area, length, frame, previousSsid);

    if (slotIndex != a->ScanFillCount || a->ScanFillCount >= kBssListCountMax) return;
    switch (admit(a, *slot)) {
    case Admission::Count:
        ++a->ScanFillCount;
        a->ScanListCount = a->ScanFillCount;
        break;
    case Admission::Drop: std::memset(slot, 0, sizeof *slot); break;
    case Admission::Leave: break;
    }
}

void Mgt_SwapBssEntries(BssEntry& first, BssEntry& second) {
    BssEntry temporary;
    std::memcpy(&temporary, &first, sizeof temporary);
    std::memcpy(&first, &second, sizeof first);
    std::memcpy(&second, &temporary, sizeof second);
}
