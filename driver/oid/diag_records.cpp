// The four diagnostic records of the private status OIDs: device info, the
// everything record, the exchange counters and the statistics record. Each
// is written straight into the caller's buffer after its length is checked.
#include <cstring>

#include "driver/oid/channel_frequency.h"
#include "driver/oid/oid_buffer.h"
#include "driver/oid/oid_private_status.h"

namespace {

// Each size is used twice: as the minimum the caller's buffer must hold before anything is
// written, and as the length reported afterwards. A field added behind the last one needs its size
// raised too: the statistics record ends with 8 bytes at 0xA0, which is exactly 168.
constexpr ULONG kDeviceInfoBytes = 32;
constexpr ULONG kDiagEverythingBytes = 328;
constexpr ULONG kDiagStat1Bytes = 56;
constexpr ULONG kDiagStatisticsBytes = 168;

// The PCI vendor identifier the device-info record reports for the chip
// maker: 0xFFFF, no registered vendor (as the simulated adapter's USB ids).
constexpr USHORT kChipVendorId = 0xFFFF;
// In MHz, the unit in which Oid_QueryDiagEverything stores LastReportedFrequency, not the kHz of
// the channel conversions.
constexpr ULONG kLowBandTopMhz = 3000;

// Indices of HwStatCounters: the retry counter and the decryption pair.
constexpr ULONG kHw6AC = 3;
constexpr ULONG kHw6BC = 5;
constexpr ULONG kHw6CC = 6;

bool connected(const AdapterContext* a) { return a->MediaConnected != 0; }

// EncryptionMode as the diagnostic cipher code.
ULONG cipherCode(UCHAR mode) {
    switch (mode) {
        // Several modes share a code, so the mode can't be recovered from the record: 2, 3 and 5
        // all give 1, and mode 0 or an unlisted one gives 0.
        case 1: return 2;
        case 2:
        case 3:
        case 5: return 1;
        case 4: return 5;
        default: return 0;
    }
}

// Mb/s of the fixed transmit rate by rate index.
ULONG fixedRateMbps(ULONG index) {
    // The order is that of the index, not of speed: index 3 is 11 Mb/s and index 4 is 6. An index
    // of 12 or more falls back to 11 instead of reading past the table.
    constexpr ULONG kMbps[12] = {1, 2, 5, 11, 6, 9, 12, 18, 24, 36, 48, 54};
    return index < 12 ? kMbps[index] : 11;
}

// Mb/s of the last received frame's rate code; the stored code is kept.
ULONG receivedRateMbps(const AdapterContext* a) {
    const bool channel14 = a->CurrentChannel == 14;
    switch (a->LastRxRateCode) {
        case 8: return 48;
        case 9: return 24;
        case 11: return 6;
        case 12: return 54;
        case 13: return 36;
        case 14: return 18;
        case 15: return 9;
        case 20: return 2;
        case 55: return 5;
        case 110: return 11;
        case 10: return channel14 ? 1 : 10;
        // A code outside the table still yields a plausible rate, 11 on channel 14 and 54
        // elsewhere, never 0.
        default: return channel14 ? 11 : 54;
    }
}

ULONGLONG txFrames(const AdapterContext* a) {
    return a->TxUnicastFrames + a->TxMulticastFrames + a->TxBroadcastFrames;
}
ULONGLONG txBytes(const AdapterContext* a) {
    return a->TxUnicastBytes + a->TxMulticastBytes + a->TxBroadcastBytes;
}
ULONGLONG rxFrames(const AdapterContext* a) {
    // Widening the first operand makes both additions run in 64 bits, so the total can't wrap at
    // 32.
    return static_cast<ULONGLONG>(a->RxUnicastFrames) + a->RxMulticastFrames + a->RxBroadcastFrames;
}
ULONGLONG rxBytes(const AdapterContext* a) {
    return a->RxUnicastBytes + a->RxMulticastBytes + a->RxBroadcastBytes;
}

}  // namespace

void Oid_QueryDeviceInfo(const OidRequestArgs& r, QueryAnswer& answer) {
    if (Oid_QueryTooShort(r, kDeviceInfoBytes, answer)) return;
    const AdapterContext* a = r.Adapter;
    UCHAR* out = Oid_Bytes(r);
    // The band comes from the stored frequency, not from the current channel. After
    // Oid_QueryDiagEverything has stored 2412 this is the low band, after 5180 (channel 36) the
    // high one.
    const bool lowBand = a->LastReportedFrequency <= kLowBandTopMhz;
    const ULONG adHoc = a->WlanConfigAdHoc ? 1 : 0;
    Oid_WriteLe16(out, kChipVendorId);
    // Five 16-bit fields, at 2, 4, 6, 8 and 10; the last ends at 12, where the band pair starts.
    for (ULONG at = 2; at <= 10; at += 2) Oid_WriteLe16(out + at, 1);
    Oid_WriteLe16(out + 12, lowBand ? 0 : 1);
    Oid_WriteLe16(out + 14, lowBand ? 1 : 0);
    Oid_WriteLe32(out + 16, lowBand ? 12 : 1);
    Oid_WriteLe32(out + 20, adHoc ? 0 : 1);
    Oid_WriteLe32(out + 24, adHoc);
    Oid_WriteLe32(out + 28, 1);
    Oid_QueryWritten(r, kDeviceInfoBytes, answer);
}

void Oid_QueryDiagEverything(const OidRequestArgs& r, QueryAnswer& answer) {
    if (Oid_QueryTooShort(r, kDiagEverythingBytes, answer)) return;
    // Not const, unlike in the other three queries, because this one stores the frequency it
    // reports.
    AdapterContext* a = r.Adapter;
    UCHAR* out = Oid_Bytes(r);
    // Must precede the writes: fields without a write of their own, and the bytes behind a short
    // SSID, read as zero because of it.
    std::memset(out, 0, kDiagEverythingBytes);
    const bool up = connected(a);
    const ULONG* rx = a->RxErrorCounters;
    ULONG frequency = 2412;
    // The conversion returns kHz, so channel 6 with BandMode 3 gives 2437000 and then 2437. With
    // another BandMode the 5 GHz formula applies. Without a connection 2412, channel 1, stands in.
    if (up) frequency = Oid_ChannelToFrequency(a->CurrentChannel, a->BandMode) / 1000;
    // Stored without a connection as well, which moves Oid_QueryDeviceInfo back to the low band.
    a->LastReportedFrequency = frequency;

    Oid_WriteLe32(out + 0x44, 30);
    Oid_WriteLe32(out + 0x5C, fixedRateMbps(a->DataRateIndex));
    Oid_WriteLe32(out + 0x60, up ? a->RxSignal : 70);
    Oid_WriteLe32(out + 0x64, a->Ap.MediaConnectPending ? rx[0] : a->RxTooShort + a->RxTooLong);
    Oid_WriteLe32(out + 0x68, 2);
    Oid_WriteLe32(out + 0x7C, receivedRateMbps(a));
    Oid_WriteLe32(out + 0x84, frequency);
    Oid_WriteLe32(out + 0x88, 1);
    std::memcpy(out + 0x94, a->CurrentBssid, 6);
    if (up) {
        // The length is capped because the SSID starts right behind the six BSSID bytes and the
        // next field follows at 0xBC, 34 bytes on.
        const ULONG n = a->ConnectedSsid.Length <= kMaxSsidBytes ? a->ConnectedSsid.Length : kMaxSsidBytes;
        std::memcpy(out + 0x9A, a->ConnectedSsid.Bytes, n);
    }
    Oid_WriteLe32(out + 0xBC, cipherCode(a->EncryptionMode));
    // Modes 0 and 1 trade places, and any other mode becomes 2.
    Oid_WriteLe32(out + 0xC0, a->OperatingMode == 1 ? 0 : a->OperatingMode == 0 ? 1 : 2);
    Oid_WriteLe32(out + 0xD0, 8);
    Oid_WriteLe32(out + 0xD8, up ? 0 : 1);
    Oid_WriteLe32(out + 0xDC, 0x5553);
    Oid_WriteLe64(out + 0xE0, 0x2E);
    Oid_WriteLe16(out + 0xF8, 0x3B);
    Oid_WriteLe16(out + 0xFA, 0x43);
    Oid_WriteLe16(out + 0xFC, 0x46);
    Oid_WriteLe32(out + 0x100, 0x1C);
    Oid_WriteLe32(out + 0x104, 0x1C);
    Oid_WriteLe32(out + 0x108, 0x0C);
    Oid_WriteLe32(out + 0x118, 0x1400);
    Oid_QueryWritten(r, kDiagEverythingBytes, answer);
}

void Oid_QueryDiagStat1(const OidRequestArgs& r, QueryAnswer& answer) {
    if (Oid_QueryTooShort(r, kDiagStat1Bytes, answer)) return;
    const AdapterContext* a = r.Adapter;
    UCHAR* out = Oid_Bytes(r);
    // Bytes 48-55 are left as the caller's buffer had them.
    std::memset(out, 0, 48);
    // These two counters are the only values filled in; the rest of the first 48 bytes stays zero.
    Oid_WriteLe32(out + 8, a->AssocTimeoutCount);
    Oid_WriteLe32(out + 12, a->AuthTimeoutCount);
    Oid_QueryWritten(r, kDiagStat1Bytes, answer);
}

void Oid_QueryDiagStatistics(const OidRequestArgs& r, QueryAnswer& answer) {
    if (Oid_QueryTooShort(r, kDiagStatisticsBytes, answer)) return;
    const AdapterContext* a = r.Adapter;
    UCHAR* out = Oid_Bytes(r);
    const ULONG* rx = a->RxErrorCounters;
    // 0x28 is left as the caller's buffer had it; every other field is written.
    Oid_WriteLe64(out + 0x00, txFrames(a));
    // The total at 0x00 is the sum of these three; the receive block from 0x48 repeats the order
    // of total, multicast, broadcast, unicast.
    Oid_WriteLe64(out + 0x08, a->TxMulticastFrames);
    Oid_WriteLe64(out + 0x10, a->TxBroadcastFrames);
    Oid_WriteLe64(out + 0x18, a->TxUnicastFrames);
    Oid_WriteLe64(out + 0x20, txBytes(a));
    Oid_WriteLe64(out + 0x30, a->HwStatCounters[kHw6CC]);
    // Constant zeros need explicit writes here, as this record isn't cleared first.
    Oid_WriteLe64(out + 0x38, 0);
    Oid_WriteLe64(out + 0x40, 0);
    Oid_WriteLe64(out + 0x48, rxFrames(a));
    Oid_WriteLe64(out + 0x50, a->RxMulticastFrames);
    Oid_WriteLe64(out + 0x58, a->RxBroadcastFrames);
    Oid_WriteLe64(out + 0x60, a->RxUnicastFrames);
    Oid_WriteLe64(out + 0x68, rxBytes(a));
    Oid_WriteLe64(out + 0x70, a->RxDuplicates);
    Oid_WriteLe64(out + 0x78, static_cast<ULONGLONG>(a->HwStatCounters[kHw6AC]) + a->HwStatCounters[kHw6BC]);
    Oid_WriteLe64(out + 0x80, 0);
    Oid_WriteLe64(out + 0x88, a->RxFilteredFrames);
    Oid_WriteLe64(out + 0x90, a->MgmtFramesSkipped);
    Oid_WriteLe64(out + 0x98, a->AssocFailureCount);
    // Summed in 64 bits: 0xFFFFFFFF in rx[0] and 1 in rx[1] give 0x100000000, where a ULONG sum
    // would give 0.
    const ULONGLONG errors = static_cast<ULONGLONG>(rx[0]) + rx[1] + rx[2] + rx[3] + rx[4];
    // With MediaConnectPending clear the field is 0 even if the counters are not; the same flag
    // selects the error source at 0x64 of the everything record.
    Oid_WriteLe64(out + 0xA0, a->Ap.MediaConnectPending ? errors : 0);
    Oid_QueryWritten(r, kDiagStatisticsBytes, answer);
}
