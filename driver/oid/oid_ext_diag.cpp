// The diagnostic and factory extension commands. Every record is read and
// answered within min(record length, buffer length); offsets and counts are
// checked without 32-bit wrap; the configuration-image and register writes
// stay inside the image and the MAC register map; flash work and firmware
// reloads that fail answer NDIS_STATUS_FAILURE.
#include "driver/oid/oid_ext_diag.h"

#include <algorithm>
#include <cstring>

#include "driver/core/command_pipe.h"
#include "driver/core/eeprom_controller.h"
#include "driver/core/firmware_download.h"
#include "driver/core/external_flash.h"
#include "driver/core/register_access.h"
#include "driver/mac/wmm_arbitration.h"
#include "driver/oid/oid_buffer.h"
#include "driver/oid/oid_engineering.h"
#include "driver/oid/statistics_clear.h"
#include "driver/phy/channel_setting.h"
#include "driver/phy/continuous_tx.h"
#include "driver/phy/tx_power.h"
#include "platform/ndis/ndis.h"

namespace {

// 63 registers of 4 bytes are 126 words of 2 bytes, which are these 252 bytes. The three
// kImageBlock sizes describe the same block and have to change together.
constexpr ULONG kImageBlockBytes = 252;
// Tag of the scratch block ("V100").
constexpr ULONG kScratchTag = 0x30303156;
// The whole-image commit: device words 0xF800 on into image words 0 to 0x7F6.
constexpr USHORT kImageCommitWord = 0xF800;
constexpr USHORT kImageCommitWords = 0x7F7;
constexpr ULONG kImageBlockRegisters = 63;
constexpr ULONG kImageBlockWords = 126;
constexpr ULONG kWindowRegister = 0x900;
constexpr ULONG kWindowHighRegister = 0x940;
constexpr USHORT kOldImageVersion = 0x4301;
// Offsets 52 and 69 count from block byte 0, which is the low byte of register 0x900.
constexpr ULONG kDescriptorStart = 52;
constexpr UCHAR kDescriptorBytes[8] = {0x12, 0x01, 0x00, 0x02, 0xFF, 0xFF, 0xFF, 0x40};
constexpr ULONG kDescriptorTail = 69;
constexpr UCHAR kDescriptorTailBytes[5] = {0x01, 0x04, 0x03, 0x09, 0x04};
// 52 + 12: bytes 12 and 13 of the descriptor in the block, the same two that bcdDevice takes from
// a->DeviceDescriptor. It is also the low half of register 0x940, since 0x940 - 0x900 = 64.
constexpr ULONG kBcdInBlock = 64;
// 200 polls with 10000 microseconds between them bound the wait in radioTestOn to about two
// seconds.
constexpr ULONG kRadioTestPolls = 200;
constexpr ULONG kRadioTestPollMicroseconds = 10000;
constexpr ULONG kFlashChecksumWords = 0x200000;
// Used as a mask (0x10000 - 1 = 0xFFFF), so a count of 0x10004 is taken as 4.
constexpr ULONG kFlashReadMaxBytes = 0x10000;  // the low 16 bits of the count count

// Joins the two bytes low first: 0x01 and 0x43 give 0x4301. Without a descriptor the result is 0,
// and that 0 is what stampBcd and the block query then use.
USHORT bcdDevice(const AdapterContext* a) {
    const UCHAR* d = a->DeviceDescriptor;
    return d ? static_cast<USHORT>(d[12] | d[13] << 8) : 0;
}

// The status of the read is dropped; v starts at 0, so a read that stores nothing yields 0.
ULONG readReg(AdapterContext* a, ULONG reg) {
    ULONG v = 0;
    Hw_ReadRegister(a, reg, &v);
    return v;
}

// The image-open frame: an image older than version 0x4301 gets the low
// half of register 0x940 set to 0x0101 while a command runs.
struct ImageOpenFrame {
    // A scope guard: the constructor decides and saves, the destructor restores on every return
    // path. Saved has to be remembered, because commitWindow rewrites the low half of register
    // 0x900 inside the frame and the version test could give another result at the end. A copy of
    // the object would restore the register twice.
    AdapterContext* A;
    bool Saved = false;
    ULONG Saved940 = 0;
    explicit ImageOpenFrame(AdapterContext* a) : A(a) {
        if ((readReg(a, kWindowRegister) & 0xFFFF) < kOldImageVersion) {
            Saved = true;
            Saved940 = readReg(a, kWindowHighRegister);
            Hw_WriteRegister(a, kWindowHighRegister, (Saved940 & 0xFFFF0000) | 0x0101);
        }
    }
    // Puts back all 32 bits of 0x940 as they were before the frame, which also undoes the number
    // that stampBcd wrote there. By then the commit has already taken the stamped window.
    ~ImageOpenFrame() {
        if (Saved) Hw_WriteRegister(A, kWindowHighRegister, Saved940);
    }
};

// Only the low 16 bits of 0x900 and 0x940 change. With a device number of 0x4301, a register
// holding 0xABCD0101 becomes 0xABCD4301.
void stampBcd(AdapterContext* a) {
    const USHORT bcd = bcdDevice(a);
    for (ULONG reg : {kWindowRegister, kWindowHighRegister})
        Hw_WriteRegister(a, reg, (readReg(a, reg) & 0xFFFF0000) | bcd);
}

// The stamp has to come first: the command copies the window into the configuration image as it
// stands at that moment, so a later stamp would reach the registers only.
void commitWindow(AdapterContext* a) {
    stampBcd(a);
    Hw_EepromCommand(a, kEepromConfigImageWord, kEepromWindowWord, kEepromConfigImageWords);
}

// Registers 0x900 to 0x9F8 go into the block low byte first, so block byte n matches register
// 0x900 + (n & ~3). The caller provides all 252 bytes.
void readBlock(AdapterContext* a, UCHAR* block) {
    for (ULONG i = 0; i < kImageBlockRegisters; ++i) Oid_WriteLe32(block + 4 * i, readReg(a, kWindowRegister + 4 * i));
}

// Bytes 52 to 59 must match, and with tail also bytes 69 to 73; the bytes between them are not
// compared. The block write asks for both parts before it changes the image, the block query is
// content with the first.
bool descriptorPresent(const UCHAR* block, bool tail) {
    if (std::memcmp(block + kDescriptorStart, kDescriptorBytes, sizeof kDescriptorBytes) != 0) return false;
    return !tail || std::memcmp(block + kDescriptorTail, kDescriptorTailBytes, sizeof kDescriptorTailBytes) == 0;
}

// offset + count within the block, without wrap.
bool withinBlock(ULONG offset, ULONG count) { return offset <= kImageBlockBytes && count <= kImageBlockBytes - offset; }

// Reports the need twice, in BytesNeeded and in the record's own length field. With setLength
// false the record stays as the caller sent it.
NDIS_STATUS tooShortRecord(ExtRecord& x, ULONG minimum, ULONG* needed, bool setLength = true) {
    if (setLength) x.Put32(kExtRecordLength, minimum);
    *needed = minimum;
    return NDIS_STATUS_BUFFER_TOO_SHORT;
}

// A read, patch and write-back of the whole block, so the bytes around the patched range keep
// their values. The caller has checked for 20 usable bytes, which keeps the subtraction of the 8
// bytes of offset and count from the data length from wrapping.
NDIS_STATUS imageBlockWrite(AdapterContext* a, const ExtRecord& x) {
    const ULONG offset = x.U32(8), count = x.U32(12);
    ImageOpenFrame frame(a);
    UCHAR* block = static_cast<UCHAR*>(ExAllocatePoolWithTag(NonPagedPool, kImageBlockBytes, kScratchTag));
    if (!block) return NDIS_STATUS_RESOURCES;
    readBlock(a, block);
    NDIS_STATUS s = NDIS_STATUS_SUCCESS;
    // A window without the expected descriptor is not taken for a configuration image: nothing is
    // written or committed, and the frame still restores register 0x940 on this return.
    if (!descriptorPresent(block, true)) {
        ExFreePoolWithTag(block, kScratchTag);
        return NDIS_STATUS_RESOURCES;
    }
    // The bytes must lie in the block and in the record.
    if (withinBlock(offset, count) && count <= x.DataLength() - 8)
        std::memcpy(block + offset, x.Bytes + 16, count);
    else
        s = NDIS_STATUS_INVALID_LENGTH;
    // The write-back and commit run for a refused range too, with the block as it was read; only
    // the status tells the difference.
    for (ULONG i = 0; i < kImageBlockRegisters; ++i) Hw_WriteRegister(a, kWindowRegister + 4 * i, Oid_ReadLe32(block + 4 * i));
    // The stamp inside replaces block bytes 0, 1, 64 and 65 with the device number, so a patch
    // that covers them does not survive there.
    commitWindow(a);
    ExFreePoolWithTag(block, kScratchTag);
    return s;
}

// Sends `words` words from `data` to device words 0xF817 on, 14 per batch.
void sendWindowWords(AdapterContext* a, const UCHAR* data, ULONG words) {
    // The inner loop moves both n and i, which is why the outer loop has no step of its own. A
    // full block of 126 words makes nine batches of 14; a shorter remainder ends in a smaller
    // batch. data has to hold 2 * words bytes, low byte first.
    USHORT addresses[kWriteRegistersMax], values[kWriteRegistersMax];
    for (ULONG i = 0; i < words;) {
        USHORT n = 0;
        for (; n < kWriteRegistersMax && i < words; ++n, ++i) {
            addresses[n] = static_cast<USHORT>(kEepromWindowWord + i);
            values[n] = static_cast<USHORT>(data[2 * i] | data[2 * i + 1] << 8);
        }
        Hw_WriteRegistersRetry(a, addresses, values, n, 0);
    }
}

// Writes the image in pieces: each piece is loaded into the window, then copied to its place in
// the image. The length is checked before the first word is sent, so a refused record leaves
// device and image untouched.
NDIS_STATUS wholeImageWrite(AdapterContext* a, const ExtRecord& x) {
    const ULONG length = x.DataLength();
    if (length < kConfigImageMinimumBytes || length > kConfigImageLimitBytes) return NDIS_STATUS_INVALID_LENGTH;
    const UCHAR* data = x.Bytes + kExtRecordData;
    USHORT image = 0;
    // Bytes and image words advance together, 252 bytes for 126 words, so the second piece lands
    // at image word 126. The test at + 1 < length drops an odd last byte and keeps a single
    // leftover byte from causing a command for zero words.
    for (ULONG at = 0; at + 1 < length; at += kImageBlockBytes, image = static_cast<USHORT>(image + kImageBlockWords)) {
        const ULONG words = std::min(kImageBlockBytes, length - at) / 2;
        sendWindowWords(a, data + at, words);
        Hw_EepromCommand(a, image, kEepromWindowWord, static_cast<USHORT>(words));
    }
    // The loop leaves its last piece in the window, so the configuration part is loaded again. The
    // window starts at device word 0xF817, 23 words past 0xF800, and image word 23 is byte 46.
    // This reads data bytes 46 to 297, so kConfigImageMinimumBytes must not fall below 298.
    sendWindowWords(a, data + 46, kImageBlockWords);
    return NDIS_STATUS_SUCCESS;
}

// Bit 7 of register 0x680 cleared around flash work (the register's two
// values of the driver's register bracket).
void bracket(AdapterContext* a, bool open) {
    // Calls come in pairs: each path that opened the bracket has to close it before it returns,
    // failures included.
    Hw_WriteRegisterRetry(a, kBracketRegister, open ? kBracketOpen : kBracketClosed, 1);
}

// Sets the test flags before the first register write and succeeds once the low byte of register
// 0xF0 reads 4. On a timeout the flags and registers stay as set, and set code 21 is what takes
// them back. NdisMSleep requires PASSIVE_LEVEL.
NDIS_STATUS radioTestOn(AdapterContext* a) {
    const ULONG t = a->RfType;
    a->TestTxActive = 1;
    a->TestTxHold = 1;
    a->ActiveRadarDetect = 0;
    Rf_PhyRegHook(a);
    Hw_WriteRegister(a, 0x8, 0x3F);
    Hw_WriteRegister(a, 0x228, 0x20);
    Hw_WriteRegister(a, 0x84, 0x20);
    if (t == 5 || t == 6) {
        Hw_WriteRegister(a, 0x60, 0x7F);
        Hw_WriteRegister(a, 0x24, 0x20);
    }
    // RfType 13 uses register 0x1E8 in place of 0x32C; radioTestOff makes the same split, so both
    // functions must agree on the types.
    if (t == 13) Hw_WriteRegister(a, 0x1E8, 0xFF);
    else Hw_WriteRegister(a, 0x32C, (t == 5 || t == 6) ? 8 : 10);
    Rf_PhyRegHook(a);
    for (ULONG i = 0; i < kRadioTestPolls; ++i) {
        if ((readReg(a, 0xF0) & 0xFF) == 4) return NDIS_STATUS_SUCCESS;
        NdisMSleep(kRadioTestPollMicroseconds);
    }
    return NDIS_STATUS_FAILURE;
}

// The counterpart of radioTestOn. The flags are cleared last, after the second hook, so they stand
// during all of the register writes, as they do on the way in.
void radioTestOff(AdapterContext* a) {
    const ULONG t = a->RfType;
    Rf_PhyRegHook(a);
    Hw_WriteRegister(a, 0x8, 0x1E);
    Hw_WriteRegister(a, 0x228, 0xA8);
    Hw_WriteRegister(a, 0x84, 0x28);
    if (t == 13) {
        Hw_WriteRegister(a, 0x8, 0x1E);
        Hw_WriteRegister(a, 0x1E8, 0);
    } else {
        Hw_WriteRegister(a, 0x32C, (t == 5 || t == 6) ? 4 : 6);
        // Replaces the 0x1E written above: RfType 13 ends with 0x1E in register 0x8, the other
        // types with 0x26.
        Hw_WriteRegister(a, 0x8, 0x26);
        if (t == 5 || t == 6) {
            Hw_WriteRegister(a, 0x60, 0x20);
            Hw_WriteRegister(a, 0x24, 0xE0);
        }
    }
    Rf_PhyRegHook(a);
    a->TestTxActive = 0;
    a->TestTxHold = 0;
}

// The register numbers of baseband codes 2.
ULONG basebandRegister(ULONG n) {
    // Numbers 4 to 8 have fixed places, the others are multiplied by 4, so 3 gives 0xC. The limit
    // is divided rather than n multiplied first, because 0x40000001 * 4 would wrap to 4. An
    // unusable number gives one past the last register, which callers detect by comparing with
    // kEngLastMacRegister.
    switch (n) {
        case 4: return 0x20;
        case 5: return 0x10;
        case 6: return 0x14;
        case 7: return 0x18;
        case 8: return 0x1C;
        default: return n <= kEngLastMacRegister / 4 ? n * 4 : kEngLastMacRegister + 1;
    }
}

// Register write of code 3: below 0x1000 a MAC register, else a device
// word; past the 16-bit device space refused.
bool writeAnyRegister(AdapterContext* a, ULONG address, ULONG value) {
    // The last argument of the write separates the two spaces, 1 for MAC registers and 0 for
    // device words. Addresses between kEngLastMacRegister and 0x1000 belong to neither and are
    // refused.
    if (address < 0x1000) {
        if (address > kEngLastMacRegister) return false;
        Hw_WriteRegisterRetry(a, address, value, 1);
        return true;
    }
    if (address > 0xFFFF) return false;
    Hw_WriteRegisterRetry(a, address, value, 0);
    return true;
}

// Each case checks its own length before it reads its fields or touches the hardware. BytesDone is
// set here only by codes 2, 3 and 10; the other codes leave it as it came in.
NDIS_STATUS runSet(const OidRequestArgs& r, ExtRecord& x) {
    AdapterContext* a = r.Adapter;
    const ULONG usable = x.Usable();
    // Gives SUCCESS when m bytes are usable, otherwise fills in the need and returns the status to
    // pass on.
    auto minimum = [&](ULONG m) { return usable < m ? tooShortRecord(x, m, r.BytesNeeded) : NDIS_STATUS_SUCCESS; };
    NDIS_STATUS s = NDIS_STATUS_SUCCESS;
    switch (x.Code) {
        case 2: case 3: {
            if ((s = minimum(16)) != NDIS_STATUS_SUCCESS) return s;
            Rf_PhyRegHook(a);
            bool ok;
            if (x.Code == 2) {
                const ULONG reg = basebandRegister(x.U32(8));
                ok = reg <= kEngLastMacRegister;
                if (ok) Hw_WriteRegisterRetry(a, reg, x.U32(12), 1);
            } else {
                ok = writeAnyRegister(a, x.U32(8), x.U32(12));
            }
            Rf_PhyRegHook(a);
            // Tested only after the second hook call, so the two calls stay paired when the
            // register is refused.
            if (!ok) return NDIS_STATUS_INVALID_DATA;
            *r.BytesDone = 16;
            return NDIS_STATUS_SUCCESS;
        }
        case 6:
            if ((s = minimum(20)) != NDIS_STATUS_SUCCESS) return s;
            return imageBlockWrite(a, x);
        // No minimum here: wholeImageWrite checks the data length against its own limits.
        case 7: return wholeImageWrite(a, x);
        case 8:
            if ((s = minimum(16)) != NDIS_STATUS_SUCCESS) return s;
            Rf_ContinuousTxTest(a, x.Bytes);
            return NDIS_STATUS_SUCCESS;
        case 9: Oid_ClearStatistics(a); return NDIS_STATUS_SUCCESS;
        case 10: {
            // Exactly 14 bytes, 8 of header and 6 of data; a longer record length gets the same
            // answer as a short one.
            if (x.RecordLength != 14 || x.BufferLength < 14) return tooShortRecord(x, 14, r.BytesNeeded);
            ImageOpenFrame frame(a);
            // Data bytes 02 11 22 33 44 55 put 0x33221102 into 0x908 and 0x5544 into the low half
            // of 0x90C, whose upper half is kept.
            Hw_WriteRegister(a, 0x908, x.U32(8));
            Hw_WriteRegister(a, 0x90C, (readReg(a, 0x90C) & 0xFFFF0000) | x.Bytes[12] | x.Bytes[13] << 8);
            commitWindow(a);
            *r.BytesDone = 14;
            return NDIS_STATUS_SUCCESS;
        }
        case 11:
            if ((s = minimum(12)) != NDIS_STATUS_SUCCESS) return s;
            // Copies the low half of 0x940 into the low half of 0x900 before the commit, so the
            // image gets the same 16-bit number in both places.
            Hw_WriteRegister(a, kWindowRegister,
                             (readReg(a, kWindowRegister) & 0xFFFF0000) | (readReg(a, kWindowHighRegister) & 0xFFFF));
            Hw_EepromCommand(a, 0, kImageCommitWord, kImageCommitWords);
            return NDIS_STATUS_SUCCESS;
        case 12: case 13: {
            if ((s = minimum(x.Code == 12 ? 12 : 20)) != NDIS_STATUS_SUCCESS) return s;
            const ULONG count = x.U32(12);
            // The bytes to program must all be in the record. The check comes before the firmware
            // reload, so a refusal leaves the device alone. The reported need is capped: for a
            // count of 0xFFFFFFF8 the sum 16 + count would wrap to 8, so 0xFFFFFFFF is given.
            if (x.Code == 13 && count > x.DataLength() - 8) {
                *r.BytesNeeded = count <= 0xFFFFFFFF - 16 ? 16 + count : 0xFFFFFFFF;
                return NDIS_STATUS_INVALID_LENGTH;
            }
            // Done before the bracket opens, so this failure has nothing to close.
            if (!Usb_ReloadFirmware(a)) return NDIS_STATUS_FAILURE;
            bracket(a, true);
            bool ok = true;
            if (x.Code == 12) {
                // The value 1 selects Hw_FlashErase, the only erase here whose failure is
                // reported. Another value erases the block named by its low 16 bits and answers
                // SUCCESS.
                if (x.U32(8) == 1) ok = Hw_FlashErase(a);
                else Hw_FlashEraseBlock(a, x.U16(8));
            } else {
                ok = Hw_FlashProgram(a, x.U32(8), count, x.Bytes + 16);
                // A failed write also clears the count in the record, so the caller does not read
                // it as bytes programmed.
                if (!ok) x.Put32(12, 0);
            }
            bracket(a, false);
            return ok ? NDIS_STATUS_SUCCESS : NDIS_STATUS_FAILURE;
        }
        // Commits the window as it stands, with no data from the record; only the device number is
        // stamped in.
        case 15: {
            if ((s = minimum(12)) != NDIS_STATUS_SUCCESS) return s;
            ImageOpenFrame frame(a);
            commitWindow(a);
            return NDIS_STATUS_SUCCESS;
        }
        case 16:
            if ((s = minimum(12)) != NDIS_STATUS_SUCCESS) return s;
            // A value other than 0 or 1 is accepted and changes nothing.
            if (x.U32(8) == 0) Rf_TxPowerStepDown(a, static_cast<UCHAR>(a->BandMode));
            else if (x.U32(8) == 1) Rf_TxPowerStepUp(a, static_cast<UCHAR>(a->BandMode));
            return NDIS_STATUS_SUCCESS;
        case 20: return radioTestOn(a);
        case 21: radioTestOff(a); return NDIS_STATUS_SUCCESS;
        case 22:
            // 0 and 1 become a backoff of 0 and 2; another value leaves the backoff as it was and
            // still succeeds.
            if (x.Value() == 0) a->TxPowerBackoff = 0;
            else if (x.Value() == 1) a->TxPowerBackoff = 2;
            return NDIS_STATUS_SUCCESS;
        case 24: Oid_ClearStatistics(a); Wmm_ClearTrafficCounters(a); return NDIS_STATUS_SUCCESS;
        // Starts the test with zeroed counts and sums; query 25 stops it and reads them.
        case 25:
            a->IqTestEnabled = 1;
            std::memset(a->IqTestCounters, 0, sizeof a->IqTestCounters);
            std::memset(a->IqTestSums, 0, sizeof a->IqTestSums);
            return NDIS_STATUS_SUCCESS;
        case 26:
            if ((s = minimum(12)) != NDIS_STATUS_SUCCESS) return s;
            // Levels 0 to 18 are applied; a higher one is ignored and still answers SUCCESS.
            if (x.U32(8) < 19) Rf_SetTxPowerLevelWord(a, static_cast<UCHAR>(x.U32(8)));
            return NDIS_STATUS_SUCCESS;
        default: return NDIS_STATUS_NOT_SUPPORTED;
    }
}

// Takes 64-bit values so that counters of either width fit in one list, and stores the low 32 bits
// of each: 0x100000005 is stored as 5.
void putWords(ExtRecord& x, ULONG at, std::initializer_list<ULONGLONG> values) {
    for (ULONGLONG v : values) {
        x.Put32(at, static_cast<ULONG>(v));
        at += 4;
    }
}

// The order of the list is the record's layout. It has 38 values, and 8 + 38 * 4 gives the 160
// bytes that query 9 demands and reports, so a new value changes that number too.
void statisticsRecord(const AdapterContext* a, ExtRecord& x) {
    const ULONG* hw = a->HwStatCounters;  // 0x6A0 0x6A4 0x6A8 0x6AC 0x6B0 0x6BC 0x6CC 0x6F4 0x688 0x6E4
    const ULONG* rx = a->RxErrorCounters;
    putWords(x, 8, {a->TxUnicastFrames, a->TxMulticastFrames, a->TxUnicastBytes, a->TxMulticastBytes,
                    a->TxNdisFrames[0], a->TxInternalFrames, a->TxFailedCount, hw[7], hw[6], hw[8],
                    a->RxBadTransfers, a->RxUnicastFrames, a->RxMulticastFrames,
                    static_cast<ULONGLONG>(a->RxUnicastFrames) + a->RxMulticastFrames, a->RxIndicatedPackets,
                    a->RxUnicastBytes, a->RxMulticastBytes, a->RxFilteredFrames, a->RxTooShort, a->RxTooLong,
                    a->RxMulticastMisses, a->RxDefragDrops, a->RxFragmentsHeld, rx[2], a->RxBroadcastFrames,
                    a->RxBroadcastBytes, a->RxCckFrames, a->RxOfdmFrames, hw[0], hw[2], hw[1], hw[3], hw[5],
                    static_cast<ULONGLONG>(hw[3]) + hw[5], hw[4], a->BeaconLossEvents, a->RxAggregateCount,
                    a->RxPartialCount});
}

// Each put moves four bytes on, so the order of the calls is the layout, and an added or removed
// call shifts every word after it.
void trafficRecord(const AdapterContext* a, ExtRecord& x) {
    const ULONG* hw = a->HwStatCounters;
    const ULONG* w = a->WmmTrafficCounters;  // sent per priority 0-7, completions 8-11, 12-15, transfers 16-19, 20-27, received 28-35
    const ULONG* rx = a->RxErrorCounters;
    ULONG at = 8;
    auto put = [&](ULONGLONG v) {
        x.Put32(at, static_cast<ULONG>(v));
        at += 4;
    };
    put(a->TxNdisFrames[0]);
    for (ULONG i = 0; i < 8; ++i) put(w[i]);
    put(a->TxInternalFrames);
    put(a->TxUnicastFrames);
    put(a->TxMulticastFrames);
    for (ULONG i = 0; i < 4; ++i) put(w[8 + i]);
    put(a->TxFailedCount);
    // Zero words hold places in the layout: these four fill offsets 76 to 88 and keep hw[7] at
    // offset 92.
    for (ULONG i = 0; i < 4; ++i) put(0);
    put(hw[7]);
    for (ULONG i = 0; i < 4; ++i) put(w[16 + i]);
    put(hw[6]);
    for (ULONG i = 0; i < 4; ++i) put(0);
    put(hw[8]);
    for (ULONG i = 0; i < 4; ++i) put(0);
    put(a->RxBadTransfers);
    for (ULONG i = 0; i < 8; ++i) put(w[28 + i]);
    put(a->RxUnicastFrames);
    put(a->RxMulticastFrames);
    put(static_cast<ULONGLONG>(a->RxUnicastFrames) + a->RxMulticastFrames);
    put(a->RxIndicatedPackets);
    put(a->RxFilteredFrames);
    put(a->RxTooShort);
    put(a->RxTooLong);
    put(a->RxMulticastMisses);
    put(a->RxDefragDrops);
    put(a->RxFragmentsHeld);
    put(rx[2]);
    put(a->RxBroadcastFrames);
    for (ULONG v : {hw[0], hw[2], hw[1], hw[3], hw[5]}) put(v);
    put(static_cast<ULONGLONG>(hw[3]) + hw[5]);
    put(hw[4]);
}

// Answers overwrite the request in the same buffer, so inputs are read before outputs are put.
// written counts the answer from the start of the record and reaches BytesDone only on success.
NDIS_STATUS runQuery(const OidRequestArgs& r, ExtRecord& x, ULONG* written) {
    AdapterContext* a = r.Adapter;
    ULONG* needed = r.BytesNeeded;
    const ULONG usable = x.Usable();
    switch (x.Code) {
        case 2: case 3: {
            if (usable < 16) return tooShortRecord(x, 16, needed);
            ULONG v = 0;
            if (x.Code == 2) {
                const ULONG reg = basebandRegister(x.U32(8));
                if (reg > kEngLastMacRegister) return NDIS_STATUS_INVALID_DATA;
                Hw_ReadRegisterRetry(a, reg, &v, 1);
                // Code 2 answers with 16 bits, code 3 with all 32 that were read.
                v &= 0xFFFF;
            } else {
                const ULONG address = x.U32(8);
                // The same limits as in writeAnyRegister, so what can be written by code 3 can
                // also be read.
                if (address < 0x1000 ? address > kEngLastMacRegister : address > 0xFFFF) return NDIS_STATUS_INVALID_DATA;
                Hw_ReadRegisterRetry(a, address, &v, address < 0x1000 ? 1 : 0);
            }
            x.Put32(12, v);
            x.Put32(kExtRecordLength, 16);
            *written = 16;
            return NDIS_STATUS_SUCCESS;
        }
        case 6: {
            if (usable < 20) return tooShortRecord(x, 20, needed);
            const ULONG offset = x.U32(8), count = x.U32(12);
            if (!withinBlock(offset, count)) return NDIS_STATUS_RESOURCES;
            // withinBlock has already limited count to 252, so 16 + count cannot wrap.
            if (count > usable - 16) {
                *needed = 16 + count;
                return NDIS_STATUS_BUFFER_TOO_SHORT;
            }
            UCHAR* block = static_cast<UCHAR*>(ExAllocatePoolWithTag(NonPagedPool, kImageBlockBytes, kScratchTag));
            if (!block) return NDIS_STATUS_RESOURCES;
            readBlock(a, block);
            NDIS_STATUS s = NDIS_STATUS_RESOURCES;
            if (descriptorPresent(block, false)) {
                // Changes only the copy: the answer shows the device number at bytes 64 and 65,
                // whatever register 0x940 holds at that moment.
                Oid_WriteLe16(block + kBcdInBlock, bcdDevice(a));
                std::memcpy(x.Bytes + 16, block + offset, count);
                *written = 16 + count;
                s = NDIS_STATUS_SUCCESS;
            }
            ExFreePoolWithTag(block, kScratchTag);
            return s;
        }
        case 8:
            if (usable < 16) return tooShortRecord(x, 16, needed);
            x.Put32(8, a->TestTxKind);
            x.Put32(12, a->TestTxStop);
            x.Put32(kExtRecordLength, 16);
            *written = 16;
            return NDIS_STATUS_SUCCESS;
        case 9:
            if (usable < 160) return tooShortRecord(x, 160, needed);
            statisticsRecord(a, x);
            x.Put32(kExtRecordLength, 160);
            *written = 160;
            return NDIS_STATUS_SUCCESS;
        // Succeeds with nothing written, so BytesDone becomes 0.
        case 10: return NDIS_STATUS_SUCCESS;
        case 14: {
            const ULONG byteAddress = x.U32(8);
            const ULONG count = x.U32(12) & (kFlashReadMaxBytes - 1);
            // The mask above keeps count at 0xFFFF or less, so 16 + count cannot wrap.
            if (usable < 16 || count > usable - 16) return tooShortRecord(x, 16 + count, needed);
            if (!Usb_ReloadFirmware(a)) return NDIS_STATUS_FAILURE;
            bracket(a, true);
            // Held at 0 during the raw flash reads and set back to 1, not to an earlier value,
            // before the bracket closes.
            a->RegisterAccessEnabled = 0;
            Hw_FlashDetect(a);
            ULONG done = 0;
            // Each pass reads 8 words, 16 bytes, and maps its address anew. A count of 20 takes
            // two passes, the second giving 4 bytes. The flash is addressed in words, so byte
            // address 5 starts at word 2, which is byte 4.
            for (ULONG word = byteAddress / 2; done < count; word += 8) {
                USHORT addresses[8], values[8] = {};
                const USHORT offset = Hw_FlashMapAddress(a, word, nullptr);
                for (USHORT i = 0; i < 8; ++i) addresses[i] = static_cast<USHORT>(offset + i);
                Usb_ReadRegisters(a, addresses, values, 8);
                for (ULONG i = 0; i < 8 && done < count; ++i) {
                    x.Bytes[16 + done++] = static_cast<UCHAR>(values[i]);
                    // The low byte of a word goes first; the second test keeps an odd count from
                    // storing one byte too many.
                    if (done < count) x.Bytes[16 + done++] = static_cast<UCHAR>(values[i] >> 8);
                }
            }
            a->RegisterAccessEnabled = 1;
            bracket(a, false);
            *written = 16 + count;
            return NDIS_STATUS_SUCCESS;
        }
        case 17: {
            if (usable < 12) return tooShortRecord(x, 12, needed);
            if (!Usb_ReloadFirmware(a)) return NDIS_STATUS_FAILURE;
            bracket(a, true);
            // The command goes out before register access is switched off and the reset follows
            // after it is back on, so only the raw read of the two words runs with the flag at 0.
            Hw_FlashCommand(a, 0x90);
            a->RegisterAccessEnabled = 0;
            USHORT addresses[2], values[2] = {};
            const USHORT offset = Hw_FlashMapAddress(a, 0, nullptr);
            addresses[0] = offset;
            addresses[1] = static_cast<USHORT>(offset + 1);
            Usb_ReadRegisters(a, addresses, values, 2);
            a->RegisterAccessEnabled = 1;
            Hw_FlashReset(a);
            bracket(a, false);
            x.Put16(8, values[0] & 0xFF);
            x.Put16(10, values[1] & 0xFF);
            *written = 12;
            return NDIS_STATUS_SUCCESS;
        }
        case 18: case 19: {
            // Code 18 has no input and puts its sum at offset 8. Code 19 has its two arguments at
            // 8 and 12, so its sum goes to 16 and the need rises from 12 to 20 bytes.
            const ULONG at = x.Code == 18 ? 8 : 16;
            if (usable < at + 4) return tooShortRecord(x, at + 4, needed, false);
            bracket(a, true);
            // Here the bracket is already open when the firmware is reloaded, so the failure path
            // has to close it.
            if (!Usb_ReloadFirmware(a)) {
                bracket(a, false);
                return NDIS_STATUS_FAILURE;
            }
            const ULONG sum = x.Code == 18 ? Hw_FlashChecksum(a, 0, kFlashChecksumWords)
                                           : Hw_FlashChecksum(a, x.U32(8), x.U32(12));
            bracket(a, false);
            x.Put32(at, sum);
            *written = at + 4;
            return NDIS_STATUS_SUCCESS;
        }
        case 23: {
            if (usable < 12) return tooShortRecord(x, 12, needed, false);
            ULONG v = 0;
            // OfdmPending is looked at first, so it wins when both are set; with neither the
            // answer is 0.
            if (a->OfdmPending) Hw_ReadRegister(a, 0xE4, &v);
            else if (a->CckPending) Hw_ReadRegister(a, 0xE8, &v);
            x.Put32(8, v);
            *written = 12;
            return NDIS_STATUS_SUCCESS;
        }
        case 24:
            if (usable < 268) return tooShortRecord(x, 268, needed);
            trafficRecord(a, x);
            *written = 268;
            return NDIS_STATUS_SUCCESS;
        case 25: {
            // Comes before the length check, so a query that is too short stops the test as well.
            // The counters are kept, and a second query with enough room still gets them.
            a->IqTestEnabled = 0;
            if (usable < 92) return tooShortRecord(x, 92, needed);
            constexpr UCHAR kFc[7] = {0x00, 0x10, 0x20, 0x30, 0xD0, 0xE0, 0xF0};
            // Seven rows of three words from offset 8: row 6 starts at 80 and ends at 91, which
            // makes the 92 bytes.
            for (ULONG i = 0; i < 7; ++i) {
                x.Put32(8 + 12 * i, kFc[i]);
                x.Put32(12 + 12 * i, a->IqTestCounters[i]);
                x.Put32(16 + 12 * i, a->IqTestSums[i]);
            }
            x.Put32(kExtRecordLength, 92);
            *written = 92;
            return NDIS_STATUS_SUCCESS;
        }
        case 26:
            if (usable < 12) return tooShortRecord(x, 12, needed);
            x.Put32(8, a->TxPowerLevel);
            x.Put32(kExtRecordLength, 12);
            *written = 12;
            return NDIS_STATUS_SUCCESS;
        default: return NDIS_STATUS_NOT_SUPPORTED;
    }
}

}  // namespace

// False means the OID belongs to another family and status is untouched; true means it was
// handled, even when status is an error. Sets ask for the query minimum too, so codes without data
// need a buffer of that size as well.
bool Oid_ExtDiagSet(const OidRequestArgs& r, NDIS_STATUS* status) {
    if (r.Oid != OID_EXT_DIAG) return false;
    ExtRecord x;
    *status = Oid_ExtEnter(r, kExtQueryMinimum, &x);
    if (*status == NDIS_STATUS_SUCCESS) *status = runSet(r, x);
    return true;
}

bool Oid_ExtDiagQuery(const OidRequestArgs& r, QueryAnswer& answer) {
    if (r.Oid != OID_EXT_DIAG) return false;
    answer.Direct = true;
    ExtRecord x;
    answer.Status = Oid_ExtEnter(r, kExtQueryMinimum, &x);
    if (answer.Status != NDIS_STATUS_SUCCESS) return true;
    ULONG written = 0;
    answer.Status = runQuery(r, x, &written);
    // On an error BytesDone is left alone; where the buffer was too short, the need is in
    // BytesNeeded.
    if (answer.Status == NDIS_STATUS_SUCCESS) *r.BytesDone = written;
    return true;
}
