// Signal averaging and antenna diversity: the running average of the own
// network's received signal (AvgSignal), the monitoring and trial periods
// of the software antenna diversity, and the antenna switch per RF type
// (register 0x28 holds the antenna choice, 0x24 follows it on the types
// that switch the baseband too).
#include "driver/phy/antenna.h"

#include <algorithm>
#include <cstring>

#include "driver/core/pending_parts.h"
#include "driver/core/register_access.h"
#include "driver/phy/channel_setting.h"
#include "driver/phy/radio_control_lock.h"

namespace {

// Receive frame buffer: 32-bit length at byte 4, frame area from byte 24
// (up to 4800 bytes). In the frame area the 802.11 header starts at byte 5.
constexpr ULONG kRxLengthOffset = 4;
constexpr ULONG kRxFrameAreaOffset = 24;
constexpr ULONG kRxFrameAreaBytes = 4800;
constexpr ULONG kAddress2Offset = 5 + 10;
constexpr ULONG kAddress3Offset = 5 + 16;

constexpr UCHAR kModeAdHoc = 0;
constexpr UCHAR kModeInfrastructure = 1;
constexpr UCHAR kModeTestBeacon = 3;

// The weight of the average is 2^n; n below 1 counts as 1, and n is kept
// where a sum of 8-bit samples still fits 32 bits.
constexpr UCHAR kMaxWeightLog = 24;
// The monitoring period when the stored one is 0 (the registry values 256,
// 512 and 768 are kept in 8 bits as 0).
constexpr ULONG kMonitorPeriodForZero = 256;

constexpr ULONG kAntennaRegister = 0x28;
constexpr ULONG kBasebandAntennaRegister = 0x24;

ULONG readLe32(const UCHAR* p) {
    return static_cast<ULONG>(p[0]) | static_cast<ULONG>(p[1]) << 8 | static_cast<ULONG>(p[2]) << 16 |
           static_cast<ULONG>(p[3]) << 24;
}

ULONG average(ULONG sum, ULONG count) { return count ? sum / count : 0; }

void clearStatistics(AdapterContext* a) {
    a->CckSignalCount = a->CckSignalSum = 0;
    a->OfdmSignalCount = a->OfdmSignalSum = 0;
}

// Writes the antenna registers: 0x28 = value, and 0x24 with it when the
// type switches the baseband too.
void selectAntenna(AdapterContext* a, ULONG value, bool baseband, ULONG inUse) {
    Hw_WriteRegister(a, kAntennaRegister, value);
    if (baseband && a->AntennaSwitchBaseband) Hw_WriteRegister(a, kBasebandAntennaRegister, value == 0x89 ? 0xE0 : 0xE4);
    a->AntennaInUse = inUse;
}

}  // namespace

UCHAR Rf_AverageRxSignal(AdapterContext* adapter, const RxDescriptor* descriptor) {
    AdapterContext* a = adapter;
    const UCHAR* buffer = descriptor->FrameBuffer;
    const ULONG len = std::min<ULONG>(readLe32(buffer + kRxLengthOffset) & 0x3FFF, kRxFrameAreaBytes);
    const UCHAR* frame = buffer + kRxFrameAreaOffset;
    if (len < 4) return 0;
    UCHAR s = frame[len - 4];
    a->RxTrailerByte3Copy = frame[len - 3];

    bool own = false;
    if (a->MediaConnected) {
        if (a->OperatingMode == kModeTestBeacon)
            own = true;
        else if (a->OperatingMode == kModeInfrastructure && len >= kAddress2Offset + 6)
            own = std::memcmp(frame + kAddress2Offset, a->CurrentBssid, 6) == 0;
        else if (a->OperatingMode == kModeAdHoc && len >= kAddress3Offset + 6)
            own = std::memcmp(frame + kAddress3Offset, a->CurrentBssid, 6) == 0;
    }
    if (!own) return s;

    const UCHAR n = std::clamp<UCHAR>(a->AvgSignalWeightLog, 1, kMaxWeightLog);
    const ULONG w = 2u << (n - 1);
    // Low receiver gain: the front end reports the signal lower by this much.
    if (a->RxGainState == 1) s = static_cast<UCHAR>(s + (a->BandMode == 3 ? 30 : 10));
    a->AvgSignalSum = a->AvgSignalSum - a->AvgSignalSum / w + s;
    a->AvgSignal = static_cast<UCHAR>(a->AvgSignalSum / w);
    ++a->SignalSamples;
    return s;
}

void Rf_AntennaDiversity(AdapterContext* adapter, ULONG tick) {
    AdapterContext* a = adapter;
    if (a->DiversityState == 0) {
        const ULONG period = a->Ant_MonitorDur1 ? a->Ant_MonitorDur1 : kMonitorPeriodForZero;
        if (tick % period != 0) return;
        const ULONG ofdm = average(a->OfdmSignalSum, a->OfdmSignalCount);
        const ULONG cck = average(a->CckSignalSum, a->CckSignalCount);
        a->DiversityOfdmAverage = ofdm;
        a->DiversityCckAverage = cck;
        const bool tryOther = (ofdm == 0 && cck == 0) || (ofdm > 0 && ofdm < a->OfdmQualityThreshold) ||
                              (ofdm == 0 && cck > 0 && cck < a->NiceSQThr) || a->MediaConnected != 1;
        if (tryOther) {
            Rf_ToggleAntenna(a);
            a->DiversityState = 1;
            a->DiversityTrialTicks = 0;
        }
        clearStatistics(a);
        return;
    }
    ++a->DiversityTrialTicks;
    if (a->OfdmSignalCount <= a->MinDiversitySamples && a->CckSignalCount <= a->MinDiversitySamples &&
        a->DiversityTrialTicks < a->Ant_MonitorDur2)
        return;
    const ULONG ofdm = average(a->OfdmSignalSum, a->OfdmSignalCount);
    const ULONG cck = average(a->CckSignalSum, a->CckSignalCount);
    a->TrialOfdmAverage = ofdm;
    a->TrialCckAverage = cck;
    const ULONG before = a->DiversityOfdmAverage;
    bool keep = ofdm >= before && a->MediaConnected == 1;
    if (ofdm == 0 && before == 0 && cck < a->DiversityCckAverage) keep = false;
    if (!keep) Rf_ToggleAntenna(a);
    a->DiversityState = 0;
    clearStatistics(a);
}

void Rf_ToggleAntenna(AdapterContext* adapter) {
    AdapterContext* a = adapter;
    Rf_AcquireRadioControl(a);
    Rf_PhyRegHook(a);
    const bool onOne = a->AntennaInUse == 1;
    const ULONG type = a->RfType;
    const bool levelTypeRule =
        (type == 8 || type == 9) && a->AntennaFeature && !(a->OperatingMode == kModeTestBeacon && !a->ChannelAntennaEnable);
    if (type == 5 || type == 6) {
        selectAntenna(a, onOne ? 0x8B : 0x89, true, onOne ? 0 : 1);
    } else if (levelTypeRule) {
        selectAntenna(a, onOne ? 0x89 : 0x8B, false, onOne ? 0 : 1);
    } else if (type == 4 || type == 10 || type == 12 || type == 13 || type == 8 || type == 9) {
        selectAntenna(a, onOne ? 0x89 : 0x8B, true, onOne ? 0 : 1);
    } else {
        ULONG antenna = 0, baseband = 0;
        Hw_ReadRegister(a, kAntennaRegister, &antenna);
        Hw_ReadRegister(a, kBasebandAntennaRegister, &baseband);
        antenna ^= 2;
        Hw_WriteRegister(a, kAntennaRegister, antenna);
        Hw_WriteRegister(a, kBasebandAntennaRegister, baseband ^ 4);
        a->AntennaInUse = antenna & 2;
    }
    Rf_PhyRegHook(a);
    Rf_ReleaseRadioControl(a);
}
