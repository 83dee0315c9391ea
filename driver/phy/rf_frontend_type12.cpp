// RF front-end type 12 (also used for RF type values without a routine of
// their own): three-byte RF words collected with the baseband pairs in one
// register batch; the full initialisation and the channel change. Also the
// initialisation body that type 4 shares.
#include "driver/phy/rf_frontend_type12.h"

#include "driver/phy/rf_program.h"

namespace {
constexpr ULONG kClosingWords[] = {0xF01B00, 0xF01E00, 0xF01A00};
constexpr ULONG kClosingPauseMicroseconds = 100;
constexpr UCHAR kGainUndetermined = 2;
constexpr UCHAR kBackoffTableStart = 2;
}  // namespace

void Rf_AddType12ChannelWords(RfRegisterBatch& batch, ULONG channel) {
    std::optional<ULONG> row = Rf_ChannelRow(channel);
    if (!row) return;
    for (ULONG word : RfChannelTable12[*row]) Rf_AddThreeByteWord(batch, word);
}

void Rf_AddType12Initialisation(AdapterContext* adapter, RfRegisterBatch& batch, ULONG channel,
                                const RfType12Variant& values) {
    for (const RfRegisterValue& v : kRfType12Baseband) {
        UCHAR value = v.Value;
        if (v.Reg == 0x0C0) value = values.Reg0C0;
        if (v.Reg == 0x0C4) value = values.Reg0C4;
        batch.Add(v.Reg, value);
    }
    batch.Add(0x3F0, 0x34);
    batch.Add(0x3F4, 0x34);
    Rf_AddType12ChannelWords(batch, channel);
    for (std::size_t i = 0; i < std::size(kRfType12Words); ++i) {
        ULONG word = kRfType12Words[i];
        if (i == 0) word = values.FirstWord;
        if (i == 3) word = values.FourthWord;
        Rf_AddThreeByteWord(batch, word);
    }
    batch.Add(0x3EC, 0x2F);
    batch.Add(0x3EC, 0x7F);
    Rf_AddThreeByteWord(batch, kClosingWords[0]);
    Rf_PauseRfBatch(adapter, batch, kClosingPauseMicroseconds);
    Rf_AddThreeByteWord(batch, kClosingWords[1]);
    Rf_PauseRfBatch(adapter, batch, kClosingPauseMicroseconds);
    Rf_AddThreeByteWord(batch, kClosingWords[2]);
}

void Rf_ProgramRfType12(AdapterContext* adapter, ULONG channel, UCHAR channelOnly) {
    RfRegisterBatch batch{};
    Rf_OpenRfBatch(adapter, batch, kRfType12Opening);
    if (channelOnly)
        Rf_AddType12ChannelWords(batch, channel);
    else
        Rf_AddType12Initialisation(adapter, batch, channel, kRfType12Values);
    Rf_CloseRfBatch(adapter, batch, kRfType12Opening, kRfType12Receiver);
    adapter->RxGainState = kGainUndetermined;
    adapter->BackoffTableState = kBackoffTableStart;
}
