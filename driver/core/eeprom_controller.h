// The configuration EEPROM controller: storing device memory ranges into the
// EEPROM, loading EEPROM ranges into the configuration-image window, and
// reading the soft access point's settings out of the EEPROM at start-up.
//
// The device mirrors EEPROM word w at device word 0xF800 + w; its controller
// copies ranges between the EEPROM and device memory when a range is set up
// in raw device words 0x862A (EEPROM word), 0x862B (device word) and 0x862C
// (count, bit 15 set = store) while bit 0 of raw word 0x8540 is set, and
// bit 0 is cleared again. Four unlock words go to 0x863A, 0x8685, 0x861B
// and 0x8666, once per adapter, before the first operation. The controller
// reports nothing back; nothing here waits for it.
//
// EEPROM areas: words 0x17-0x94 the configuration image (its normal place
// in the window, MAC registers 0x900-0x9FC); words 0x800-0x837 the
// access-point settings, loaded into the window only while they are read.
// Access-point area bytes (area byte k = byte k mod 4 of register
// 0x900 + 4 * (k div 4) while loaded): word 0 = 0xFE66F000: blank; word 1
// (bytes 4-7) = 0xFE68FE67: no readable settings; otherwise byte 0 SSID
// length (above 32 counts as 32), 1-32 SSID, 33 passphrase length (above 64
// counts as 64), 34-97 passphrase, 98-103 BSSID.
//
// PASSIVE_LEVEL only (register access waits for the command pipe).
#pragma once

#include "driver/core/adapter_context.h"

// Raw device words of the controller.
constexpr USHORT kEepromControlWord = 0x8540;
constexpr USHORT kEepromAddressWord = 0x862A;
constexpr USHORT kEepromDeviceAddressWord = 0x862B;
constexpr USHORT kEepromCountWord = 0x862C;
constexpr USHORT kEepromStoreFlag = 0x8000;
// The unlock registers, in the order their words are written.
constexpr USHORT kEepromUnlockRegisters[4] = {0x863A, 0x8685, 0x861B, 0x8666};

// EEPROM areas and the window.
constexpr USHORT kEepromConfigImageWord = 0x0017;
constexpr USHORT kEepromConfigImageWords = 0x7E;
constexpr USHORT kEepromApSettingsWord = 0x0800;
constexpr USHORT kEepromApSettingsWords = 0x38;
constexpr USHORT kEepromWindowWord = 0xF817;
constexpr ULONG kApSettingsBlankMark = 0xFE66F000;
constexpr ULONG kApSettingsUnreadableMark = 0xFE68FE67;

// Stores device words deviceWord .. deviceWord + count - 1 into the EEPROM
// from eepromWord on.
void Hw_EepromCommand(AdapterContext* adapter, USHORT eepromWord, USHORT deviceWord, USHORT count);
// Loads EEPROM words eepromWord .. eepromWord + count - 1 into the window
// at device word 0xF817.
void Hw_EepromLoadWindow(AdapterContext* adapter, USHORT eepromWord, USHORT count);
// Reads the access-point settings into SoftApConfig and puts the
// configuration image back into the window. A blank or unreadable area
// clears StoredSettings and leaves the other fields as they were; otherwise
// the fields are read and StoredSettings is set.
void Hw_ReadEepromStrings(AdapterContext* adapter);
