// The read-mostly engineering OIDs: the two counter dumps, the signal
// bytes of the current BSS, the access-point mode flag, the scan list in the
// plain NDIS BSSID-list form, and the access point's station list, MAC
// filter list and filter mode. Each answer is written only into a buffer
// that holds it.
#include <algorithm>
#include <cstring>

#include "driver/ap/ap_mac_filter.h"
#include "driver/oid/oid_buffer.h"
#include "driver/oid/oid_engineering.h"

namespace {

// Turns adapter state into little-endian answers for Oid_EngineeringQuery. Oid_EngListsQuery picks
// the answer by OID, and a helper or a few inline lines fill the caller's buffer; where a fixed
// size is required, it is checked before anything is written. The return value says only whether
// the OID was recognised, while the outcome travels through status, so a refused request still
// returns true. The station list and the MAC filter table are read under AdapterLock.
constexpr ULONG kCountersBytes = 21 * 8;
constexpr ULONG kHwCountersBytes = 17 * 8;
constexpr ULONG kBssidEntryBytes = 104;
constexpr ULONG kMacFilterBytes = 192;

// Indices of HwStatCounters.
enum : ULONG { k6A0, k6A4, k6A8, k6AC, k6B0, k6BC, k6CC, k6F4, k688, k6E4 };

// True means the request is already refused and both outputs are set, so the caller must return
// without touching the buffer. With enough room neither output is written.
bool tooShort(const OidRequestArgs& r, ULONG need, NDIS_STATUS* status) {
    if (Oid_Length(r) >= need) return false;
    *r.BytesNeeded = need;
    *status = NDIS_STATUS_BUFFER_TOO_SHORT;
    return true;
}

void counters(const AdapterContext* a, UCHAR* out) {
    const ULONG* hw = a->HwStatCounters;
    // Array position fixes the place in the answer: item i lands at byte 8 * i, so hw[k6CC], item
    // 7, is at offset 56. Reordering items moves what callers read, and the count must stay in
    // step with kCountersBytes. The sums are widened before adding so that they can carry past 32
    // bits.
    const ULONGLONG v[21] = {
        a->TxUnicastFrames, a->TxMulticastFrames, hw[k6E4], a->TxUnicastBytes, a->TxMulticastBytes,
        a->RxCckFrames, a->RxOfdmFrames, hw[k6CC], a->TxFailedCount, hw[k6F4],
        a->RxUnicastFrames, a->RxMulticastFrames, hw[k6A8], a->RxUnicastBytes, a->RxMulticastBytes,
        hw[k6A4], a->RxFilteredFrames, static_cast<ULONGLONG>(a->RxUnicastFrames) + a->RxMulticastFrames,
        static_cast<ULONGLONG>(hw[k6AC]) + hw[k6BC], a->RxBroadcastFrames, a->RxBroadcastBytes,
    };
    for (ULONG i = 0; i < 21; ++i) Oid_WriteLe64(out + 8 * i, v[i]);
}

void hwCounters(const AdapterContext* a, UCHAR* out) {
    const ULONG* hw = a->HwStatCounters;
    // Item 10 is a constant zero that holds its place so the later items keep their offsets. Item
    // 11 carries only the low 16 bits, so 0x12345 packets are reported as 0x2345.
    const ULONGLONG v[17] = {
        hw[k6A0], hw[k6A4], hw[k6A8], hw[k6AC], hw[k6BC], hw[k6B0], a->RxBadTransfers, a->RxFilteredFrames,
        a->RxTooShort, a->RxTooLong, 0, static_cast<USHORT>(a->RxIndicatedPackets), hw[k6F4], hw[k688],
        hw[k6CC], a->TxFailedCount, a->BeaconLossEvents,
    };
    for (ULONG i = 0; i < 17; ++i) Oid_WriteLe64(out + 8 * i, v[i]);
}

const BssEntry* currentEntry(const AdapterContext* a) {
    // 0xFF marks that no BSS is joined. The index must also fall inside both the filled part of
    // the list and the array itself, or the lookup gives null.
    if (a->JoinedEntryIndex == 0xFF || a->JoinedEntryIndex >= a->ScanListCount ||
        a->JoinedEntryIndex >= kBssListSlots)
        return nullptr;
    return &a->ScanList[a->JoinedEntryIndex];
}

// Gives the channel's centre frequency in kHz. Type 3 uses the 2.4 GHz plan, where channel 1 is
// 2412000 and channel 14 sits off the 5 MHz grid. Otherwise channels 184 to 196 count from 4000
// MHz, so 184 is 4920000, and the rest from 5000 MHz, so 36 is 5180000.
ULONG dsConfig(const BssEntry& e) {
    const ULONG c = e.Channel;
    if (e.NetworkType == 3) return c == 14 ? 2484000 : ((c - 1) * 5 + 2412) * 1000;
    if (c >= 184 && c <= 196) return (c * 5 + 4000) * 1000;
    return (c * 5 + 5000) * 1000;
}

NDIS_STATUS bssList(const OidRequestArgs& r) {
    const AdapterContext* a = r.Adapter;
    const ULONG n = std::min<ULONG>(a->ScanListCount, kBssListSlots);
    // Room is demanded for each listed slot before stale or repeated ones are dropped. Five slots
    // need 5 * 104 + 4 = 524 bytes even if four are written and 420 reported.
    const ULONG need = n * kBssidEntryBytes + 4;
    if (Oid_Length(r) < need) {
        *r.BytesNeeded = need;
        // Unlike the fixed-size answers, this refusal is INVALID_LENGTH, which callers may test
        // for.
        return NDIS_STATUS_INVALID_LENGTH;
    }
    UCHAR* out = Oid_Bytes(r);
    ULONG items = 0;
    for (ULONG i = 0; i < n; ++i) {
        const BssEntry& e = a->ScanList[i];
        if (e.Stale) continue;
        bool seen = false;
        for (ULONG j = 0; j < i && !seen; ++j) seen = std::memcmp(a->ScanList[j].Bssid, e.Bssid, 6) == 0;
        if (seen) continue;
        UCHAR* p = out + 4 + items * kBssidEntryBytes;
        Oid_WriteLe32(p + 0, kBssidEntryBytes);
        std::memcpy(p + 4, e.Bssid, 6);
        // Ssid and Rates keep their length in byte 1 and their data from byte 2. The stored length
        // is capped before it drives a copy.
        const ULONG ssidLength = std::min<ULONG>(e.Ssid[1], kMaxSsidBytes);
        Oid_WriteLe32(p + 12, ssidLength);
        std::memset(p + 16, 0, 32);
        std::memcpy(p + 16, e.Ssid + 2, ssidLength);
        Oid_WriteLe32(p + 48, e.Capability & 0x10);
        Oid_WriteLe32(p + 52, static_cast<ULONG>(static_cast<LONG>(e.Signal)));
        Oid_WriteLe32(p + 56, e.NetworkType);
        Oid_WriteLe32(p + 60, 32);
        Oid_WriteLe32(p + 64, e.BeaconInterval & 0xFF);
        Oid_WriteLe32(p + 68, e.AtimWindow[0]);
        Oid_WriteLe32(p + 72, dsConfig(e));
        if (e.Capability & 0x01) Oid_WriteLe32(p + 92, 1);
        else if (e.Capability & 0x02) Oid_WriteLe32(p + 92, 0);
        // The entry has room for eight rates, so a list of ten loses its last two and a shorter
        // one is padded with zeros.
        const ULONG rates = std::min<ULONG>(e.Rates[1], 8);
        std::memset(p + 96, 0, 8);
        std::memcpy(p + 96, e.Rates + 2, rates);
        ++items;
    }
    // The count goes in last because it is known only after the skips.
    Oid_WriteLe32(out, items);
    *r.BytesDone = items * kBssidEntryBytes + 4;
    return NDIS_STATUS_SUCCESS;
}

}  // namespace

bool Oid_EngListsQuery(const OidRequestArgs& r, NDIS_STATUS* status) {
    AdapterContext* a = r.Adapter;
    UCHAR* out = Oid_Bytes(r);
    switch (r.Oid) {
        case OID_ENG_COUNTERS:
            if (tooShort(r, kCountersBytes, status)) return true;
            counters(a, out);
            *r.BytesDone = kCountersBytes;
            break;
        case OID_ENG_HW_COUNTERS:
            if (tooShort(r, kHwCountersBytes, status)) return true;
            hwCounters(a, out);
            *r.BytesDone = kHwCountersBytes;
            break;
        case OID_ENG_BSS_QUALITY: case OID_ENG_BSS_SIGNAL: {
            if (tooShort(r, 1, status)) return true;
            const BssEntry* e = currentEntry(a);
            out[0] = !e ? 0 : r.Oid == OID_ENG_BSS_QUALITY ? e->Quality : e->Signal;
            *r.BytesDone = 1;
            break;
        }
        case OID_ENG_AP_MODE:
            if (tooShort(r, 4, status)) return true;
            Oid_WriteLe32(out, a->OperatingMode == 4 ? 1 : 0);
            *r.BytesDone = 4;
            break;
        case OID_ENG_MAC_FILTER_MODE:
            if (tooShort(r, 4, status)) return true;
            Oid_WriteLe32(out, a->Ap.FilterMode);
            *r.BytesDone = 4;
            break;
        case OID_ENG_BSS_LIST: *status = bssList(r); return true;
        case OID_ENG_STATION_LIST: {
            KIRQL irql;
            KeAcquireSpinLock(&a->AdapterLock, &irql);
            const ULONG length = Oid_Length(r);
            if (length) std::memset(out, 0, length);
            // An empty buffer counts as a failure without calling Ap_GetStationList.
            const BOOLEAN ok = length ? Ap_GetStationList(a, out, length) : FALSE;
            KeReleaseSpinLock(&a->AdapterLock, irql);
            *status = ok ? NDIS_STATUS_SUCCESS : NDIS_STATUS_INVALID_LENGTH;
            if (!ok) *r.BytesNeeded = kMacFilterBytes;
            return true;
        }
        case OID_ENG_MAC_FILTER: {
            KIRQL irql;
            KeAcquireSpinLock(&a->AdapterLock, &irql);
            // A short buffer is not refused here: it receives the start of the table, so 100 bytes
            // of room get the first 100.
            const ULONG n = std::min<ULONG>(Oid_Length(r), kMacFilterBytes);
            if (n) std::memcpy(out, a->Ap.FilterTable, std::min<ULONG>(n, sizeof a->Ap.FilterTable));
            KeReleaseSpinLock(&a->AdapterLock, irql);
            break;
        }
        // status is left untouched, so the caller's preset value stands.
        default: return false;
    }
    *status = NDIS_STATUS_SUCCESS;
    return true;
}
