// Programming of RF type 3, the dual-band front end of 16-bit chip words
// sent as three-byte RF words (top byte 0), all in one register batch
// inside the register-0x680 bracket. Its band words are written on a
// channel change only when the band differs from the one last switched to.
#include "driver/core/register_access.h"
#include "driver/phy/rf_dualband_tables.h"
#include "driver/phy/rf_frontend_common.h"
#include "driver/phy/rf_program.h"

namespace {

// Baseband pairs of the full initialisation: nine registers first, then 45
// registers 0x028-0x3F4 (the nine again, their second value standing),
// ending with the RF interface register 0x3C0.
constexpr RfRegisterValue kBasebandType3[] = {
    {0x068, 0x11}, {0x0B0, 0x33}, {0x1A8, 0x2A}, {0x1AC, 0x1A}, {0x1B4, 0x2B}, {0x1B8, 0x2B},
    {0x1BC, 0x2B}, {0x1C0, 0x2B}, {0x1C4, 0x2B},
    {0x028, 0x89}, {0x03C, 0x20}, {0x044, 0x2B}, {0x05C, 0x40}, {0x060, 0x20}, {0x068, 0x93},
    {0x070, 0x3E}, {0x074, 0x00}, {0x088, 0x30}, {0x08C, 0x3E}, {0x0A4, 0x24}, {0x0B0, 0x32},
    {0x0B8, 0x99}, {0x0BC, 0x1E}, {0x13C, 0x58}, {0x140, 0x30}, {0x144, 0x30}, {0x15C, 0x0A},
    {0x164, 0x04}, {0x170, 0x0A}, {0x188, 0x8D}, {0x18C, 0x00}, {0x194, 0x13}, {0x198, 0x27},
    {0x1A8, 0x24}, {0x1AC, 0x2A}, {0x1B4, 0x13}, {0x1B8, 0x1F}, {0x1BC, 0x1F}, {0x1C0, 0x1F},
    {0x1C4, 0x27}, {0x1C8, 0x27}, {0x1CC, 0x26}, {0x1D0, 0x24}, {0x1D4, 0xFA}, {0x1D8, 0xFA},
    {0x1DC, 0x10}, {0x1E0, 0x4F}, {0x1E4, 0x6C}, {0x1E8, 0xFC}, {0x224, 0x50}, {0x228, 0xA8},
    {0x3F0, 0x34}, {0x3F4, 0x34}, {0x3C0, 0x8F},
};
static_assert(sizeof(kBasebandType3) / sizeof(kBasebandType3[0]) == 54);

// Init words after the channel words; only the second and the last differ
// between the bands.
constexpr ULONG kInitWords24Type3[] = {0x001000, 0x003002, 0x005000, 0x007000,
                                       0x009000, 0x00B00B, 0x00DC30, 0x00F160};
constexpr ULONG kInitWords5Type3[] = {0x001000, 0x003000, 0x005000, 0x007000,
                                      0x009000, 0x00B00B, 0x00DC30, 0x00F468};

void AddWords(RfRegisterBatch& batch, std::span<const ULONG> words) {
    for (ULONG w : words) Rf_AddThreeByteWord(batch, w);
}

}  // namespace

void Rf_ProgramRfType3(AdapterContext* adapter, ULONG channel, UCHAR channelOnly) {
    const bool band24 = adapter->BandMode == kBandMode24;
    const ULONG* words =
        band24 ? RfChannelTable3_24[Rf_DualBandRow24(channel)] : RfChannelTable3_5[Rf_DualBandRow5(channel)];

    Hw_WriteRegister(adapter, kBracketRegister, kBracketOpen);
    RfRegisterBatch batch{};

    if (channelOnly == 0) {
        Rf_AddRegisterValues(batch, kBasebandType3);
        Rf_AddThreeByteWord(batch, words[0]);
        Rf_AddThreeByteWord(batch, words[1]);
        AddWords(batch, band24 ? std::span<const ULONG>(kInitWords24Type3) : std::span<const ULONG>(kInitWords5Type3));
    } else {
        if (adapter->LastRfBand != adapter->BandMode) {
            const ULONG bandSet[] = {0x001000, band24 ? ULONG{0x003002} : ULONG{0x003000}, 0x005000, 0x007000, 0x009000,
                                     0x00DC30};
            AddWords(batch, bandSet);
            adapter->LastRfBand = adapter->BandMode;
        }
        Rf_AddThreeByteWord(batch, words[0]);
        Rf_AddThreeByteWord(batch, words[1]);
    }

    // The receiver pair goes in whether or not a transmit test holds it.
    batch.Add(0x32C, 6);
    Hw_FlushRegisterBatch(adapter, batch);
    Hw_WriteRegister(adapter, kBracketRegister, kBracketClosed);
}
