// The RF programming dispatcher: picks the front-end type's routine, sets
// the serial RF word width it needs, runs it, and then applies the channel's
// TX power (types with a TX power register per channel) and the
// power-calibration register copy.
#include "driver/core/register_access.h"
#include "driver/phy/channel_setting.h"
#include "driver/phy/rf_program.h"

namespace {

constexpr ULONG kRfControlRegister = 0x440;
constexpr ULONG kRfWordModeRegister = 0x464;
constexpr ULONG kRfWordLatchRegister = 0x43C;

bool hasChannelTxPower(UCHAR type) {
    switch (type) {
        case 4: case 5: case 6: case 7: case 10: case 11: case 12: case 13:
            return true;
        default:
            return false;
    }
}

}  // namespace

void Rf_ProgramRfChannel(AdapterContext* adapter, ULONG channel, UCHAR channelOnly, UCHAR rfType) {
    AdapterContext* a = adapter;
    Hw_WriteRegister(a, kRfControlRegister, 0);
    switch (rfType) {
        case 2: a->RfSerialWidth = 24; Rf_ProgramRfType2(a, channel, channelOnly); break;
        case 3: a->RfSerialWidth = 16; Rf_ProgramRfType3(a, channel, channelOnly); break;
        case 4: a->RfSerialWidth = 24; Rf_ProgramRfType4(a, channel, channelOnly); break;
        case 5: a->RfSerialWidth = 24; Rf_ProgramRfType5(a, channel, channelOnly); break;
        case 6: a->RfSerialWidth = 24; Rf_ProgramRfType6(a, channel, channelOnly); break;
        case 7: a->RfSerialWidth = 24; Rf_ProgramRfType7(a, channel, channelOnly); break;
        case 8: a->RfSerialWidth = 24; Rf_ProgramRfType8(a, channel, channelOnly); break;
        case 9: a->RfSerialWidth = 24; Rf_ProgramRfType9(a, channel, channelOnly); break;
        case 10: a->RfSerialWidth = 24; Rf_ProgramRfType10(a, channel, channelOnly); break;
        case 11: a->RfSerialWidth = 24; Rf_ProgramRfType11(a, channel, channelOnly); break;
        case 12: a->RfSerialWidth = 24; Rf_ProgramRfType12(a, channel, channelOnly); break;
        case 13: a->RfSerialWidth = 24; Rf_ProgramRfType13(a, channel, channelOnly); break;
        case 14: a->RfSerialWidth = 18; Rf_ProgramRfType14(a, channel, channelOnly); break;
        case 15:
            // Register RF words: the serial width is not used.
            Hw_WriteRegister(a, kRfWordModeRegister, 2);
            Hw_WriteRegister(a, kRfControlRegister, 3);
            Rf_ProgramRfType15(a, channel, channelOnly);
            Hw_WriteRegister(a, kRfWordLatchRegister, 1);
            Hw_WriteRegister(a, kRfWordModeRegister, 0);
            break;
        default:
            // Type values outside 2-15 are programmed as type 12, without
            // the per-channel TX power of type 12.
            a->RfSerialWidth = 24;
            Rf_ProgramRfType12(a, channel, channelOnly);
            break;
    }
    if (hasChannelTxPower(rfType)) Rf_ApplyChannelTxPower(a, channel);
    Rf_CopyPowerCalReg(a);
}
