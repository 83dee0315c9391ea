// The statistics reset (the engineering OIDs ask for it).
#include "driver/oid/statistics_clear.h"

#include "driver/oid/oid_buffer.h"
#include "driver/oid/oid_private_status.h"

namespace {

// Indices of HwStatCounters (registers 0x6A0 0x6A4 0x6A8 0x6AC 0x6B0 0x6BC
// 0x6CC ...): the FCS pair, the decryption pair and the retry counter.
constexpr ULONG kHw6A4 = 1;
constexpr ULONG kHw6A8 = 2;
constexpr ULONG kHw6AC = 3;
constexpr ULONG kHw6BC = 5;
constexpr ULONG kHw6CC = 6;

}  // namespace

void Oid_ClearStatistics(AdapterContext* adapter) {
    AdapterContext* a = adapter;
    // Transmit: per destination kind, the requests handed to the transmit
    // path, retried, failed and multiple-retry counts.
    a->TxUnicastFrames = 0;
    a->TxUnicastFrameCount = 0;
    a->TxUnicastBytes = 0;
    a->TxMulticastFrames = 0;
    a->TxMulticastBytes = 0;
    a->TxBroadcastFrames = 0;
    a->TxBroadcastBytes = 0;
    for (ULONG& n : a->TxNdisFrames) n = 0;
    a->TxInternalFrames = 0;
    a->TxFailedCount = 0;
    a->RateDecreases = 0;
    a->HwStatCounters[kHw6CC] = 0;
    for (ULONG& n : a->TxOutcomeCounters) n = 0;
    // Receive: per destination kind, the drops of the receive path and its
    // filter, duplicates and reassembly, the frame kinds.
    a->RxUnicastFrames = 0;
    a->RxUnicastBytes = 0;
    a->RxMulticastFrames = 0;
    a->RxMulticastBytes = 0;
    a->RxBroadcastFrames = 0;
    a->RxBroadcastBytes = 0;
    a->RxBadTransfers = 0;
    a->RxBadLengthFrames = 0;
    a->RxFilteredFrames = 0;
    a->RxTooShort = 0;
    a->RxTooLong = 0;
    a->RxMulticastMisses = 0;
    a->RxDuplicates = 0;
    a->RxDefragDrops = 0;
    a->RxFragmentsHeld = 0;
    a->RxIndicatedPackets = 0;
    a->RxCckFrames = 0;
    a->RxOfdmFrames = 0;
    a->RxAckFrames = 0;
    for (ULONGLONG& n : a->RxErrorFrames) n = 0;
    // The FCS and decryption error pairs.
    a->HwStatCounters[kHw6A4] = 0;
    a->HwStatCounters[kHw6A8] = 0;
    a->HwStatCounters[kHw6AC] = 0;
    a->HwStatCounters[kHw6BC] = 0;
    // The authentication and association exchanges.
    a->AuthTimeoutCount = 0;
    a->MgmtFramesSkipped = 0;
    a->AssocTimeoutCount = 0;
    a->AssocFailureCount = 0;
}
