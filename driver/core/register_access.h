// Device register access: the device address model (MAC registers above
// MacRegisterBase, raw device words, the firmware variable page and the
// configuration-image window), the 32-bit register read and write built from
// 16-bit words with the register-0x680 bracket, the gated and the retried
// accessors, and RegisterBatch, the list of writes a routine collects and
// sends 14 pairs per command.
//
// Everything here waits for the command pipe: PASSIVE_LEVEL only.
#pragma once

#include <cstddef>

#include "driver/core/adapter_context.h"

// ---- address model ----------------------------------------------------------
constexpr ULONG kMacRegisterBase = 0x9000;
// Device words 0x9F00-0x9FFF (MAC registers 0xF00-0xFFF) are the firmware's
// variable page, moved to FirmwareRegisterBase.
constexpr USHORT kFirmwarePageFirst = 0x9F00;
constexpr USHORT kFirmwarePageLast = 0x9FFF;
// Device words 0x9900-0x99FF (MAC registers 0x900-0x9FC) are the window onto
// the configuration image at device words 0xF817-0xF894.
constexpr USHORT kConfigWindowFirst = 0x9900;
constexpr USHORT kConfigWindowLast = 0x99FF;
constexpr USHORT kConfigImageWord = 0xF817;
// MAC registers numbered up to this one are accessed with bit 7 of register
// 0x680 cleared.
constexpr ULONG kBracketedRegisterLast = 0x3FC;
constexpr ULONG kBracketRegister = 0x680;
constexpr ULONG kBracketOpen = 0x20;
constexpr ULONG kBracketClosed = 0xA0;
// Attempts of the retried accessors; only a failed attempt is repeated.
constexpr int kRegisterAttempts = 6;
// Pairs of one write command.
constexpr USHORT kWriteRegistersMax = 14;

// The device word a read or write command carries for `address` (already
// based): the two translated pages moved, every other address unchanged.
USHORT Hw_TranslateAddress(const AdapterContext* adapter, USHORT address);

// ---- gated accessors: act only while RegisterAccessEnabled is 1 --------------
// Writes MAC register `reg` (base added). Returns 0 without sending anything
// while the gate is closed.
UCHAR Hw_WriteRegister(AdapterContext* adapter, ULONG reg, ULONG value);
// Reads MAC register `reg` (base added) into *value. Leaves *value as it was
// while the gate is closed or when the read delivers no value: callers
// initialise what they read into.
void Hw_ReadRegister(AdapterContext* adapter, ULONG reg, ULONG* value);

// ---- retried accessors: no gate ------------------------------------------------
// Up to 6 attempts, stopping at the first success; the result is that of the
// last attempt. `addBase` non-zero: `address` is a MAC register number.
UCHAR Hw_WriteRegisterRetry(AdapterContext* adapter, ULONG address, ULONG value, UCHAR addBase);
UCHAR Hw_ReadRegisterRetry(AdapterContext* adapter, ULONG address, ULONG* value, UCHAR addBase);
// Up to 6 attempts of one write command of `count` (1 to 14) pairs; never
// bracketed.
UCHAR Hw_WriteRegistersRetry(AdapterContext* adapter, const USHORT* addresses,
                             const USHORT* values, USHORT count, UCHAR addBase);

// ---- single attempts -----------------------------------------------------------------
// One write command carrying the register as two words, high half first
// (six pairs with the bracket). Reports success without sending while
// StartFailed is set.
UCHAR Usb_WriteRegister32(AdapterContext* adapter, ULONG address, ULONG value, UCHAR addBase);
// One read command for the two words, low half first (with the bracket, a
// gated write of 0x680 before and after). *value is changed only when both
// words arrived.
UCHAR Usb_ReadRegister32(AdapterContext* adapter, ULONG address, ULONG* value, UCHAR addBase);

// ---- batches ---------------------------------------------------------------------------
// A list of register writes (MAC register numbers) collected by one routine
// before it sends them; the record belongs to the collector, which chooses
// its capacity.
template <std::size_t Capacity>
struct RegisterBatch {
    USHORT Addresses[Capacity];
    USHORT Values[Capacity];
    USHORT Count;

    // Appends a pair; false (and nothing appended) when the batch is full.
    bool Add(USHORT reg, USHORT value) {
        if (Count >= Capacity) return false;
        Addresses[Count] = reg;
        Values[Count] = value;
        ++Count;
        return true;
    }
};

// Sends `count` pairs in order with the base added, 14 per
// Hw_WriteRegistersRetry, then the remaining 1 to 13; sets count to 0.
void Hw_FlushRegisterBatch(AdapterContext* adapter, const USHORT* addresses, const USHORT* values,
                           USHORT& count);

template <std::size_t Capacity>
void Hw_FlushRegisterBatch(AdapterContext* adapter, RegisterBatch<Capacity>& batch) {
    Hw_FlushRegisterBatch(adapter, batch.Addresses, batch.Values, batch.Count);
}
