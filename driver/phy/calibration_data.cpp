// Calibration data from the configuration image: the per-channel power
// tables of both bands, the interpolated 5-GHz channels, the band-group
// masks, the board flags and the region power nibbles; and the lookups of
// calibrated 5-GHz power and of log10.
//
// A 32-bit register read at A in the image window returns image bytes A to
// A+3, byte A lowest. A read that delivers nothing leaves 0 in its word, so
// the fields it feeds get 0 (lowest power, flags not set).
#include "driver/phy/calibration_data.h"

#include "driver/core/register_access.h"
#include "driver/phy/regulatory_tables.h"

namespace {

constexpr UCHAR kEmptySlot = 255;
constexpr UCHAR kNoCalibration = 255;

constexpr ULONG kRegionWord = 0x900;
constexpr ULONG kConfigWord = 0x904;
constexpr ULONG kMaxPower24Base = 0x910;
constexpr ULONG kTxPower24Base = 0x920;
constexpr ULONG kBandGroupWord = 0x91C;
constexpr ULONG kRateGroupPower24Base = 0x950;
constexpr ULONG kRateGroupStride = 0x20;
constexpr ULONG kCalPointPowerBase = 0x960;
constexpr ULONG kPowerReductionWord = 0x94A;
constexpr ULONG kAntennaWord = 0x94C;

// Mirror-AP regions lower their OFDM rate-group power by this step.
constexpr USHORT kMirrorApRegion = 0xCF;
constexpr UCHAR kMirrorApPowerStep = 16;

ULONG readImageWord(AdapterContext* adapter, ULONG address) {
    ULONG value = 0;
    Hw_ReadRegister(adapter, address, &value);
    return value;
}

UCHAR byteOf(ULONG word, ULONG index) { return static_cast<UCHAR>(word >> (8 * index)); }

// Fourteen 2.4-GHz byte values from four words at `base`.
void readChannelTable24(AdapterContext* adapter, ULONG base, USHORT (&table)[kChannels24],
                        bool lowerForMirrorAp) {
    for (ULONG i = 0; i < 4; ++i) {
        ULONG word = readImageWord(adapter, base + 4 * i);
        for (ULONG b = 0; b < 4 && 4 * i + b < kChannels24; ++b) {
            UCHAR value = byteOf(word, b);
            // The step down saturates at 0 rather than wrapping to a high power.
            if (lowerForMirrorAp) value = value > kMirrorApPowerStep ? value - kMirrorApPowerStep : 0;
            table[4 * i + b] = value;
        }
    }
}

// The image byte at `address`, read through the word that holds it.
UCHAR readImageByte(AdapterContext* adapter, ULONG address) {
    ULONG aligned = address & ~3u;
    return byteOf(readImageWord(adapter, aligned), address - aligned);
}

int slotOf(const AdapterContext* adapter, UCHAR channel) {
    for (ULONG i = 0; i < kCalPointSlots; ++i)
        if (adapter->CalPointList[i] == channel) return static_cast<int>(i);
    return -1;
}

UCHAR calibratedPower(const AdapterContext* adapter, ULONG channel, ULONG table) {
    auto c = static_cast<UCHAR>(channel);
    for (ULONG i = 0; i < kCalPointSlots; ++i)
        if (adapter->CalPointList[i] == c) return adapter->CalPointPower[table][i];
    for (ULONG i = 0; i < kInterpChannels; ++i)
        if (adapter->InterpChannelList[i] == c) return adapter->InterpChannelPower[table][i];
    return kNoCalibration;
}

}  // namespace

bool Rf_InterpolateChannelPower5(AdapterContext* adapter, ULONG record) {
    if (record >= kInterpChannels) return false;
    const InterpRecord& r = kInterpChannelTable[record];
    int a = slotOf(adapter, r.ChannelA);
    int b = slotOf(adapter, r.ChannelB);
    if (a < 0 || b < 0) return false;
    for (ULONG t = 0; t < kRateGroupTables; ++t) {
        int pa = adapter->CalPointPower[t][a];
        int pb = adapter->CalPointPower[t][b];
        int value = pa + ((pb - pa) * r.Numerator) / r.Denominator;
        adapter->InterpChannelPower[t][record] = static_cast<UCHAR>(value);
    }
    return true;
}

void Rf_ReadEepromCalibration(AdapterContext* adapter) {
    AdapterContext* a = adapter;
    for (ULONG i = 0; i < kCalPointSlots; ++i) {
        bool repeat = i > 0 && kCalPointChannels[i] == kCalPointChannels[i - 1];
        a->CalPointList[i] = repeat ? kEmptySlot : kCalPointChannels[i];
    }
    for (ULONG i = 0; i < kInterpChannels; ++i) a->InterpChannelList[i] = kInterpChannelTable[i].Channel;

    readChannelTable24(a, kMaxPower24Base, a->MaxPower24, false);
    readChannelTable24(a, kTxPower24Base, a->TxPower24, false);
    bool mirrorAp = a->MirrorApStarted != 0 && a->RegionCode == kMirrorApRegion;
    for (ULONG g = 0; g < kRateGroupTables; ++g)
        readChannelTable24(a, kRateGroupPower24Base + kRateGroupStride * g, a->RateGroupPower24[g], mirrorAp);

    for (ULONG i = 0; i < kCalPointSlots; ++i) {
        for (ULONG t = 0; t < kRateGroupTables; ++t) {
            a->CalPointPower[t][i] = a->CalPointList[i] == kEmptySlot
                                         ? kEmptySlot
                                         : readImageByte(a, kCalPointPowerBase + kRateGroupStride * t + i);
        }
    }

    for (ULONG i = 0; i < kInterpChannels; ++i) {
        const InterpRecord& r = kInterpChannelTable[i];
        if (r.ChannelA != r.ChannelB) {
            Rf_InterpolateChannelPower5(a, i);
            continue;
        }
        int slot = slotOf(a, r.ChannelA);
        if (slot < 0) continue;
        for (ULONG t = 0; t < kRateGroupTables; ++t) a->InterpChannelPower[t][i] = a->CalPointPower[t][slot];
    }

    ULONG config = readImageWord(a, kConfigWord);
    a->ConfigWord = config;  // the list build reads its band-group bit
    if (config & (1u << 31)) a->SetReg24Bit0 = 1;
    if (config & (1u << 22)) a->EdgeChannelTweak = 1;
    if (config & (1u << 23)) a->EdgeChannelTweakSel = 1;

    ULONG bandGroups = readImageWord(a, kBandGroupWord);
    a->PassiveBandGroups = byteOf(bandGroups, 2);
    a->AllowedBandGroups = byteOf(bandGroups, 3);

    if (readImageWord(a, kConfigWord) & (1u << 5)) a->EepromRegionPower = 1;

    a->EepromRegionCode = static_cast<USHORT>(readImageWord(a, kRegionWord) >> 16);

    ULONG antenna = readImageWord(a, kAntennaWord) >> 16;
    for (ULONG n = 0; n < kChannels24; ++n)
        if (antenna & (1u << n)) a->ChannelAntennaFlags[n] = 1;
    if (antenna & (1u << 14)) a->ChannelAntennaEnable = 1;
    if (antenna & (1u << 15)) a->AntennaFeature = 1;

    UCHAR reduction = byteOf(readImageWord(a, kPowerReductionWord), 3) & 0x3;
    if (reduction != 0) a->PowerLevelReduction = reduction;

    // Nibbles in image order, low nibble first: bytes 0x92E-0x933, 0x95E,
    // 0x95F, 0x97E, 0x97F.
    ULONG w92C = readImageWord(a, 0x92C);
    ULONG w930 = readImageWord(a, 0x930);
    ULONG w95C = readImageWord(a, 0x95C);
    ULONG w97C = readImageWord(a, 0x97C);
    const UCHAR bytes[10] = {byteOf(w92C, 2), byteOf(w92C, 3), byteOf(w930, 0), byteOf(w930, 1),
                             byteOf(w930, 2), byteOf(w930, 3), byteOf(w95C, 2), byteOf(w95C, 3),
                             byteOf(w97C, 2), byteOf(w97C, 3)};
    for (ULONG k = 0; k < kRegionPowerNibbles; ++k) {
        UCHAR b = bytes[k / 2];
        a->RegionPowerNibbles[k] = (k % 2 == 0) ? (b & 0x0F) : (b >> 4);
    }
}

UCHAR Rf_CalibratedPower5(const AdapterContext* adapter, ULONG channel) {
    return calibratedPower(adapter, channel, 0);
}

UCHAR Rf_CalibratedPower5ForGroup(const AdapterContext* adapter, ULONG channel, ULONG rateGroup) {
    ULONG table = 0;
    if (rateGroup == 2) table = 1;
    else if (rateGroup == 3 || rateGroup == 4) table = 2;
    return calibratedPower(adapter, channel, table);
}

USHORT Rf_Log10Lookup(LONG n) {
    if (n < 0 || n > 181) return 225;
    return kLog10Table[n];
}
