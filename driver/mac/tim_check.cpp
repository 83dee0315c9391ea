// The power-save TIM check: whether the access point holds frames for the
// dozing station (More Data, the station's bit in the own network's TIM,
// group traffic at a DTIM) or the station has frames of its own to send.
#include <cstring>

#include "driver/mac/beacon_elements.h"
#include "driver/mac/beacon_processing.h"
#include "driver/mac/mgmt_requests.h"

namespace {

constexpr UCHAR kTimGroupTraffic = 0x01;  // bitmap control bit 0
constexpr UCHAR kTimOffsetMask = 0xFE;    // bitmap control: N1
constexpr ULONG kTimBitmap = 5;           // element position of the first bitmap byte

bool anyFramePending(AdapterContext* a) {
    KIRQL irql;
    KeAcquireSpinLock(&a->AdapterLock, &irql);
    bool pending = false;
    for (ULONG q = 0; q < kTxQueueCount; ++q)
        if (a->TxPendingList[q].Head) pending = true;
    KeReleaseSpinLock(&a->AdapterLock, irql);
    return pending;
}

}  // namespace

ULONG Mgt_CheckTim(AdapterContext* adapter, RxPacketRecord* record) {
    AdapterContext* a = adapter;
    BpFrame f;
    if (!Bp_GetFrame(record, &f) || !Bp_Holds(f, kRxFc1, 1)) return 1;
    if (f.area[kRxFc1] & kFc1MoreData) {
        Mgt_SendNotification(a, RQ_PS_POLL);
        return 1;
    }
    if (anyFramePending(a)) return 1;
    if (f.area[kRxFc0] != kBpBeacon || !Bp_SameAddress(f, kRxAddress3, a->CurrentBssid)) return 1;

    BpElement tim{};
    bool found = false;
    Bp_WalkElements(f, [&](const BpElement& e) {
        if (e.id != kBpIdTim || e.length <= 2) return true;
        tim = e;
        found = true;
        return false;
    });
    if (!found) return 1;

    const UCHAR control = tim.body[2];
    if (control & kTimGroupTraffic) return 1;
    // The partial bitmap covers the octets N1 to N1 + length - 4.
    const ULONG n1 = control & kTimOffsetMask;
    const ULONG k = a->Aid / 8u;
    if (k < n1 || k - n1 + 4 > tim.length) return 0;
    const ULONG position = kTimBitmap + (k - n1);
    if (position >= 2u + tim.length) return 0;
    if (tim.start[position] & (1u << (a->Aid % 8u))) {
        Mgt_SendNotification(a, RQ_PS_POLL);
        return 1;
    }
    return 0;
}
