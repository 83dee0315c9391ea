// The external flash chip, its command cycles and its file.
#include "sim/device/flash_memory.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <stdexcept>

namespace vx::sim {

namespace {

// Models a flash chip as a sparse map of byte chunks plus a small state machine for its bus
// commands. The page register latches a page and a lane; later window accesses combine them with
// their offset, and checksums use the page. A window write becomes a cycle of one of two command
// sets, while program goes straight to the bytes. Changes end in persist, which copies bytes from
// the map to the file, so the map must be updated first. Once an erase goes busy, nothing here
// leaves that mode.
constexpr std::uint32_t kFamily0Bytes = 0x200000u * 2;
constexpr std::uint32_t kLargeBytes = 0x400000u * 2;
constexpr std::uint32_t kUnlockByte1 = 0xAAA;
constexpr std::uint32_t kUnlockByte2 = 0x555;
constexpr std::uint16_t kStatusReady = 0x8080;
constexpr std::uint16_t kFamily1ProgramMark = 0x100;

std::string hex(std::uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%X", v);
    return buf;
}

// Both sizes are whole multiples of the 64-KiB chunk, which loading and erasing rely on. A result
// of 0 means no chip, and wrap must not be called then, as it divides by this size.
std::uint32_t chipBytes(FlashFamily family) {
    switch (family) {
    case FlashFamily::None: return 0;
    case FlashFamily::Jedec: return kFamily0Bytes;
    case FlashFamily::SingleCycle:
    case FlashFamily::JedecLarge: return kLargeBytes;
    }
    return 0;
}

}  // namespace

FlashMemory::FlashMemory(const DeviceProfile& profile, DeviceTrace& trace, DeviceFaults& faults)
    : trace_(trace), faults_(faults), family_(profile.flash), size_(chipBytes(profile.flash)) {
    if (!present() || !profile.flashFile) return;
    file_ = profile.flashFile;
    std::error_code ec;
    // A missing file leaves fileWritten_ false, so the first change writes the whole chip.
    if (!std::filesystem::exists(*file_, ec)) return;
    std::ifstream in(*file_, std::ios::binary);
    std::vector<std::uint8_t> chunk(kChunkBytes);
    for (std::uint32_t at = 0; at < size_; at += kChunkBytes) {
        in.read(reinterpret_cast<char*>(chunk.data()), kChunkBytes);
        if (static_cast<std::uint32_t>(in.gcount()) != kChunkBytes)
            throw std::runtime_error("flash file " + *file_ + " is not " + std::to_string(size_) + " bytes long");
        // A chunk of 0xFF bytes is left out of the map, since a missing chunk already reads as
        // erased.
        if (std::any_of(chunk.begin(), chunk.end(), [](std::uint8_t b) { return b != 0xFF; }))
            chunks_[at / kChunkBytes] = chunk;
    }
    if (in.peek() != std::ifstream::traits_type::eof())
        throw std::runtime_error("flash file " + *file_ + " is not " + std::to_string(size_) + " bytes long");
    fileWritten_ = true;
}

std::uint8_t FlashMemory::byte(std::uint32_t address) const {
    if (!present()) return 0xFF;
    address = wrap(address);
    auto it = chunks_.find(address / kChunkBytes);
    return it == chunks_.end() ? 0xFF : it->second[address % kChunkBytes];
}

// Expects an address already wrapped. Writing 0xFF to a missing chunk changes nothing, so no chunk
// is made for it.
void FlashMemory::setByte(std::uint32_t address, std::uint8_t value) {
    auto it = chunks_.find(address / kChunkBytes);
    if (it == chunks_.end()) {
        if (value == 0xFF) return;
        it = chunks_.emplace(address / kChunkBytes, std::vector<std::uint8_t>(kChunkBytes, 0xFF)).first;
    }
    it->second[address % kChunkBytes] = value;
}

// Doubles in 64 bits before wrapping, so a large word address cannot overflow. Callers check
// present() first.
std::uint16_t FlashMemory::arrayWord(std::uint32_t wordAddress) const {
    const std::uint64_t b = 2ull * wordAddress;
    return static_cast<std::uint16_t>(byte(wrap(b)) | (byte(wrap(b + 1)) << 8));
}

void FlashMemory::pageRegisterWritten(std::uint16_t value) {
    // Value 7 gives page 1 | (1 << 1) = 3 and lane 1.
    page_ = (value & 1u) | (((value >> 2) & 0x7Fu) << 1);
    lane_ = (value >> 1) & 1;
}

std::uint16_t FlashMemory::windowRead(std::uint16_t offset) const {
    if (!present()) return 0xFFFF;
    switch (mode_) {
    case Mode::Busy: return 0x0000;
    case Mode::Status: return kStatusReady;
    case Mode::Identify:
        if (family_ == FlashFamily::SingleCycle) return offset == 0 ? 0x8989 : offset == 1 ? 0x1717 : 0;
        if (family_ == FlashFamily::JedecLarge) return offset == 0 ? 0x00C2 : offset == 1 ? 0x00CB : 0;
        return 0x0000;
    case Mode::Array: break;
    }
    return arrayWord(latchedWord(offset));
}

void FlashMemory::windowWrite(std::uint16_t offset, std::uint16_t value) {
    if (!present()) return;
    const std::uint8_t data = static_cast<std::uint8_t>(value);
    // JEDEC unlock cycles are matched by the byte within the page, block erases by the byte in the
    // whole chip. Offset 0x2AA on lane 1 is in-page byte 0x555 whatever page is latched.
    const std::uint32_t inPage = 2u * offset + static_cast<std::uint32_t>(lane_);
    const std::uint32_t address = wrap(2ull * latchedWord(offset) + static_cast<std::uint32_t>(lane_));
    if (mode_ == Mode::Busy) {
        trace_.add(TraceKind::Flash).text = "cycle ignored: busy";
        return;
    }
    if (family_ == FlashFamily::SingleCycle)
        singleCycleWrite(address, data);
    else
        jedecWrite(inPage, address, data);
}

void FlashMemory::singleCycleWrite(std::uint32_t address, std::uint8_t data) {
    // The cycle after 0x20 disarms the erase whatever it holds; unless it is 0xD0, it is then
    // taken as a command of its own.
    if (blockEraseArmed_) {
        blockEraseArmed_ = false;
        if (data == 0xD0) {
            // Byte address 0x25000 is word 0x12800, so block 1, bytes 0x20000-0x3FFFF.
            const std::uint32_t block = address / 2 / kFlashBlockWords;
            // When the fault makes erase return false, the mode is already Busy and must not be
            // overwritten with Status.
            if (erase(block * kFlashBlockWords * 2, kFlashBlockWords * 2, "block erase")) mode_ = Mode::Status;
            return;
        }
    }
    switch (data) {
    case 0x90: mode_ = Mode::Identify; break;
    case 0xFF: mode_ = Mode::Array; break;
    case 0x20: blockEraseArmed_ = true; break;
    default: break;  // a data cycle outside a command: the array keeps its bytes
    }
}

void FlashMemory::jedecWrite(std::uint32_t inPage, std::uint32_t address, std::uint8_t data) {
    if (data == 0xF0) {
        mode_ = Mode::Array;
        unlockStep_ = 0;
        eraseSetup_ = false;
        return;
    }
    if (unlockStep_ == 0 && inPage == kUnlockByte1 && data == 0xAA) {
        unlockStep_ = 1;
        return;
    }
    if (unlockStep_ == 1 && inPage == kUnlockByte2 && data == 0x55) {
        unlockStep_ = 2;
        return;
    }
    // Both unlock cycles came, so this write is the command. The step and the set-up flag are
    // cleared first, so a command that matches nothing below needs a new unlock, and an erase a
    // new 0x80.
    if (unlockStep_ == 2) {
        unlockStep_ = 0;
        const bool setup = eraseSetup_;
        eraseSetup_ = false;
        if (setup && data == 0x30) {
            const std::uint32_t block = address / 2 / kFlashBlockWords;
            erase(block * kFlashBlockWords * 2, kFlashBlockWords * 2, "block erase");
            return;
        }
        if (setup && data == 0x10 && inPage == kUnlockByte1) {
            erase(0, size_, "chip erase");
            return;
        }
        if (!setup && inPage == kUnlockByte1 && data == 0x90) {
            mode_ = Mode::Identify;
            return;
        }
        if (!setup && inPage == kUnlockByte1 && data == 0x80) {
            eraseSetup_ = true;
            return;
        }
    }
    // Anything else breaks the sequence (a stray write in autoselect is
    // ignored the same way).
    unlockStep_ = 0;
    eraseSetup_ = false;
}

bool FlashMemory::erase(std::uint32_t address, std::uint32_t count, const char* what) {
    TraceEntry& e = trace_.add(TraceKind::Flash);
    e.address = address;
    e.extra = count;
    if (faults_.fire(Fault::FlashBusyForever, trace_)) {
        mode_ = Mode::Busy;
        e.text = std::string(what) + " never finishes";
        return false;
    }
    e.text = what;
    // Dropping chunks is the erase, as missing ones read 0xFF. A block is two chunks: block 1
    // drops chunks 2 and 3.
    for (std::uint32_t chunk = address / kChunkBytes; chunk < (address + count) / kChunkBytes; ++chunk)
        chunks_.erase(chunk);
    persist(address, count);
    return true;
}

void FlashMemory::program(std::uint16_t pageWord, std::uint16_t offset,
                          std::span<const std::uint16_t, kFlashProgramWords> data) {
    TraceEntry& e = trace_.add(TraceKind::Flash);
    e.value = pageWord;
    e.extra = offset;
    if (!present()) {
        e.text = "program: no flash";
        return;
    }
    if (mode_ == Mode::Busy) {
        e.text = "program ignored: busy";
        return;
    }
    const bool marked = (pageWord & kFamily1ProgramMark) != 0;
    if (marked != (family_ == FlashFamily::SingleCycle)) {
        e.text = "program refused";
        trace_.violation("flash program with bit 8 of the page word " + std::string(marked ? "set" : "clear") +
                         " for this chip");
        return;
    }
    const int lane = (pageWord >> 1) & 1;
    // The page word carries page bits 0-6; bit 7 comes from the latch, so the page register must
    // be written first to reach the upper half of a large chip.
    const std::uint32_t page = (pageWord & 1u) | (((pageWord >> 2) & 0x3Fu) << 1) | (page_ & 0x80u);
    const std::uint32_t first = page * kFlashWindowWords + offset;
    e.address = wrap(2ull * first + static_cast<std::uint32_t>(lane));
    e.text = "program";
    for (std::uint32_t k = 0; k < kFlashProgramWords; ++k) {
        const std::uint32_t at = wrap(2ull * (first + k) + static_cast<std::uint32_t>(lane));
        // Programming can clear bits but not set them: 0xF0 and then 0x3C leaves 0x30.
        setByte(at, static_cast<std::uint8_t>(byte(at) & static_cast<std::uint8_t>(data[k])));
    }
    mode_ = Mode::Array;
    unlockStep_ = 0;
    eraseSetup_ = false;
    // The group's bytes span 31 bytes from the first; a wrap at the chip's
    // end writes the whole file again.
    const std::uint32_t from = static_cast<std::uint32_t>(e.address);
    if (from + 2 * kFlashProgramWords <= size_)
        persist(from, 2 * kFlashProgramWords - 1);
    else
        persist(0, size_);
}

std::uint32_t FlashMemory::checksum(std::uint16_t offset, std::uint16_t count) const {
    std::uint32_t sum = 0;
    // k is added after page and offset are joined, so a run past the window's end goes on into the
    // next page. Without a chip each word counts as 0xFFFF.
    for (std::uint32_t k = 0; k < count; ++k)
        sum += present() ? arrayWord(latchedWord(offset) + k) : 0xFFFFu;
    return sum;
}

void FlashMemory::persist(std::uint32_t from, std::uint32_t count) {
    if (!file_) return;
    if (!fileWritten_) {
        // The first change writes the whole chip.
        from = 0;
        count = size_;
    }
    if (!stream_.is_open()) {
        // Opening for both reading and writing does not create a file, so an empty one is made
        // first.
        if (!fileWritten_) std::ofstream(*file_, std::ios::binary | std::ios::trunc);
        stream_.open(*file_, std::ios::binary | std::ios::in | std::ios::out);
    }
    std::vector<char> bytes(count);
    for (std::uint32_t k = 0; k < count; ++k) bytes[k] = static_cast<char>(byte(from + k));
    stream_.seekp(from);
    stream_.write(bytes.data(), static_cast<std::streamsize>(count));
    stream_.flush();
    if (!stream_) {
        stream_.clear();
        stream_.close();
        trace_.violation("flash file " + *file_ + " could not be written at " + hex(from));
        return;
    }
    fileWritten_ = true;
}

}  // namespace vx::sim
