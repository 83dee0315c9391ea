// Programming of RF types 8 and 9, two ways to one 2.4-GHz RF chip: type 9
// sends serial RF words with one register write per baseband register,
// type 8 sends the same words bit-reversed as three-byte RF words in
// register batches. Both take their channel words from block tables (type
// 9's full initialisation picks the block by a lock search, type 8 always
// uses block 11), set their power as a level of TxPowerLevelTable, and may
// swap the antenna per channel.
#include "driver/core/command_pipe.h"
#include "driver/core/register_access.h"
#include "driver/phy/rf_edge_channel.h"
#include "driver/phy/rf_frontend_common.h"
#include "driver/phy/rf_powerlevel_tables.h"
#include "driver/phy/rf_program.h"
#include "driver/phy/tx_power.h"

namespace {

// Baseband registers 0x028-0x3F4 of the full initialisation, each once, the
// same for both types.
constexpr RfRegisterValue kBasebandType89[] = {
    {0x028, 0x89}, {0x03C, 0x20}, {0x044, 0x28}, {0x05C, 0x40}, {0x060, 0x20}, {0x068, 0x93},
    {0x06C, 0x15}, {0x070, 0x3E}, {0x074, 0x00}, {0x084, 0x28}, {0x088, 0x30}, {0x08C, 0x43},
    {0x0A4, 0x24}, {0x0B0, 0x32}, {0x0B8, 0x92}, {0x0BC, 0x1E}, {0x0C0, 0x00}, {0x0C4, 0x00},
    {0x0CC, 0x01}, {0x0D0, 0x80}, {0x0D4, 0x7E}, {0x104, 0x00}, {0x108, 0x00}, {0x10C, 0x00},
    {0x110, 0x00}, {0x114, 0x28}, {0x13C, 0x58}, {0x140, 0x30}, {0x144, 0x30}, {0x15C, 0x0A},
    {0x164, 0x04}, {0x170, 0x0A}, {0x188, 0x8D}, {0x18C, 0x00}, {0x194, 0x13},
    {0x198, 0x27}, {0x1A8, 0x24}, {0x1AC, 0x2A}, {0x1B4, 0x13}, {0x1B8, 0x1F}, {0x1BC, 0x1F},
    {0x1C0, 0x1F}, {0x1C4, 0x27}, {0x1C8, 0x27}, {0x1CC, 0x26}, {0x1D0, 0x24}, {0x1D4, 0xFA},
    {0x1D8, 0xFA}, {0x1DC, 0x10}, {0x1E0, 0x4F}, {0x1E4, 0x6C}, {0x1E8, 0xF0}, {0x1FC, 0x03},
    {0x200, 0x14}, {0x204, 0x12}, {0x208, 0x10}, {0x248, 0x20}, {0x3F0, 0xFF}, {0x3F4, 0xFF},
};
static_assert(sizeof(kBasebandType89) / sizeof(kBasebandType89[0]) == 59);

// The chip's init words as serial words (type 9) and bit-reversed (type 8).
constexpr ULONG kInitWordsType9[13] = {0x40002B, 0x519E4F, 0x6F81AD, 0x73FFFE, 0x025F9C, 0x100047, 0x200999,
                                       0x307602, 0x346063, 0x025F98, 0x025F9A, 0x025F94, 0x027FD4};
constexpr ULONG kInitWordsType8[13] = {0xD40002, 0xF2798A, 0xB581F6, 0x7FFFCE, 0x39FA40, 0xE20008, 0x999004,
                                       0x406E0C, 0xC6062C, 0x19FA40, 0x59FA40, 0x29FA40, 0x2BFE40};

constexpr ULONG BitReverse24(ULONG v) {
    ULONG r = 0;
    for (int i = 0; i < 24; ++i)
        if (v & (1u << i)) r |= 1u << (23 - i);
    return r;
}
constexpr bool InitWordsAreReversed() {
    for (int i = 0; i < 13; ++i)
        if (kInitWordsType8[i] != BitReverse24(kInitWordsType9[i])) return false;
    return true;
}
static_assert(InitWordsAreReversed());

// The four words that close a type-9 channel change (type 8 sends them
// bit-reversed: 0x19FA40, 0x59FA40, 0x29FA40, 0x2BFE40).
constexpr ULONG kChannelTailType9[4] = {0x025F98, 0x025F9A, 0x025F94, 0x027FD4};

constexpr ULONG kBandMode24 = 3;  // BandMode of the 2.4-GHz band
constexpr ULONG kRegister24 = 0x24;
// Raw device addresses of the lock check.
constexpr ULONG kLockProbeRegister = 0x85C1;
constexpr ULONG kLockProbeStart = 0x0F;
constexpr ULONG kCalReadRegister = 0x8401;
constexpr ULONG kCalResultRegister = 0x8405;
constexpr ULONG kCalControlRegister = 0x8540;
constexpr ULONG kCalControlBit = 0x08;
constexpr int kCalReads = 30;
// TX power value of a channel the calibration data leave out.
constexpr ULONG kUncalibratedPower = 255;
// Probes of type 9's block search.
constexpr ULONG kSearchBlocks = 10;

// The per-channel antenna rule: with the feature and the channel list
// enabled (never in test beacon mode), register 0x24 takes `swapped` when
// exactly one of the channel's flag and HomeAntenna is set, else `plain`.
void ApplyChannelAntenna(AdapterContext* adapter, ULONG channel, ULONG plain, ULONG swapped) {
    if (!adapter->AntennaFeature || !adapter->ChannelAntennaEnable || adapter->OperatingMode == 3) return;
    const bool flag = channel >= 1 && channel <= kChannels24 && adapter->ChannelAntennaFlags[channel - 1] != 0;
    const bool home = adapter->HomeAntenna != 0;
    Hw_WriteRegister(adapter, kRegister24, flag != home ? swapped : plain);
    adapter->ChannelAntennaOverride = 1;
}

// The alternative lock check reads the calibration result registers.
bool AlternativeLockCheck(const AdapterContext* adapter) {
    return adapter->Rf89CalSelect != 0 || adapter->Rf89CalFlag == 0x80;
}

// Bit 3 of raw register 0x8540 set (before a series of alternative probes)
// or cleared (after it); left alone when its read fails.
void SetCalControlBit(AdapterContext* adapter, bool set) {
    ULONG value = 0;
    if (!Hw_ReadRegisterRetry(adapter, kCalControlRegister, &value, FALSE)) return;
    Hw_WriteRegisterRetry(adapter, kCalControlRegister, set ? (value | kCalControlBit) : (value & 0xFFF7), FALSE);
}

// One lock probe; true when the chip reports a lock (low four bits 0). A
// read that delivers no value counts as no lock.
bool ProbeLock(AdapterContext* adapter, bool alternative) {
    ULONG value = 0xFFFFFFFF;
    if (alternative) {
        for (int i = 0; i < kCalReads; ++i) {
            ULONG ignored = 0;
            Hw_ReadRegisterRetry(adapter, kCalReadRegister, &ignored, FALSE);
        }
        if (!Hw_ReadRegisterRetry(adapter, kCalResultRegister, &value, FALSE)) value = 0xFFFFFFFF;
    } else {
        Hw_WriteRegisterRetry(adapter, kLockProbeRegister, kLockProbeStart, FALSE);
        if (!Hw_ReadRegisterRetry(adapter, kLockProbeRegister, &value, FALSE)) value = 0xFFFFFFFF;
    }
    return (value & 0xF) == 0;
}

void WriteSerialTriple(AdapterContext* adapter, const ULONG* words) {
    Hw_WriteRfSerial(adapter, words[0]);
    Hw_WriteRfSerial(adapter, words[1]);
    Hw_WriteRfSerial(adapter, words[2]);
}

ULONG TableBlock(const AdapterContext* adapter) {
    const UCHAR block = adapter->RfTableBlock;
    return block < kRfTableBlocks ? block : kRfTableLastBlock;
}

// Type 9's block search: channel 1's words of blocks 0 to 9 until the chip
// locks; the block after the one that locked is used, block 11 when none
// did.
void SearchTableBlock(AdapterContext* adapter) {
    const bool alternative = AlternativeLockCheck(adapter);
    adapter->RfTableBlock = 0;
    if (alternative) SetCalControlBit(adapter, true);
    bool locked = false;
    for (ULONG b = 0; b < kSearchBlocks && !locked; ++b) {
        WriteSerialTriple(adapter, RfChannelTable9A[b][1]);
        if (ProbeLock(adapter, alternative)) {
            adapter->RfTableBlock = static_cast<UCHAR>(b + 1);
            locked = true;
        }
    }
    if (alternative) SetCalControlBit(adapter, false);
    if (!locked) adapter->RfTableBlock = kRfTableLastBlock;
}

// The steps both types end with: edge-channel registers on 2.4 GHz, the
// fixed baseband registers, the channel's power level, the receiver, and
// the state bytes a tuning puts back.
void FinishType89(AdapterContext* adapter, ULONG channel, ULONG rfType) {
    if (adapter->BandMode == kBandMode24) {
        const RfEdgeChannelValues edge = Rf_EdgeChannelValues(adapter, channel);
        Hw_WriteRegister(adapter, 0x200, edge.Reg200);
        Hw_WriteRegister(adapter, 0x204, edge.Reg204);
        Hw_WriteRegister(adapter, 0x208, edge.Reg208);
    }
    Hw_WriteRegister(adapter, 0x140, 0x30);
    Hw_WriteRegister(adapter, 0x144, 0x30);
    Hw_WriteRegister(adapter, 0x13C, 0x58);
    Hw_WriteRegister(adapter, 0x030, 0xF0);
    Hw_WriteRegister(adapter, 0x134, 0x1B);
    Hw_WriteRegister(adapter, 0x138, 0x58);

    // The channel's TX power value is its power level when the type's
    // level table holds it; other values change nothing, except that a
    // channel without calibration takes the lowest level instead of leaving
    // the chip at whatever power it had.
    if (channel >= 1 && channel <= kChannels24) {
        ULONG level = adapter->TxPower24[channel - 1];
        if (level == kUncalibratedPower) level = 0;
        ULONG word = 0;
        if (Rf_TxPowerLevelRfWord(rfType, level, &word)) {
            adapter->TxPowerLevel = static_cast<UCHAR>(level);
            adapter->ChannelPowerLevel = static_cast<UCHAR>(level);
            Rf_SetTxPowerLevelWord(adapter, static_cast<UCHAR>(level));
        }
    }

    Hw_WriteRegister(adapter, 0x32C, 6);
    adapter->RxGainState = 2;
    adapter->RxGainState89 = 2;
    adapter->EdgeChannelRfState = 0;
    adapter->BandPowerWordRequest = 0;
    adapter->TxPowerZeroRequest = 0;
    adapter->TxPowerStepRequest = 0;
}

}  // namespace

void Rf_ProgramRfType9(AdapterContext* adapter, ULONG channel, UCHAR channelOnly) {
    ApplyChannelAntenna(adapter, channel, 0xE0, 0xE4);
    if (channelOnly == 0) {
        Rf_WriteRegisterValues(adapter, kBasebandType89);
        Rf_WriteRfSerialWords(adapter, kInitWordsType9);
        SearchTableBlock(adapter);
        // The chip is left on channel 1 of the block found; the channel
        // asked for is written by the next channel change.
        WriteSerialTriple(adapter, RfChannelTable9A[TableBlock(adapter)][1]);
    } else {
        WriteSerialTriple(adapter, RfChannelTable9A[TableBlock(adapter)][Rf_PowerLevelSlot(channel)]);
        Rf_WriteRfSerialWords(adapter, kChannelTailType9);
    }
    FinishType89(adapter, channel, 9);
}

void Rf_ProgramRfType8(AdapterContext* adapter, ULONG channel, UCHAR channelOnly) {
    ApplyChannelAntenna(adapter, channel, 0xE0, 0xE4);
    Hw_WriteRegister(adapter, 0x3C0, 0x57);
    Hw_WriteRegister(adapter, kBracketRegister, kBracketOpen);
    RfRegisterBatch batch{};
    if (channelOnly == 0) {
        Rf_AddRegisterValues(batch, kBasebandType89);
        for (ULONG w : kInitWordsType8) Rf_AddThreeByteWord(batch, w);
        Hw_FlushRegisterBatch(adapter, batch);
    } else {
        adapter->RfTableBlock = kRfTableLastBlock;
        const ULONG* words = RfChannelTable8Reversed[Rf_PowerLevelSlot(channel)];
        Rf_AddThreeByteWord(batch, words[0]);
        Rf_AddThreeByteWord(batch, words[1]);
        Rf_AddThreeByteWord(batch, words[2]);
        Rf_AddThreeByteWord(batch, BitReverse24(kChannelTailType9[0]));
        Rf_AddThreeByteWord(batch, BitReverse24(kChannelTailType9[1]));
        Hw_FlushRegisterBatch(adapter, batch);
        Rf_AddThreeByteWord(batch, BitReverse24(kChannelTailType9[2]));
        Rf_AddThreeByteWord(batch, BitReverse24(kChannelTailType9[3]));
        Hw_FlushRegisterBatch(adapter, batch);
    }
    Hw_WriteRegister(adapter, kBracketRegister, kBracketClosed);
    Hw_WriteRegister(adapter, 0x3C0, 0x80);

    if (channelOnly == 0) {
        // One probe settles the chip; its answer is not needed.
        const bool alternative = AlternativeLockCheck(adapter);
        if (alternative) SetCalControlBit(adapter, true);
        ProbeLock(adapter, alternative);
        if (alternative) SetCalControlBit(adapter, false);
    }

    if (adapter->SetReg24Bit0) {
        if (!adapter->AntennaFeature)
            Hw_WriteRegister(adapter, kRegister24, adapter->AntennaInUse == 0 ? 0xE1 : 0xE5);
        else
            ApplyChannelAntenna(adapter, channel, 0xE1, 0xE5);
    }
    FinishType89(adapter, channel, 8);
}
