// RF front-end type 7: 24-bit serial RF words; the full initialisation
// writes the baseband registers, the channel's word and eleven fixed words
// and ends with the closing kick of registers 0x42C and 0x464; a channel
// change writes the channel's word only.
#include "driver/phy/rf_frontend_common.h"

#include "driver/core/driver_services.h"
#include "driver/phy/rf_program.h"

namespace {
constexpr ULONG kCalRegister = 0xBC;
constexpr ULONG kKickRegister = 0x42C;
constexpr ULONG kKickControlRegister = 0x464;
constexpr ULONG kKickPauseMicroseconds = 100;

void ClosingKick(AdapterContext* adapter) {
    Hw_WriteRegister(adapter, kCalRegister, 0);
    ULONG kick = 0;
    Hw_ReadRegister(adapter, kKickRegister, &kick);
    Hw_WriteRegister(adapter, kKickRegister, kick & ~1u);
    Hw_WriteRegister(adapter, kKickRegister, kick | 1u);
    Hw_WriteRegister(adapter, kKickControlRegister, 5);
    Drv_DelayMicroseconds(kKickPauseMicroseconds);
    Hw_WriteRegister(adapter, kKickControlRegister, 0);
    Hw_WriteRegister(adapter, kCalRegister, 0x1C);
}
}  // namespace

void Rf_ProgramRfType7(AdapterContext* adapter, ULONG channel, UCHAR channelOnly) {
    std::optional<ULONG> row = Rf_ChannelRow(channel);
    if (channelOnly) {
        if (row) Hw_WriteRfSerial(adapter, RfChannelTable7[*row]);
        return;
    }
    Rf_WriteRegisterValues(adapter, kRfType7Baseband);
    if (row) Hw_WriteRfSerial(adapter, RfChannelTable7[*row]);
    Rf_WriteRfSerialWords(adapter, kRfType7Words);
    ClosingKick(adapter);
}
