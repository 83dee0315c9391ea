// Receiver and baseband tuning by the own network's averaged signal
// (AvgSignal): a strong signal lowers the receiver gain of RF types 5, 6, 8
// and 9 so that the front end is not overdriven; four signal levels choose
// baseband thresholds for the other types; on RF type 13 the mix of
// received and sent traffic picks two registers and caps the transmit
// rate, and register 0x22C follows the signal on channels 6 and 7.
#include "driver/phy/rx_tuning.h"

#include "driver/core/register_access.h"
#include "driver/phy/channel_setting.h"

namespace {

// Compares the signal average with thresholds and writes registers only when the result differs
// from a state byte kept in the adapter record, so a steady signal causes no register traffic.
// Rf_CheckRxGain counts its own calls and, when due, hands over to the gain check of the RF type.
// Rf_TuneBasebandBySignal runs its three steps on each call, and each step decides for itself
// whether the type and mode concern it. Because the state bytes stand for what the chip holds,
// code that reprograms these registers elsewhere must also reset the matching byte, or the next
// check skips a needed write.
constexpr ULONG kBandMode24 = 3;
constexpr UCHAR kModeTestBeacon = 3;
// A TrafficMixState of 4 stops the mix selection; the selection itself yields only 1 to 3, so it
// never switches itself off.
constexpr UCHAR kTrafficMixOff = 4;

// RF types 5 and 6: receiver gain of register 0x32C.
constexpr ULONG kRxGainRegister = 0x32C;
constexpr UCHAR kRxGainThreshold24 = 72;
constexpr UCHAR kRxGainThreshold5 = 58;
constexpr ULONG kRxGainNormal = 4;
constexpr ULONG kRxGainLow24 = 8;
constexpr ULONG kRxGainLow5 = 12;

// RF types 8 and 9: six registers, with a hysteresis between 63 and 67.
constexpr UCHAR kRxGainHigh89 = 68;
constexpr UCHAR kRxGainLow89 = 63;
struct RegValue {
    ULONG reg;
    ULONG value;
};
// Both tables must list the same registers, since each one undoes the other. The normal values
// equal those that the full initialisation of types 8 and 9 writes.
constexpr RegValue kLowGain89[] = {{0x44, 0x69}, {0x6C, 0x1F}, {0x8C, 0x6B},
                                   {0xB8, 0x12}, {0x1C4, 0x23}, {0x1FC, 0x01}};
constexpr RegValue kNormalGain89[] = {{0x44, 0x28}, {0x6C, 0x15}, {0x8C, 0x43},
                                      {0xB8, 0x92}, {0x1C4, 0x27}, {0x1FC, 0x03}};

// Gain states.
constexpr UCHAR kGainNormal = 0;
// Programming types 8 and 9 stores 2 in RxGainState89, which matches neither state, so the next
// average outside the hysteresis band writes its group whatever was set before.
constexpr UCHAR kGainLow = 1;

// Baseband signal levels.
constexpr ULONG kLevelRegister50 = 0x50;
constexpr ULONG kLevelRegister1E8 = 0x1E8;
constexpr ULONG kLevelRegister258 = 0x258;

// RF type 13 traffic mix.
constexpr ULONGLONG kTrafficMixMinBytes = 0xC350;  // 50000
constexpr UCHAR kSignalRxHeavyMax = 36;
struct TrafficMixValues {
    ULONG reg15C;
    ULONG reg164;
    UCHAR rateCap;  // rate index
};
// Indexed by state 1 (receive-heavy), 2 (balanced), 3 (send-heavy).
constexpr TrafficMixValues kTrafficMix[] = {{10, 4, 8}, {16, 12, 9}, {42, 36, 11}};

// RF type 13 channel 6/7 adjustment.
constexpr ULONG kChannelTweakRegister = 0x22C;
constexpr UCHAR kChannelTweakSignal = 22;
constexpr ULONG kChannelTweakStrong = 186;
constexpr ULONG kChannelTweakWeak = 180;

// The array reference fixes the group size at six, so a table of another length does not compile.
void writeGroup(AdapterContext* a, const RegValue (&group)[6]) {
    Rf_PhyRegHook(a);
    for (const RegValue& rv : group) Hw_WriteRegister(a, rv.reg, rv.value);
    Rf_PhyRegHook(a);
}

void writeOne(AdapterContext* a, ULONG reg, ULONG value) {
    Rf_PhyRegHook(a);
    Hw_WriteRegister(a, reg, value);
    Rf_PhyRegHook(a);
}

// The running sum of the signal average starts again (a quiet period).
void restartAverage(AdapterContext* a) { a->AvgSignalSum = 0; }

// The threshold is chosen anew on each check because the band may have changed. There is no
// hysteresis here: on 2.4 GHz an average of 72 lowers the gain and 71 restores it.
void checkGainTypes56(AdapterContext* a) {
    a->RxGainThreshold = a->BandMode == kBandMode24 ? kRxGainThreshold24 : kRxGainThreshold5;
    const bool fewSamples = a->SignalSamples < a->MinSignalSamples;
    if (a->AvgSignal >= a->RxGainThreshold && a->RxGainState != kGainLow) {
        writeOne(a, kRxGainRegister, a->BandMode == kBandMode24 ? kRxGainLow24 : kRxGainLow5);
        a->RxGainState = kGainLow;
    } else if (a->AvgSignal < a->RxGainThreshold || fewSamples) {
        if (a->RxGainState != kGainNormal) {
            writeOne(a, kRxGainRegister, kRxGainNormal);
            a->RxGainState = kGainNormal;
            if (fewSamples) restartAverage(a);
        }
    }
    // Samples are counted per check period, so the count restarts whether or not the gain changed.
    a->SignalSamples = 0;
}

// An average of 68 lowers the gain, 67 down to 63 keep the present state, and 62 restores normal
// gain. Too few samples also end low gain inside that band.
void checkGainTypes89(AdapterContext* a) {
    const bool fewSamples = a->SignalSamples < a->MinSignalSamples;
    if (a->AvgSignal >= kRxGainHigh89 && a->RxGainState89 != kGainLow) {
        writeGroup(a, kLowGain89);
        a->RxGainState89 = kGainLow;
    } else if (a->AvgSignal < kRxGainLow89 || fewSamples) {
        if (a->RxGainState89 != kGainNormal) {
            writeGroup(a, kNormalGain89);
            a->RxGainState89 = kGainNormal;
            if (fewSamples) restartAverage(a);
        }
    }
    a->SignalSamples = 0;
}

UCHAR signalLevel(UCHAR avg) {
    if (avg <= 20) return 1;
    if (avg <= 25) return 2;
    if (avg <= 31) return 3;
    return 4;
}

void applySignalLevel(AdapterContext* a, UCHAR level) {
    const ULONG type = a->RfType;
    // Types 5 and 6 get register 0x258 only. In test beacon mode level 2 leaves 0x50 at its
    // previous value.
    const bool write50 = type != 5 && type != 6 && !(level == 2 && a->OperatingMode == kModeTestBeacon);
    const bool write1E8 = type != 5 && type != 6 && type != 10;
    ULONG v50 = 16;
    if (level == 3 && a->CurrentChannel == 1) v50 = 18;
    if (level == 4) v50 = 20;
    const ULONG v1E8 = level == 1 ? 254 : 240;
    const ULONG v258 = level == 1 ? 14 : level == 2 ? 22 : 26;

    Rf_PhyRegHook(a);
    if (write50) Hw_WriteRegister(a, kLevelRegister50, v50);
    if (write1E8) Hw_WriteRegister(a, kLevelRegister1E8, v1E8);
    Hw_WriteRegister(a, kLevelRegister258, v258);
    Rf_PhyRegHook(a);
}

void tuneSignalLevel(AdapterContext* a) {
    if (a->TestTxActive || (a->BasebandTuneOff & 1)) return;
    if (!a->MediaConnected) return;
    switch (a->RfType) {
    case 4: case 5: case 6: case 7: case 10: case 12: {
        const UCHAR level = signalLevel(a->AvgSignal);
        // SignalLevel is the level last applied, so registers are written only when the average
        // crosses a limit, such as from 25 (level 2) to 26 (level 3).
        if (level == a->SignalLevel) return;
        a->SignalLevel = level;
        applySignalLevel(a, level);
        return;
    }
    case 13: {
        const UCHAR level = a->AvgSignal <= 20 ? 1 : 2;
        if (level == a->SignalLevel) return;
        a->SignalLevel = level;
        writeOne(a, kLevelRegister258, a->OperatingMode == kModeTestBeacon ? 26 : 14);
        return;
    }
    default: return;
    }
}

void tuneTrafficMix(AdapterContext* a) {
    if (a->RfType == 13 && a->TrafficMixState != kTrafficMixOff) {
        const ULONGLONG rx = a->TrafficRxBytes;
        const ULONGLONG tx = a->TrafficTxBytes;
        UCHAR state;
        if (rx + tx > kTrafficMixMinBytes && a->OperatingMode != kModeTestBeacon) {
            // With 40000 bytes received and 12000 sent, the total passes 50000 and 40000 exceeds
            // 36000, so an average of 30 gives state 1. At an average of 40 the same traffic falls
            // through to state 2.
            if (rx > 3 * tx && a->AvgSignal <= kSignalRxHeavyMax) state = 1;
            else if (3 * rx < tx) state = 3;
            else state = 2;
        } else {
            state = a->OperatingMode == kModeTestBeacon ? 3 : 2;
        }
        if (state != a->TrafficMixState) {
            // States start at 1 and the table at 0. State 4 cannot reach this index.
            const TrafficMixValues& v = kTrafficMix[state - 1];
            Rf_PhyRegHook(a);
            Hw_WriteRegister(a, 0x15C, v.reg15C);
            Hw_WriteRegister(a, 0x164, v.reg164);
            Rf_PhyRegHook(a);
            a->TxRateCap = v.rateCap;
            a->TrafficMixState = state;
        }
    }
    // Cleared for every RF type, so the counts cover only the time since the previous call.
    a->TrafficRxBytes = 0;
    a->TrafficTxBytes = 0;
}

void tuneChannel67(AdapterContext* a) {
    if (!a->ChannelTweakEnable) return;
    const bool ch67 = a->CurrentChannel == 6 || a->CurrentChannel == 7;
    // On channel 6 or 7 without a connection neither branch applies, and both register and state
    // stay as they are.
    if (a->RfType == 13 && a->MediaConnected && a->ScanFillCount != 0 && ch67) {
        if (a->AvgSignal >= kChannelTweakSignal && a->ChannelTweakState != 1) {
            writeOne(a, kChannelTweakRegister, kChannelTweakStrong);
            a->ChannelTweakState = 1;
        } else if (a->AvgSignal < kChannelTweakSignal && a->ChannelTweakState != 2) {
            writeOne(a, kChannelTweakRegister, kChannelTweakWeak);
            a->ChannelTweakState = 2;
        }
    } else if (!ch67 && a->ChannelTweakState != 0) {
        writeOne(a, kChannelTweakRegister, kChannelTweakWeak);
        a->ChannelTweakState = 0;
    }
}

}  // namespace

void Rf_CheckRxGain(AdapterContext* adapter) {
    AdapterContext* a = adapter;
    const ULONG type = a->RfType;
    const bool types56 = type == 5 || type == 6;
    const bool types89 = type == 8 || type == 9;
    // A period of 0 disables the check. With a period of 3, three calls raise the count from 0 to
    // 3 and the fourth runs the check. The count also rises while disconnected, so a check can
    // follow a new connection at once.
    const bool due = a->RxGainTicks >= a->RxGainPeriod && a->RxGainPeriod != 0 && (a->RxGainEnable & 1) &&
                     !a->TestTxActive && a->MediaConnected == 1 && (types56 || types89);
    if (!due) {
        // Kept at its ceiling rather than wrapped, so that a long wait does
        // not restart the period.
        if (a->RxGainTicks != 0xFF) ++a->RxGainTicks;
        return;
    }
    a->RxGainTicks = 0;
    if (types56) checkGainTypes56(a);
    else checkGainTypes89(a);
}

void Rf_TuneBasebandBySignal(AdapterContext* adapter) {
    tuneSignalLevel(adapter);
    tuneTrafficMix(adapter);
    tuneChannel67(adapter);
}
