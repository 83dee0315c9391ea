// What the RF front-end routines share: the power-calibration register
// copy, the 1-us stall after a register RF word, and the batch, word and
// write-list helpers of rf_frontend_common.h.
#include "driver/phy/rf_frontend_common.h"

#include "driver/core/driver_services.h"
#include "driver/phy/channel_setting.h"
#include "driver/phy/rf_program.h"
#include "platform/kernel/kernel.h"

namespace {
constexpr ULONG kRfControlRegister = 0x3C0;
constexpr ULONG kRfControlOpen = 0x57;
constexpr ULONG kRfControlClosed = 0x80;
constexpr ULONG kRegister24 = 0x24;
constexpr ULONG kSerialControlRegister = 0x32C;
constexpr USHORT kThreeByteHigh = 0x3D0;
constexpr USHORT kThreeByteMiddle = 0x3CC;
constexpr USHORT kThreeByteLow = 0x3C8;
// Configuration-image word whose low byte is the power calibration value,
// and the baseband register it goes to.
constexpr ULONG kPowerCalImageWord = 0x94A;
constexpr ULONG kPowerCalRegister = 0xBC;
}  // namespace

void Rf_CopyPowerCalReg(AdapterContext* adapter) {
    // With the flag clear, neither the register nor the hook is touched, so the calibration
    // register keeps what it holds.
    if (!adapter->PowerCalRegValid) return;
    ULONG value = 0;
    Hw_ReadRegister(adapter, kPowerCalImageWord, &value);
    Rf_PhyRegHook(adapter);
    // Only the low byte goes out: an image word of 0x3412A55C writes 0x5C.
    Hw_WriteRegister(adapter, kPowerCalRegister, value & 0xFF);
    Rf_PhyRegHook(adapter);
}

void Rf_Stall1us(AdapterContext* adapter) {
    (void)adapter;
    KeStallExecutionProcessor(1);
}

std::optional<ULONG> Rf_ChannelRow(ULONG channel) {
    // Row 0 exists in the tables but is refused here. Channel 14 passes because 14 < 15, and since
    // the type is unsigned, 0xFFFFFFFF fails the upper bound.
    if (channel < 1 || channel >= kRfChannelRows) return std::nullopt;
    return channel;
}

void Rf_OpenRfBatch(AdapterContext* adapter, RfRegisterBatch& batch, ULONG opening) {
    // Pairs still in the batch are dropped. The three writes below go out directly, so they reach
    // the device ahead of anything collected later.
    batch.Count = 0;
    Hw_WriteRegister(adapter, kRfControlRegister, kRfControlOpen);
    Hw_WriteRegister(adapter, kRegister24, opening);
    Hw_WriteRegister(adapter, kBracketRegister, kBracketOpen);
}

void Rf_CloseRfBatch(AdapterContext* adapter, RfRegisterBatch& batch, ULONG opening, ULONG receiver) {
    if (!adapter->TestTxHold) batch.Add(static_cast<USHORT>(kSerialControlRegister), static_cast<USHORT>(receiver));
    // The flush comes before the bracket closes; otherwise the collected pairs would arrive
    // outside it.
    Hw_FlushRegisterBatch(adapter, batch);
    Hw_WriteRegister(adapter, kBracketRegister, kBracketClosed);
    Hw_WriteRegister(adapter, kRfControlRegister, kRfControlClosed);
    // An opening of 0xE4 closes as 0xE5 when the flag is set, else as 0xE4 again.
    Hw_WriteRegister(adapter, kRegister24, adapter->SetReg24Bit0 ? (opening | 1) : opening);
    Hw_WriteRegister(adapter, kSerialControlRegister, receiver);
}

void Rf_PauseRfBatch(AdapterContext* adapter, RfRegisterBatch& batch, ULONG microseconds) {
    // Sending first is what makes the delay count: unsent words would otherwise leave together
    // with those added after the wait.
    Hw_FlushRegisterBatch(adapter, batch);
    Drv_DelayMicroseconds(microseconds);
}

void Rf_AddThreeByteWord(RfRegisterBatch& batch, ULONG word) {
    // The order matters because the low byte latches the word. 0x09EFC0 becomes 0x09, 0xEF, 0xC0,
    // and bits 24-31 are dropped.
    batch.Add(kThreeByteHigh, static_cast<USHORT>((word >> 16) & 0xFF));
    batch.Add(kThreeByteMiddle, static_cast<USHORT>((word >> 8) & 0xFF));
    batch.Add(kThreeByteLow, static_cast<USHORT>(word & 0xFF));
}

void Rf_AddRegisterValues(RfRegisterBatch& batch, std::span<const RfRegisterValue> values) {
    for (const RfRegisterValue& v : values) batch.Add(v.Reg, v.Value);
}

void Rf_WriteRegisterValues(AdapterContext* adapter, std::span<const RfRegisterValue> values) {
    // The hook runs once on each side of the whole list, not around each write.
    Rf_PhyRegHook(adapter);
    for (const RfRegisterValue& v : values) Hw_WriteRegister(adapter, v.Reg, v.Value);
    Rf_PhyRegHook(adapter);
}

void Rf_WriteRfSerialWords(AdapterContext* adapter, std::span<const ULONG> words) {
    for (ULONG w : words) Hw_WriteRfSerial(adapter, w);
}
