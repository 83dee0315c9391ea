// Test traffic: the 0xF0 flood and the 0xE0 length sweep, built in
// MgmtFrameBuffer and sent on the best-effort queue, and the counting of
// both as another adapter receives them.
#include "driver/mac/test_traffic.h"

#include <algorithm>
#include <cstring>

#include "driver/core/driver_services.h"
#include "driver/mac/auth_assoc.h"
#include "driver/mac/beacon_elements.h"
#include "driver/mac/mgmt_requests.h"
#include "driver/mac/mgmt_send.h"
#include "driver/mac/rx_frame.h"
#include "driver/mac/tx_framing.h"
#include "driver/mac/wmm_arbitration.h"

namespace {

constexpr UCHAR kBroadcast[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
// Frame area bytes around the body: 5 device bytes, the 24-byte header and
// the 9-byte trailer; a protected frame adds the 4-byte IV before the body
// and the 4-byte ICV after it.
constexpr ULONG kOpenOverhead = 38;
constexpr ULONG kProtectedOverhead = 46;
constexpr ULONG kIvBytes = 4;

UCHAR bestEffortQueue(const AdapterContext* a) { return a->Edca.AcQueue[kAcBe]; }

// Stages an 802.3 test frame of `length` fill bytes in MgmtFrameBuffer.
void stageTestFrame(AdapterContext* a, ULONG length, UCHAR fill) {
    UCHAR* body = Mgt_StageHeader(a, kBroadcast, length);
    std::memset(body, fill, length);
}

// The body of a received test frame: its length and first byte, or false
// when the frame area cannot hold a header, trailer and body.
bool testFrameBody(const RxPacketRecord* record, UCHAR frameControl, ULONG* length, const UCHAR** body) {
    BpFrame f;
    if (!Bp_GetFrame(record, &f) || !Bp_Holds(f, kRxFc0, 2) || f.area[kRxFc0] != frameControl) return false;
    const bool protectedFrame = (f.area[kRxFc1] & kFc1Protected) != 0;
    const ULONG overhead = protectedFrame ? kProtectedOverhead : kOpenOverhead;
    if (f.length < overhead) return false;
    *length = f.length - overhead;
    *body = f.area + kRxBody + (protectedFrame ? kIvBytes : 0);
    return true;
}

}  // namespace

UCHAR Mgt_SendTestFrame(AdapterContext* a, UCHAR fill) {
    if (!a->TestFloodRunning) return 0;
    Mgt_WaitSendSlot(a);
    const bool stepping = (a->TestTrafficFlags & kTestFlagStepLength) != 0;
    const USHORT before = a->TestFrameLength;
    if (stepping) {
        // The growing body wraps where a copy buffer ends.
        if (a->TestFrameLength >= kTestFrameMaxBody) a->TestFrameLength = 0;
        ++a->TestFrameLength;
    }
    const ULONG length = std::min<ULONG>(a->TestFrameLength, kTestFrameMaxBody);
    stageTestFrame(a, length, fill);

    NDIS_PACKET* packet = Mgt_WrapStagedFrame(a, kMgmtStagedHeaderBytes + length);
    NDIS_STATUS status = NDIS_STATUS_RESOURCES;
    if (packet) {
        KIRQL irql;
        KeAcquireSpinLock(&a->AdapterLock, &irql);
        status = Tx_TransmitFrame(a, packet, kTestFloodFrameControl, a->EncryptionMode, TX_KIND_INTERNAL, nullptr,
                                  bestEffortQueue(a));
        KeReleaseSpinLock(&a->AdapterLock, irql);
    }
    if (status == NDIS_STATUS_PENDING) return 1;
    // Not taken: the same length is tried again by the next frame. A frame
    // the transmit path refuses for good ends the flood's request as a
    // full path does, rather than being rebuilt without end.
    if (packet) Mgt_FreeWrappedFrame(packet);
    a->SendSlotBusy = 0;
    if (stepping) a->TestFrameLength = before;
    return 0;
}

void Mgt_SendFillFrame(AdapterContext* a, USHORT length) {
    if (length > kTestFrameMaxBody) return;
    Mgt_WaitSendSlot(a);
    stageTestFrame(a, length, kTestFillByte);
    NDIS_PACKET* packet;
    while (!(packet = Mgt_WrapStagedFrame(a, kMgmtStagedHeaderBytes + length))) {
        if (a->MgmtRequestFlags & RQ_HALT) {
            a->SendSlotBusy = 0;
            return;
        }
        Drv_DelayMicroseconds(1000);
    }
    if (Mgt_TransmitStaged(a, packet, kTestSweepFrameControl, a->EncryptionMode, bestEffortQueue(a), false) !=
        MgmtSendResult::Queued)
        a->SendSlotBusy = 0;
}

void Mgt_CountTestFrame(AdapterContext* a, RxPacketRecord* record) {
    ULONG n = 0;
    const UCHAR* body = nullptr;
    if (!testFrameBody(record, kTestFloodFrameControl, &n, &body)) return;
    if (n == a->TestFrameLength)
        a->TestByteTotal += n;
    else
        ++a->TestLengthMismatches;
}

void Mgt_CountSweepFrame(AdapterContext* a, RxPacketRecord* record) {
    ULONG n = 0;
    const UCHAR* body = nullptr;
    if (!testFrameBody(record, kTestSweepFrameControl, &n, &body)) return;
    ULONG k = 0;
    while (k < n && body[k] == kTestFillByte) ++k;
    const USHORT expected = static_cast<USHORT>(a->SweepLastLength + 1);
    if (static_cast<USHORT>(n) != expected)
        a->SweepMissedCount = static_cast<USHORT>(a->SweepMissedCount + (static_cast<USHORT>(n) - expected));
    if (k == n)
        ++a->SweepGoodCount;
    else
        ++a->SweepBadCount;
    a->SweepLastLength = static_cast<USHORT>(n);
}

void Mgt_StartTestCounting(AdapterContext* a) {
    a->TestTrafficFlags |= kTestFlagCounting;
    a->TestCountStartTime = KeQueryInterruptTime();
}

BOOLEAN Mgt_SetTestFrameLength(AdapterContext* a, ULONG length) {
    if (length > kTestFrameMaxBody) return FALSE;
    a->TestFrameLength = static_cast<USHORT>(length);
    return TRUE;
}

void Mgt_ResetTestCounts(AdapterContext* a) {
    a->TestTxByteCount = 0;
    a->TestByteTotal = 0;
    a->TestLengthMismatches = 0;
}

void Mgt_ReadTestRates(AdapterContext* a, USHORT* txBytesPerMs, USHORT* rxBytesPerMs) {
    *txBytesPerMs = 0;
    *rxBytesPerMs = 0;
    if (!(a->TestTrafficFlags & kTestFlagCounting)) return;
    const ULONGLONG now = KeQueryInterruptTime();
    const ULONG elapsedMs = (static_cast<ULONG>(now) - static_cast<ULONG>(a->TestCountStartTime)) / 10000;
    if (elapsedMs >= 1) {
        *txBytesPerMs = static_cast<USHORT>(a->TestTxByteCount / elapsedMs);
        *rxBytesPerMs = static_cast<USHORT>(a->TestByteTotal / elapsedMs);
    }
    Mgt_ResetTestCounts(a);
    a->TestCountStartTime = now;
    Mgt_StartTestFlood(a);
}

void Mgt_StartTestFlood(AdapterContext* a) {
    a->TestFloodRunning = 1;
    if (!(a->MgmtRequestFlags & RQ_TEST_TX)) Mgt_SendNotification(a, RQ_TEST_TX);
}

void Mgt_StopTestFlood(AdapterContext* a) {
    // Counting off as well, so that the next counting query does not start
    // the flood again.
    a->TestFloodRunning = 0;
    a->TestTrafficFlags &= static_cast<USHORT>(~kTestFlagCounting);
    Mgt_ClearNotification(a, RQ_TEST_TX);
}

void Mgt_StartTestSweep(AdapterContext* a, ULONG startLength) {
    a->SweepStartLength = static_cast<USHORT>(startLength);
    Mgt_SendNotification(a, RQ_TEST_SWEEP);
}

BOOLEAN Mgt_SetSweepEndLength(AdapterContext* a, ULONG endLength) {
    if (endLength > kTestSweepMaxEnd) return FALSE;
    a->SweepEndLength = static_cast<USHORT>(endLength);
    return TRUE;
}

void Mgt_SetSweepPause(AdapterContext* a, ULONG microseconds) { a->SweepPauseMicroseconds = microseconds; }

void Mgt_ResetSweepCounters(AdapterContext* a) {
    a->SweepGoodCount = 0;
    a->SweepBadCount = 0;
    a->SweepMissedCount = 0;
    a->SweepLastLength = 0xFFFF;
}
