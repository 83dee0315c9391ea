// The initialisation and channel words shared by RF front-end types 12 and
// 4 (type 4 is type 12 with a few other values).
#pragma once

#include "driver/phy/rf_frontend_common.h"

// Values in which type 4's initialisation differs from type 12's.
struct RfType12Variant {
    UCHAR Reg0C0;     // baseband register 0x0C0
    UCHAR Reg0C4;     // baseband register 0x0C4
    ULONG FirstWord;  // first fixed RF word
    ULONG FourthWord; // fourth fixed RF word
};

inline constexpr RfType12Variant kRfType12Values = {0x00, 0x00, 0x8CCCC0, 0x200180};
inline constexpr RfType12Variant kRfType4Values = {0x06, 0xF9, 0x8CCCD0, 0x25A000};

// Opening value of register 0x24 and receiver value of register 0x32C of
// both types' batches (type 4 adds the antenna bit to the opening value).
constexpr ULONG kRfType12Opening = 0xE0;
constexpr ULONG kRfType12Receiver = 6;

// Appends the channel's three words (nothing for a channel outside the
// table).
void Rf_AddType12ChannelWords(RfRegisterBatch& batch, ULONG channel);
// Collects (and, at its two pauses, sends) the full initialisation: the
// baseband pairs, registers 0x3F0 and 0x3F4, the channel's words, the fixed
// words, register 0x3EC twice and the three closing words 100 us apart.
void Rf_AddType12Initialisation(AdapterContext* adapter, RfRegisterBatch& batch, ULONG channel,
                                const RfType12Variant& values);
