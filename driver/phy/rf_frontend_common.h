// Shared building blocks of the RF front-end routines: the register batch the
// three-byte-word types collect their writes in, with its opening and
// closing writes and its pauses, the three-byte RF word, lists of direct
// baseband writes and of serial RF words, and the channel row look-up.
#pragma once

#include <optional>
#include <span>

#include "driver/core/adapter_context.h"
#include "driver/core/command_pipe.h"
#include "driver/core/register_access.h"
#include "driver/phy/rf_frontend_tables.h"

// Pairs a routine collects before it sends them.
constexpr std::size_t kRfBatchPairs = 256;
using RfRegisterBatch = RegisterBatch<kRfBatchPairs>;

// The row of a 2.4-GHz channel table for `channel`, or nothing for a
// channel outside rows 1-14 (whose channel words are then left out).
std::optional<ULONG> Rf_ChannelRow(ULONG channel);

// Opening of a batch: register 0x3C0 = 0x57, register 0x24 = `opening`,
// then the register-0x680 bracket opened. Returns an empty batch.
void Rf_OpenRfBatch(AdapterContext* adapter, RfRegisterBatch& batch, ULONG opening);
// Closing of a batch: the pair (0x32C, `receiver`) appended unless
// TestTxHold is set, the batch sent, the bracket closed, then register
// 0x3C0 = 0x80, register 0x24 = `opening` (bit 0 set with SetReg24Bit0)
// and register 0x32C = `receiver`.
void Rf_CloseRfBatch(AdapterContext* adapter, RfRegisterBatch& batch, ULONG opening, ULONG receiver);
// A pause between two RF words of a batch: what was collected is sent,
// then the routine waits `microseconds`; collection goes on afterwards.
void Rf_PauseRfBatch(AdapterContext* adapter, RfRegisterBatch& batch, ULONG microseconds);
// A 24-bit three-byte RF word as its three pairs: register 0x3D0 = bits
// 16-23, 0x3CC = bits 8-15, 0x3C8 = bits 0-7 (the last one latches it).
void Rf_AddThreeByteWord(RfRegisterBatch& batch, ULONG word);
// Baseband pairs appended to the batch in order.
void Rf_AddRegisterValues(RfRegisterBatch& batch, std::span<const RfRegisterValue> values);

// Direct register writes in order (Hw_WriteRegister).
void Rf_WriteRegisterValues(AdapterContext* adapter, std::span<const RfRegisterValue> values);
// Serial RF words in order (Hw_WriteRfSerial).
void Rf_WriteRfSerialWords(AdapterContext* adapter, std::span<const ULONG> words);
