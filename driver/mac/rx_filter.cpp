// The receive filter and the rate and signal-quality conversions.
#include "driver/mac/rx_filter.h"

#include "driver/core/rx_records.h"

#include <cstring>

#include "driver/core/pending_parts.h"
#include "driver/core/rx_pools.h"
#include "driver/mac/mac_mode_registers.h"
#include "driver/mac/rx_frame.h"
#include "driver/mac/tx_framing.h"
#include "driver/phy/antenna.h"
#include "driver/phy/calibration_data.h"

namespace {

// Decides whether a received frame goes on and keeps the receive statistics on the way.
// Rx_FilterFrame works from length, rate and error checks to those that depend on operating mode
// and connection; the soft access point's step in between can send held packets and give up
// AdapterLock for a moment. A frame that reaches the end has its trailer bytes stored in the
// adapter, and the quality calculation reads them from there, so the store comes first. The rate
// conversions share one index, the position in kRateUnits.
constexpr UCHAR kRateUnits[12] = {2, 4, 11, 22, 12, 18, 24, 36, 48, 72, 96, 108};
// Must stay in descending order: Rx_QualityFromRatio stops at the first entry below the ratio and
// uses its position as the result.
constexpr ULONG QualityThresholds[21] = {715, 655, 585, 540, 470, 410, 360, 315, 270, 235, 205,
                                         175, 150, 125, 105, 85,  65,  50,  40,  25,  15};
constexpr ULONG kMinFrameLength = 36;
constexpr ULONG kMinPsPollLength = 30;  // rate byte, 16-byte PS-Poll, trailer
constexpr ULONG kIqMarkerOffset = 47;
constexpr UCHAR kIqMarker[11] = {'T', 'a', 'v', 'e', 'x', 'I', 'Q', 'T', 'E', 'S', 'T'};

bool sameAddress(const UCHAR* a, const UCHAR* b) { return std::memcmp(a, b, 6) == 0; }

int iqSlot(UCHAR code) {
    switch (code) {
        case 0x00: return 0;
        case 0x10: return 1;
        case 0x20: return 2;
        case 0x30: return 3;
        case 0xD0: return 4;
        case 0xE0: return 5;
        case 0xF0: return 6;
        default: return -1;
    }
}

// Sends, or holds, one packet of a dozing station's queue. A packet of the
// operating system that the transmit path cannot take now waits on the
// first queue's wait list; a relayed received packet cannot wait there
// (the wait list completes its packets to NDIS): it is counted as a relay
// refusal and goes back to the receive pool, the lock released around it.
void deliverHeld(AdapterContext* a, NDIS_PACKET* packet, KIRQL* irql) {
    NdisPacketList& wait = a->TxWaitList[0];
    const bool relayed = NDIS_GET_PACKET_STATUS(packet) == NDIS_STATUS_SUCCESS;
    // Adapter state guarded by the lock can change while a relayed packet is given back, so
    // callers must not rely on values read before the call.
    auto hold = [&] {
        if (relayed) {
            ++a->Ap.UnicastRelayRefusals;
            KeReleaseSpinLock(&a->AdapterLock, *irql);
            MiniportReturnPacket(a, packet);
            KeAcquireSpinLock(&a->AdapterLock, irql);
            return;
        }
        Drv_SetPacketLink(packet, nullptr);
        if (wait.Tail)
            Drv_SetPacketLink(wait.Tail, packet);
        else
            wait.Head = packet;
        wait.Tail = packet;
        ++wait.Count;
    };
    // Anything already waiting goes first, which keeps the packets in order. A relayed packet is
    // therefore refused whenever the list is not empty, without an attempt to send it.
    if (wait.Head) {
        hold();
        return;
    }
    const UCHAR kind = relayed ? TX_KIND_RX_LOOPBACK : TX_KIND_NDIS;
    const UCHAR queue = a->WmmAssociation ? 1 : 0;  // the default data queue
    // Only a lack of resources leaves the packet with this function; after any other status it is
    // not touched again here.
    if (Tx_TransmitFrame(a, packet, 0x08, a->EncryptionMode, kind, nullptr, queue) == NDIS_STATUS_RESOURCES)
        hold();
}

// The soft access point's part of the filter; false refuses the frame.
bool softApStep(AdapterContext* a, const UCHAR* f, KIRQL* irql) {
    const UCHAR fc0 = f[kRxFc0];
    ApStation* st = Ap_FindStation(a, f + kRxAddress2);
    if (Rx_IsDataType(fc0)) {
        if (!st || st->AssocState != 1) {
            // The code passed is 7 for a station that has an entry but is not associated and 6 for
            // one without an entry. Group-addressed frames get no answer.
            if (!(f[kRxAddress1] & 1)) Ap_SendDisassoc(a, f + kRxAddress2, st ? 7 : 6, irql);
            return false;
        }
        st->Inactivity = 0;
        if (f[kRxFc1] & kFc1PowerMgmt) {
            if (!st->PowerSave) {
                st->PowerSave = 1;
                a->StationsDozing = 1;
            }
        } else if (st->PowerSave) {
            while (NDIS_PACKET* p = Drv_TakeHeadPacket(st->HostQueue)) deliverHeld(a, p, irql);
            while (NDIS_PACKET* p = Drv_TakeHeadPacket(st->RelayQueue)) deliverHeld(a, p, irql);
            // Cleared only after both queues are drained, and before the question whether any
            // station still dozes, so that this station's old state does not keep StationsDozing
            // set.
            st->PowerSave = 0;
            if (!Ap_AnyStationDozing(a)) a->StationsDozing = 0;
        }
    } else if (fc0 == 0xA4) {
        if (!st || st->AssocState != 1) return false;
        // One poll releases at most one packet from each queue, so up to two. The function still
        // returns true, and a 30-byte poll then ends at the filter's length limits, having done
        // its work here.
        for (ApPsQueue* q : {&st->HostQueue, &st->RelayQueue}) {
            if (!q->Head) continue;
            st->PsPollServed = 1;
            deliverHeld(a, Drv_TakeHeadPacket(*q), irql);
        }
    }
    return true;
}

}  // namespace

BOOLEAN Rx_FilterFrame(AdapterContext* adapter, RxDescriptor* descriptor, KIRQL* savedIrql) {
    AdapterContext* a = adapter;
    const UCHAR* f = Rx_FrameArea(descriptor);
    const ULONG len = Rx_FrameLength(descriptor);
    const UCHAR fc0 = f[kRxFc0];
    // A length beyond the frame area would put the trailer outside it.
    if (len > kRxFrameAreaBytes) {
        ++a->RxTooLong;
        return FALSE;
    }
    const UCHAR status = Rx_StatusByte(f, len);
    const UCHAR cipher = Rx_CipherByte(f, len);
    const bool ofdm = status & RX_STATUS_OFDM;
    const bool isProtected = f[kRxFc1] & kFc1Protected;
    const bool data = Rx_IsDataType(fc0);
    const bool mgmt = Rx_IsMgmtType(fc0);
    const bool group = f[kRxAddress1] & 1;

    // The rate code and the ACK and CTS counters are updated before the frame is judged, so a
    // frame refused further down still leaves its mark: a 24-byte ACK is counted and then fails
    // the minimum length.
    if (ofdm) {
        if ((f[kRxRate] & 0xF0) != 0xA0) a->LastRxRateCode = f[kRxRate] >> 4;
    } else if ((f[kRxRate] & 0x0F) != 0x0A) {
        a->LastRxRateCode = f[kRxRate];
    }
    if (fc0 == 0xD4 && sameAddress(f + kRxAddress1, a->PermanentAddress)) ++a->RxAckFrames;
    if (fc0 == 0xC4 && sameAddress(f + kRxAddress1, a->PermanentAddress)) ++a->RxCtsFrames;

    // With 30 bytes the 9-byte trailer starts at offset 21, just behind address 2; with 36 it
    // starts at 27, just behind address 3. The address comparisons below rely on this.
    if (len < (fc0 == 0xA4 ? kMinPsPollLength : kMinFrameLength)) return FALSE;
    if (a->AssocInProgress && isProtected) return FALSE;
    // The detail bits count only together with 0x80, and one frame can raise several counters:
    // status 0x90 raises entries 0 and 2.
    if (status & 0x80) {
        ++a->RxErrorFrames[0];
        if (status & 0x40) ++a->RxErrorFrames[1];
        if (status & 0x10) ++a->RxErrorFrames[2];
        if (status & 0x08) ++a->RxErrorFrames[3];
        // A shared-key answer that fails the integrity check with the access
        // point's key was encrypted with another key: the authentication
        // handler still sees it and refuses the station (challenge failure)
        // instead of leaving it to time out.
        const bool wrongKeyAnswer = a->OperatingMode == kModeSoftAp && fc0 == 0xB0 && isProtected &&
                                    (status & 0x08) && !(status & 0x50);
        if (!wrongKeyAnswer) return FALSE;
    }
    if (ofdm && a->BOnlyMode) return FALSE;
    if (a->PortOpen == 1 && data && isProtected && a->EncryptionMode == 4) {
        const UCHAR needed = Rx_IsBroadcastAddress(f + kRxAddress1) ? a->KeyType : 2;
        if (cipher != needed) return FALSE;
    }
    // Accepted ahead of the soft access point's step, the length limits and the signal statistics.
    if (fc0 == 0xE0) return TRUE;
    if (!a->GroupKeySet && (a->AuthMode == 3 || a->AuthMode == 4) &&
        (a->EncryptionMode == 4 || a->EncryptionMode == 1) && data && group)
        return FALSE;
    // Has to follow the error checks, since it changes station state and sends on the strength of
    // the header, and precede the length limits, which would refuse a PS-Poll before it is served.
    if (a->OperatingMode == kModeSoftAp && !softApStep(a, f, savedIrql)) return FALSE;

    // 38 is 5 bytes before the header, 24 of header and 9 of trailer; protection adds 8. A frame
    // of exactly that size has an empty body, which is allowed for management only: 38 bytes pass
    // for 0xB0, while data needs 39.
    const ULONG shortLimit = isProtected ? 46 : 38;
    if (len <= shortLimit && !(mgmt && len == shortLimit)) {
        ++a->RxTooShort;
        return FALSE;
    }
    if (data && !a->MediaConnected) return FALSE;

    bool toSignalStep = false;
    if (group && a->MediaConnected) {
        if (mgmt) {
            // Group management frames of another network are decided here and return at once, so
            // RxSignal and RxQuality keep the values of an earlier frame.
            if (!sameAddress(f + kRxAddress3, a->CurrentBssid)) {
                const bool beacon = fc0 == 0x80;
                return fc0 == 0x40 || fc0 == 0x50 || fc0 == 0xF0 || fc0 == 0xE0 || (beacon && a->Scanning == 1) ||
                       (beacon && (a->OperatingMode == kModeAdHoc || a->OperatingMode == kModeSoftAp));
            }
        } else if (data) {
            if (a->OperatingMode == kModeInfrastructure && !sameAddress(f + kRxAddress2, a->CurrentBssid))
                return FALSE;
            if (a->OperatingMode == kModeAdHoc && !sameAddress(f + kRxAddress3, a->CurrentBssid)) return FALSE;
        }
        toSignalStep = true;
    }
    // A unicast frame without a connection is accepted unmeasured. A group frame in that state,
    // such as a beacon, falls through and is measured.
    if (!toSignalStep && !group && !a->MediaConnected) return TRUE;

    if (a->OperatingMode == kModeAdHoc && data) {
        if (!sameAddress(f + kRxAddress3, a->CurrentBssid)) return FALSE;
        if ((a->EncryptionMode == 2 && cipher != 1) || (a->EncryptionMode == 3 && cipher != 5) ||
            (a->EncryptionMode == 5 && cipher != 6))
            return FALSE;
    }

    a->RxTrailerByte5 = f[len - 5];
    a->RxTrailerByte3 = f[len - 3];
    a->RxQuality = Rx_SignalQuality(a, descriptor, &a->RxQualityRaw);
    a->RxSignal = Rf_AverageRxSignal(a, descriptor);

    // The marker fills offsets 47 to 57 and the slot code is at 58, hence a length above 58.
    if (a->IqTestEnabled && len > kIqMarkerOffset + sizeof kIqMarker &&
        std::memcmp(f + kIqMarkerOffset, kIqMarker, sizeof kIqMarker) == 0) {
        const int slot = iqSlot(f[kIqMarkerOffset + sizeof kIqMarker]);
        if (slot >= 0) {
            ++a->IqTestCounters[slot];
            a->IqTestSums[slot] += a->RxTrailerByte3;
        }
    }
    // OFDM and CCK frames keep separate sums and counts, so an average can be formed for each.
    const ULONG value = a->AntennaStatsUseQuality ? a->RxQuality : a->RxSignal;
    if (ofdm) {
        ++a->OfdmSignalCount;
        a->OfdmSignalSum += value;
    } else {
        ++a->CckSignalCount;
        a->CckSignalSum += value;
    }
    return TRUE;
}

// The result indexes kRateUnits: OFDM code 12 gives 11, which is 108 units or 54 Mb/s. Unknown
// codes of either kind give 3, the 11 Mb/s entry.
UCHAR Rx_PlcpRateToIndex(UCHAR code, UCHAR isCck) {
    if (isCck) {
        switch (code) {
            case 0x0A: return 0;
            case 0x14: return 1;
            case 0x37: return 2;
            default: return 3;
        }
    }
    switch (code) {
        case 8: return 10;
        case 9: return 8;
        case 10: return 6;
        case 11: return 4;
        case 12: return 11;
        case 13: return 9;
        case 14: return 7;
        case 15: return 5;
        default: return 3;
    }
}

// Scales the ratio by rate code, counts the thresholds that are not below it and adds an offset
// for the code, so a smaller ratio gives a better result. Ratio 716 with code 8 becomes 477; four
// thresholds reach that, and 4 + 15 is 19. Ratio 0 passes all 21.
UCHAR Rx_QualityFromRatio(ULONG ratio, UCHAR code) {
    ULONG r = ratio;
    if (code == 8)
        r = r * 2 / 3;
    else if (code >= 9 && code <= 11)
        r = r / 2;
    else if (code >= 12 && code <= 15)
        r = r * 3 / 4;
    UCHAR i = 0;
    while (i < 21 && QualityThresholds[i] >= r) ++i;
    switch (code) {
        case 8: case 12: return static_cast<UCHAR>(i + 15);
        case 9: case 13: return static_cast<UCHAR>(i + 9);
        case 10: case 14: return static_cast<UCHAR>(i + 5);
        case 11: case 15: return static_cast<UCHAR>(i + 3);
        default: return 0;
    }
}

UCHAR Rx_SignalQuality(AdapterContext* adapter, const RxDescriptor* descriptor, UCHAR* rawOut) {
    AdapterContext* a = adapter;
    const UCHAR* f = Rx_FrameArea(descriptor);
    const ULONG len = Rx_FrameLength(descriptor) > kRxFrameAreaBytes ? kRxFrameAreaBytes : Rx_FrameLength(descriptor);
    if (Rx_StatusByte(f, len) & RX_STATUS_OFDM) {
        ++a->RxOfdmFrames;
        // Trailer byte 10 in a 1005-byte frame gives 10 * 10000 / 1000 = 100. With rate code 11
        // that is halved to 50, 18 thresholds reach it, raw is 21 and the quality 84.
        const ULONG ratio = len > 5 ? static_cast<ULONG>(a->RxTrailerByte3) * 10000 / (len - 5) : 0;
        const UCHAR raw = Rx_QualityFromRatio(ratio, static_cast<UCHAR>(f[kRxRate] & 0x0F));
        if (rawOut) *rawOut = raw;
        const UCHAR q = static_cast<UCHAR>(raw * 4);
        return q > 100 ? 100 : q;
    }
    ++a->RxCckFrames;
    const UCHAR rate = f[kRxRate];
    // Any other rate byte yields 0 and leaves *rawOut as it was, though the frame has been
    // counted.
    if (rate != 0x0A && rate != 0x14 && rate != 0x37 && rate != 0x6E) return 0;
    ULONG v = 0;
    // Zero has no logarithm, so v stays 0: raw is 45, and 45 * 4 + 20 = 200 is capped to 100.
    if (a->RxTrailerByte5 != 0) v = static_cast<ULONG>(Rf_Log10Lookup(a->RxTrailerByte5)) * 20 / 100;
    const UCHAR raw = static_cast<UCHAR>(45 - v);
    if (rawOut) *rawOut = raw;
    const UCHAR q = static_cast<UCHAR>(raw * 4 + 20);
    return q > 100 ? 100 : q;
}

UCHAR Mgt_RateIndexToRate(UCHAR index) { return index < 12 ? kRateUnits[index] : 0; }

UCHAR Mgt_RateToRateIndex(UCHAR rate, USHORT) {
    // Compares the whole byte, so a rate with the basic-rate bit still set, such as 0x82, is not
    // found.
    for (UCHAR i = 0; i < 12; ++i)
        if (kRateUnits[i] == rate) return i;
    return 100;
}

BOOLEAN Rx_IsProtectedGroupFrame(AdapterContext* adapter, const UCHAR* f) {
    return (f[kRxAddress1] & 1) && (f[kRxFc1] & kFc1Protected) && adapter->GroupKeySet == 1 &&
           adapter->GroupKeyTkip == 1;
}

void Rx_OnBuffersReset(AdapterContext*, ULONG) {}

BOOLEAN Mgt_TestHook(AdapterContext*) { return TRUE; }
