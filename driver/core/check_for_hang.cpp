// The two-second link supervision that runs in MiniportCheckForHang.
#include "driver/core/check_for_hang.h"

#include <cstring>

#include "driver/core/pending_parts.h"
#include "driver/mac/mac_mode_registers.h"
#include "driver/mac/pmkid_candidates.h"
#include "driver/mac/mgmt_requests.h"
#include "platform/usb/usb_irp.h"

namespace {

// Counted in calls of MiniportCheckForHang, so 4 is about 8 s; the ageing period below, 15, is
// about 30 s.
constexpr ULONG kPmkidPeriod = 4;
constexpr ULONG kApAgeingPeriod = 15;
constexpr UCHAR kRoamJoinBudget = 4;

// An entry of the reported list carries the desired SSID element (id,
// length and bytes).
bool reportedListHoldsDesiredSsid(const AdapterContext* a) {
    // The length byte bounds the memcmp below, so an oversized one is refused before any bytes are
    // compared.
    const UCHAR length = a->DesiredSsid[1];
    if (length > kMaxSsidBytes) return false;
    const ULONG count = a->ReportedListCount < kBssListSlots ? a->ReportedListCount : kBssListSlots;
    for (ULONG i = 0; i < count; ++i) {
        const UCHAR* ssid = a->ReportedList[i].Ssid;
        // Id and length must agree before the bytes are compared, so "cafe" (4) does not match
        // "cafe2" (5).
        if (ssid[0] == a->DesiredSsid[0] && ssid[1] == length && std::memcmp(ssid + 2, a->DesiredSsid + 2, length) == 0)
            return true;
    }
    return false;
}

// The periodic reconnect while not connected. A client that disassociated
// (UserDisassociated, until its next SSID set) has asked the station to stay
// off the network, so the step does not join for it.
void reconnectStep(AdapterContext* a) {
    // The request flag is part of the test: while an earlier RQ_CONNECT is still pending, nothing
    // is posted and the attempt count goes back to 0.
    const ULONG firstCheck = a->ProfileAutoSecurity ? kReconnectFirstCheckAutoSecurity : kReconnectFirstCheck;
    const bool runs = a->ScanRequestKind == 0 && a->HangCheckCount > firstCheck && a->ReconnectBlocked == 0 &&
                      a->UserDisassociated == 0 && !a->MediaConnected && a->OperatingMode != kModeSoftAp &&
                      a->OperatingMode != kModeTestBeacon && !(a->MgmtRequestFlags & RQ_CONNECT);
    if (!runs) {
        a->ReconnectAttempts = 0;
        return;
    }
    if (a->ImmDiscAfterRFOff && a->OperatingMode == kModeAdHoc) return;
    // Steps that find the count at 0 to 4 post no scan. The sixth finds 5, posts the list scan,
    // restarts the count and still goes on to the connect, leaving the count at 1.
    if (a->ReconnectAttempts >= kReconnectPostsBeforeListScan) {
        Mgt_SendNotification(a, RQ_LIST_SCAN);
        a->ReconnectAttempts = 0;
    }
    if (a->ProfileAutoSecurity || a->WHQLOn == 1 || reportedListHoldsDesiredSsid(a))
        Mgt_SendNotification(a, RQ_CONNECT);
    // Counted even when no connect was posted, so a network absent from the reported list still
    // leads to a list scan that can find it.
    ++a->ReconnectAttempts;
}

// Judges the average beacon signal over ten checks (20 s); the early return keeps the sums growing
// in between. The byte counters cover just the last period, because lowTraffic clears them at the
// end of each pass.
void weakSignalRoam(AdapterContext* a) {
    if (a->EnableFastRoaming || a->OperatingMode != kModeInfrastructure || a->MediaConnected != 1 ||
        a->HangCheckCount % kWeakSignalRoamPeriod != 0)
        return;
    if (a->BeaconCount != 0 && a->BeaconSignalSum / a->BeaconCount < a->WorseSSThr &&
        a->TxDataBytes + a->RxDataBytes < kHeavyTrafficBytes) {
        a->DtJoinBudget = kRoamJoinBudget;
        Mgt_SendNotification(a, RQ_ROAM);
    }
    a->BeaconSignalSum = 0;
    a->BeaconCount = 0;
}

void beaconLoss(AdapterContext* a) {
    if (a->OperatingMode != kModeInfrastructure || a->MediaConnected != 1) return;
    const ULONG dataBytes = a->TxDataBytes + a->RxDataBytes;
    if (a->EnableFastRoaming) a->HeavyTraffic = dataBytes >= kHeavyTrafficBytes ? 1 : 0;
    if (!a->OwnBssSeen) {
        // With WMM, 8000 bytes or more in the period count as proof of a live link, even though no
        // own-BSS frame was noted.
        if (a->WmmAssociation && dataBytes >= kHeavyTrafficBytes)
            a->BeaconLossCount = 0;
        else
            ++a->BeaconLossCount;
        if (a->OffChannelBeaconCount >= 5) {
            a->OffChannelBeaconCount = 0;
            // Raises the count to 3, which meets the ordinary limit in this same call instead of
            // waiting out the silent periods.
            if (a->BandMode == 3) a->BeaconLossCount = kBeaconLossLimit;
        }
        const UCHAR limit = a->DtSystem == 1        ? kBeaconLossLimitDtSystem
                            : a->EnableFastRoaming ? kBeaconLossLimitFastRoaming
                                                   : kBeaconLossLimit;
        if (a->BeaconLossCount >= limit) {
            a->BeaconLossCount = 0;
            ++a->BeaconLossEvents;
            if (a->EnableFastRoaming) a->RoamInProgress = 0;
            a->DtJoinBudget = kRoamJoinBudget;
            Kx_NoteLink(KxNoteLinkLoss, KxLossBeacons, 0);
            Mgt_SendNotification(a, RQ_DISCONNECT);
            Mgt_SendNotification(a, RQ_CONNECT);
        }
    } else {
        a->BeaconLossCount = 0;
    }
    // Cleared for the next period, so the link has to prove itself anew between two checks.
    a->OwnBssSeen = 0;
}

void adHocLinkLoss(AdapterContext* a) {
    const ULONG n = a->IbssLossLimit;
    // Half of n rounded up: 7 gives 3 + 1 = 4, 6 gives 3 + 0 = 3. DtSystem takes precedence over
    // n, and n = 0 falls back to 3.
    const ULONG limit = a->DtSystem == 1 ? kIbssLossLimitDtSystem : n != 0 ? n / 2 + n % 2 : 3;
    if (a->ImmDiscAfterRFOff && a->OperatingMode == kModeAdHoc && a->MediaConnected == 1) {
        if (!a->IbssBeaconSeen) {
            ++a->IbssLossCount;
            if (a->IbssLossCount == limit) {
                a->IbssLossCount = 0;
                NdisMIndicateStatus(a->MiniportAdapterHandle, NDIS_STATUS_MEDIA_DISCONNECT, nullptr, 0);
                NdisMIndicateStatusComplete(a->MiniportAdapterHandle);
                // Ends the counting, so one loss is indicated once. reconnectStep then returns
                // early for this ad-hoc setting and posts no connect.
                a->MediaConnected = 0;
            }
        } else {
            a->IbssLossCount = 0;
        }
    }
    a->IbssBeaconSeen = 0;
}

void lowTraffic(AdapterContext* a) {
    if (a->PowerSaveActive && a->MediaConnected) {
        if (a->PowerSaveHold)
            a->LowTraffic = 1;
        else
            a->LowTraffic = a->TxDataBytes < a->LowTrafficThreshold && a->RxDataBytes < a->LowTrafficThreshold ? 1 : 0;
    }
    // Zeroed even without power save, since weakSignalRoam and beaconLoss read these as bytes per
    // period. Both must therefore run before this step.
    a->TxDataBytes = 0;
    a->RxDataBytes = 0;
}

// A bulk-out transfer in flight for more than 2 s is cancelled; its
// completion retires the frame. The age is taken on the full 64-bit
// interrupt time, which does not wrap.
void stuckTransfer(AdapterContext* a) {
    const ULONGLONG start = a->TxTransferStartTime;
    if (start == 0 || !a->TxBulkOutIrp) return;
    const ULONGLONG now = KeQueryInterruptTime();
    // The difference is taken in whichever direction is positive; an unsigned now - start with
    // start ahead would come out huge and cancel a young transfer.
    const ULONGLONG age = now >= start ? now - start : start - now;
    if (age > kStuckTransferAge) IoCancelIrp(a->TxBulkOutIrp);
}

// With the interrupt pipe down nothing can be sent: the waiting packets are
// completed as failed (and counted), the lock released around each
// completion.
void completeUnsendable(AdapterContext* a, KIRQL* irql) {
    if (a->InterruptPipeRunning) return;
    for (ULONG q = 0; q < kTxQueueCount; ++q) {
        // The packet is off the list before the lock is dropped, and the head is read afresh after
        // relocking, so changes made to the queue meanwhile are respected. NDIS may call back into
        // the driver from the completion, which would deadlock on a held spin lock.
        while (NDIS_PACKET* p = Drv_TakeHeadPacket(a->TxWaitList[q])) {
            ++a->TxUnsentPackets;
            KeReleaseSpinLock(&a->AdapterLock, *irql);
            NdisMSendComplete(a->MiniportAdapterHandle, p, NDIS_STATUS_FAILURE);
            KeAcquireSpinLock(&a->AdapterLock, irql);
        }
    }
}

}  // namespace

BOOLEAN MiniportCheckForHang(NDIS_HANDLE context) {
    AdapterContext* a = static_cast<AdapterContext*>(context);
    if (a->StartFailed) return FALSE;
    if (a->OperatingMode == kModeSoftAp) {
        ++a->ApProtectionCount;
        // Bit 0 of the ERP information byte says non-ERP stations are present, bit 1 asks for
        // protection. With bit 0 clear when the count reaches the limit, protection is dropped:
        // 0x02 becomes 0x00.
        if (!(a->OwnErpElement[2] & 0x01) && a->ApProtectionCount == a->ApProtectionLimit) {
            a->OwnErpElement[2] &= static_cast<UCHAR>(~0x02u);
            a->UseProtection = 0;
        }
    }
    KIRQL irql;
    KeAcquireSpinLock(&a->AdapterLock, &irql);
    // Advanced before the modulo tests, so the periodic work first falls on calls 4 and 15, not on
    // the first call.
    ++a->HangCheckCount;
    if (a->HangCheckCount % kPmkidPeriod == 0) Mgt_IndicatePmkidCandidates(a);
    if (a->OperatingMode == kModeSoftAp && a->HangCheckCount % kApAgeingPeriod == 0) Ap_AgeStations(a, &irql);
    reconnectStep(a);
    // Counts down after reconnectStep has looked at it: a value of 2 holds the reconnect back for
    // this call and the next, and the third may run it.
    if (a->ScanRequestKind != 0) --a->ScanRequestKind;
    weakSignalRoam(a);
    beaconLoss(a);
    adHocLinkLoss(a);
    lowTraffic(a);
    stuckTransfer(a);
    // Runs last because it can release the lock; the steps above work under one unbroken hold from
    // reconnectStep on.
    completeUnsendable(a, &irql);
    KeReleaseSpinLock(&a->AdapterLock, irql);
    return FALSE;
}
