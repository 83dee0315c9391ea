// Programming of RF type 2, the dual-band front end reached by 24-bit serial
// RF words with one register write per baseband register. It keeps no band
// memory: every 5-GHz channel change repeats the 5-GHz band word, and a
// 2.4-GHz channel change writes none.
#include "driver/core/command_pipe.h"
#include "driver/core/register_access.h"
#include "driver/phy/rf_dualband_tables.h"
#include "driver/phy/rf_frontend_common.h"
#include "driver/phy/rf_program.h"
#include "platform/kernel/kernel.h"

namespace {

// Baseband writes of the full initialisation: nine registers first, then
// 44 registers 0x028-0x3F4 in order (the nine again, their second value
// standing).
constexpr RfRegisterValue kBasebandType2[] = {
    {0x068, 0x11}, {0x0B0, 0x33}, {0x1A8, 0x2A}, {0x1AC, 0x1A}, {0x1B4, 0x2B}, {0x1B8, 0x2B},
    {0x1BC, 0x2B}, {0x1C0, 0x2B}, {0x1C4, 0x2B},
    {0x028, 0x89}, {0x03C, 0x20}, {0x044, 0x20}, {0x05C, 0x40}, {0x068, 0x93}, {0x070, 0x3E},
    {0x074, 0x00}, {0x088, 0x30}, {0x08C, 0x40}, {0x0A4, 0x24}, {0x0B0, 0x32}, {0x0B8, 0x90},
    {0x0BC, 0x1E}, {0x0CC, 0x01}, {0x13C, 0x58}, {0x140, 0x30}, {0x144, 0x30}, {0x15C, 0x0A},
    {0x164, 0x18},
    {0x170, 0x0A}, {0x188, 0x8D}, {0x18C, 0x18}, {0x194, 0x13}, {0x198, 0x27}, {0x1A8, 0x20},
    {0x1AC, 0x24}, {0x1B4, 0x09}, {0x1B8, 0x13}, {0x1BC, 0x13}, {0x1C0, 0x13}, {0x1C4, 0x27},
    {0x1C8, 0x27}, {0x1CC, 0x24}, {0x1D0, 0x24}, {0x1D4, 0xF4}, {0x1D8, 0xFA}, {0x1DC, 0x1E},
    {0x1E0, 0x4F}, {0x1E4, 0x77}, {0x1E8, 0xE0}, {0x224, 0x88}, {0x228, 0xA8}, {0x3F0, 0xFF},
    {0x3F4, 0xFF},
};
static_assert(sizeof(kBasebandType2) / sizeof(kBasebandType2[0]) == 53);

constexpr ULONG kInitWordsType2[] = {0x73C000, 0x6601AC, 0x50413F, 0x4000FF, 0x000006};
constexpr ULONG kBandWord24 = 0x300002;
constexpr ULONG kBandWord5 = 0x300402;

// The channel sequence: A, B, the band's first word, B again, its second.
void WriteChannelSequence(AdapterContext* adapter, const ULONG* words, ULONG first, ULONG second) {
    Hw_WriteRfSerial(adapter, words[0]);
    Hw_WriteRfSerial(adapter, words[1]);
    Hw_WriteRfSerial(adapter, first);
    Hw_WriteRfSerial(adapter, words[1]);
    Hw_WriteRfSerial(adapter, second);
}

}  // namespace

void Rf_ProgramRfType2(AdapterContext* adapter, ULONG channel, UCHAR channelOnly) {
    const bool band24 = adapter->BandMode == kBandMode24;
    const ULONG* words =
        band24 ? RfChannelTable2_24[Rf_DualBandRow24(channel)] : RfChannelTable2_5[Rf_DualBandRow5(channel)];

    if (channelOnly == 0) {
        Rf_WriteRegisterValues(adapter, kBasebandType2);
        Rf_WriteRfSerialWords(adapter, kInitWordsType2);
        if (band24) {
            Hw_WriteRfSerial(adapter, kBandWord24);
            WriteChannelSequence(adapter, words, 0x00BF05, 0x00BF02);
            Hw_WriteRegister(adapter, 0x1E8, 0xFC);
            Hw_WriteRegister(adapter, 0x200, 0x14);
            Hw_WriteRegister(adapter, 0x204, 0x10);
            Hw_WriteRegister(adapter, 0x208, 0x10);
            // The synthesiser settles on 2.4 GHz before the receiver is set.
            KeStallExecutionProcessor(1000);
        } else {
            Hw_WriteRfSerial(adapter, kBandWord5);
            WriteChannelSequence(adapter, words, 0x00BF1D, 0x00BF1A);
            Hw_WriteRegister(adapter, 0x3EC, 0x7F);
            Hw_WriteRegister(adapter, 0x1E8, 0xFC);
            Hw_WriteRegister(adapter, 0x200, 0x0F);
            Hw_WriteRegister(adapter, 0x204, 0x0D);
            Hw_WriteRegister(adapter, 0x208, 0x0D);
        }
    } else if (band24) {
        WriteChannelSequence(adapter, words, 0x00BF05, 0x00BF02);
        Hw_WriteRegister(adapter, 0x1E8, 0xFC);
        Hw_WriteRegister(adapter, 0x200, 0x14);
        Hw_WriteRegister(adapter, 0x204, 0x10);
        Hw_WriteRegister(adapter, 0x208, 0x10);
    } else {
        Hw_WriteRfSerial(adapter, kBandWord5);
        WriteChannelSequence(adapter, words, 0x00BF1D, 0x00BF1A);
        Hw_WriteRegister(adapter, 0x1E8, 0xFC);
        Hw_WriteRegister(adapter, 0x200, 0x0F);
        Hw_WriteRegister(adapter, 0x208, 0x0D);
        Hw_WriteRegister(adapter, 0x204, 0x0D);
    }

    Hw_WriteRegister(adapter, 0x32C, 6);
    adapter->RxGainState = 2;
}
