// RF front-end type 13: serial RF words. The full initialisation writes the
// baseband registers (some values chosen by the configuration word and a
// running transmit test) and sixteen fixed words, which hold channel 9's
// words; the channel asked for is programmed by the next channel change.
#include "driver/phy/rf_frontend_common.h"

#include "driver/phy/channel_setting.h"
#include "driver/phy/rf_program.h"

namespace {
constexpr ULONG kTestTxRegister = 0x1E8;
constexpr ULONG kConfigBit9 = 1u << 9;
constexpr ULONG kConfigBit11 = 1u << 11;
constexpr ULONG kConfigOptionShift = 16;  // bits 16-19: RF option nibble

UCHAR TestTxValue(const AdapterContext* adapter) { return adapter->TestTxActive ? 0xFF : 0x00; }

void WriteBaseband(AdapterContext* adapter) {
    const ULONG config = adapter->ConfigWord;
    const bool bit9 = (config & kConfigBit9) != 0;
    const ULONG option = (config >> kConfigOptionShift) & 0xF;
    Rf_PhyRegHook(adapter);
    for (const RfType13Write& w : kRfType13Baseband) {
        UCHAR value = w.Value;
        switch (w.Choice) {
        case RfType13Choice::Fixed:
            break;
        case RfType13Choice::P:
            value = bit9 ? 0x14 : 0x20;
            break;
        case RfType13Choice::Q:
            if (option > 1) continue;
            value = option == 0 ? 0x2A : 0x00;
            break;
        case RfType13Choice::R:
            value = bit9 ? 0x1A : 0x20;
            break;
        case RfType13Choice::S:
            value = TestTxValue(adapter);
            break;
        case RfType13Choice::T:
            if (!(config & kConfigBit11)) continue;
            value = 0x90;
            break;
        }
        Hw_WriteRegister(adapter, w.Reg, value);
    }
    Rf_PhyRegHook(adapter);
}
}  // namespace

void Rf_ProgramRfType13(AdapterContext* adapter, ULONG channel, UCHAR channelOnly) {
    if (channelOnly) {
        Hw_WriteRegister(adapter, kTestTxRegister, TestTxValue(adapter));
        if (std::optional<ULONG> row = Rf_ChannelRow(channel)) Rf_WriteRfSerialWords(adapter, RfChannelTable13[*row]);
        return;
    }
    WriteBaseband(adapter);
    Rf_WriteRfSerialWords(adapter, kRfType13Words);
}
