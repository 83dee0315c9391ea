// RF front-end type 14: 18-bit serial RF words; the same whole sequence
// (baseband writes, the channel's two words and eleven fixed words, with bit
// 4 of register 0x32C cleared around the words) for a full initialisation
// and a channel change.
#include "driver/phy/rf_frontend_common.h"
#include "driver/phy/rf_program.h"

namespace {
constexpr ULONG kSerialControlRegister = 0x32C;
constexpr ULONG kSerialControlBit4 = 0x10;
}  // namespace

void Rf_ProgramRfType14(AdapterContext* adapter, ULONG channel, UCHAR channelOnly) {
    (void)channelOnly;
    Rf_WriteRegisterValues(adapter, kRfType14Baseband);
    ULONG control = 0;
    Hw_ReadRegister(adapter, kSerialControlRegister, &control);
    Hw_WriteRegister(adapter, kSerialControlRegister, control & ~kSerialControlBit4);
    if (std::optional<ULONG> row = Rf_ChannelRow(channel)) Rf_WriteRfSerialWords(adapter, RfChannelTable14[*row]);
    Rf_WriteRfSerialWords(adapter, kRfType14Words);
    control = 0;
    Hw_ReadRegister(adapter, kSerialControlRegister, &control);
    Hw_WriteRegister(adapter, kSerialControlRegister, control | kSerialControlBit4);
}
