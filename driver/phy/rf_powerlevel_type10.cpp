// Programming of RF type 10, a member of the type-12 family: three-byte RF
// words in one register batch with the batch opening and closing writes,
// its own baseband values, three other fixed words, the antenna in the
// opening value of register 0x24, and the fixed and edge-channel baseband
// pairs after the RF words in both modes.
#include "driver/core/register_access.h"
#include "driver/phy/rf_edge_channel.h"
#include "driver/phy/rf_frontend_common.h"
#include "driver/phy/rf_powerlevel_tables.h"
#include "driver/phy/rf_program.h"

namespace {

constexpr ULONG kFixedWordsType10[14] = {0x8CCCD0, 0x481DC0, 0xCFFF00, 0x241000, 0xA3B220, 0x6DA010, 0xE36280,
                                         0x116000, 0x9DC020, 0x5DDB00, 0xD99000, 0x3FFBD0, 0xB00000, 0xF01A00};
constexpr ULONG kReceiverType10 = 6;
constexpr ULONG kSettleMicroseconds = 100;
constexpr ULONG kBandMode24 = 3;  // BandMode of the 2.4-GHz band

void AddChannelWords(RfRegisterBatch& batch, ULONG channel) {
    const ULONG* words = RfChannelTable10[Rf_PowerLevelSlot(channel)];
    for (int i = 0; i < 3; ++i) Rf_AddThreeByteWord(batch, words[i]);
}

}  // namespace

void Rf_ProgramRfType10(AdapterContext* adapter, ULONG channel, UCHAR channelOnly) {
    const ULONG opening = adapter->AntennaInUse == 0 ? 0xE0 : 0xE4;
    RfRegisterBatch batch{};
    Rf_OpenRfBatch(adapter, batch, opening);

    if (channelOnly == 0) {
        for (const auto& pair : RfType10BasebandPairs) batch.Add(pair[0], pair[1]);
        AddChannelWords(batch, channel);
        for (ULONG w : kFixedWordsType10) Rf_AddThreeByteWord(batch, w);
        batch.Add(0x3EC, 0x2F);
        batch.Add(0x3EC, 0x7F);
        // The synthesiser's calibration steps, each given time on the device.
        Rf_AddThreeByteWord(batch, 0xF01B00);
        Rf_PauseRfBatch(adapter, batch, kSettleMicroseconds);
        Rf_AddThreeByteWord(batch, 0xF01E00);
        Rf_PauseRfBatch(adapter, batch, kSettleMicroseconds);
        Rf_AddThreeByteWord(batch, 0xF01A00);
    } else {
        AddChannelWords(batch, channel);
    }

    batch.Add(0x140, 0x30);
    batch.Add(0x144, 0x30);
    batch.Add(0x13C, 0x58);
    batch.Add(0x030, 0xF0);
    batch.Add(0x134, 0x1B);
    batch.Add(0x138, 0x58);
    if (adapter->BandMode == kBandMode24) {
        const RfEdgeChannelValues edge = Rf_EdgeChannelValues(adapter, channel);
        batch.Add(0x200, static_cast<USHORT>(edge.Reg200));
        batch.Add(0x204, static_cast<USHORT>(edge.Reg204));
        batch.Add(0x208, static_cast<USHORT>(edge.Reg208));
    }

    Rf_CloseRfBatch(adapter, batch, opening, kReceiverType10);
    adapter->RxGainState = 2;
    adapter->BackoffTableState = 2;
    adapter->EdgeChannelRfState = 0;
}
