// The access point's request dispatcher, run by the management thread in
// operating mode 4, and the start of the access point it serves.
#include <cstring>

#include "driver/ap/ap_join.h"
#include "driver/ap/ap_station_table.h"
#include "driver/core/adapter_context.h"
#include "driver/core/driver_services.h"
#include "driver/core/leds.h"
#include "driver/core/pending_parts.h"
#include "driver/core/register_access.h"
#include "driver/core/usb_sync.h"
#include "driver/mac/beacon_processing.h"
#include "driver/mac/mac_mode_registers.h"
#include "driver/mac/mgmt_requests.h"
#include "driver/mac/mlme_thread.h"
#include "driver/mac/peer_table.h"
#include "driver/mac/rx_frame.h"
#include "driver/phy/channel_setting.h"

namespace {

constexpr UCHAR kDefaultDtimPeriod = 3;
constexpr ULONG kBeaconControlRegister = 0x520;
constexpr ULONG kBeaconApBit = 1u << 24;
constexpr ULONG kKeyCacheRegister = 0x700;
constexpr ULONG kSurveyLedRegister = 0xF03;
constexpr UCHAR kOfdmTopRateIndex = 11;
constexpr UCHAR kCckTopRateIndex = 3;
constexpr NDIS_STATUS kMediaSpecificIndication = 0x40010012;

// Atomic, so a request bit that another thread raises at the same moment is not lost.
void clearBits(AdapterContext* a, ULONG bits) { InterlockedAnd(&a->MgmtRequestFlags, ~bits); }


// The 4-byte media-specific indication after a station joined or was
// removed; nothing in the system reads its content.
void indicateMediaSpecific(AdapterContext* a) {
    UCHAR buffer[4] = {};
    NdisMIndicateStatus(a->MiniportAdapterHandle, kMediaSpecificIndication, buffer, sizeof buffer);
    NdisMIndicateStatusComplete(a->MiniportAdapterHandle);
}

// The current and home channel are both moved before the radio call, so the home channel can't
// keep pointing at the channel that was left.
void tuneToRequested(AdapterContext* a) {
    a->CurrentChannel = a->RequestedChannel;
    a->BandMode = a->RequestedBand;
    a->HomeChannel = a->RequestedChannel;
    a->HomeBand = a->RequestedBand;
    Rf_SetChannel(a, a->RequestedChannel, static_cast<UCHAR>(a->RfType), 1);
}

void serveRetune(AdapterContext* a) {
    clearBits(a, RQ_RETUNE);
    Mgt_ApplyRequestedTiming(a);
    tuneToRequested(a);
}

// OFDM rates can be sent: the device runs on a high-speed bus, or the
// registry allows them on a full-speed bus outside wireless mode 3 and
// channel 14.
bool ofdmUsable(const AdapterContext* a) {
    return a->GModeEnabled ||
           (a->Use_G_Mode_in_Usb1_1 == 1 && a->Ap.WirelessMode != 3 && a->CurrentChannel != 14);
}

void startAccessPoint(AdapterContext* a) {
    // A zero period is replaced before the register write below, which packs it from bit 16
    // upward. With an interval of 100 and a period of 3 the value is 0x64 | 0x30000 | 0x1000000 =
    // 0x01030064.
    if (a->DtimPeriod == 0) a->DtimPeriod = kDefaultDtimPeriod;
    // Access-point beaconing (bit 24) with the IBSS bit (25) and bit 27 clear.
    Hw_WriteRegister(a, kBeaconControlRegister,
                     static_cast<ULONG>(a->BeaconInterval) | static_cast<ULONG>(a->DtimPeriod) << 16 | kBeaconApBit);
    // The beacon is only requested here. The RQ_AP_BEACON branch of Ap_EventDispatch composes and
    // uploads it in a later pass.
    Mgt_SendNotification(a, RQ_AP_BEACON);
    if (a->Enable_Survey_Issue)
        Hw_WriteRegister(a, kSurveyLedRegister, 1);
    else
        Hw_LedOn(a, a->LinkLedBits);
    Hw_WriteRegister(a, kKeyCacheRegister, 1);
    // The cap and the starting index both begin at the top of the usable range: index 11 with
    // OFDM, 3 with CCK alone.
    const UCHAR top = ofdmUsable(a) ? kOfdmTopRateIndex : kCckTopRateIndex;
    a->TxRateCap = top;
    a->TxRateIndex = top;
    a->MediaConnected = 1;
    Mgt_ClearPeerTable(a);
    Kx_NoteLink(KxNoteApStart, a->CurrentChannel, 0);
    // Cleared after the indication, so a repeated RQ_CONNECT does not report the connection again
    // unless the flag has been set anew.
    if (a->Ap.MediaConnectPending) {
        NdisMIndicateStatus(a->MiniportAdapterHandle, NDIS_STATUS_MEDIA_CONNECT, nullptr, 0);
        NdisMIndicateStatusComplete(a->MiniportAdapterHandle);
        a->Ap.MediaConnectPending = 0;
    }
}

// One queued management frame: probe requests answered, the sender of a
// disassociation or deauthentication released, measurement reports handed
// on. The record always goes back to the pool.
void serveFrame(AdapterContext* a, RxPacketRecord* record) {
    // Only a record of exactly one descriptor is parsed. Any other skips straight to the return
    // into the pool.
    if (record->DescriptorCount == 1 && record->DescriptorHead) {
        USHORT reason = 0;
        const ULONG subtype = Mgt_ProcessRxMgmtFrame(a, record, &reason);
        const UCHAR* f = Rx_FrameArea(record->DescriptorHead);
        KIRQL irql;
        KeAcquireSpinLock(&a->AdapterLock, &irql);
        // The cases are 802.11 frame control values: 0x40 probe request, 0xA0 disassociation, 0xC0
        // deauthentication, 0xD0 action. The handlers get &irql because answering a probe request
        // drops and retakes the lock, and the release below must use the IRQL saved last.
        switch (subtype) {
            case 0x40: Ap_HandleProbeRequest(a, record, &irql); break;
            case 0xA0:
            case 0xC0: Ap_RemoveStationOfFrame(a, record, &irql); break;
            case 0xD0:
                // The length test ensures at least one body byte before the trailer, so the
                // category byte may be read. Category 0 is spectrum management.
                if (Rx_FrameLength(record->DescriptorHead) > kRxBody + kRxTrailerBytes && f[kRxBody] == 0)
                    Rf_RxMeasurementReport(a, record);
                break;
            default: break;
        }
        KeReleaseSpinLock(&a->AdapterLock, irql);
    }
    Rx_ReturnRecord(a, record);
}

void serveSetChannel(AdapterContext* a) {
    // A request for the channel and band already in use costs no retune, but its bit is still
    // cleared.
    if (a->RequestedChannel != a->CurrentChannel || a->RequestedBand != a->BandMode) tuneToRequested(a);
    clearBits(a, RQ_AP_SET_CHANNEL);
}

void serveListScan(AdapterContext* a) {
    // When the radio state or TxDisabled rules the scan out, the request is consumed without
    // scanning rather than kept for later.
    if (a->Radio == 0 && !a->TxDisabled && a->SpecificScanPending) {
        a->ScanDwellTime = a->ScanTimePerChannel;
        Mgt_ScanAllChannels(a, 3);
    }
    a->SpecificScanPending = 0;
    clearBits(a, RQ_LIST_SCAN);
}

// Runs `body` under AdapterLock with the saved IRQL.
template <class Body>
void locked(AdapterContext* a, Body&& body) {
    KIRQL irql;
    KeAcquireSpinLock(&a->AdapterLock, &irql);
    // The body receives the address of the saved IRQL because the station functions expect the
    // lock held and may release and retake it. The final release uses whatever value they leave
    // there.
    body(&irql);
    KeReleaseSpinLock(&a->AdapterLock, irql);
}

}  // namespace

// Each pass serves one request, the first match in the chain, and then reads the flags again, so
// the order of the branches is their priority. A received frame, for example, waits behind station
// removal but goes ahead of a beacon rebuild. Most branches clear their bit before the work, so
// the same request raised meanwhile gets another pass.
void Ap_EventDispatch(AdapterContext* adapter) {
    AdapterContext* a = adapter;
    for (;;) {
        // Tested before each request: once the mode has changed, the remaining bits are left
        // untouched.
        if (a->OperatingMode != kModeSoftAp) return;
        // One snapshot decides the whole pass. The last branch clears only the bits in it, so a
        // bit raised after this read stays set.
        const ULONG f = a->MgmtRequestFlags;
        RxPacketRecord* record = nullptr;
        if (f & RQ_HALT) {
            Mgt_EndMlmeThread(a);
        } else if (f & RQ_RETUNE) {
            serveRetune(a);
        } else if (f & RQ_CONNECT) {
            clearBits(a, RQ_CONNECT);
            startAccessPoint(a);
        } else if (f & RQ_AP_DISASSOC_ALL) {
            clearBits(a, RQ_AP_DISASSOC_ALL);
            locked(a, [&](KIRQL* irql) { Ap_DisassocAllStations(a, irql); });
        } else if (f & RQ_AP_REMOVE_STATION) {
            clearBits(a, RQ_AP_REMOVE_STATION);
            locked(a, [&](KIRQL* irql) {
                // Lookup and release share one hold of the lock, so the station can't vanish in
                // between. The leave is noted first because it needs the record that
                // Ap_FreeStation gives up. An address that matches no station is simply dropped.
                if (ApStation* s = Ap_FindStation(a, a->Ap.RequestStation)) {
                    Ap_NoteStationLeave(s, 0);
                    Ap_FreeStation(a, s, irql);
                }
                std::memset(a->Ap.RequestStation, 0, sizeof a->Ap.RequestStation);
            });
            // Sent after the lock is released, since NDIS indications must not be made while
            // holding a spin lock.
            indicateMediaSpecific(a);
        } else if (f & RQ_AP_DEAUTH_STATION) {
            clearBits(a, RQ_AP_DEAUTH_STATION);
            locked(a, [&](KIRQL* irql) {
                if (ApStation* s = Ap_FindStation(a, a->Ap.RequestStation))
                    Ap_DeauthStation(a, s, a->Ap.RequestReason, irql);
                std::memset(a->Ap.RequestStation, 0, sizeof a->Ap.RequestStation);
            });
        } else if (f & RQ_AP_DEAUTH_ALL) {
            clearBits(a, RQ_AP_DEAUTH_ALL);
            locked(a, [&](KIRQL* irql) { Ap_DeauthAllStations(a, irql); });
        } else if (f & RQ_AP_INDICATE) {
            clearBits(a, RQ_AP_INDICATE);
            indicateMediaSpecific(a);
        } else if (Mgt_DequeueRxFrame(a, &record)) {
            serveFrame(a, record);
        } else if (f & RQ_AP_BEACON) {
            clearBits(a, RQ_AP_BEACON);
            // Called without AdapterLock: composing takes that lock itself for the TIM, and a spin
            // lock can't be acquired twice by its holder.
            Ap_BuildBeacon(a);
        } else if (f & RQ_AP_SET_CHANNEL) {
            serveSetChannel(a);
        } else if (f & RQ_RADAR_DETECTED) {
            clearBits(a, RQ_RADAR_DETECTED);
            Rf_EvacuateRadarChannel(a);
        } else if (f & RQ_LIST_SCAN) {
            serveListScan(a);
        } else {
            // Nothing served here is pending: the other bits are dropped.
            clearBits(a, f);
            return;
        }
    }
}
