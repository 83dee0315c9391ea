// Device register access: address translation, the 32-bit accesses built
// from 16-bit words with the register-0x680 bracket, the gate, the retries
// and the batches.
#include "driver/core/register_access.h"

#include "driver/core/command_pipe.h"

namespace {

// Word addresses of a 32-bit access: the low half at `address` (+ base), the
// high half two words up, one word up in the firmware page or for a raw
// address.
struct WordPair {
    USHORT low;
    USHORT high;
};

// Gives based but untranslated word addresses; page moves are left to Hw_TranslateAddress.
// Register 0x510 gives 0x9510 and 0x9512, while 0xF04 lies in the firmware page and gives 0x9F04
// and 0x9F05.
WordPair WordsOf(const AdapterContext* adapter, ULONG address, UCHAR addBase) {
    if (!addBase) {
        auto low = static_cast<USHORT>(address);
        return {low, static_cast<USHORT>(low + 1)};
    }
    auto low = static_cast<USHORT>(address + adapter->MacRegisterBase);
    bool firmwarePage = low >= kFirmwarePageFirst && low <= kFirmwarePageLast;
    return {low, static_cast<USHORT>(low + (firmwarePage ? 1 : 2))};
}

// A raw address is never bracketed, however small. Register 0x680 itself lies above the limit, so
// the bracket writes of a read do not open brackets of their own.
bool Bracketed(ULONG address, UCHAR addBase) {
    return addBase && address <= kBracketedRegisterLast;
}

}  // namespace

USHORT Hw_TranslateAddress(const AdapterContext* adapter, USHORT address) {
    if (address >= kFirmwarePageFirst && address <= kFirmwarePageLast)
        return static_cast<USHORT>(adapter->FirmwareRegisterBase + (address - kFirmwarePageFirst));
    // Two addresses in the window share one image word, so the usual step of two between halves
    // becomes a step of one: 0x9904 gives 0xF819 and 0x9906 gives 0xF81A.
    if (address >= kConfigWindowFirst && address <= kConfigWindowLast)
        return static_cast<USHORT>(kConfigImageWord + (address - kConfigWindowFirst) / 2);
    return address;
}

UCHAR Usb_WriteRegister32(AdapterContext* adapter, ULONG address, ULONG value, UCHAR addBase) {
    // Success here also ends a caller's retry loop after one pass.
    if (adapter->StartFailed) return TRUE;
    WordPair words = WordsOf(adapter, address, addBase);
    auto high = static_cast<USHORT>(value >> 16);
    auto low = static_cast<USHORT>(value & 0xFFFF);
    USHORT addresses[6];
    USHORT values[6];
    USHORT count = 0;
    auto add = [&](USHORT a, USHORT v) {
        addresses[count] = a;
        values[count] = v;
        ++count;
    };
    // The bracket travels in the same command as the register, so opening, writing and closing
    // succeed or are repeated together.
    if (Bracketed(address, addBase)) {
        WordPair bracket = WordsOf(adapter, kBracketRegister, TRUE);
        add(bracket.high, 0);
        add(bracket.low, static_cast<USHORT>(kBracketOpen));
        add(words.high, high);
        add(words.low, low);
        add(bracket.high, 0);
        add(bracket.low, static_cast<USHORT>(kBracketClosed));
    } else {
        add(words.high, high);
        add(words.low, low);
    }
    // WordsOf has already added the base where it was wanted, so it must not be added again.
    return Usb_WriteRegisters(adapter, addresses, values, count, FALSE);
}

UCHAR Usb_ReadRegister32(AdapterContext* adapter, ULONG address, ULONG* value, UCHAR addBase) {
    bool bracket = Bracketed(address, addBase);
    // This goes through the gate: while that is closed the bracket writes are dropped, yet the
    // read below is still sent.
    if (bracket) Hw_WriteRegister(adapter, kBracketRegister, kBracketOpen);
    WordPair words = WordsOf(adapter, address, addBase);
    const USHORT addresses[2] = {words.low, words.high};
    USHORT values[2] = {0, 0};
    USHORT got = 0;
    UCHAR ok = Usb_ReadRegisters(adapter, addresses, values, 2, &got);
    // A read that delivered fewer than both words has no value to give.
    if (ok && got == 2) *value = (static_cast<ULONG>(values[1]) << 16) | values[0];
    // Closes the bracket even after a failed read, so that bit 7 of register 0x680 does not stay
    // cleared.
    if (bracket) Hw_WriteRegister(adapter, kBracketRegister, kBracketClosed);
    return ok;
}

UCHAR Hw_WriteRegisterRetry(AdapterContext* adapter, ULONG address, ULONG value, UCHAR addBase) {
    UCHAR ok = FALSE;
    for (int attempt = 0; attempt < kRegisterAttempts && !ok; ++attempt)
        ok = Usb_WriteRegister32(adapter, address, value, addBase);
    return ok;
}

// Attempts nest for a bracketed register: each of the 6 may spend 6 commands on opening, 1 on
// reading and 6 on closing, 78 at worst.
UCHAR Hw_ReadRegisterRetry(AdapterContext* adapter, ULONG address, ULONG* value, UCHAR addBase) {
    UCHAR ok = FALSE;
    for (int attempt = 0; attempt < kRegisterAttempts && !ok; ++attempt)
        ok = Usb_ReadRegister32(adapter, address, value, addBase);
    return ok;
}

UCHAR Hw_WriteRegistersRetry(AdapterContext* adapter, const USHORT* addresses,
                             const USHORT* values, USHORT count, UCHAR addBase) {
    UCHAR ok = FALSE;
    for (int attempt = 0; attempt < kRegisterAttempts && !ok; ++attempt)
        ok = Usb_WriteRegisters(adapter, addresses, values, count, addBase);
    return ok;
}

UCHAR Hw_WriteRegister(AdapterContext* adapter, ULONG reg, ULONG value) {
    if (adapter->RegisterAccessEnabled != 1) return FALSE;
    return Hw_WriteRegisterRetry(adapter, reg, value, TRUE);
}

// The outcome is dropped, so a caller can judge only by what it finds in *value.
void Hw_ReadRegister(AdapterContext* adapter, ULONG reg, ULONG* value) {
    if (adapter->RegisterAccessEnabled != 1) return;
    Hw_ReadRegisterRetry(adapter, reg, value, TRUE);
}

void Hw_FlushRegisterBatch(AdapterContext* adapter, const USHORT* addresses, const USHORT* values,
                           USHORT& count) {
    // Thirty pairs go out as 14, 14 and 2. A command that fails all its attempts does not hold
    // back the later ones, and the count is cleared regardless.
    for (USHORT sent = 0; sent < count;) {
        USHORT n = static_cast<USHORT>(count - sent);
        if (n > kWriteRegistersMax) n = kWriteRegistersMax;
        Hw_WriteRegistersRetry(adapter, addresses + sent, values + sent, n, TRUE);
        sent = static_cast<USHORT>(sent + n);
    }
    count = 0;
}
