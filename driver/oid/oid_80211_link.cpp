// Power mode, disassociation, the scan start and the signal strength:
// OID_802_11_POWER_MODE, OID_802_11_DISASSOCIATE, OID_802_11_BSSID_LIST_SCAN
// and OID_802_11_RSSI. The sets change the station's state and post their
// requests to the management thread; none waits for the radio.
#include <cstring>

#include "driver/mac/mac_mode_registers.h"
#include "driver/mac/mgmt_requests.h"
#include "driver/oid/oid_80211_parts.h"
#include "driver/oid/oid_buffer.h"
#include "driver/phy/radio_switch.h"

namespace {

constexpr ULONG kSurveyCount = 11;
constexpr ULONG kSimpleConfigWindowSeconds = 123;

}  // namespace

NDIS_STATUS Oid_SetPowerMode(const OidRequestArgs& r) {
    // The length comes first: a short buffer is never read.
    if (Oid_Length(r) != 4) {
        if (r.BytesNeeded) *r.BytesNeeded = 4;
        return NDIS_STATUS_INVALID_LENGTH;
    }
    AdapterContext* a = r.Adapter;
    const ULONG value = Oid_ReadLe32(Oid_Bytes(r));
    if (value >= 3) return NDIS_STATUS_INVALID_DATA;
    if (value == 0) {
        a->PowerSaveActive = 0;
        a->PowerSaveHold = 0;
        a->PowerSaveMaxSaving = 0;
        a->AtimWindow = 0;
        Rf_RadioOn(a);
    } else {
        a->PowerSaveActive = 1;
        a->AtimWindow = 5;
        a->PowerSaveMaxSaving = value == 1 ? 1 : 0;
    }
    Mgt_SetPreTbtt(a, static_cast<ULONG>(a->BeaconInterval) - 5);
    if (!a->WHQLOn) {
        // Associate again so that the access point learns the new mode.
        Mgt_SendNotification(a, RQ_DISCONNECT);
        Mgt_SendNotification(a, RQ_CONNECT);
    }
    return NDIS_STATUS_SUCCESS;
}

void Oid_QueryPowerMode(const OidRequestArgs& r, QueryAnswer& answer) {
    if (Oid_Length(r) != 4) {
        Oid_QueryRefused(r, 4, answer);
        return;
    }
    const AdapterContext* a = r.Adapter;
    answer.Word = !a->PowerSaveActive ? 0 : (a->PowerSaveMaxSaving ? 1 : 2);
}

NDIS_STATUS Oid_SetDisassociate(const OidRequestArgs& r) {
    AdapterContext* a = r.Adapter;
    KIRQL irql;
    if (a->DtSystem) {
        if (a->MediaConnected) {
            KeAcquireSpinLock(&a->AdapterLock, &irql);
            a->UserDisassociated = 1;
            a->ScanListCount = 0;
            a->ScanFillCount = 0;
            KeReleaseSpinLock(&a->AdapterLock, irql);
            Kx_NoteLink(KxNoteLinkLoss, KxLossRequest, 0);
            Mgt_SendNotification(a, RQ_DISCONNECT);
        }
        return NDIS_STATUS_SUCCESS;
    }
    const bool connected = a->MediaConnected != 0;
    KeAcquireSpinLock(&a->AdapterLock, &irql);
    a->UserDisassociated = 1;
    a->ScanListCount = 0;
    a->ScanFillCount = 0;
    a->ReportedListCount = 0;
    // The record of the last scan post goes with the lists that scan
    // filled: the next connect's scan must not be dropped as a repeat.
    a->ScanRequestKind = 0;
    KeReleaseSpinLock(&a->AdapterLock, irql);
    if (!a->WHQLOn || connected) {
        if (connected) Kx_NoteLink(KxNoteLinkLoss, KxLossRequest, 0);
        Mgt_SendNotification(a, RQ_DISCONNECT);
    }
    return NDIS_STATUS_SUCCESS;
}

NDIS_STATUS Oid_SetBssidListScan(const OidRequestArgs& r) {
    AdapterContext* a = r.Adapter;
    if (!a->DtSystem) {
        a->SurveyBlinkFlag = 1;
        a->SurveyLedCountdown = kSurveyCount;
        if (a->RadioOwnerMode == 0 && a->OperatingMode != kModeTestBeacon) Mgt_SendNotification(a, RQ_SCAN);
        return NDIS_STATUS_SUCCESS;
    }
    if (a->SimpleConfigWindowOpen) {
        ULONG upMs = 0;
        NdisGetSystemUpTime(&upMs);
        if (upMs / 1000 - a->SimpleConfigWindowStart > kSimpleConfigWindowSeconds) a->SimpleConfigWindowOpen = 0;
    }
    KIRQL irql;
    KeAcquireSpinLock(&a->AdapterLock, &irql);
    std::memset(a->ScanList, 0, sizeof a->ScanList);
    a->ScanListCount = 0;
    a->ScanFillCount = 0;
    KeReleaseSpinLock(&a->AdapterLock, irql);
    // The list counts as not scanned until this scan has finished.
    a->FirstScanPending = 1;
    Mgt_SendNotification(a, RQ_SCAN);
    return NDIS_STATUS_SUCCESS;
}

void Oid_QueryRssi(const OidRequestArgs& r, QueryAnswer& answer) {
    if (Oid_QueryTooShort(r, 4, answer)) return;
    const AdapterContext* a = r.Adapter;
    LONG dbm = -200;
    if (a->MediaConnected) {
        const int average = a->AvgSignal;
        const int current = a->RxSignal;
        const int diff = average > current ? average - current : current - average;
        const int value = diff <= 10 ? average : current;
        dbm = value - 100;
        if (dbm > -10) dbm = -10;
    }
    answer.Word = static_cast<ULONG>(dbm);
}
