// RF front-end type 15: RF words written whole to register 0x444, each
// followed by a 1-us stall; the same baseband writes in both modes.
#include "driver/phy/rf_frontend_common.h"
#include "driver/phy/rf_program.h"

namespace {
constexpr ULONG kRfWordRegister = 0x444;
constexpr ULONG kChannelFollowers[] = {0xBB5081, 0x8082, 0x83};
constexpr ULONG kInitialisationWords[] = {0x3C9DFB85, 0x13FF86, 0xD587, 0x1932084};
constexpr ULONG kInitialisationLast = 0x1932684;

void WriteRfWord(AdapterContext* adapter, ULONG word) {
    Hw_WriteRegister(adapter, kRfWordRegister, word);
    Rf_Stall1us(adapter);
}
}  // namespace

void Rf_ProgramRfType15(AdapterContext* adapter, ULONG channel, UCHAR channelOnly) {
    Rf_WriteRegisterValues(adapter, kRfType15Baseband);
    if (std::optional<ULONG> row = Rf_ChannelRow(channel)) WriteRfWord(adapter, RfChannelTable15[*row]);
    for (ULONG word : kChannelFollowers) WriteRfWord(adapter, word);
    if (!channelOnly) {
        for (ULONG word : kInitialisationWords) WriteRfWord(adapter, word);
        Hw_WriteRegister(adapter, kRfWordRegister, kInitialisationLast);
    }
    Rf_Stall1us(adapter);
}
