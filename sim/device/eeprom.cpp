// The EEPROM, its controller and the block upload.
#include "sim/device/eeprom.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "firmware/device_constants.h"
#include "sim/device/config_image.h"

namespace vx::sim {

namespace {

// Keeps the EEPROM words in memory and acts on the host's writes to a few device words.
// controllerWrite() takes the unlock words, then a count that captures an operation, then a clear
// of 0x8540 bit 0 that makes execute() copy the words and, for a store, rewrite the file. The
// block upload runs beside this and shares the unlock and the window bit: uploadPiece() gathers
// bytes, uploadCommit() compares their checksum.
constexpr std::size_t kEepromFileBytes = kEepromWords * 2;

std::string hex(std::uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%X", v);
    return buf;
}

// The EEPROM file's words, or nothing when the file does not exist.
std::optional<std::vector<std::uint16_t>> readFile(const std::string& path) {
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    // One byte more than a valid file holds, so a longer file reads 8193 bytes and fails the size
    // test instead of passing as its first 8192.
    std::vector<char> bytes(kEepromFileBytes + 1);
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (in.bad() || static_cast<std::size_t>(in.gcount()) != kEepromFileBytes)
        throw std::runtime_error("EEPROM file " + path + " is not " + std::to_string(kEepromFileBytes) +
                                 " bytes long");
    std::vector<std::uint16_t> words(kEepromWords);
    for (std::size_t k = 0; k < kEepromWords; ++k)
        words[k] = static_cast<std::uint16_t>(static_cast<std::uint8_t>(bytes[2 * k]) |
                                              (static_cast<std::uint8_t>(bytes[2 * k + 1]) << 8));
    return words;
}

}  // namespace

std::uint16_t uploadChecksum(std::span<const std::uint8_t> bytes) {
    std::uint16_t sum = 0;
    // Testing i + 1 keeps an empty span out of the loop and leaves an odd last byte for the step
    // after it: 01 02 03 gives 0x0201 ^ 0x0003 = 0x0202.
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2)
        sum ^= static_cast<std::uint16_t>(bytes[i] | (bytes[i + 1] << 8));
    if (bytes.size() % 2) sum ^= bytes.back();
    return sum;
}

Eeprom::Eeprom(const DeviceProfile& profile, DeviceTrace& trace) : trace_(trace), file_(profile.eepromFile) {
    std::optional<std::vector<std::uint16_t>> stored;
    if (file_) stored = readFile(*file_);
    // A stored file wins over the profile's image values; without one, the file first appears with
    // the first store.
    words_ = stored ? std::move(*stored) : buildEeprom(profile);
}

// 0x862A and 0x862B are left out because writing them has no effect of its own; they are read from
// memory when the count arrives.
bool Eeprom::isControllerWord(std::uint16_t address) {
    if (address == kEepromControlWord || address == kEepromCountWord) return true;
    for (std::uint16_t r : kEepromUnlockRegisters)
        if (address == r) return true;
    return false;
}

void Eeprom::controllerWrite(std::uint16_t address, std::uint16_t value, DeviceMemory& memory) {
    for (int i = 0; i < 4; ++i)
        if (address == kEepromUnlockRegisters[i]) return unlockWrite(i, value);
    if (address == kEepromCountWord) {
        if ((memory.get(kEepromControlWord) & 1) && unlocked_) {
            // Both addresses are captured now, so they must be written before the count, and
            // changing them later does not alter the armed operation.
            armed_ = Operation{memory.get(kEepromAddressWord), memory.get(kEepromDeviceWord), value};
        } else {
            TraceEntry& e = trace_.add(TraceKind::Eeprom);
            e.text = unlocked_ ? "count written outside the operation window: not armed"
                               : "count written while locked: not armed";
        }
        return;
    }
    // 0x8540: clearing bit 0 carries out the armed operation.
    if (!(value & 1) && armed_) {
        const Operation op = *armed_;
        // Disarmed before it runs, so clearing the bit again does not repeat the copy.
        armed_.reset();
        execute(op, memory);
    }
}

void Eeprom::unlockWrite(int index, std::uint16_t value) {
    // Position and value must both fit: after a wrong second word unlockNext_ is 0, so correct
    // third and fourth words no longer count.
    if (index == unlockNext_ && value == device_constants::kEepromUnlockWords[index]) {
        if (++unlockNext_ == 4) {
            unlockNext_ = 0;
            if (!unlocked_) trace_.add(TraceKind::Eeprom).text = "unlocked";
            unlocked_ = true;
        }
        return;
    }
    // A wrong word restarts the sequence (a correct first word starts it anew).
    unlockNext_ = (index == 0 && value == device_constants::kEepromUnlockWords[0]) ? 1 : 0;
}

void Eeprom::execute(const Operation& op, DeviceMemory& memory) {
    const bool store = op.count & 0x8000;
    std::size_t n = op.count & 0x7FFF;
    TraceEntry& e = trace_.add(TraceKind::Eeprom);
    e.address = op.eepromWord;
    e.value = op.deviceWord;
    e.extra = static_cast<std::uint32_t>(n);
    e.text = store ? "store" : "load";
    // The inner min turns a start past the end into room 0 instead of a wrapped subtraction. For
    // EEPROM word 0xFFE and device word 0xF817 the limits are 2 and 2025, so a count of 4 becomes
    // 2.
    const std::size_t room = std::min(kEepromWords - std::min<std::size_t>(op.eepromWord, kEepromWords),
                                      std::size_t{0x10000} - op.deviceWord);
    if (n > room) {
        trace_.violation("EEPROM " + std::string(store ? "store" : "load") + " of " + std::to_string(n) +
                         " words at EEPROM " + hex(op.eepromWord) + ", device " + hex(op.deviceWord) +
                         " clipped to " + std::to_string(room));
        n = room;
    }
    for (std::size_t k = 0; k < n; ++k) {
        const auto device = static_cast<std::uint16_t>(op.deviceWord + k);
        if (store)
            words_[op.eepromWord + k] = memory.get(device);
        else
            memory.set(device, words_[op.eepromWord + k]);
    }
    if (store) persist();
}

void Eeprom::persist() {
    if (!file_) return;
    std::vector<char> bytes(kEepromFileBytes);
    for (std::size_t k = 0; k < kEepromWords; ++k) {
        bytes[2 * k] = static_cast<char>(words_[k] & 0xFF);
        bytes[2 * k + 1] = static_cast<char>(words_[k] >> 8);
    }
    // Written beside the file and renamed over it, so a crash never leaves
    // half an EEPROM.
    const std::string temporary = *file_ + ".new";
    bool ok = false;
    {
        // The stream has its own block so that the file is closed before it is renamed.
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        ok = static_cast<bool>(out);
    }
    std::error_code ec;
    if (ok) std::filesystem::rename(temporary, *file_, ec);
    if (!ok || ec) {
        std::filesystem::remove(temporary, ec);
        // The store still stands in words_; a failed write costs the copy on disk, not the running
        // device.
        trace_.violation("EEPROM file " + *file_ + " could not be written");
    }
}

void Eeprom::uploadPiece(bool first, std::span<const std::uint8_t> data) {
    const bool shortLastPiece = first && onlyFullFirstPiece_ && data.size() < 16;
    if (first && !shortLastPiece) upload_.clear();
    // A 21-byte block sets this with its 16-byte piece; the 5-byte first piece that follows is
    // appended and clears it. A next piece clears it too, so a later short first piece opens a new
    // block.
    onlyFullFirstPiece_ = first && !shortLastPiece && data.size() == 16;
    const std::size_t room = kUploadCapacity - upload_.size();
    if (data.size() > room) {
        trace_.add(TraceKind::Eeprom).text = "upload buffer full: " + std::to_string(data.size() - room) +
                                             " bytes dropped";
        data = data.first(room);
    }
    upload_.insert(upload_.end(), data.begin(), data.end());
}

bool Eeprom::uploadCommit(std::uint16_t checksum, const DeviceMemory& memory) {
    TraceEntry& e = trace_.add(TraceKind::Eeprom);
    e.value = checksum;
    e.extra = static_cast<std::uint32_t>(upload_.size());
    // The buffer is not emptied here, so without this reset a short first piece sent after a
    // committed 16-byte block would be appended to that block.
    onlyFullFirstPiece_ = false;
    const std::uint16_t sum = uploadChecksum(upload_);
    if (!unlocked_) {
        e.text = "upload commit refused: controller locked";
    } else if (!(memory.get(kEepromControlWord) & 1)) {
        e.text = "upload commit refused: 0x8540 bit 0 clear";
    } else if (checksum != sum) {
        e.text = "upload commit refused: checksum " + hex(checksum) + ", block gives " + hex(sum);
    } else {
        e.text = "upload committed";
        e.data = upload_;
        committed_ = upload_;
        return true;
    }
    return false;
}

}  // namespace vx::sim
