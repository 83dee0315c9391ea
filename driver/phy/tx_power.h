// Transmit power: the single power register 0x7C and its steps, the RF
// power-level words of RF types 8 and 9, the per-rate-group power registers
// 0x104-0x114 per channel, the back-off while the received signal is strong
// and the closed loop that compares measured with calibrated power.
#pragma once

#include "driver/core/adapter_context.h"

// Levels of the RF power-level words of RF types 8 and 9.
constexpr UCHAR kTxPowerLevelTop = 18;
constexpr ULONG kTxPowerLevels = 19;

// One entry of TxPowerLevelTable: a level and its 24-bit RF word.
struct TxPowerLevelEntry {
    ULONG Level;
    ULONG RfWord;
};

// The RF word of `level` for RF type 8 or 9; false for any other type or a
// level outside 0-18.
bool Rf_TxPowerLevelRfWord(ULONG rfType, ULONG level, ULONG* rfWord);

// RF type 7 only: clamps to 96-255, remembers and writes register 0x7C.
void Rf_SetTxPowerReg(AdapterContext* adapter, ULONG value);
// RF types 4, 5, 6, 10, 12, 13: writes *value to register 0x7C; the band
// selects nothing.
void Rf_WriteTxPowerReg(AdapterContext* adapter, const UCHAR* value, UCHAR band);
// Writes the power register and remembers the value in TxPowerRegValue.
void Rf_SetTxPowerLevel(AdapterContext* adapter, UCHAR value, UCHAR band);
// Writes TxPowerRegValue again.
void Rf_ApplyTxPowerLevel(AdapterContext* adapter, UCHAR band);
// One step of TxPowerRegValue up or down within the type's range, written.
void Rf_TxPowerStepUp(AdapterContext* adapter, UCHAR band);
void Rf_TxPowerStepDown(AdapterContext* adapter, UCHAR band);
// RF types 8 and 9: writes the RF word of `level` and sets TxPowerLevel;
// levels outside the table and other types: nothing.
void Rf_SetTxPowerLevelWord(AdapterContext* adapter, UCHAR level);
// RF types 8 and 9: writes the power word of CurrentChannel from block
// RfTableBlock of the OFDM (kind 0) or CCK (kind 1) channel table.
void Rf_WriteBandPowerWord(AdapterContext* adapter, ULONG channel, UCHAR kind);
// The per-rate-group power registers 0x104-0x110 and 0x114 for `channel`
// (nothing on RF types 8 and 9).
void Rf_SetChannelTxPower(AdapterContext* adapter, ULONG channel);
// Back-off by received signal: register-0x7C variant (every 500 ms) and
// per-rate-group variant (every 3 s).
void Rf_TxPowerBackoff(AdapterContext* adapter);
void Rf_TxPowerBackoffTable(AdapterContext* adapter);
// The closed loop on measured transmit power (while TxPowerOverride is set).
void Rf_TxPowerControl(AdapterContext* adapter);
