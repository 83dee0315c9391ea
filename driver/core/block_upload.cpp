// The block upload on the command pipe and its commit.
#include "driver/core/block_upload.h"

#include <cstring>

#include "driver/core/command_pipe.h"
#include "driver/core/eeprom_controller.h"
#include "driver/core/pending_parts.h"
#include "driver/core/register_access.h"
#include "firmware/device_constants.h"

namespace {

// One piece: {id, up to 16 data bytes}.
bool SendPiece(AdapterContext* adapter, USHORT id, const UCHAR* data, ULONG length) {
    UCHAR piece[2 + kUploadPieceBytes];
    piece[0] = static_cast<UCHAR>(id & 0xFF);
    piece[1] = static_cast<UCHAR>(id >> 8);
    std::memcpy(piece + 2, data, length);
    return Usb_SendCommand(adapter, piece, 2 + length) != 0;
}

// XOR of the little-endian 16-bit words of `length` bytes; an odd last byte
// counts as a word with high byte 0.
USHORT WordXor(const UCHAR* data, ULONG length) {
    USHORT sum = 0;
    for (ULONG i = 0; i + 1 < length; i += 2) sum ^= static_cast<USHORT>(data[i] | (data[i + 1] << 8));
    if (length % 2) sum ^= data[length - 1];
    return sum;
}

}  // namespace

NDIS_STATUS Usb_UploadBlockChunks(AdapterContext* adapter, USHORT& checksum, const UCHAR* data,
                                  ULONG length) {
    const ULONG full = length / kUploadPieceBytes;
    USHORT id = CMD_UPLOAD_FIRST;
    for (ULONG n = 0; n < full; ++n) {
        id = n == 0 ? CMD_UPLOAD_FIRST : CMD_UPLOAD_NEXT;
        const UCHAR* piece = data + n * kUploadPieceBytes;
        if (!SendPiece(adapter, id, piece, kUploadPieceBytes)) return NDIS_STATUS_FAILURE;
        checksum ^= WordXor(piece, kUploadPieceBytes);
    }
    const ULONG rest = length % kUploadPieceBytes;
    if (rest != 0) {
        // The short last piece takes the id of the piece before it; a block
        // shorter than one piece starts (and ends) with CMD_UPLOAD_FIRST.
        const UCHAR* piece = data + full * kUploadPieceBytes;
        if (!SendPiece(adapter, id, piece, rest)) return NDIS_STATUS_FAILURE;
        checksum ^= WordXor(piece, rest);
    }
    return NDIS_STATUS_SUCCESS;
}

NDIS_STATUS Usb_UploadBlock(AdapterContext* adapter, const UCHAR* data, ULONG length) {
    adapter->TxDisabled = 1;
    Usb_StopTransmit(adapter);

    USHORT checksum = 0;
    if (Usb_UploadBlockChunks(adapter, checksum, data, length) != NDIS_STATUS_SUCCESS)
        return NDIS_STATUS_FAILURE;

    ULONG control = 0;
    Hw_ReadRegisterRetry(adapter, kEepromControlWord, &control, 0);
    Hw_WriteRegisterRetry(adapter, kEepromControlWord, control | 1u, 0);
    if (!adapter->EepromUnlocked) {
        // Each as a raw 32-bit write: the unlock word, and 0 to the word after it.
        for (int i = 0; i < 4; ++i)
            Hw_WriteRegisterRetry(adapter, kEepromUnlockRegisters[i],
                                  vx::device_constants::kEepromUnlockWords[i], 0);
        adapter->EepromUnlocked = 1;
    }

    const UCHAR commit[4] = {static_cast<UCHAR>(CMD_UPLOAD_COMMIT & 0xFF),
                             static_cast<UCHAR>(CMD_UPLOAD_COMMIT >> 8),
                             static_cast<UCHAR>(checksum & 0xFF), static_cast<UCHAR>(checksum >> 8)};
    return Usb_SendCommand(adapter, commit, sizeof commit) ? NDIS_STATUS_SUCCESS : NDIS_STATUS_FAILURE;
}
