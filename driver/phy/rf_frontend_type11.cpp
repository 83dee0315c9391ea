// RF front-end type 11: 24-bit serial RF words; the full initialisation
// writes the baseband registers, the channel's word and eleven fixed words,
// a channel change the channel's word only.
#include "driver/phy/rf_frontend_common.h"
#include "driver/phy/rf_program.h"

void Rf_ProgramRfType11(AdapterContext* adapter, ULONG channel, UCHAR channelOnly) {
    std::optional<ULONG> row = Rf_ChannelRow(channel);
    if (channelOnly) {
        if (row) Hw_WriteRfSerial(adapter, RfChannelTable11[*row]);
        return;
    }
    Rf_WriteRegisterValues(adapter, kRfType11Baseband);
    if (row) Hw_WriteRfSerial(adapter, RfChannelTable11[*row]);
    Rf_WriteRfSerialWords(adapter, kRfType11Words);
}
