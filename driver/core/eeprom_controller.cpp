// Configuration EEPROM controller operations and the start-up read of the
// soft access point's settings.
#include "driver/core/eeprom_controller.h"

#include <cstring>

#include "driver/core/register_access.h"
#include "firmware/device_constants.h"

namespace {

// One controller operation: a single batch of raw pairs (at most 9: the
// control word set, the four unlock words the first time, the range, the
// control word cleared), sent without the MAC base.
void EepromOperation(AdapterContext* adapter, USHORT eepromWord, USHORT deviceWord, USHORT count) {
    ULONG control = 0;
    Hw_ReadRegisterRetry(adapter, kEepromControlWord, &control, 0);
    RegisterBatch<9> batch{};
    batch.Add(kEepromControlWord, static_cast<USHORT>(control | 1u));
    if (!adapter->EepromUnlocked) {
        for (int i = 0; i < 4; ++i)
            batch.Add(kEepromUnlockRegisters[i], vx::device_constants::kEepromUnlockWords[i]);
        adapter->EepromUnlocked = 1;
    }
    batch.Add(kEepromAddressWord, eepromWord);
    batch.Add(kEepromDeviceAddressWord, deviceWord);
    batch.Add(kEepromCountWord, count);
    batch.Add(kEepromControlWord, static_cast<USHORT>(control & ~1u));
    Hw_WriteRegistersRetry(adapter, batch.Addresses, batch.Values, batch.Count, 0);
}

// Reads area bytes out of the window one register at a time, reading each
// register only when its first byte is needed.
struct AreaReader {
    AdapterContext* adapter;
    ULONG cachedRegister = 0;
    ULONG cachedValue = 0;
    bool cached = false;

    UCHAR Byte(ULONG k) {
        const ULONG reg = 0x900 + 4 * (k / 4);
        if (!cached || reg != cachedRegister) {
            cachedValue = 0;
            Hw_ReadRegister(adapter, reg, &cachedValue);
            cachedRegister = reg;
            cached = true;
        }
        return static_cast<UCHAR>(cachedValue >> (8 * (k % 4)));
    }
    // Forgets the cached register, so the next byte reads it afresh.
    void Reread() { cached = false; }
};

// Copies `length` area bytes from area byte `first` on into `field`
// (`fieldBytes` long, zeroed first). A length byte of 0 leaves the field.
void ReadAreaText(AreaReader& area, ULONG lengthByte, ULONG first, UCHAR* field, ULONG fieldBytes,
                  ULONG* fieldLength) {
    area.Reread();
    ULONG length = area.Byte(lengthByte);
    if (length == 0) return;
    if (length > fieldBytes) length = fieldBytes;
    *fieldLength = length;
    std::memset(field, 0, fieldBytes);
    for (ULONG i = 0; i < length; ++i) field[i] = area.Byte(first + i);
}

}  // namespace

void Hw_EepromCommand(AdapterContext* adapter, USHORT eepromWord, USHORT deviceWord, USHORT count) {
    EepromOperation(adapter, eepromWord, deviceWord, static_cast<USHORT>(count | kEepromStoreFlag));
}

void Hw_EepromLoadWindow(AdapterContext* adapter, USHORT eepromWord, USHORT count) {
    EepromOperation(adapter, eepromWord, kEepromWindowWord, count);
}

void Hw_ReadEepromStrings(AdapterContext* adapter) {
    SoftApSettings& config = adapter->SoftApConfig;
    Hw_EepromLoadWindow(adapter, kEepromApSettingsWord, kEepromApSettingsWords);

    ULONG first = 0;
    Hw_ReadRegister(adapter, 0x900, &first);
    ULONG second = 0;
    if (first != kApSettingsBlankMark) Hw_ReadRegister(adapter, 0x904, &second);
    if (first == kApSettingsBlankMark || second == kApSettingsUnreadableMark) {
        // Nothing readable is stored: the flag is cleared, so start-up uses
        // the adapter's defaults rather than fields that were never read.
        config.StoredSettings = 0;
    } else {
        AreaReader area{adapter};
        ReadAreaText(area, 0, 1, config.Ssid, kSoftApSsidBytes, &config.SsidLength);
        ReadAreaText(area, 33, 34, config.Passphrase, kSoftApPassphraseBytes,
                     &config.PassphraseLength);
        for (ULONG i = 0; i < 6; ++i) config.Bssid[i] = area.Byte(98 + i);
        // Set only once the fields have been read.
        config.StoredSettings = 1;
    }

    Hw_EepromLoadWindow(adapter, kEepromConfigImageWord, kEepromConfigImageWords);
    ULONG unused = 0;
    Hw_ReadRegister(adapter, 0x900, &unused);
}
