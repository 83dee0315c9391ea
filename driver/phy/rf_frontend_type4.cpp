// RF front-end type 4: type 12's three-byte words and batch with the
// antenna bit in register 0x24, its own initialisation values, and the
// band-edge and fixed baseband pairs after the RF words in both modes.
#include "driver/phy/rf_edge_channel.h"
#include "driver/phy/rf_frontend_type12.h"
#include "driver/phy/rf_program.h"

namespace {
constexpr ULONG kAntennaBit = 0x04;
constexpr ULONG kBand24 = 3;
constexpr RfRegisterValue kFixedPairs[] = {{0x140, 0x30}, {0x144, 0x30}, {0x13C, 0x58},
                                           {0x030, 0xF0}, {0x134, 0x1B}, {0x138, 0x58}};
constexpr UCHAR kGainUndetermined = 2;
constexpr UCHAR kBackoffTableStart = 2;
constexpr UCHAR kEdgeChannelIdle = 0;
}  // namespace

void Rf_ProgramRfType4(AdapterContext* adapter, ULONG channel, UCHAR channelOnly) {
    const ULONG opening = adapter->AntennaInUse ? (kRfType12Opening | kAntennaBit) : kRfType12Opening;
    RfRegisterBatch batch{};
    Rf_OpenRfBatch(adapter, batch, opening);
    if (channelOnly)
        Rf_AddType12ChannelWords(batch, channel);
    else
        Rf_AddType12Initialisation(adapter, batch, channel, kRfType4Values);
    if (adapter->BandMode == kBand24) {
        const RfEdgeChannelValues edge = Rf_EdgeChannelValues(adapter, channel);
        batch.Add(0x200, static_cast<USHORT>(edge.Reg200));
        batch.Add(0x204, static_cast<USHORT>(edge.Reg204));
        batch.Add(0x208, static_cast<USHORT>(edge.Reg208));
    }
    Rf_AddRegisterValues(batch, kFixedPairs);
    Rf_CloseRfBatch(adapter, batch, opening, kRfType12Receiver);
    adapter->RxGainState = kGainUndetermined;
    adapter->BackoffTableState = kBackoffTableStart;
    adapter->EdgeChannelRfState = kEdgeChannelIdle;
}
