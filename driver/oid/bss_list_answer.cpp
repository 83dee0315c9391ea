// The BSSID list answers: OID_802_11_BSSID_LIST from the reported list (or
// from the scan list on DtSystem adapters), OID_MRD_BSSID_LIST, and the
// channel scan request and result of 0xFF0201B9.
//
// The list answer is sized entry by entry, so the bytes needed are exactly
// what the list takes, and the writing stops before the buffer ends should
// the scan have grown an entry in between.
#include <algorithm>
#include <cstring>

#include "driver/mac/mgmt_requests.h"
#include "driver/oid/bss_list_answer.h"
#include "driver/oid/channel_frequency.h"
#include "driver/oid/oid_buffer.h"

namespace {

// The NumberOfItems field that precedes the entries.
constexpr ULONG kListHeader = 4;
constexpr ULONG kWhqlMinimum = 124;
// A DtSystem adapter refuses exactly this buffer length, even when the list would fit.
constexpr ULONG kDtRefusedLength = 123;
constexpr ULONG kMrdRecordBytes = 92;
// Bytes demanded per entry by the size check of the MRD list; the records themselves take
// kMrdRecordBytes.
constexpr ULONG kMrdEntryBound = 370;
// Frequency, calibration value and a record count byte, padded to 12.
constexpr ULONG kGroupHeaderBytes = 12;
// SSID in 32 bytes, BSSID at 32, signal at 40.
constexpr ULONG kScanRecordBytes = 44;
constexpr ULONG kChannelRequestBytes = 65;
constexpr ULONG kChannelRequestMax = 64;

// Both counts are capped so that a loop over them stays inside its array.
ULONG reportedCount(const AdapterContext* a) { return std::min<ULONG>(a->ReportedListCount, kBssListSlots); }
ULONG scanCount(const AdapterContext* a) { return std::min<ULONG>(a->ScanListCount, kBssListCountMax); }

bool isOwnSoftAp(const AdapterContext* a, const BssEntry& e) {
    return std::memcmp(e.Bssid, a->SoftApConfig.Bssid, 6) == 0;
}

// Requires the id and length bytes to lie inside the used part of the area before the id is read;
// the element's body is not checked.
bool hasWpaElement(const BssEntry& e) {
    const ULONG used = std::min<ULONG>(e.WpaElementAreaLength, sizeof e.WpaElementArea);
    return e.WpaElementOffset + 2u <= used && e.WpaElementArea[e.WpaElementOffset] == 221;
}

// The soft access point's own entry: WPA2-PSK with AES-CCMP.
void buildSoftApEntry(const AdapterContext* a, BssEntry& e) {
    // Rates are in units of 500 kbit/s and the top bit marks a basic rate: 0x82 is 1 Mbit/s, 0x96
    // is 11.
    static constexpr UCHAR kRates[] = {0x82, 0x84, 0x8B, 0x96};
    static constexpr UCHAR kExtRates[] = {0x0C, 0x12, 0x18, 0x24, 0x30, 0x48, 0x60, 0x6C};
    static constexpr UCHAR kRsn[] = {48,   20,   1,    0,    0x00, 0x0F, 0xAC, 0x04, 1,    0,    0x00,
                                     0x0F, 0xAC, 0x04, 1,    0,    0x00, 0x0F, 0xAC, 0x02, 0,    0};
    // Clears the whole entry first, so the elements not set below read as absent.
    e = BssEntry{};
    std::memcpy(e.Bssid, a->SoftApConfig.Bssid, 6);
    std::memcpy(e.TransmitterAddress, a->SoftApConfig.Bssid, 6);
    e.BeaconInterval = 100;
    // ESS (0x0001), privacy (0x0010), short preamble (0x0020) and short slot time (0x0400).
    e.Capability = 0x0431;
    const ULONG ssid = std::min<ULONG>(a->SoftApConfig.SsidLength, kSoftApSsidBytes);
    e.Ssid[0] = 0;
    e.Ssid[1] = static_cast<UCHAR>(ssid);
    std::memcpy(e.Ssid + 2, a->SoftApConfig.Ssid, ssid);
    e.Rates[0] = 1;
    e.Rates[1] = sizeof kRates;
    std::memcpy(e.Rates + 2, kRates, sizeof kRates);
    e.Channel = a->CurrentChannel;
    e.NetworkType = a->BandMode;
    e.ExtRates[0] = 50;
    e.ExtRates[1] = sizeof kExtRates;
    std::memcpy(e.ExtRates + 2, kExtRates, sizeof kExtRates);
    e.Signal = 100;
    std::memcpy(e.RsnElement, kRsn, sizeof kRsn);
    e.SecurityElementPresent = 1;
}

// The entries one answer lists, in order, and the bytes they take.
struct Listing {
    // One slot beyond the reported list, for the soft access point's entry when that list is full.
    // The pointers are borrowed, so the entries must outlive the listing.
    const BssEntry* Entries[kBssListSlots + 1];
    ULONG Count = 0;
    ULONG Bytes = kListHeader;
    void add(const BssEntry& e) {
        Entries[Count++] = &e;
        Bytes += Oid_BssidExLength(e);
    }
};

// NumberOfItems and the entries, each only while it fits in the buffer.
void writeListing(const OidRequestArgs& r, const Listing& listing, QueryAnswer& answer) {
    UCHAR* out = Oid_Bytes(r);
    const ULONG length = Oid_Length(r);
    // Callers have checked that the buffer holds at least listing.Bytes, which includes these four
    // bytes, so length - written below cannot wrap.
    ULONG written = kListHeader;
    ULONG items = 0;
    for (ULONG i = 0; i < listing.Count; ++i) {
        // Measured again rather than taken from the listing, because a scan may have lengthened
        // the entry since.
        const ULONG size = Oid_BssidExLength(*listing.Entries[i]);
        if (size > length - written) break;
        Oid_WriteBssidEx(out + written, *listing.Entries[i]);
        written += size;
        ++items;
    }
    // Written last, because only now is it known how many entries fitted.
    Oid_WriteLe32(out, items);
    Oid_QueryWritten(r, written, answer);
}

// Clears the scan request record once its list has been delivered, unless a scan is still running.
// Oid_SetChannelScanRequest refuses new requests while that record is set.
void endListing(AdapterContext* a) {
    if (!a->ScanBusy) a->ScanRequestKind = 0;
}

// With the mirror access point started, only its own entry is reported; otherwise every network,
// once per BSSID and band.
void listReported(const OidRequestArgs& r, QueryAnswer& answer) {
    AdapterContext* a = r.Adapter;
    const bool mirrorAp = a->MirrorApStarted != 0;
    // The soft access point's own entry joins the list first, so that the
    // size below counts it.
    BssEntry ownEntry;
    const BssEntry* extra = nullptr;
    if (mirrorAp) {
        bool present = false;
        for (ULONG i = 0; i < reportedCount(a) && !present; ++i) present = isOwnSoftAp(a, a->ReportedList[i]);
        if (!present) {
            buildSoftApEntry(a, ownEntry);
            // The appended entry stays in the reported list, so later queries find it present and
            // do not add it again. When the list is full it serves this answer only, from the
            // local variable.
            if (a->ReportedListCount < kBssListSlots) {
                a->ReportedList[a->ReportedListCount] = ownEntry;
                ++a->ReportedListCount;
            } else {
                extra = &ownEntry;
            }
        }
    }
    Listing listing;
    const ULONG count = reportedCount(a);
    for (ULONG i = 0; i < count; ++i) {
        const BssEntry& e = a->ReportedList[i];
        bool repeated = false;
        // The first of several entries with the same BSSID and NetworkType wins. An access point
        // heard on both bands is therefore listed twice.
        for (ULONG j = 0; j < i && !repeated; ++j)
            repeated = std::memcmp(a->ReportedList[j].Bssid, e.Bssid, 6) == 0 &&
                       a->ReportedList[j].NetworkType == e.NetworkType;
        if (repeated || (mirrorAp && !isOwnSoftAp(a, e))) continue;
        listing.add(e);
    }
    if (extra) listing.add(*extra);

    // The certification minimum only decides the refusal; the size reported back is the list's
    // own. An empty list with a 100-byte buffer is refused with 4 bytes needed.
    const ULONG minimum = a->WHQLOn ? std::max(listing.Bytes, kWhqlMinimum) : listing.Bytes;
    if (Oid_Length(r) < minimum) {
        Oid_QueryRefused(r, listing.Bytes, answer);
        return;
    }
    writeListing(r, listing, answer);
    endListing(a);
}

// While the simple-configuration window is open, only networks with a WPA element are listed.
bool simpleConfigSkips(const AdapterContext* a, const BssEntry& e) {
    return a->SimpleConfigWindowOpen && !hasWpaElement(e);
}

// Works from the raw scan list without removing duplicates. The size check comes before the
// pending-scan check, so a short buffer is refused even while the first scan is outstanding.
void listScanned(const OidRequestArgs& r, QueryAnswer& answer) {
    AdapterContext* a = r.Adapter;
    const bool mirrorAp = a->MirrorApStarted != 0;
    Listing listing;
    const ULONG count = scanCount(a);
    for (ULONG i = 0; i < count; ++i) {
        const BssEntry& e = a->ScanList[i];
        if (simpleConfigSkips(a, e) || (mirrorAp && !isOwnSoftAp(a, e))) continue;
        listing.add(e);
    }
    const ULONG length = Oid_Length(r);
    if (length < listing.Bytes || length == kDtRefusedLength) {
        Oid_QueryRefused(r, listing.Bytes, answer);
        return;
    }
    // Until the scan asked for has finished the list is empty: the default
    // answer of four zero bytes.
    if (a->FirstScanPending) return;
    // Raised only while the entries are read from the scan list, and lowered again before
    // returning.
    a->ScanListReported = 1;
    writeListing(r, listing, answer);
    endListing(a);
    a->ScanListReported = 0;
}

// Centre frequency (MHz) of a requested channel number.
ULONG requestedChannelMhz(ULONG channel) {
    // Channel 14 lies off the 5 MHz grid of channels 1 to 13.
    if (channel == 14) return 2484;
    if (channel >= 1 && channel <= 13) return 2407 + 5 * channel;
    // Channel 36 gives 5180 MHz. From 184 up, channels count from 4000 MHz, so 184 gives 4920.
    if (channel < 184) return 5000 + 5 * channel;
    return 4000 + 5 * channel;
}

// Inverse of requestedChannelMhz, with the band added: 2437 gives channel 6 and 4920 gives 184. A
// frequency outside the known ranges gives channel 0.
OidChannel channelOfMhz(ULONG f) {
    if (f < 2473) return {f >= 2407 ? (f - 2407) / 5 : 0, kNetworkType24Ghz};
    if (f == 2484) return {14, kNetworkType24Ghz};
    if (f >= 4920 && f <= 4980) return {(f - 4000) / 5, kNetworkType5Ghz};
    return {f >= 5000 ? (f - 5000) / 5 : 0, kNetworkType5Ghz};
}

ULONG requestedCount(const AdapterContext* a) {
    return std::min<ULONG>(a->ChannelScanRequest[0], kChannelRequestMax);
}

}  // namespace

void Oid_QueryBssidList(const OidRequestArgs& r, QueryAnswer& answer) {
    if (r.Adapter->DtSystem)
        listScanned(r, answer);
    else
        listReported(r, answer);
}

void Oid_QueryMrdBssidList(const OidRequestArgs& r, QueryAnswer& answer) {
    const AdapterContext* a = r.Adapter;
    const ULONG count = scanCount(a);
    // Three entries need 3 * 370 + 4 = 1114 bytes; an empty list still needs 124.
    const ULONG needed = std::max(count * kMrdEntryBound + kListHeader, kWhqlMinimum);
    if (Oid_QueryTooShort(r, needed, answer)) return;
    UCHAR* out = Oid_Bytes(r);
    ULONG written = 0;
    for (ULONG i = 0; i < count; ++i) {
        const BssEntry& e = a->ScanList[i];
        if (e.Updating) continue;
        UCHAR* rec = out + kMrdRecordBytes * i;
        std::memcpy(rec, e.Bssid, 6);
        std::memset(rec + 8, 0, 32);
        // At most 31 bytes are copied into the cleared field, so the SSID stays zero-terminated
        // and a 32-byte one loses its last byte.
        std::memcpy(rec + 8, e.Ssid + 2, std::min<ULONG>(e.Ssid[1], 31));
        Oid_WriteLe32(rec + 40, (e.Capability >> 4) & 1);
        Oid_WriteLe32(rec + 44, e.Signal);
        Oid_WriteLe32(rec + 48, e.BeaconInterval);
        Oid_WriteLe32(rec + 52, static_cast<ULONG>(e.AtimWindow[0]) | static_cast<ULONG>(e.AtimWindow[1]) << 8);
        // Any type other than 2.4 GHz is converted as 5 GHz. The frequency comes back in kHz and
        // is stored in MHz.
        const ULONG band = e.NetworkType == kNetworkType24Ghz ? kNetworkType24Ghz : kNetworkType5Ghz;
        Oid_WriteLe32(rec + 56, Oid_ChannelToFrequency(e.Channel, band) / 1000);
        // 0 for an infrastructure network (ESS bit set), 1 for any other.
        Oid_WriteLe32(rec + 60, (e.Capability & 1) ? 0 : 1);
        std::memcpy(rec + 64, e.Rates + 2, 8);
        Oid_WriteLe32(rec + 72, 0);
        rec[76] = 0;
        rec[77] = 0;
        Oid_WriteLe32(rec + 80, 0);
        // On 2.4 GHz, extended rates tell an OFDM-capable network (0x1400) from one without them
        // (0x1200).
        const ULONG flags = e.NetworkType == kNetworkType24Ghz ? (e.ExtRates[1] ? 0x1400 : 0x1200) : 0x2400;
        Oid_WriteLe32(rec + 84, flags);
        Oid_WriteLe32(rec + 88, 0);
        written += kMrdRecordBytes;
    }
    Oid_QueryWritten(r, written, answer);
}

NDIS_STATUS Oid_SetChannelScanRequest(const OidRequestArgs& r) {
    AdapterContext* a = r.Adapter;
    // One request at a time: a new one would overwrite the channel list that the running scan and
    // its result query rely on.
    if (a->SpecificScanPending || a->ScanRequestKind != 0) return NDIS_STATUS_ADAPTER_NOT_READY;
    // A shorter buffer is taken as far as it goes; its channel count is cut
    // to the channels it holds.
    const ULONG length = std::min(Oid_Length(r), kChannelRequestBytes);
    // Clears channels left from an earlier, longer request.
    std::memset(a->ChannelScanRequest, 0, sizeof a->ChannelScanRequest);
    if (length > 0) std::memcpy(a->ChannelScanRequest, Oid_Bytes(r), length);
    // The first byte is the count, the rest are channels. The bytes 40, 1, 6 claim 40 channels but
    // hold two, so the count becomes 2; an empty buffer gives 0.
    const ULONG held = length > 0 ? length - 1 : 0;
    a->ChannelScanRequest[0] = static_cast<UCHAR>(std::min<ULONG>({a->ChannelScanRequest[0], kChannelRequestMax, held}));
    // Set before the notification, so that whoever handles it finds the request marked.
    a->SpecificScanPending = 1;
    Mgt_SendNotification(a, RQ_LIST_SCAN);
    return NDIS_STATUS_SUCCESS;
}

void Oid_QueryChannelScanResult(const OidRequestArgs& r, QueryAnswer& answer) {
    AdapterContext* a = r.Adapter;
    const ULONG requested = requestedCount(a);
    // Upper bound: every scanned network, one group header per requested channel and 16 bytes
    // over, which cover the end header. Four networks and two channels need 176 + 16 + 24 = 216.
    const ULONG needed = scanCount(a) * kScanRecordBytes + 16 + requested * kGroupHeaderBytes;
    if (Oid_QueryTooShort(r, needed, answer)) return;
    if (a->SpecificScanPending || a->ScanRequestKind != 0) {
        answer.Status = NDIS_STATUS_ADAPTER_NOT_READY;
        answer.Direct = true;
        return;
    }
    UCHAR* out = Oid_Bytes(r);
    const ULONG length = Oid_Length(r);
    // Room is kept for the end header at every step.
    const ULONG limit = length - kGroupHeaderBytes;
    ULONG written = 0;
    const ULONG cached = std::min<ULONG>(a->ChannelCalCacheCount, kChannelCalCacheSize);
    for (ULONG c = 0; c < cached; ++c) {
        // Groups follow the order of the calibration cache, not of the request; a requested
        // channel without a cache entry gets no group.
        const ULONG f = a->ChannelCalCacheFrequency[c];
        bool asked = false;
        for (ULONG i = 0; i < requested && !asked; ++i)
            asked = requestedChannelMhz(a->ChannelScanRequest[1 + i]) == f;
        if (!asked || written + kGroupHeaderBytes > limit) continue;
        UCHAR* header = out + written;
        Oid_WriteLe32(header, f);
        Oid_WriteLe32(header + 4, a->ChannelCalCacheValue[c]);
        // Placeholder, replaced once the group's records are counted.
        header[8] = 0;
        written += kGroupHeaderBytes;
        const OidChannel ch = channelOfMhz(f);
        UCHAR records = 0;
        for (ULONG i = 0; i < scanCount(a); ++i) {
            const BssEntry& e = a->ScanList[i];
            if (e.Channel != ch.Channel || e.NetworkType != ch.NetworkType) continue;
            // Also stops at 255 records, the most the count byte can hold.
            if (written + kScanRecordBytes > limit || records == 0xFF) break;
            UCHAR* rec = out + written;
            std::memset(rec, 0, 32);
            std::memcpy(rec, e.Ssid + 2, std::min<ULONG>(e.Ssid[1], 31));
            std::memcpy(rec + 32, e.Bssid, 6);
            Oid_WriteLe32(rec + 40, e.Signal);
            written += kScanRecordBytes;
            ++records;
        }
        header[8] = records;
    }
    // A header of frequency 0 and no records ends the list.
    Oid_WriteLe32(out + written, 0);
    Oid_WriteLe32(out + written + 4, 0);
    out[written + 8] = 0;
    written += kGroupHeaderBytes;
    // The result can be fetched once: until a new request is set, another query matches no channel
    // and returns only the end header. The refusals above leave the request intact, so the caller
    // can retry.
    a->ChannelScanRequest[0] = 0;
    Oid_QueryWritten(r, written, answer);
}
