// The block upload: a block of data sent to the device in 16-byte pieces on
// the command pipe and committed with the XOR checksum of its 16-bit words.
// It shares the configuration EEPROM controller's unlock and leaves the
// controller's bit 0 of raw word 0x8540 set, and it turns transmission off
// for good (TxDisabled).
//
// Pieces: {CMD_UPLOAD_FIRST (0x0128), 16 bytes} for the first, {CMD_UPLOAD_NEXT
// (0x0028), 16 bytes} for the others; a final short piece carries the
// remaining bytes with the id of the piece before it (CMD_UPLOAD_FIRST when
// the whole block is shorter than 16 bytes). Commit: {CMD_UPLOAD_COMMIT
// (0x0228), checksum}. Checksum: XOR of the block's little-endian 16-bit
// words, a final odd byte taken as a word whose high byte is 0.
//
// PASSIVE_LEVEL only.
#pragma once

#include "driver/core/adapter_context.h"

constexpr ULONG kUploadPieceBytes = 16;

// Uploads and commits a block. NDIS_STATUS_SUCCESS, or NDIS_STATUS_FAILURE
// when a piece or the commit failed (after a failed piece nothing more is
// sent).
NDIS_STATUS Usb_UploadBlock(AdapterContext* adapter, const UCHAR* data, ULONG length);
// Sends the pieces of a block and XORs their words into checksum.
// NDIS_STATUS_SUCCESS, or NDIS_STATUS_FAILURE at the first failed piece.
NDIS_STATUS Usb_UploadBlockChunks(AdapterContext* adapter, USHORT& checksum, const UCHAR* data,
                                  ULONG length);
