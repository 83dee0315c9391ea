// The management thread: its wait, the serving order of MgmtRequestFlags and
// what each request does (scans, roaming, disconnect, connect by operating
// mode, power-save frames, the queued management frames, test traffic, pipe
// restarts, radar evacuation and channel changes).
#include "driver/mac/mlme_thread.h"

#include <cstring>

#include "driver/core/driver_services.h"
#include "driver/core/leds.h"
#include "driver/core/mac_reset.h"
#include "driver/core/pending_parts.h"
#include "driver/mac/join_infrastructure.h"
#include "driver/mac/key_cache.h"
#include "driver/mac/auth_assoc.h"
#include "driver/mac/beacon_processing.h"
#include "driver/core/register_access.h"
#include "driver/core/usb_sync.h"
#include "driver/mac/mac_mode_registers.h"
#include "driver/mac/medium_timing_registers.h"
#include "driver/mac/mgmt_requests.h"
#include "driver/mac/peer_table.h"
#include "driver/mac/ssid_text.h"
#include "driver/phy/channel_setting.h"
#include "platform/usb/usb_urb.h"

namespace {

constexpr ULONG kWdmLateStartMicroseconds = 4000000;
constexpr ULONG kPauseWaitMicroseconds = 10000;
constexpr ULONG kDrainWaitMicroseconds = 1000;
constexpr ULONG kDrainWaitsBeforeFlush = 100;
// Interrupt-time spans (100-ns units).
constexpr ULONGLONG kRefreshWindowStart = 600000000;  // 60 s
constexpr ULONGLONG kRefreshWindowEnd = 700000000;    // 70 s
constexpr ULONGLONG kStallCompletionAge = 200000;     // 20 ms
constexpr ULONG kShortDwell = 400000;                 // 40 ms
constexpr ULONG kLongDwell = 1000000;                 // 100 ms
constexpr ULONG kRefreshTrafficLimit = 4000;          // data bytes of the period
constexpr ULONG kBulkOutPipe = 0;
constexpr ULONG kBurstBackoffWord = 0x400;
constexpr ULONG kLinkLostAfterDeauthSeconds = 8;
constexpr ULONG kStallFrameLimit = 20;
// Receive buffer: the frame area starts at byte 24; in it the 802.11 header
// at 5 (address 1 at 9, address 3 at 21) and the body at 29.
constexpr ULONG kRxFrameAreaOffset = 24;
constexpr ULONG kAddress1 = 9;
constexpr ULONG kAddress3 = 21;
constexpr ULONG kBody = 29;
constexpr UCHAR kEssCapability = 0x0001;
constexpr ULONG kSsidBytesMax = 32;

// The thread's own frame count of the stall check (0 at thread start).
struct MlmeThreadState {
    ULONG StallFrameCount = 0;
};

enum class PassEnd { Wait, Dispatch };

bool pending(const AdapterContext* a, ULONG bit) { return (a->MgmtRequestFlags & bit) != 0; }
void clearBits(AdapterContext* a, ULONG bits) { InterlockedAnd(&a->MgmtRequestFlags, ~bits); }


void indicate(AdapterContext* a, NDIS_STATUS status) {
    NdisMIndicateStatus(a->MiniportAdapterHandle, status, nullptr, 0);
    NdisMIndicateStatusComplete(a->MiniportAdapterHandle);
}


bool desiredEqualsRequested(const AdapterContext* a) {
    return Mgt_SsidTextEqual(a->DesiredSsid + 2, sizeof a->DesiredSsid - 2, a->RequestedSsid + 2,
                         sizeof a->RequestedSsid - 2);
}

ULONG slotWord(const AdapterContext* a, ULONG first, ULONG second) { return Mgt_SlotWordForRfType(a, first, second); }

// A rate element as the 32 bytes id, length, rates.
struct ElementBytes {
    UCHAR Bytes[2 + kRateElementRates];
};
ElementBytes elementBytes(const RateElement& e) {
    ElementBytes out{};
    out.Bytes[0] = e.Id;
    out.Bytes[1] = e.Length;
    std::memcpy(out.Bytes + 2, e.Rates, sizeof e.Rates);
    return out;
}

void setRateElement(RateElement& e, UCHAR id, std::initializer_list<UCHAR> rates) {
    e = {};
    e.Id = id;
    e.Length = static_cast<UCHAR>(rates.size());
    std::memcpy(e.Rates, rates.begin(), rates.size());
}

// The own BSS (or IBSS) enters the peer table with the own rate elements.
void enterCurrentBssAsPeer(AdapterContext* a) {
    const ElementBytes supported = elementBytes(a->SupportedRatesElement);
    const BOOLEAN entered = Mgt_UpdatePeer(a, a->CurrentBssid, supported.Bytes, a->CapabilityInfo, 0);
    if (a->ExtendedRatesElement.Length != 0 && entered) {
        const ElementBytes extended = elementBytes(a->ExtendedRatesElement);
        Mgt_UpdatePeer(a, a->CurrentBssid, extended.Bytes, a->CapabilityInfo, 1);
    }
}

// CurrentChannel and BandMode take the requested channel and band, and the
// radio is tuned to it.
void tuneToRequested(AdapterContext* a) {
    a->CurrentChannel = a->RequestedChannel;
    a->BandMode = a->RequestedBand;
    Rf_SetChannel(a, a->RequestedChannel, static_cast<UCHAR>(a->RfType), 1);
}

// The certification-mode shortening of a listing scan.
void certificationDwell(AdapterContext* a) {
    a->ScanDwellTime = a->ScanTimePerChannel;
    if (a->OidScanPending && a->WHQLOn == 1) {
        a->DirectedProbeScan = 1;
        if (a->GModeCapable == 0 || a->RfType == 8 || a->RfType == 9) a->ScanDwellTime = kShortDwell;
    }
}

// ---- the requests ---------------------------------------------------------

// The beacon interval and ATIM window the configuration OID asked for, or
// else the ones in force, are written again; then the requested channel is
// tuned.
void serveRetune(AdapterContext* a) {
    clearBits(a, RQ_RETUNE);
    Mgt_ApplyRequestedTiming(a);
    tuneToRequested(a);
}

// A scan request is taken before its scan runs: a new one posted meanwhile
// (a disassociation forgets the record of the running one) stops the scan
// at its next channel and stays pending, so it is served next instead of
// being cleared with the request it cut short.
void serveScan(AdapterContext* a) {
    clearBits(a, RQ_SCAN);
    const ULONGLONG now = KeQueryInterruptTime();
    if (a->Radio == 0) {
        bool refreshWindow = false;
        if (a->MediaConnected) {
            const ULONGLONG since = now - a->LastScanTime;
            refreshWindow = since > kRefreshWindowStart && since < kRefreshWindowEnd;
        }
        a->LastScanTime = now;
        if (!a->TxDisabled) {
            if (a->MediaConnected) {
                if (a->DtSystem != 1 && !(a->WHQLOn & 1) && !refreshWindow) {
                    a->ScanDwellTime = a->ScanTimePerChannel;
                    Mgt_ScanAllChannels(a, a->ConnectedScanKind);
                } else if (refreshWindow && a->TxDataBytes + a->RxDataBytes < kRefreshTrafficLimit) {
                    a->ScanDwellTime = a->ScanTimePerChannel;
                    Mgt_ScanAllChannels(a, 0);
                }
            } else {
                certificationDwell(a);
                Mgt_ScanAllChannels(a, 1);
                if (a->WHQLOn == 1) a->DirectedProbeScan = 0;
                if ((a->DtSystem == 1 || a->WHQLOn == 1) && a->ConnectAttempts <= 2 && a->DesiredSsid[1] != 0) {
                    ++a->ConnectAttempts;
                    Mgt_SendNotification(a, RQ_CONNECT);
                }
            }
        }
    }
}

void serveListScan(AdapterContext* a) {
    clearBits(a, RQ_LIST_SCAN);
    if (a->Radio == 0 && !a->TxDisabled) {
        certificationDwell(a);
        if (a->SpecificScanPending) {
            Mgt_ScanAllChannels(a, 3);
            a->SpecificScanPending = 0;
        } else {
            Mgt_ScanAllChannels(a, 1);
        }
    }
    a->DirectedProbeScan = 0;
}

void serveRoam(AdapterContext* a) {
    clearBits(a, RQ_ROAM);
    a->DirectedProbeScan = 1;
    if (a->RoamLongDwell) {
        a->RoamLongDwell = 0;
        a->ScanDwellTime = kLongDwell;
    } else {
        a->ScanDwellTime = kShortDwell;
    }
    Mgt_ScanAllChannels(a, 1);
    a->DirectedProbeScan = 0;

    Mgt_TerminateSsid(a->DesiredSsid, sizeof a->DesiredSsid);
    a->SameSsidCount = 0;
    bool found = false;
    bool currentListed = false;
    const BssEntry* best = nullptr;
    UCHAR bestSignal = 0;
    const ULONG count = a->ScanListCount < kBssListCountMax ? a->ScanListCount : kBssListCountMax;
    for (ULONG i = 0; i < count; ++i) {
        const BssEntry& e = a->ScanList[i];
        // An entry this scan did not hear (kept from earlier scans for up to
        // a minute) says nothing about who is on the air now: counting it
        // would keep the station on an access point that has gone, as
        // "listed" and with the signal it had when last heard. The join
        // reads only heard entries too (the reported list).
        if (e.Stale) continue;
        const bool isCurrent = std::memcmp(e.Bssid, a->CurrentBssid, 6) == 0 && e.Channel == a->CurrentChannel;
        const bool sameSsid =
            Mgt_SsidTextEqual(e.Ssid + 2, sizeof e.Ssid - 2, a->DesiredSsid + 2, sizeof a->DesiredSsid - 2);
        if (sameSsid) {
            found = true;
            ++a->SameSsidCount;
            if (isCurrent) currentListed = true;
        }
        // Only a network of the desired SSID is a roaming target: a stronger
        // network of another SSID must not take the link down.
        if (sameSsid && (e.Capability & kEssCapability) && e.Signal > bestSignal) {
            best = &e;
            bestSignal = e.Signal;
        }
    }
    if (!best) {
        a->RoamInProgress = 0;
        return;
    }
    if (!(found && !currentListed) &&
        !(static_cast<ULONG>(bestSignal) > static_cast<ULONG>(a->AvgSignal) + a->Roaming_Diff_Thr)) {
        a->RoamInProgress = 0;
        return;
    }
    if (std::memcmp(best->Bssid, a->CurrentBssid, 6) == 0 && best->Channel == a->CurrentChannel) {
        a->RoamInProgress = 0;
        return;
    }
    Kx_NoteLink(KxNoteLinkLoss, KxLossRoam, 0);
    Mgt_SendNotification(a, RQ_DISCONNECT);
    Mgt_SendNotification(a, RQ_CONNECT);
}

bool anyTransmitPending(const AdapterContext* a) {
    for (ULONG q = 0; q < kTxQueueCount; ++q)
        if (a->TxPendingList[q].Head) return true;
    return false;
}

// Frames of a station that has left its access point (or never joined one:
// CurrentBssid is then all zero) would only draw deauthentications with
// reason 7, so the deauthentication and the null frame of a disconnect go
// out only while associated.
void serveDisconnect(AdapterContext* a) {
    if (a->OperatingMode == kModeInfrastructure && a->AuthMode != 6 && Mgt_IsAssociated(a))
        Mgt_Deauthenticate(a, 0);
    a->MediaConnected = 0;
    a->TestBeaconLoaded = 0;
    a->PsFrameBit = 0;
    a->OffChannelBeaconCount = 0;
    Mgt_ClearPowerSaveBit(a);
    while (a->TransferPause && !pending(a, RQ_HALT)) Drv_DelayMicroseconds(kDrainWaitMicroseconds);
    // Drain the transmit queues; after 100 ms every wait is followed by a flush.
    ULONG waits = 0;
    while (anyTransmitPending(a) && !pending(a, RQ_HALT)) {
        Drv_DelayMicroseconds(kDrainWaitMicroseconds);
        if (++waits > kDrainWaitsBeforeFlush) {
            KIRQL irql;
            KeAcquireSpinLock(&a->AdapterLock, &irql);
            Tx_FlushQueues(a);
            KeReleaseSpinLock(&a->AdapterLock, irql);
            Tx_DrainDeferredSends(a);
        }
    }
    // Without a deauthentication (WPA2) the access point still holds the
    // association and hears the station awake once more; then it is over.
    if (Mgt_IsAssociated(a)) Mgt_SendNullFrame(a);
    a->BssAssociated = 0;
    Mgt_StopIbssBeacon(a);
    clearBits(a, RQ_DISCONNECT);
    if (pending(a, RQ_CONNECT) && a->ConnectAfterDisconnect == 0)
        clearBits(a, RQ_CONNECT);
    else
        a->ConnectAfterDisconnect = 0;
    if (!(!a->DtSystem && !a->WHQLOn && a->EnableFastRoaming && a->RoamInProgress))
        indicate(a, NDIS_STATUS_MEDIA_DISCONNECT);
    a->IbssBssidSet = 0;
    Hw_WriteRegister(a, 0xF03, 0);  // link LED off
    if ((a->WHQLOn || a->RescanAfterDisconnect) && a->CountermeasureHoldoff == 0) {
        a->RescanAfterDisconnect = 0;
        Mgt_SendNotification(a, RQ_LIST_SCAN);
    }
}

void connectAdHoc(AdapterContext* a) {
    a->CapabilityInfo = 0x0422;
    if (a->VX80211HSupport && a->BandMode == 2) a->CapabilityInfo |= 0x0100;
    if (a->BandMode == 3 && !a->IBSS_G_Mode && !a->IBSS_PureG_Mode) {
        a->CapabilityInfo &= static_cast<USHORT>(~0x0400u);
        Mgt_SetSlotTiming(a, slotWord(a, kLongSlotWordA, kLongSlotWordB));
    } else {
        a->CapabilityInfo |= 0x0400;
        Mgt_SetSlotTiming(a, slotWord(a, kShortSlotWordA, kShortSlotWordB));
    }
    Mgt_SetBackoffRegisters(a, a->BackoffWord[1]);
    Mgt_JoinOrStartIbss(a);
    enterCurrentBssAsPeer(a);
    if (a->AtimWindow != 0)
        Mgt_SetPowerSaveBit(a);
    else
        Mgt_ClearPowerSaveBit(a);
}

void connectInfrastructure(AdapterContext* a) {
    Mgt_SetSlotTiming(a, slotWord(a, kShortSlotWordA, kShortSlotWordB));
    Mgt_SetBackoffRegisters(a, a->BackoffWord[1]);
    a->TrafficBackoffState = 0;
    a->NonErpPresentSeen = 0;
    BOOLEAN joined = FALSE;
    for (int attempt = 0; attempt < 4 && !joined; ++attempt) joined = Mgt_JoinInfrastructure(a);
    if (joined) {
        Hw_WriteRegister(a, 0xB28, a->SavedRegisterB28);
        a->DesiredBssidSet = 0;
        enterCurrentBssAsPeer(a);
        return;
    }
    if (a->ScanRequestKind != 0) return;
    if (a->DtSystem == 1 || (!a->DtSystem && !a->ProfileAutoSecurity)) {
        a->DirectedProbeScan = 1;
        a->ScanDwellTime = kShortDwell;
    }
    Mgt_SendNotification(a, RQ_SCAN);
    a->DirectedProbeScan = 0;
}

void connectTestBeacon(AdapterContext* a) {
    Mgt_SetSlotTiming(a, slotWord(a, kTestBeaconSlotWordA, kTestBeaconSlotWordB));
    Mgt_SetBackoffRegisters(a, a->BackoffWord[1]);
    a->UseProtection = 0;
    a->ActiveRadarDetect = 0;
    a->EnableFastRoaming = 0;
    setRateElement(a->SupportedRatesElement, kSupportedRatesId, {0x82, 0x84, 0x0B, 0x16});
    setRateElement(a->ExtendedRatesElement, kExtendedRatesId, {0x0C, 0x12, 0x18, 0x24, 0x30, 0x48, 0x60, 0x6C});
    a->GModeEnabled = 1;
    if ((a->RfType == 8 || a->RfType == 9) && a->ChannelAntennaOverride) {
        Hw_WriteRegister(a, 0x24, a->HomeAntenna == 0 ? 0xE0 : 0xE4);
        a->ChannelAntennaOverride = 0;
    }
    const UCHAR noBssid[6] = {};
    Mgt_SetBssid(a, noBssid);
    a->MediaConnected = 1;
}

// After the join (or its skip): the rejoin countdown, the media-connect
// indication and the link LED.
void finishConnect(AdapterContext* a) {
    Mgt_TerminateSsid(a->DesiredSsid, sizeof a->DesiredSsid);
    Mgt_TerminateSsid(a->RequestedSsid, sizeof a->RequestedSsid);
    const bool sameSsid = desiredEqualsRequested(a);
    if (a->RejoinCountdown != 0 && !sameSsid) {
        --a->RejoinCountdown;
        a->MediaConnected = 0;  // RQ_CONNECT stays pending and is served again at once
    } else {
        a->RejoinCountdown = 0;
        // A disconnect asked while this join ran, with a connect asked after
        // it (ConnectAfterDisconnect), still waits: that connect is newer
        // than the one just served and stays pending, to be served after the
        // disconnect.
        if (!(pending(a, RQ_DISCONNECT) && a->ConnectAfterDisconnect)) clearBits(a, RQ_CONNECT);
        if (!((a->DtSystem == 1 || a->WHQLOn == 1) && !sameSsid)) {
            if (a->TxBurstingModeSupport && a->OperatingMode == kModeInfrastructure) {
                Mgt_SetSlotTiming(a, slotWord(a, kShortSlotWordA, kShortSlotWordB));
                Mgt_SetBackoffRegisters(a, kBurstBackoffWord);
            }
            if (a->MediaConnected) {
                if (a->ConnectIndicationSuppressed) {
                    a->ConnectIndicationSuppressed = 0;
                } else if (!(a->ImmDiscAfterRFOff && a->OperatingMode == kModeAdHoc)) {
                    indicate(a, NDIS_STATUS_MEDIA_CONNECT);
                    if (a->WHQLOn) a->ImmDiscAfterRFOff = 1;
                }
                Hw_LedOn(a, a->LinkLedBits);
                a->LedBlinkCount = 0;
                Hw_WriteRegister(a, 0xF03, a->LedMode == 1 ? 0 : (a->LinkLedPolarity == 0 ? 1 : 0));
            }
            if (a->EncryptionStatus < 4 && a->BandMode == 3 && a->MediaConnected && a->GModeCapable == 0 &&
                a->OperatingMode == kModeInfrastructure) {
                Mgt_LoadTestBeacon(a);
                a->TestBeaconLoaded = 1;
            }
        }
    }
    if (a->EnableFastRoaming) a->RoamInProgress = 0;
}

// True when the access-point mode takes over: the dispatcher starts the
// access point.
bool serveConnect(AdapterContext* a) {
    if (a->Radio != 0) {
        a->RejoinCountdown = 0;
        clearBits(a, RQ_CONNECT);
        a->ScanListCount = 0;
        a->ScanFillCount = 0;
        return false;
    }
    a->GroupMicFailureSeen = 0;
    std::memset(a->MicFailureRecordRest, 0, sizeof a->MicFailureRecordRest);
    const ULONG desiredLength = a->DesiredSsid[1] < kSsidBytesMax ? a->DesiredSsid[1] : kSsidBytesMax;
    const bool blocked = a->CountermeasureHoldoff != 0 &&
                         std::memcmp(a->DesiredSsid + 2, a->BlockedSsid.Bytes, desiredLength) == 0;
    if (!blocked && !a->TxDisabled) {
        // The key-cache control word is shared with the key writers: change
        // it only between their batches.
        Hw_LockKeyCache(a);
        Hw_WriteRegister(a, 0x700, 2);
        a->KeyCacheMode = 2;
        Hw_UnlockKeyCache(a);
        Mgt_ClearPeerTable(a);
        a->WmmAssociation = 0;
        Wmm_ApplyEdca(a);
        ULONG gMode = 0;
        Hw_ReadRegister(a, 0xF01, &gMode);
        a->GModeEnabled = static_cast<UCHAR>(gMode);
        a->TrafficBackoffState = 2;
        switch (a->OperatingMode) {
            case kModeAdHoc: connectAdHoc(a); break;
            case kModeInfrastructure: connectInfrastructure(a); break;
            case kModeTestBeacon: connectTestBeacon(a); break;
            case kModeSoftAp:
                // The access-point dispatcher starts the access point; every
                // other pending station bit is dropped.
                InterlockedExchange(&a->MgmtRequestFlags, RQ_CONNECT);
                return true;
            default: break;
        }
    }
    finishConnect(a);
    return false;
}

// The link-loss roam: a long scan for the own network, then a reconnect.
void linkLossRoam(AdapterContext* a) {
    if (a->RoamInProgress) return;
    a->RoamInProgress = 1;
    a->DirectedProbeScan = 1;
    a->ScanDwellTime = kLongDwell;
    Mgt_ScanAllChannels(a, 1);
    a->DirectedProbeScan = 0;
    a->ScanDwellTime = kShortDwell;
    Mgt_SendNotification(a, RQ_DISCONNECT);
    Mgt_SendNotification(a, RQ_CONNECT);
}

bool isBroadcast(const UCHAR* address) {
    for (int i = 0; i < 6; ++i)
        if (address[i] != 0xFF) return false;
    return true;
}

// One queued management frame. False when the stall check asked for a
// device queue reset: the pass ends and the thread waits again.
bool serveFrame(AdapterContext* a, RxPacketRecord* record, MlmeThreadState& state) {
    if (record->DescriptorCount != 1 || !record->DescriptorHead) {
        Rx_ReturnRecord(a, record);
        return true;
    }
    const UCHAR* frame = record->DescriptorHead->FrameBuffer + kRxFrameAreaOffset;

    // A transmit stall while the station announces power save: the access
    // point holds nothing for it and no other frame waits.
    if (a->PowerSaveActive && a->PsFrameBit && a->MediaConnected && a->OperatingMode == kModeInfrastructure &&
        !a->TransferPause && Mgt_CheckTim(a, record) == 0 && !a->MgmtRxQueue.Head) {
        KIRQL irql;
        KeAcquireSpinLock(&a->AdapterLock, &irql);
        a->TxResetHold = 1;
        KeReleaseSpinLock(&a->AdapterLock, irql);
        if (a->TxCompletionsSinceReset == 1 && state.StallFrameCount <= kStallFrameLimit) {
            ++state.StallFrameCount;
            a->TxResetHold = 0;
        } else if (KeQueryInterruptTime() - a->LastNdisCompletionTime > kStallCompletionAge) {
            Rx_ReturnRecord(a, record);
            Hw_ScheduleMacReset(a);
            state.StallFrameCount = 0;
            return false;  // TxResetHold stays set
        } else {
            a->TxResetHold = 0;
        }
    }

    USHORT reason = 0;
    const ULONG subtype = Mgt_ProcessRxMgmtFrame(a, record, &reason);
    switch (subtype) {
        case 0x40:
            if (a->OperatingMode == kModeAdHoc && !a->TxDisabled) Mgt_SendProbeResponse(a, record);
            break;
        case 0xA0: {
            // Only a disassociation of the own BSS counts (address 3 as for
            // the deauthentication): another network's, for its own
            // stations, must not take this link down.
            const bool ownBss = std::memcmp(frame + kAddress3, a->CurrentBssid, 6) == 0;
            if (ownBss) a->BssAssociated = 0;
            const bool counted = a->DtSystem == 1
                                     ? !isBroadcast(frame + kAddress1) && reason != 1 && reason < 10
                                     : a->OperatingMode == kModeInfrastructure;
            if (!counted || !ownBss || !a->MediaConnected) break;
            Kx_NoteLink(KxNoteLinkLoss, KxLossDisassociation, reason);
            a->PortOpen = 0;
            if (!a->EnableFastRoaming || a->DtSystem)
                Mgt_SendNotification(a, RQ_DISCONNECT);
            else
                linkLossRoam(a);
            break;
        }
        case 0xC0:
            if (a->OperatingMode != kModeInfrastructure ||
                std::memcmp(frame + kAddress3, a->CurrentBssid, 6) != 0)
                break;
            if (a->MediaConnected) Kx_NoteLink(KxNoteLinkLoss, KxLossDeauthentication, reason);
            // The access point has ended the association: nothing more
            // goes to it until the station has joined again.
            a->BssAssociated = 0;
            if ((a->WHQLOn && reason <= 9) || (a->DtSystem && reason <= 9)) {
                a->LinkLostCountdown = kLinkLostAfterDeauthSeconds;
                Mgt_SendNotification(a, RQ_CONNECT);
                a->MediaConnected = 0;
            } else if (!a->MediaConnected) {
                // No link to lose: the access point's answer to the frames
                // of a disconnect (reason 7, we are no longer associated)
                // must not cancel the reconnect that follows it.
            } else if (a->EnableFastRoaming) {
                linkLossRoam(a);
            } else {
                a->PortOpen = 0;
                Mgt_SendNotification(a, RQ_DISCONNECT);
            }
            break;
        case 0xD0:
            if (frame[kBody] == 0) Rf_RxMeasurementReport(a, record);
            break;
        default: break;
    }
    if (a->TestTrafficFlags & 0x04) Mgt_CountTestFrame(a, record);
    Rx_ReturnRecord(a, record);
    return true;
}

void serveTestSweep(AdapterContext* a) {
    for (ULONG length = a->SweepStartLength; length < a->SweepEndLength; ++length) {
        Mgt_SendFillFrame(a, static_cast<USHORT>(length));
        if (a->SweepPauseMicroseconds != 0) NdisMSleep(a->SweepPauseMicroseconds);
    }
    clearBits(a, RQ_TEST_SWEEP);
}

void serveRestartTransfers(AdapterContext* a) {
    NdisMSleep(a->TxRxEPRestartWaitTime * 1000);
    if (!a->DeviceRemoved) {
        KIRQL irql;
        KeAcquireSpinLock(&a->AdapterLock, &irql);
        Usb_StartReceive(a);
        Usb_StartTransmit(a);
        KeReleaseSpinLock(&a->AdapterLock, irql);
    }
    clearBits(a, RQ_RESTART_TRANSFERS);
}

// Serves one request per pass, from the top of the order, until nothing of
// the order is pending.
PassEnd serveStation(AdapterContext* a, MlmeThreadState& state) {
    for (;;) {
        const ULONG f = a->MgmtRequestFlags;
        RxPacketRecord* record = nullptr;
        if (f & RQ_HALT) {
            Mgt_EndMlmeThread(a);
        } else if (f & RQ_RETUNE) {
            serveRetune(a);
        } else if (f & RQ_SCAN) {
            serveScan(a);
        } else if (f & RQ_LIST_SCAN) {
            serveListScan(a);
        } else if (f & RQ_ROAM) {
            serveRoam(a);
        } else if (f & RQ_DEAUTHENTICATE) {
            if (Mgt_IsAssociated(a))
                Mgt_Deauthenticate(a, 0);
            else
                a->DeauthReason = 0;  // nothing to end; the reason is not kept for a later link
            clearBits(a, RQ_DEAUTHENTICATE);
        } else if (f & RQ_DISCONNECT) {
            serveDisconnect(a);
        } else if (f & RQ_CONNECT) {
            if (serveConnect(a)) return PassEnd::Dispatch;
        } else if (f & RQ_PS_NULL) {
            clearBits(a, RQ_PS_NULL);
            if (Mgt_IsAssociated(a)) Mgt_SendNullFrame(a);
        } else if (f & RQ_PS_POLL) {
            clearBits(a, RQ_PS_POLL);
            if (!a->TxDisabled && a->PowerSaveActive && Mgt_IsAssociated(a)) Mgt_SendPsPoll(a);
        } else if (Mgt_DequeueRxFrame(a, &record)) {
            if (!serveFrame(a, record, state)) return PassEnd::Wait;
        } else if (f & RQ_TEST_TX) {
            if (Mgt_SendTestFrame(a, 0x55) == 0) clearBits(a, RQ_TEST_TX);
        } else if (f & RQ_TEST_SWEEP) {
            serveTestSweep(a);
        } else if (f & RQ_STOP_RECEIVE) {
            Usb_StopReceive(a);
            clearBits(a, RQ_STOP_RECEIVE);
        } else if (f & RQ_RESET_PIPE) {
            if (a->InterfaceInformation) Usb_ResetPipe(a, UsbdInterfacePipe(a->InterfaceInformation, kBulkOutPipe));
            clearBits(a, RQ_RESET_PIPE);
        } else if (f & RQ_RESTART_TRANSFERS) {
            serveRestartTransfers(a);
        } else if (f & RQ_RADAR_DETECTED) {
            clearBits(a, RQ_RADAR_DETECTED);
            Rf_EvacuateRadarChannel(a);
        } else if (f & RQ_SET_CHANNEL) {
            if (a->RequestedChannel != a->CurrentChannel || a->RequestedBand != a->BandMode) tuneToRequested(a);
            clearBits(a, RQ_SET_CHANNEL);
        } else {
            // Nothing of the order: the bits read (access-point bits and
            // unused bits) are dropped.
            clearBits(a, f);
            return PassEnd::Wait;
        }
    }
}

}  // namespace

void MlmeThread(void* context) {
    AdapterContext* a = static_cast<AdapterContext*>(context);
    MlmeThreadState state;
    if (!IoIsWdmVersionAvailable(1, 0x10)) Drv_DelayMicroseconds(kWdmLateStartMicroseconds);
    for (;;) {
        KeWaitForSingleObject(&a->MlmeEvent, Executive, KernelMode, FALSE, nullptr);
        KeClearEvent(&a->MlmeEvent);
        while (a->TransferPause && !pending(a, RQ_HALT)) Drv_DelayMicroseconds(kPauseWaitMicroseconds);
        if (a->OperatingMode == kModeSoftAp || serveStation(a, state) == PassEnd::Dispatch) Ap_EventDispatch(a);
    }
}

void Mgt_ApplyRequestedTiming(AdapterContext* a) {
    USHORT beaconInterval = a->BeaconInterval;
    USHORT atimWindow = a->AtimWindow;
    if (a->RequestedTimingPending) {
        a->RequestedTimingPending = 0;
        beaconInterval = a->RequestedBeaconInterval;
        atimWindow = a->RequestedAtimWindow;
    }
    const UCHAR interval[2] = {static_cast<UCHAR>(beaconInterval), static_cast<UCHAR>(beaconInterval >> 8)};
    const UCHAR window[2] = {static_cast<UCHAR>(atimWindow), static_cast<UCHAR>(atimWindow >> 8)};
    Mgt_SetBeaconInterval(a, interval);
    Mgt_SetAtimWindow(a, window);
}

void Mgt_EndMlmeThread(AdapterContext* a) {
    InterlockedAnd(&a->MgmtRequestFlags, ~static_cast<ULONG>(RQ_HALT));
    a->MlmeThreadHandle = nullptr;
    Drv_IoDecrement(a);
    PsTerminateSystemThread(STATUS_SUCCESS);
}
