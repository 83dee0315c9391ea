// The device transmit header: frame rate and its code, lengths, flags,
// protection and burst marks, the PLCP lengths, and the per-frame requests
// and counters other parts of the driver consume.
#include "driver/mac/tx_device_header.h"

#include <cstring>

#include "driver/mac/tx_wlan_header.h"

namespace {

constexpr UCHAR kOfdmRateCode[8] = {0x0B, 0x0F, 0x0A, 0x0E, 0x09, 0x0D, 0x08, 0x0C};
constexpr ULONG kOfdmMbps[8] = {6, 9, 12, 18, 24, 36, 48, 54};

bool IsGroup(const UCHAR* address) { return (address[0] & 0x01) != 0; }
bool IsBroadcast(const UCHAR* a) {
    for (int i = 0; i < 6; ++i)
        if (a[i] != 0xFF) return false;
    return true;
}
// Bits 2 and 3 of the first frame-control byte hold the 802.11 frame type, and type 0 is
// management: 0x40 and 0xF0 pass, 0x08 and 0xA4 do not.
bool IsManagement(UCHAR fc) { return (fc & 0x0C) == 0; }
bool IsRf89(const AdapterContext* a) { return a->RfType == 8 || a->RfType == 9; }

void PutLe16(UCHAR* p, ULONG v) {
    p[0] = static_cast<UCHAR>(v & 0xFF);
    p[1] = static_cast<UCHAR>((v >> 8) & 0xFF);
}
ULONG GetLe16(const UCHAR* p) { return static_cast<ULONG>(p[0] | (p[1] << 8)); }

// Moves the request bytes that the housekeeping thread serves for rate
// classes; `last` is DataRateIndex after this frame's rate choice.
void RateClassRequests(AdapterContext* a, UCHAR fc) {
    const UCHAR last = a->DataRateIndex;
    const bool band24 = a->BandMode == 3;
    const bool band5 = a->BandMode == 2;
    const bool noTest = a->TestTxActive == 0;

    // Each request moves only from the states tested here, so repeated frames of the same rate
    // class do not raise it again. A rate index above 3 is OFDM, 3 and below is CCK.
    if (noTest && a->RfType == 5 && band24 && a->OperatingMode == 3 && fc == 0x08) {
        if (last > 3 && a->RfGainRequest == 1) a->RfGainRequest = 2;
        else if (last <= 3 && a->RfGainRequest == 0) a->RfGainRequest = 3;
    }
    if (a->A_Band_6M_36M_Equal_Power == 0 && a->RfType == 5 && band5) {
        if (last == 4 && a->A6mSetpointRequest == 0) a->A6mSetpointRequest = 1;
        else if (last != 4 && a->A6mSetpointRequest == 2) a->A6mSetpointRequest = 3;
    }
    // Indexes 4 to 9 on channel 1 enter the tweak. Leaving it gives 3 for another OFDM case and 4
    // for a CCK rate.
    if (noTest && a->EdgeChannelTweak && (a->RfType == 4 || a->RfType == 5) && band24) {
        const UCHAR state = a->EdgeChannelRfState;
        if (state == 0 && last > 3 && last <= 9 && a->CurrentChannel == 1) a->EdgeChannelRfState = 1;
        else if (state == 2 && last > 3 && (last > 9 || a->CurrentChannel != 1)) a->EdgeChannelRfState = 3;
        else if (state == 2 && last <= 3) a->EdgeChannelRfState = 4;
    }
    if (noTest && a->AntennaFeature && IsRf89(a)) {
        const UCHAR state = a->TxPowerZeroRequest;
        // This request covers index 1 and the next one index 0. When both features are on, moving
        // between the two indexes drops the old request straight to 0 and lets the other take
        // over, instead of asking for 3.
        if (last == 1 && state == 0) a->TxPowerZeroRequest = 1;
        else if (last == 0 && state == 2) a->TxPowerZeroRequest = a->PowerLevelReduction != 0 ? 0 : 3;
        else if (last > 1 && state == 2) a->TxPowerZeroRequest = 3;
    }
    if (noTest && a->PowerLevelReduction != 0 && IsRf89(a)) {
        const UCHAR state = a->TxPowerStepRequest;
        if (last == 0 && state == 0) a->TxPowerStepRequest = 1;
        else if (last == 1 && state == 2) a->TxPowerStepRequest = a->AntennaFeature ? 0 : 3;
        else if (last > 1 && state == 2) a->TxPowerStepRequest = 3;
    }
    if (noTest && IsRf89(a) && band24 && fc == 0x08) {
        if (last > 3 && a->BandPowerWordRequest == 1) a->BandPowerWordRequest = 2;
        else if (last <= 3 && a->BandPowerWordRequest == 0) a->BandPowerWordRequest = 3;
    }
}

}  // namespace

void Tx_PlcpLength(UCHAR rateIndex, ULONG length, USHORT* plcpLength, UCHAR* service) {
    // Airtime is bits divided by Mbps. For 100 bytes, index 0 gives 800, index 1 gives 400 and
    // index 2 gives 1610 / 11 = 146.
    const ULONG bits = 8 * length;
    ULONG result = 0;
    UCHAR extension = 0;
    switch (rateIndex) {
        case 0: result = bits; break;
        case 1: result = 4 * length; break;
        case 2: result = (16 * length + 10) / 11; break;
        case 3:
            result = (bits + 10) / 11;
            // At 11 Mbps, rounding up can leave room for a whole extra byte, which the extension
            // bit tells the receiver to ignore. For 102 bytes, 816 bits give 75 microseconds with
            // a remainder of 2, so the bit is set; 100 bytes leave a remainder of 8 and it is not.
            if (const ULONG rest = bits % 11; rest >= 1 && rest <= 3) extension = 0x80;
            break;
        default:
            result = rateIndex <= 11 ? bits / kOfdmMbps[rateIndex - 4] : 0;
            break;
    }
    *plcpLength = static_cast<USHORT>(result);
    *service = extension;
}

ULONG Tx_MpduOverhead(UCHAR encryptionMode, BOOLEAN clear, UCHAR* protectionClass) {
    // A clear frame takes this branch whatever the mode, so no security bytes are counted for it.
    if (encryptionMode == 0 || clear) {
        *protectionClass = 0x15;
        return 28;
    }
    if (encryptionMode == 1) {
        *protectionClass = 0x0D;
        return 44;
    }
    *protectionClass = 0x11;
    return encryptionMode == 4 ? 40 : 36;
}

ULONG Tx_BuildDeviceTxHeader(AdapterContext* a, TxDescriptor* descriptor, const UCHAR* ethernet,
                             UCHAR frameControl, UCHAR, ULONG bodyLength, ULONG nextBodyLength,
                             UCHAR encryptionMode, BOOLEAN clear, UCHAR queue) {
    UCHAR* h = descriptor->DeviceHeader;
    std::memset(h, 0, kDeviceTxHeaderBytes);
    const UCHAR* da = ethernet;
    const UCHAR fc = frameControl;

    // 1. Rate and preamble for the receiver the rate is kept for.
    const UCHAR* rateAddress = a->OperatingMode == 1 ? a->CurrentBssid : da;
    UCHAR chosen = 0;
    UCHAR chosenPreamble = 0;
    // In operating mode 1 the rate is looked up for the BSSID, even when the Ethernet destination
    // is a group address.
    Tx_SelectRate(a, rateAddress, &chosen, &chosenPreamble, descriptor);
    UCHAR preamble;
    if (a->PreambleMode == 1) preamble = 0;
    else if (a->PreambleMode == 2) preamble = 0x20;
    else preamble = a->OperatingMode == 0 ? 0 : chosenPreamble;
    a->PreambleFlag = preamble;

    // 2. The rate of this frame, and the data rate it reports.
    const UCHAR savedTxRate = a->TxRateIndex;
    const bool unicastData = !IsGroup(rateAddress) && (fc & 0x0C) == 0x08;
    if (a->FixedTxRate == 0) {
        // The cap applies only to an automatic rate: chosen 11 with cap 7 gives 7. TxRateIndex is
        // borrowed for this frame and put back in step 10.
        a->TxRateIndex = chosen < a->TxRateCap ? chosen : a->TxRateCap;
        if (unicastData) a->DataRateIndex = a->TxRateIndex;
    } else if (unicastData) {
        a->DataRateIndex = a->TxRateIndex;
    }

    // 3. Rate-class requests for the housekeeping thread.
    RateClassRequests(a, fc);

    // 4. Frame rate.
    UCHAR r = a->TxRateIndex;
    // The order of these adjustments matters: a management frame first drops to a low rate, then
    // the short preamble lifts index 0 to 1, as 1 Mbps has none, and band mode 2 lifts any CCK
    // index to 4. The final clamp keeps the table lookups in range.
    if (IsManagement(fc) && fc != 0xF0) r = IsRf89(a) ? 0 : 1;
    if (preamble == 0x20 && r == 0) r = 1;
    if (a->BandMode == 2 && r <= 3) r = 4;
    if (r > 11) r = 11;

    // 5. Rate code and the rate counters.
    if (r > 3) {
        h[0] = static_cast<UCHAR>(0x10 | kOfdmRateCode[r - 4]);
        a->TxOfdmFrames++;
        a->TxOfdmRun++;
        // A run counts successive OFDM frames of one class and restarts at 0 when the class
        // changes. CCK frames wear down only runs of 1 to 5.
        const UCHAR cls = r == 10 ? 3 : r == 11 ? 4 : 2;
        if (cls != a->TxOfdmClass) a->TxOfdmRun = 0;
        a->TxOfdmClass = cls;
    } else {
        h[0] = static_cast<UCHAR>(r + preamble);
        if (a->TxOfdmRun >= 1 && a->TxOfdmRun <= 5) a->TxOfdmRun--;
        a->TxCckFrames++;
    }

    // 6. Lengths and protection class.
    UCHAR protectionClass = 0;
    const ULONG overhead = Tx_MpduOverhead(encryptionMode, clear, &protectionClass);
    ULONG mpdu = bodyLength + overhead;
    // Zero means no next fragment and must stay zero, so the overhead is not added to it.
    ULONG nextMpdu = nextBodyLength ? nextBodyLength + overhead : 0;
    if (fc == 0x08 && a->WmmAssociation == 1) {
        // QoS data frames carry a 2-byte QoS control field: a clear 1000-byte body becomes 1000 +
        // 28 + 2 = 1030.
        mpdu += 2;
        if (nextMpdu) nextMpdu += 2;
    }
    // A PS-Poll has a 16-byte header and a 4-byte FCS, so this replaces the sum above.
    if (fc == 0xA4) mpdu = bodyLength + 20;
    if ((a->RegionCode == 0x40 || a->RegionCode == 0x41 || a->RegionCode == 0x49) && a->CurrentChannel == 14)
        h[0] |= 0x40;
    PutLe16(h + 1, mpdu);

    // 7. Flags.
    UCHAR flags = 0;
    if (!(a->DebugSwitchWord & 1)) flags |= 0x01;
    // The group test uses the rate address, so a broadcast sent through the BSSID in mode 1 does
    // not get 0x02. The threshold test below uses the real destination instead.
    if (IsGroup(rateAddress) || fc == 0x40) flags |= 0x02;
    if (fc == 0xA4) flags |= 0x04;
    if (mpdu > a->RtsThresholdInUse && !IsManagement(fc) && !IsGroup(da)) flags |= 0x20;
    // For OFDM rates the 0x20 mark is exchanged for 0x80, so the two are not set together here.
    if (r > 3 && (flags & 0x20)) flags = static_cast<UCHAR>((flags & ~0x20) | 0x80);
    if (r > 3 && a->FragmentThresholdInUse < 600 && (a->OperatingMode == 4 || a->OperatingMode == 0))
        flags |= 0x80;
    if (a->BandMode == 3 && r > 3) {
        if (a->UseProtection || a->ProtectionOverride == 1) flags |= 0x80;
        // Override 2 comes last because it must clear 0x80 whichever earlier rule set it.
        if (a->ProtectionOverride == 2) flags &= static_cast<UCHAR>(~0x80);
    }
    if (encryptionMode != 0 && !clear) flags |= 0x40;
    h[11] = flags;

    // 8. Slot timing for the housekeeping thread.
    a->SlotTimingRequest = ((flags & 0x80) && r > 3) ? 10 : 5;
    if (a->OperatingMode == 0) a->SlotTimingRequest = 10;

    // 9. Rate address, data statistics, queue and class.
    std::memcpy(h + 12, rateAddress, 6);
    if (fc == 0x08) {
        a->TxDataBytes += mpdu;
        if (IsBroadcast(da)) {
            a->TxBroadcastFrames++;
            a->TxBroadcastBytes += mpdu;
        } else if (IsGroup(da)) {
            a->TxMulticastFrames++;
            a->TxMulticastBytes += mpdu;
        } else {
            a->TxUnicastFrames++;
            a->TxUnicastBytes += mpdu;
            a->TxUnicastFrameCount++;
        }
    }
    // The queue fills the top two bits: queue 2 with class 0x11 gives 0x91.
    h[18] = static_cast<UCHAR>(((queue & 0x03) << 6) | protectionClass);
    h[19] = 0;

    // 10. PLCP lengths.
    USHORT plcp = 0;
    UCHAR service = 0;
    Tx_PlcpLength(r, mpdu, &plcp, &service);
    PutLe16(h + 20, plcp);
    if (r <= 3) h[22] = static_cast<UCHAR>(service | ((a->TestTrafficFlags & 0x20) ? 0x04 : 0));
    if (a->TxSequenceTestSwitch) {
        PutLe16(h + 23, a->TxSequenceTestCounter & 0xFFFF);
        a->TxSequenceTestCounter++;
    } else {
        USHORT nextPlcp = 0;
        UCHAR nextService = 0;
        // The next fragment is timed at this frame's rate. A length of 0 yields 0 at every rate
        // index, which marks the last fragment.
        Tx_PlcpLength(r, nextMpdu, &nextPlcp, &nextService);
        PutLe16(h + 23, nextPlcp);
    }
    // Restores the value saved in step 2, so that one receiver's rate does not stay behind in the
    // shared field.
    a->TxRateIndex = savedTxRate;
    // These two bytes lie beyond the 25 that are returned as the length of piece 0.
    PutLe16(h + 26, nextMpdu);

    // 11. Transmit burst of data frames while frames wait on the queue.
    if (!(a->DebugSwitchWord & 1) && a->TxBurst_Mode != 0 && a->MediaConnected && fc == 0x08) {
        const bool inBurst = queue < kTxQueueCount && a->TxPendingList[queue].Count != 0;
        if (!inBurst) {
            a->TxBurstCounter = 0;
            h[11] |= 0x80;
        } else {
            // With TxBurst_Mode 3 and frames pending, the counter goes 0, 1, 2 and then wraps. The
            // first frame opens the burst and announces three times its airtime, such as 222 * 3 =
            // 666; the next two are marked in h[0] and lose 0x81, even if step 7 had set it.
            if (a->TxBurstCounter == a->TxBurst_Mode) a->TxBurstCounter = 0;
            if (a->TxBurstCounter == 0) {
                h[11] |= 0x81;
                PutLe16(h + 20, (GetLe16(h + 20) * a->TxBurst_Mode) & 0xFFFF);
            } else {
                h[0] |= 0x80;
                h[11] &= static_cast<UCHAR>(~0x81);
            }
            a->TxBurstCounter++;
        }
    }
    return kDeviceTxHeaderPieceBytes;
}
