// The simulated adapter's external parallel flash: an 8-bit chip whose
// bytes the host reaches through the 16-K-word window of device memory
// (raw words 0x0000-0x3FFF, for command-pipe accesses while raw 0x8801 has
// bit 6 set) and the page latch of MAC register 0x32C, and the two device
// commands that program and sum it.
//
// Presence and size (profile `flash`): none (window reads 0xFFFF, writes
// are ignored), family 0 (JEDEC command set, 0x200000 words = 4 MiB),
// family 1 (single-cycle set, 0x400000 words), family 2 (JEDEC, 0x400000
// words). Erased bytes are 0xFF; the contents are kept sparsely in 64-KiB
// chunks.
//
// Addressing: flash byte = 2 x (page x 0x4000 + window offset) + lane. A
// write of register 0x32C with value v latches page (v & 1) | ((v >> 2) &
// 0x7F) << 1 and lane bit 1 of v. Addresses past the chip's end wrap (the
// upper address lines are not connected).
//
// Window: a read of offset o returns the array word {byte 2(page * 0x4000
// + o) low, + 1 high}, or the word of the chip's mode; a write of value x
// is a bus cycle with data byte x & 0xFF at the lane's byte.
//   Family 1, commands at any address: 0x90 identify (offset 0 reads
//   0x8989, offset 1 0x1717, others 0); 0xFF array mode; 0x20 then 0xD0 at
//   a block's address erases that 0x10000-word block and enters status
//   mode (every read 0x8080, bit 15 ready) until 0xFF.
//   Families 0 and 2, byte cycles at in-page byte addresses: unlock 0xAA at
//   0xAAA (word 0x555 lane 0), 0x55 at 0x555 (word 0x2AA lane 1), then the
//   command at 0xAAA: 0x90 autoselect (family 2: offset 0 0x00C2, offset 1
//   0x00CB; family 0: 0x0000 and 0x0000); 0x80 then unlock and 0x30 at a
//   block address erases that block, unlock and 0x10 at 0xAAA erases the
//   chip. 0xF0 anywhere returns to array mode. A write that breaks a
//   sequence starts it again; a stray write in autoselect is ignored.
//
// CMD_FLASH_PROGRAM {page word p, offset o, 16 data words}: lane p bit 1;
// page bits 0-6 from p bits 0 and 2-7, page bit 7 from the latch; bit 8
// must be set for family 1 and clear otherwise, else nothing is programmed
// (violation). Byte 2(page * 0x4000 + o + k) + lane &= the low byte of data
// word k, k = 0-15. The chip returns to array mode.
// CMD_FLASH_CHECKSUM {offset o, count c}: the sum modulo 2^32 of the c
// array words (little-endian byte pairs) from offset o of the latched page,
// running on into the next pages.
//
// Erase and program take no clock time. Under the fault
// `flash_busy_forever` an erase never finishes: the chip stays busy (every
// window read 0x0000, commands and programming ignored) until power-off,
// and the block is left as it was.
//
// The contents persist when the profile names a flash file: read at
// creation when the file exists (exactly the chip's size, a raw image of
// its bytes), written in full at the first change and then updated in
// place after each one.
#pragma once

#include <cstdint>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "sim/device/device_faults.h"
#include "sim/device/device_profile.h"
#include "sim/device/device_trace.h"

namespace vx::sim {

constexpr std::uint16_t kFlashWindowWords = 0x4000;
constexpr std::uint16_t kFlashMapWord = 0x8801;
constexpr std::uint16_t kFlashMapBit = 0x40;
constexpr std::uint16_t kFlashPageRegister = 0x32C;
constexpr std::uint32_t kFlashBlockWords = 0x10000;
constexpr std::uint16_t kFlashProgramWords = 16;

// Not thread-safe: the device calls it under its own lock.
class FlashMemory {
public:
    // Throws std::runtime_error when the profile's flash file exists but
    // cannot be read or has the wrong size.
    FlashMemory(const DeviceProfile& profile, DeviceTrace& trace, DeviceFaults& faults);

    bool present() const { return family_ != FlashFamily::None; }
    // The chip's size in bytes (0 without a chip).
    std::uint32_t sizeBytes() const { return size_; }
    std::uint8_t byte(std::uint32_t address) const;

    // A write of register 0x32C (its low half).
    void pageRegisterWritten(std::uint16_t value);
    void windowWrite(std::uint16_t offset, std::uint16_t value);
    std::uint16_t windowRead(std::uint16_t offset) const;
    // The two device commands.
    void program(std::uint16_t pageWord, std::uint16_t offset,
                 std::span<const std::uint16_t, kFlashProgramWords> data);
    std::uint32_t checksum(std::uint16_t offset, std::uint16_t count) const;

private:
    enum class Mode { Array, Identify, Status, Busy };
    static constexpr std::uint32_t kChunkBytes = 0x10000;

    bool jedec() const { return family_ == FlashFamily::Jedec || family_ == FlashFamily::JedecLarge; }
    std::uint32_t wrap(std::uint64_t address) const { return static_cast<std::uint32_t>(address % size_); }
    std::uint32_t latchedWord(std::uint32_t offset) const { return page_ * kFlashWindowWords + offset; }
    std::uint16_t arrayWord(std::uint32_t wordAddress) const;
    void singleCycleWrite(std::uint32_t address, std::uint8_t data);
    void jedecWrite(std::uint32_t inPage, std::uint32_t address, std::uint8_t data);
    // Erases `count` bytes from `address` (both within the chip); false when
    // the chip went busy instead.
    bool erase(std::uint32_t address, std::uint32_t count, const char* what);
    void setByte(std::uint32_t address, std::uint8_t value);
    // Writes bytes [from, from + count) to the flash file.
    void persist(std::uint32_t from, std::uint32_t count);

    DeviceTrace& trace_;
    DeviceFaults& faults_;
    FlashFamily family_;
    std::uint32_t size_ = 0;
    std::optional<std::string> file_;
    std::fstream stream_;
    bool fileWritten_ = false;
    std::map<std::uint32_t, std::vector<std::uint8_t>> chunks_;
    std::uint32_t page_ = 0;
    int lane_ = 0;
    Mode mode_ = Mode::Array;
    // JEDEC sequence: the cycles of the current sequence seen so far (0-2
    // unlock), and whether an erase set-up (0x80) came before them.
    int unlockStep_ = 0;
    bool eraseSetup_ = false;
    // Family 1: the erase set-up (0x20) came and waits for its confirm.
    bool blockEraseArmed_ = false;
};

}  // namespace vx::sim
