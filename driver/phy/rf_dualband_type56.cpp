// Programming of RF types 5 and 6, one dual-band front-end family of 24-bit
// chip words sent as three-byte RF words: the whole run in one register
// batch, bracketed by direct writes; band-switch words written on a channel
// change only when the band differs from the one last switched to.
#include <cstring>

#include "driver/core/register_access.h"
#include "driver/phy/rf_dualband_tables.h"
#include "driver/phy/rf_program.h"
#include "driver/phy/rf_edge_channel.h"
#include "driver/phy/rf_frontend_common.h"

namespace {

// The type-6 lists serve twice: the full initialisation sends them, and so does a channel change
// that switches band, so an edit here alters both paths.
constexpr ULONG kInitWords24Type6[11] = {0x4FF823, 0xC5F3FC, 0x21EBFE, 0xAA1401, 0x6CF56A, 0xE043B3,
                                         0x103FF0, 0x92DA84, 0x500807, 0xD00010, 0x31B020};
constexpr ULONG kInitWords5Type6[9] = {0x47F8A2, 0xCDF3FA, 0xAA3C91, 0x6CF56A, 0xE043B3,
                                       0x103FF0, 0x92DA84, 0x500407, 0xD01012};
constexpr ULONG kInitWords24Type5[11] = {0x4FF821, 0xC5FBFC, 0x21EBFE, 0xAFD401, 0x6CF56A, 0xE04073,
                                         0x190D76, 0x9DD844, 0x500007, 0xD8C010, 0x03C900};
constexpr ULONG kInitWords5Type5[9] = {0x47F8A2, 0xC5FBFA, 0xAFFCA1, 0x6CF56A, 0xE04073,
                                       0x190D36, 0x9DD844, 0x500607, 0xD8C010};
// Band sets of a type-5 channel change.
constexpr ULONG kBandSet24Type5[12] = {0x4FF821, 0xC5FBFC, 0x21EBFE, 0xAFD401, 0x6CF56A, 0xE04073,
                                       0x190D76, 0x9DD844, 0x500007, 0xD8C010, 0x3C9000, 0xF15D58};
// Differs from kInitWords5Type5 by leaving out 0x190D36, which a 5-GHz channel change sends ahead
// of this set every time, and by ending with 0xF35D48.
constexpr ULONG kBandSet5Type5[9] = {0x47F8A2, 0xC5FBFA, 0xAFFCA1, 0x6CF56A, 0xE04073,
                                     0x9DD844, 0x500607, 0xD8C010, 0xF35D48};

// What tells type 5 from type 6 besides its word lists and 5-GHz table.
struct Type56Variant {
    // Picks the word lists and the 5-GHz channel table, and decides which steps of ProgramType56
    // run and where the receiver pair falls in the batch.
    bool Type5;
    ULONG Reg194;
    ULONG Reg1D4;
    // Without SetReg24Bit0.
    ULONG Reg1BCPlain;
    ULONG Reg1D0Plain;
    ULONG Reg1DCPlain;
    ULONG RangeWordMid;  // channels 49 to 183
    // Both types send these at the end of the full initialisation. A type-6 channel change sends
    // the same values as literals, so the two places must be kept in step.
    ULONG LastWords[2];  // the first two of the closing three words
    ULONG LastWord24;
    ULONG LastWord5;
};

// Initialised by position: the values must follow the field order of Type56Variant, and swapping
// two ULONG fields would still compile.
constexpr Type56Variant kType6 = {false, 0x13, 0xFF, 0x13, 0x20, 0x11, 0x3C1420,
                                  {0xF20019, 0xF2001C}, 0xF00018, 0xF20018};
constexpr Type56Variant kType5 = {true, 0x1F, 0xFA, 0x1B, 0x24, 0x12, 0x3C2800,
                                  {0xF15D59, 0xF15D5C}, 0xF15D58, 0xF35D48};

// Baseband pairs of the full initialisation, registers 0x028 to 0x3F4 each
// once. Registers marked kVaries take their value from the variant or from
// SetReg24Bit0 (Type56Baseband).
constexpr USHORT kVaries = 0xFFFF;
// The marker cannot clash with a real entry, as the values here are at most 0xFF. A register
// marked kVaries needs a case in Type56Baseband, otherwise the default there makes its value 0.
constexpr USHORT kBaseband56[][2] = {
    {0x028, 0x8B}, {0x03C, 0x20}, {0x044, 0x2B}, {0x050, 0x12}, {0x054, 0x0C}, {0x05C, 0x40},
    {0x060, 0x20}, {0x068, 0x93}, {0x06C, 0x15}, {0x070, 0x3E}, {0x074, 0x00}, {0x07C, 0xB2},
    {0x084, 0x28}, {0x088, 0x30}, {0x08C, 0x3E}, {0x0A4, 0x24}, {0x0B0, 0x32}, {0x0B8, 0x99},
    {0x0BC, 0x1E}, {0x0C0, 0x00}, {0x0C4, 0x00}, {0x0CC, 0x01}, {0x0D0, 0x80}, {0x0D4, 0x7E},
    {0x104, 0x00}, {0x108, 0x00}, {0x10C, 0x00}, {0x110, 0x00}, {0x114, 0x28}, {0x13C, 0x58},
    {0x140, 0x30}, {0x144, 0x30}, {0x15C, 0x0A}, {0x164, 0x04}, {0x16C, 0x00}, {0x170, 0x0A},
    {0x188, 0x8D}, {0x18C, 0x00}, {0x194, kVaries}, {0x198, 0x27}, {0x1A8, 0x24}, {0x1AC, kVaries},
    {0x1B0, 0x0A}, {0x1B4, 0x13}, {0x1B8, kVaries}, {0x1BC, kVaries}, {0x1C0, 0x1F}, {0x1C4, 0x27},
    {0x1C8, 0x27}, {0x1CC, 0x26}, {0x1D0, kVaries}, {0x1D4, kVaries}, {0x1D8, kVaries}, {0x1DC, kVaries},
    {0x1E0, 0x4F}, {0x1E4, kVaries}, {0x1E8, 0xFC}, {0x1EC, 0x57}, {0x1F4, 0xAD}, {0x1F8, 0x6C},
    {0x1FC, 0x03}, {0x208, 0x10}, {0x224, 0x50}, {0x228, 0xA8}, {0x240, 0xAC}, {0x24C, 0x00},
    {0x258, 0x1A}, {0x3F0, 0x34}, {0x3F4, 0x34},
};
static_assert(sizeof(kBaseband56) / sizeof(kBaseband56[0]) == 69);

// SetReg24Bit0 overrides the variant where both have a say. Register 0x1BC becomes 0x1F for both
// types when it is set; when clear, type 5 gets 0x1B and type 6 gets 0x13. Registers 0x194 and
// 0x1D4 depend on the type alone.
ULONG Type56Baseband(const AdapterContext* adapter, const Type56Variant& v, ULONG reg) {
    const bool bit0 = adapter->SetReg24Bit0 != 0;
    switch (reg) {
    case 0x194: return v.Reg194;
    case 0x1D4: return v.Reg1D4;
    case 0x1AC: return bit0 ? 0x28 : 0x24;
    case 0x1B8: return bit0 ? 0x1F : 0x13;
    case 0x1BC: return bit0 ? 0x1F : v.Reg1BCPlain;
    case 0x1D0: return bit0 ? 0x2A : v.Reg1D0Plain;
    case 0x1D8: return bit0 ? 0xFA : 0xFC;
    case 0x1DC: return bit0 ? 0x12 : v.Reg1DCPlain;
    case 0x1E4: return bit0 ? 0x6C : 0x6A;
    default: return 0;
    }
}

void AddPair(RfRegisterBatch& batch, ULONG reg, ULONG value) {
    batch.Add(static_cast<USHORT>(reg), static_cast<USHORT>(value));
}

// The callers pass bare pointers chosen at run time, so the count cannot be checked against the
// array. The lists of both types must keep equal lengths, 11 words for 2.4 GHz and 9 for 5 GHz.
void AddWords(RfRegisterBatch& batch, const ULONG* words, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) Rf_AddThreeByteWord(batch, words[i]);
}

// The values for 0x200 to 0x208 are provisional, since the edge-channel step later in the same
// batch writes these registers again. Those for 0x098 and 0x220 stand.
void AddBandRegisters24(RfRegisterBatch& batch) {
    AddPair(batch, 0x200, 0x14);
    AddPair(batch, 0x204, 0x12);
    AddPair(batch, 0x208, 0x10);
    AddPair(batch, 0x098, 0x38);
    AddPair(batch, 0x220, 0xDF);
}

// No later pair in the batch touches these registers on 5 GHz, so all five values stand as written
// here.
void AddBandRegisters5(RfRegisterBatch& batch) {
    AddPair(batch, 0x200, 0x12);
    AddPair(batch, 0x204, 0x10);
    AddPair(batch, 0x208, 0x10);
    AddPair(batch, 0x098, 0x7F);
    AddPair(batch, 0x220, 0x5F);
}

// The word that sets the synthesiser's range for a 5-GHz channel.
ULONG RangeWord(const Type56Variant& v, ULONG channel) {
    // Both bounds are inclusive. Channel 36 gives 0x3E2800 for either type, while channel 100
    // gives 0x3C1420 for type 6 and 0x3C2800 for type 5.
    return (channel >= 49 && channel <= 183) ? v.RangeWordMid : 0x3E2800;
}

// Shared body of both types. It fills one batch with either the full initialisation or a channel
// change, adds the tail common to both, flushes, closes the bracket, and only then makes the
// remaining direct writes and updates the adapter state.
void ProgramType56(AdapterContext* adapter, ULONG channel, UCHAR channelOnly, const Type56Variant& v) {
    const bool band24 = adapter->BandMode == kBandMode24;
    const bool antenna0 = adapter->AntennaInUse == 0;
    // Both bands' rows are looked up whatever the current band, so both row functions must give a
    // valid index for a channel of the other band too.
    const ULONG* words24 = RfChannelTable56_24[Rf_DualBandRow24(channel)];
    const ULONG* words5 = (v.Type5 ? RfChannelTable5_5 : RfChannelTable6_5)[Rf_DualBandRow5(channel)];
    const ULONG* initWords24 = v.Type5 ? kInitWords24Type5 : kInitWords24Type6;
    const ULONG* initWords5 = v.Type5 ? kInitWords5Type5 : kInitWords5Type6;

    RfRegisterBatch batch{};
    Rf_OpenRfBatch(adapter, batch, antenna0 ? 0xE4 : 0xE0);

    if (channelOnly == 0) {
        for (const auto& pair : kBaseband56)
            AddPair(batch, pair[0], pair[1] == kVaries ? Type56Baseband(adapter, v, pair[0]) : pair[1]);
        // Register 0x3EC stays at 0x2F while the channel and initialisation words go in and rises
        // to 0x7F after them. The four paths below share this pattern, and closing words, where
        // sent, follow the 0x7F.
        AddPair(batch, 0x3EC, 0x2F);
        if (band24) {
            Rf_AddThreeByteWord(batch, words24[0]);
            Rf_AddThreeByteWord(batch, words24[1]);
            AddWords(batch, initWords24, 11);
            // Cleared on both 2.4-GHz paths; the 5-GHz paths leave it as it was.
            adapter->RfGainRequest = 0;
            Rf_AddThreeByteWord(batch, 0xBFFFFF);
            Rf_AddThreeByteWord(batch, 0x700000);
            Rf_AddThreeByteWord(batch, 0xF15D58);
            AddPair(batch, 0x3EC, 0x7F);
            AddBandRegisters24(batch);
        } else {
            Rf_AddThreeByteWord(batch, words5[0]);
            Rf_AddThreeByteWord(batch, words5[1]);
            // Entry 2 of the 5-GHz row is passed over here and on a channel change alike.
            Rf_AddThreeByteWord(batch, words5[3]);
            AddWords(batch, initWords5, 9);
            Rf_AddThreeByteWord(batch, RangeWord(v, channel));
            Rf_AddThreeByteWord(batch, 0xBFFFFF);
            Rf_AddThreeByteWord(batch, 0x700000);
            Rf_AddThreeByteWord(batch, 0xF35D48);
            AddPair(batch, 0x3EC, 0x7F);
            AddBandRegisters5(batch);
        }
        Rf_AddThreeByteWord(batch, v.LastWords[0]);
        Rf_AddThreeByteWord(batch, v.LastWords[1]);
        Rf_AddThreeByteWord(batch, band24 ? v.LastWord24 : v.LastWord5);
    } else if (band24) {
        AddPair(batch, 0x3EC, 0x2F);
        // Band words and band registers come before the channel words, and a second change within
        // the same band skips them. Type 6 reuses its initialisation list plus 0xF00018, while
        // type 5 has a set of its own.
        if (adapter->LastRfBand != adapter->BandMode) {
            if (v.Type5) {
                AddWords(batch, kBandSet24Type5, 12);
            } else {
                AddWords(batch, initWords24, 11);
                Rf_AddThreeByteWord(batch, 0xF00018);
            }
            AddBandRegisters24(batch);
            adapter->LastRfBand = adapter->BandMode;
        }
        adapter->RfGainRequest = 0;
        Rf_AddThreeByteWord(batch, words24[0]);
        Rf_AddThreeByteWord(batch, words24[1]);
        Rf_AddThreeByteWord(batch, 0x3C9000);
        AddPair(batch, 0x3EC, 0x7F);
        // The same three closing words that kType6 holds for 2.4 GHz. Type 5 sends its closing
        // words only in the full initialisation.
        if (!v.Type5) {
            Rf_AddThreeByteWord(batch, 0xF20019);
            Rf_AddThreeByteWord(batch, 0xF2001C);
            Rf_AddThreeByteWord(batch, 0xF00018);
        }
    } else {
        AddPair(batch, 0x3EC, 0x2F);
        if (v.Type5) Rf_AddThreeByteWord(batch, 0x190D36);
        if (adapter->LastRfBand != adapter->BandMode) {
            if (v.Type5) {
                AddWords(batch, kBandSet5Type5, 9);
            } else {
                AddWords(batch, initWords5, 9);
                Rf_AddThreeByteWord(batch, 0xF35D48);
            }
            AddBandRegisters5(batch);
            adapter->LastRfBand = adapter->BandMode;
        }
        // On a channel change the range word precedes the channel words, whereas the full
        // initialisation sends it after them and the initialisation list.
        Rf_AddThreeByteWord(batch, RangeWord(v, channel));
        Rf_AddThreeByteWord(batch, words5[0]);
        Rf_AddThreeByteWord(batch, words5[1]);
        Rf_AddThreeByteWord(batch, words5[3]);
        AddPair(batch, 0x3EC, 0x7F);
        if (!v.Type5) {
            Rf_AddThreeByteWord(batch, 0xF20019);
            Rf_AddThreeByteWord(batch, 0xF2001C);
            Rf_AddThreeByteWord(batch, 0xF20018);
        }
    }

    // Runs on channel changes as well, so type 5 gets 0x140, 0x144 and 0x13C set again to their
    // kBaseband56 values even when that table is not sent.
    if (v.Type5) {
        AddPair(batch, 0x140, 0x30);
        AddPair(batch, 0x144, 0x30);
        AddPair(batch, 0x13C, 0x58);
        AddPair(batch, 0x030, 0xF0);
        AddPair(batch, 0x134, 0x1B);
        AddPair(batch, 0x138, 0x58);
    }
    // Type 6 sets the receiver before the edge-channel values, type 5 after
    // them; both put the receiver pair in even while a transmit test holds.
    if (!v.Type5) AddPair(batch, 0x32C, 4);
    // Must follow AddBandRegisters24, which would otherwise overwrite the edge values. Writing
    // them on every 2.4-GHz call also undoes an earlier edge set: moving from channel 1 to 6
    // brings back 0x14, 0x12 and 0x10.
    if (band24) {
        const RfEdgeChannelValues edge = Rf_EdgeChannelValues(adapter, channel);
        AddPair(batch, 0x200, edge.Reg200);
        AddPair(batch, 0x204, edge.Reg204);
        AddPair(batch, 0x208, edge.Reg208);
    }
    if (v.Type5) AddPair(batch, 0x32C, 4);

    Hw_FlushRegisterBatch(adapter, batch);
    Hw_WriteRegister(adapter, kBracketRegister, kBracketClosed);
    Hw_WriteRegister(adapter, 0x3C0, 0x80);
    // The same antenna values as at the opening of the batch with bit 0 added: 0xE4 becomes 0xE5
    // and 0xE0 becomes 0xE1.
    if (adapter->SetReg24Bit0) Hw_WriteRegister(adapter, 0x24, antenna0 ? 0xE5 : 0xE1);
    Hw_WriteRegister(adapter, 0x32C, 4);

    adapter->RxGainState = 2;
    adapter->BackoffTableState = 2;
    adapter->EdgeChannelRfState = 0;

    // A 6-Mb/s set-point still in force is undone: the power tables it
    // replaced come back.
    if (adapter->A6mSetpointRequest != 0) {
        // Only row 1 of each table is restored. Clearing the request afterwards keeps the next
        // call from copying the saved tables over newer contents.
        std::memcpy(adapter->CalPointPower[1], adapter->A6mSavedCalPointPower, kCalPointTableBytes);
        std::memcpy(adapter->InterpChannelPower[1], adapter->A6mSavedInterpChannelPower, kInterpTableBytes);
        adapter->A6mSetpointRequest = 0;
        // The batch has already been flushed, so this is a direct write. The values match those
        // AddBandRegisters24 and AddBandRegisters5 use for 0x200.
        if (v.Type5) Hw_WriteRegister(adapter, 0x200, band24 ? 0x14 : 0x12);
    }
}

}  // namespace

void Rf_ProgramRfType5(AdapterContext* adapter, ULONG channel, UCHAR channelOnly) {
    ProgramType56(adapter, channel, channelOnly, kType5);
}

void Rf_ProgramRfType6(AdapterContext* adapter, ULONG channel, UCHAR channelOnly) {
    ProgramType56(adapter, channel, channelOnly, kType6);
}
