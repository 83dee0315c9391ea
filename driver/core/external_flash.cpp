// The external flash: page selection, command cycles, identification,
// erase, programming and checksumming (see the header).
#include "driver/core/external_flash.h"

#include "driver/core/bulk_out.h"
#include "driver/core/command_pipe.h"
#include "driver/core/driver_services.h"
#include "driver/core/register_access.h"

namespace {

constexpr WCHAR kFlashImageFile[] = u"KM70U.img";

// The page register as a raw address of the command cycles' batches.
constexpr USHORT kPageWord = static_cast<USHORT>(kMacRegisterBase + kFlashPageRegister);
constexpr USHORT kUnlockWord1 = 0x555;
constexpr USHORT kUnlockWord2 = 0x2AA;
constexpr int kProgramAttempts = 5;
constexpr USHORT kProgramGroupWords = 16;
constexpr int kReadyPolls = 100;
constexpr ULONG kReadyPollMicroseconds = 10000;
constexpr ULONG kReadyBit = 0x8000;
constexpr USHORT kFamily1ProgramMark = 0x100;

bool Jedec(const AdapterContext* adapter) {
    return adapter->FlashFamily == kFlashFamilyJedec || adapter->FlashFamily == kFlashFamilyJedecLarge;
}

bool DrivesFamilyPageBit(const AdapterContext* adapter) {
    return adapter->FlashFamily == kFlashFamilySingleCycle ||
           adapter->FlashFamily == kFlashFamilyJedecLarge;
}

USHORT PageValueOf(USHORT page) {
    return static_cast<USHORT>(((page >> 1) << 2) | (page & 1));
}

USHORT CurrentPageRegister(AdapterContext* adapter) {
    ULONG r = 0;
    Hw_ReadRegisterRetry(adapter, kFlashPageRegister, &r, TRUE);
    return static_cast<USHORT>(r);
}

// The raw command-cycle batch: window writes with the lane switches between
// them.
struct CycleBatch {
    USHORT addresses[kWriteRegistersMax];
    USHORT values[kWriteRegistersMax];
    USHORT count = 0;
    USHORT lane0;
    USHORT lane1;

    explicit CycleBatch(USHORT pageRegister)
        : lane0(static_cast<USHORT>(pageRegister & ~kFlashLaneBit)),
          lane1(static_cast<USHORT>(pageRegister | kFlashLaneBit)) {}

    void Add(USHORT address, USHORT value) {
        addresses[count] = address;
        values[count] = value;
        ++count;
    }
    void Lane(int lane) { Add(kPageWord, lane ? lane1 : lane0); }
    void Unlock() {
        Lane(0);
        Add(kUnlockWord1, 0xAA);
        Lane(1);
        Add(kUnlockWord2, 0x55);
        Lane(0);
    }
    void Send(AdapterContext* adapter) {
        if (count) Hw_WriteRegistersRetry(adapter, addresses, values, count, FALSE);
        count = 0;
    }
};

// Reads raw word 0 until the flash reports ready (bit 15), 100 reads with
// 10 ms after each read that is not ready.
bool WaitReady(AdapterContext* adapter) {
    for (int poll = 0; poll < kReadyPolls; ++poll) {
        ULONG status = 0;
        if (Hw_ReadRegisterRetry(adapter, 0, &status, FALSE) && (status & kReadyBit)) return true;
        Drv_DelayMicroseconds(kReadyPollMicroseconds);
    }
    return false;
}

// Flash work keeps frames and the threads' gated register traffic off the
// pipe.
void BeginFlashWork(AdapterContext* adapter, bool stopTransmit) {
    if (stopTransmit) {
        adapter->TxDisabled = 1;
        Usb_StopTransmit(adapter);
    }
    adapter->RegisterAccessEnabled = 0;
    Hw_FlashDetect(adapter);
}

// A data word of CMD_FLASH_PROGRAM: the byte in the low half, its bit 7
// repeated in the high half.
USHORT ProgramWord(UCHAR byte) {
    return static_cast<USHORT>(byte | ((byte & 0x80) ? 0xFF00 : 0));
}

// The bytes to program, seen from the even flash byte at or below the
// offset: an odd offset is led by one byte of 0xFF, which leaves the flash
// byte before the data as it is.
struct ProgramSpan {
    const UCHAR* data;
    ULONG count;
    ULONG lead;  // 0 or 1

    UCHAR At(ULONG position) const {
        if (position < lead || position - lead >= count) return 0xFF;
        return data[position - lead];
    }
};

// One lane of one group, up to 5 attempts.
bool ProgramLane(AdapterContext* adapter, USHORT pageWord, USHORT offset, const ProgramSpan& span,
                 ULONG firstByte, int lane) {
    USHORT words[2 + kProgramGroupWords];
    words[0] = static_cast<USHORT>(lane ? (pageWord | kFlashLaneBit) : (pageWord & ~kFlashLaneBit));
    words[1] = offset;
    // Past the data's end the flash keeps its erased value.
    for (USHORT k = 0; k < kProgramGroupWords; ++k)
        words[2 + k] = ProgramWord(span.At(firstByte + 2u * k + static_cast<ULONG>(lane)));
    for (int attempt = 0; attempt < kProgramAttempts; ++attempt)
        if (Usb_SendWordCommand(adapter, CMD_FLASH_PROGRAM, words, 2 + kProgramGroupWords)) return true;
    return false;
}

}  // namespace

USHORT Hw_FlashSelectPage(AdapterContext* adapter, USHORT page) {
    USHORT r = CurrentPageRegister(adapter);
    USHORT b = PageValueOf(page);
    RegisterBatch<5> batch{};
    if (DrivesFamilyPageBit(adapter)) {
        batch.Add(kFlashFamilyPageRegister, 0x100);
        if (page & 0x80) batch.Add(kFlashFamilyPageRegister, 0);
    }
    batch.Add(kFlashPageRegister, static_cast<USHORT>(r | kFlashLaneBit));
    batch.Add(kFlashPageRegister, static_cast<USHORT>(b | kFlashLaneBit));
    batch.Add(kFlashPageRegister, static_cast<USHORT>(b & ~kFlashLaneBit));
    Hw_FlushRegisterBatch(adapter, batch);
    return b;
}

USHORT Hw_FlashMapAddress(AdapterContext* adapter, ULONG wordAddress, USHORT* pageValue) {
    USHORT page = static_cast<USHORT>(wordAddress >> 14);
    if (!adapter->FlashPageKnown || adapter->FlashPage != page) {
        adapter->FlashPageValue = Hw_FlashSelectPage(adapter, page);
        adapter->FlashPage = page;
        adapter->FlashPageKnown = 1;
    }
    if (pageValue) *pageValue = adapter->FlashPageValue;
    return static_cast<USHORT>(wordAddress & (kFlashPageWords - 1));
}

void Hw_FlashCommand(AdapterContext* adapter, UCHAR command) {
    CycleBatch batch(CurrentPageRegister(adapter));
    if (Jedec(adapter)) {
        batch.Unlock();
        batch.Add(kUnlockWord1, command);
    } else {
        batch.Lane(0);
        batch.Add(0, command);
    }
    batch.Send(adapter);
}

void Hw_FlashReset(AdapterContext* adapter) {
    if (Jedec(adapter))
        Hw_WriteRegisterRetry(adapter, 0, 0xF0, FALSE);
    else
        Hw_FlashCommand(adapter, 0xFF);
}

void Hw_FlashDetect(AdapterContext* adapter) {
    const USHORT setupAddresses[] = {kFlashWindowMapWord,
                                     static_cast<USHORT>(kMacRegisterBase + 0x2C),
                                     static_cast<USHORT>(kMacRegisterBase + 0x28),
                                     static_cast<USHORT>(kMacRegisterBase + 0x24),
                                     static_cast<USHORT>(kMacRegisterBase + 0x330),
                                     kPageWord};
    const USHORT setupValues[] = {0x44, 0x15, 0x82, 0x24, 0x7C, 0};
    Hw_WriteRegistersRetry(adapter, setupAddresses, setupValues, 6, FALSE);

    if (adapter->FlashFamily == kFlashFamilyUnknown) {
        // Single-cycle identify first (FlashFamily is still 0xFF).
        Hw_FlashCommand(adapter, 0x90);
        ULONG id = 0;
        ULONG words = 0;
        Hw_ReadRegisterRetry(adapter, 0, &words, FALSE);
        USHORT word0 = static_cast<USHORT>(words);
        USHORT word1 = static_cast<USHORT>(words >> 16);
        if (word0 != 0x8989) {
            CycleBatch batch(CurrentPageRegister(adapter));
            batch.Unlock();
            batch.Add(kUnlockWord1, 0x90);
            batch.Send(adapter);
            const USHORT addresses[2] = {0, 1};
            USHORT values[2] = {0, 0};
            Usb_ReadRegisters(adapter, addresses, values, 2);
            word0 = values[0];
            word1 = values[1];
        }
        id = (word0 & 0xFFu) | (static_cast<ULONG>(word1 & 0xFFu) << 16);
        if (id == 0xCB00C2)
            adapter->FlashFamily = kFlashFamilyJedecLarge;
        else if (id == 0x170089)
            adapter->FlashFamily = kFlashFamilySingleCycle;
        else
            adapter->FlashFamily = kFlashFamilyJedec;
    }
    Hw_FlashMapAddress(adapter, 0);
    Hw_FlashReset(adapter);
}

void Hw_FlashEraseBlock(AdapterContext* adapter, USHORT offset) {
    if (adapter->FlashFamily == kFlashFamilySingleCycle) {
        CycleBatch batch(CurrentPageRegister(adapter));
        batch.Lane(0);
        batch.Add(offset, 0x20);
        batch.Add(offset, 0xD0);
        batch.Send(adapter);
        return;
    }
    Hw_FlashCommand(adapter, 0x80);
    CycleBatch batch(CurrentPageRegister(adapter));
    batch.Unlock();
    batch.Add(offset, 0x30);
    batch.Send(adapter);
}

bool Hw_FlashErase(AdapterContext* adapter) {
    BeginFlashWork(adapter, true);
    bool ok = true;
    if (adapter->FlashFamily == kFlashFamilySingleCycle) {
        for (ULONG block = 0; block < kFlashBlockCount; ++block) {
            Hw_FlashEraseBlock(adapter, Hw_FlashMapAddress(adapter, block * kFlashBlockWords));
            // A block that never reports ready is passed over; the erase as
            // a whole then reports failure.
            if (!WaitReady(adapter)) ok = false;
        }
    } else {
        Hw_FlashCommand(adapter, 0x80);
        Hw_FlashCommand(adapter, 0x10);
        // The chip erases on its own; word 0 reads with bit 15 set (erased)
        // once it has finished, so a chip that never finishes is reported.
        if (!WaitReady(adapter)) ok = false;
    }
    // A device that went away meanwhile skipped the work without failing it.
    if (adapter->DeviceRemoved) ok = false;
    adapter->RegisterAccessEnabled = 1;
    return ok;
}

bool Hw_FlashProgram(AdapterContext* adapter, ULONG byteOffset, ULONG byteCount, const UCHAR* data) {
    BeginFlashWork(adapter, true);
    bool ok = true;
    const ProgramSpan span{data, byteCount, byteOffset & 1};
    // Word counts; a final odd byte makes a word of its own.
    const ULONG bytes = byteCount + span.lead;
    const ULONG words = bytes / 2 + bytes % 2;
    for (ULONG i = 0; i < words; i += kProgramGroupWords) {
        ULONG w = byteOffset / 2 + i;
        if (adapter->FlashFamily == kFlashFamilyJedec && w >= kFlashFamily0WordLimit) break;
        if (adapter->FlashFamily == kFlashFamilyJedecLarge && w >= kFlashFamily2WordLimit) break;
        USHORT v = 0;
        USHORT offset = Hw_FlashMapAddress(adapter, w, &v);
        v &= 0xFF;
        if (adapter->FlashFamily == kFlashFamilySingleCycle) v |= kFamily1ProgramMark;
        // A group whose command fails every attempt is dropped; the rest is
        // still programmed and the whole reports failure.
        if (!ProgramLane(adapter, v, offset, span, 2 * i, 0)) ok = false;
        if (!ProgramLane(adapter, v, offset, span, 2 * i, 1)) ok = false;
    }
    if (adapter->DeviceRemoved) ok = false;
    adapter->RegisterAccessEnabled = 1;
    return ok;
}

bool Hw_FlashProgramFromFile(AdapterContext* adapter, ULONG byteOffset) {
    NDIS_STRING name;
    RtlInitUnicodeString(&name, kFlashImageFile);
    NDIS_PHYSICAL_ADDRESS highest;
    highest.QuadPart = -1;
    NDIS_STATUS status = NDIS_STATUS_FAILURE;
    NDIS_HANDLE file = nullptr;
    UINT length = 0;
    NdisOpenFile(&status, &file, &length, &name, highest);
    if (status != NDIS_STATUS_SUCCESS) return false;
    void* mapped = nullptr;
    NdisMapFile(&status, &mapped, file);
    if (status != NDIS_STATUS_SUCCESS) {
        NdisCloseFile(file);
        return false;
    }
    const UCHAR* bytes = static_cast<const UCHAR*>(mapped);
    bool ok;
    if (byteOffset <= kFlashFileOffsetSplit) {
        // Programming the file from an offset at or past its end would have
        // nothing (or a wrapped count) to program.
        ok = byteOffset < length &&
             Hw_FlashProgram(adapter, byteOffset, length - byteOffset, bytes + byteOffset);
    } else {
        ok = length > 0 && Hw_FlashProgram(adapter, byteOffset, length, bytes);
    }
    NdisUnmapFile(file);
    NdisCloseFile(file);
    return ok;
}

ULONG Hw_FlashChecksum(AdapterContext* adapter, ULONG wordAddress, ULONG wordCount) {
    BeginFlashWork(adapter, false);
    ULONG sum = 0;
    ULONG a = wordAddress;
    ULONG c = wordCount;
    // No words sum to 0 (a command of count 0 would leave the last result).
    while (c > 0) {
        ULONG k = c < kFlashPageWords ? c : kFlashPageWords;
        const USHORT words[2] = {Hw_FlashMapAddress(adapter, a), static_cast<USHORT>(k)};
        Usb_SendWordCommand(adapter, CMD_FLASH_CHECKSUM, words, 2);
        ULONG part = 0;
        Hw_ReadRegisterRetry(adapter, kFlashChecksumRegister, &part, TRUE);
        sum += part;
        a += k;
        c -= k;
    }
    adapter->RegisterAccessEnabled = 1;
    return sum;
}
