// The external parallel flash behind the USB chip: identifying its command
// family, selecting its pages, erasing, programming (from a buffer or from
// the image file "KM70U.img") and checksumming it.
//
// The flash is addressed in bytes and reached in 16-bit words: flash byte =
// 2 x word address + lane, where the lane is bit 1 of MAC register 0x32C.
// The selected page (word address >> 14, 16,384 words) shows in device
// memory at raw words 0x0000-0x3FFF; its page value (page bit 0 in bit 0,
// page bits 1 and up from bit 2 on) goes to register 0x32C. Command cycles
// are register writes into that window; programming and checksumming use
// CMD_FLASH_PROGRAM and CMD_FLASH_CHECKSUM.
//
// FlashFamily: 0xFF not identified yet; 0 JEDEC command set (programming
// below word 0x200000); 1 single-cycle command set (id 0x170089); 2 JEDEC
// (id 0xCB00C2, programming below word 0x400000).
//
// PASSIVE_LEVEL only (register access waits for the command pipe).
#pragma once

#include "driver/core/adapter_context.h"

// MAC registers and raw device words the flash work uses.
constexpr ULONG kFlashPageRegister = 0x32C;
constexpr ULONG kFlashLaneBit = 0x2;
constexpr ULONG kFlashFamilyPageRegister = 0x644;
constexpr ULONG kFlashChecksumRegister = 0xF06;
constexpr USHORT kFlashWindowMapWord = 0x8801;

constexpr UCHAR kFlashFamilyUnknown = 0xFF;
constexpr UCHAR kFlashFamilyJedec = 0;
constexpr UCHAR kFlashFamilySingleCycle = 1;
constexpr UCHAR kFlashFamilyJedecLarge = 2;

constexpr ULONG kFlashPageWords = 0x4000;
constexpr ULONG kFlashFamily0WordLimit = 0x200000;
constexpr ULONG kFlashFamily2WordLimit = 0x400000;
constexpr ULONG kFlashBlockWords = 0x10000;
constexpr ULONG kFlashBlockCount = 64;
// Offsets at or below this are programmed from the same offset of the image
// file; beyond it the whole file is programmed at the offset.
constexpr ULONG kFlashFileOffsetSplit = 0x200000;

// Selects page `page` (one batch with the base added) and returns its page
// value. Does not update the remembered page (Hw_FlashMapAddress does).
USHORT Hw_FlashSelectPage(AdapterContext* adapter, USHORT page);
// Returns the offset of `wordAddress` within its page, selecting the page
// first when it differs from the one last selected (always the first time).
// *pageValue (when given) receives the page's value.
USHORT Hw_FlashMapAddress(AdapterContext* adapter, ULONG wordAddress, USHORT* pageValue = nullptr);
// Writes one flash command: with the unlock cycles for families 0 and 2,
// as a single cycle at offset 0 otherwise (also before identification).
void Hw_FlashCommand(AdapterContext* adapter, UCHAR command);
// Returns the flash to read mode.
void Hw_FlashReset(AdapterContext* adapter);
// Maps the flash window, identifies the family once (FlashFamily 0xFF),
// selects page 0 and resets the flash to read mode.
void Hw_FlashDetect(AdapterContext* adapter);
// Starts the erase of the block at `offset` within the selected page.
void Hw_FlashEraseBlock(AdapterContext* adapter, USHORT offset);
// Erases the whole flash. Leaves TxDisabled set. False when a family-1
// block never reported ready (the other blocks are still erased).
bool Hw_FlashErase(AdapterContext* adapter);
// Programs `byteCount` bytes of `data` at flash byte offset `byteOffset`, in
// groups of 32 bytes (16 words of each lane); a short last group is padded
// with 0xFF (erased), and so is the even byte before an odd offset (0xFF
// programs nothing). Leaves TxDisabled set. False when a group's command
// failed all of its attempts (the later groups are still programmed).
bool Hw_FlashProgram(AdapterContext* adapter, ULONG byteOffset, ULONG byteCount, const UCHAR* data);
// Programs the image file "KM70U.img": from file byte `byteOffset` to its
// end at the same flash offset when the offset is 0x200000 or less, the
// whole file at `byteOffset` when it is larger. False when the file cannot
// be opened or mapped, when an offset of 0x200000 or less is at or past the
// file's end, or when programming failed.
bool Hw_FlashProgramFromFile(AdapterContext* adapter, ULONG byteOffset);
// The 32-bit sum of `wordCount` flash words from `wordAddress`, summed by
// the device 0x4000 words at a time.
ULONG Hw_FlashChecksum(AdapterContext* adapter, ULONG wordAddress, ULONG wordCount);
