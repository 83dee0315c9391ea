// OID_802_11_STATISTICS: the 200-byte NDIS_802_11_STATISTICS record built
// from the counters of the transmit and receive paths and the device's
// accumulated statistics registers.
#include "driver/oid/oid_80211_parts.h"
#include "driver/oid/oid_buffer.h"

namespace {

// An 8-byte head (the 4-byte length and 4 bytes that stay zero) plus 24 counters of 8 bytes: 8 +
// 24 * 8 = 200.
constexpr ULONG kStatisticsBytes = 200;

// Offsets of the 24 u64 counters, in record order.
enum Counter : ULONG {
    TransmittedFragment = 8,
    MulticastTransmitted = 16,
    Failed = 24,
    Retry = 32,
    MultipleRetry = 40,
    RtsSuccess = 48,
    RtsFailure = 56,
    AckFailure = 64,
    FrameDuplicate = 72,
    ReceivedFragment = 80,
    MulticastReceived = 88,
    FcsError = 96,
    TkipLocalMicFailures = 104,
    TkipIcvError = 112,
    // TKIPCounterMeasuresInvoked to WEPICVErrorCount: 120 to 176, zero.
    DecryptSuccess = 184,
    DecryptFailure = 192,
};

// Indices of HwStatCounters (registers 0x6A0 0x6A4 0x6A8 0x6AC 0x6B0 0x6BC
// 0x6CC ...).
constexpr ULONG kHw6A4 = 1;
constexpr ULONG kHw6A8 = 2;
constexpr ULONG kHw6AC = 3;
// Indices follow the order of the register list, not the addresses: 0x6BC comes right after 0x6B0
// and is 5, where (0x6BC - 0x6A0) / 4 would give 7.
constexpr ULONG kHw6BC = 5;
constexpr ULONG kHw6CC = 6;

}  // namespace

void Oid_QueryStatistics(const OidRequestArgs& r, QueryAnswer& answer) {
    // Must come before any write: a refused query leaves the caller's buffer untouched and answers
    // the 200 bytes needed.
    if (Oid_QueryTooShort(r, kStatisticsBytes, answer)) return;
    const AdapterContext* a = r.Adapter;
    UCHAR* out = Oid_Bytes(r);
    // Clears the caller's old bytes, so the padding after the length and every counter not written
    // below answer zero.
    for (ULONG i = 0; i < kStatisticsBytes; ++i) out[i] = 0;
    Oid_WriteLe32(out, kStatisticsBytes);

    // transmitted and micFailures each feed two fields; one read keeps those fields consistent
    // within a record.
    const ULONGLONG transmitted = a->TxNdisTransmitted;
    const ULONGLONG received = a->RxFramesSeen;
    const ULONGLONG micFailures = a->MicFailureCount;
    // Widening the first operand makes the whole sum 64-bit.
    const ULONGLONG dataReceived = static_cast<ULONGLONG>(a->RxUnicastFrames) + a->RxMulticastFrames +
                                   a->RxBroadcastFrames;
    Oid_WriteLe64(out + TransmittedFragment, transmitted);
    Oid_WriteLe64(out + MulticastTransmitted, static_cast<ULONGLONG>(a->TxMulticastFrames) + a->TxBroadcastFrames);
    Oid_WriteLe64(out + Failed, a->TxFailedCount);
    Oid_WriteLe64(out + Retry, a->HwStatCounters[kHw6CC]);
    Oid_WriteLe64(out + MultipleRetry, 3ull * a->RateDecreases);
    // Unsigned, so clamped: 55 data frames and 40 ACKs give 15, but 1000 ACKs give 0 instead of
    // wrapping.
    Oid_WriteLe64(out + AckFailure, dataReceived > a->RxAckFrames ? dataReceived - a->RxAckFrames : 0);
    Oid_WriteLe64(out + FrameDuplicate, a->RxDefragDrops);
    Oid_WriteLe64(out + ReceivedFragment, received);
    Oid_WriteLe64(out + MulticastReceived, static_cast<ULONGLONG>(a->RxMulticastFrames) + a->RxBroadcastFrames);
    Oid_WriteLe64(out + FcsError, static_cast<ULONGLONG>(a->HwStatCounters[kHw6A4]) + a->HwStatCounters[kHw6A8]);
    Oid_WriteLe64(out + TkipLocalMicFailures, micFailures);
    Oid_WriteLe64(out + TkipIcvError, a->RxErrorFrames[3]);
    Oid_WriteLe64(out + DecryptSuccess, transmitted > micFailures ? transmitted - micFailures : 0);
    Oid_WriteLe64(out + DecryptFailure, static_cast<ULONGLONG>(a->HwStatCounters[kHw6AC]) + a->HwStatCounters[kHw6BC]);
    Oid_QueryWritten(r, kStatisticsBytes, answer);
}
