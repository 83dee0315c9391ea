// Decoding and carrying out the device commands of the command endpoint.
#include "sim/device/command_pipe.h"

#include <array>
#include <cstdio>
#include <string>
#include <vector>

namespace vx::sim {

namespace {

// Decodes one command transfer and carries it out on the registers, the flash or the EEPROM.
// process() records the transfer, drops it if the firmware isn't running, and otherwise dispatches
// on the id; malformed commands end in ignore(), which records a violation. The reader word() has
// no bounds check, so a length has to be checked before the fields behind it are read. The result
// is about the USB transfer, not the command: ignored commands still return true, and only an
// upload commit can return false.
std::uint16_t word(std::span<const std::uint8_t> b, std::size_t offset) {
    return static_cast<std::uint16_t>(b[offset] | (b[offset + 1] << 8));
}

std::string hex(std::uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%X", v);
    return buf;
}

}  // namespace

void CommandPipe::ignore(std::span<const std::uint8_t> bytes, const std::string& why) {
    trace_.violation("command ignored: " + why + " (" + std::to_string(bytes.size()) + " bytes)");
}

bool CommandPipe::process(std::span<const std::uint8_t> bytes, bool firmwareRunning, std::uint16_t frb) {
    // Checked before anything is traced, since without two bytes there is no id to record.
    if (bytes.size() < 2) {
        ignore(bytes, "no command id");
        return true;
    }
    const std::uint16_t id = word(bytes, 0);
    // Recorded before the length and firmware checks, so ignored commands appear in the trace too.
    TraceEntry& e = trace_.add(TraceKind::Command);
    e.address = id;
    e.data.assign(bytes.begin(), bytes.end());
    if (id == kCmdWriteRegisters) {
        // Key bytes written to the key-cache data register stay out of the trace.
        for (std::size_t at = 2; at + 4 <= e.data.size(); at += 4)
            if (MacRegisters::secretWord(word(bytes, at))) e.data[at + 2] = e.data[at + 3] = 0;
    }
    if (!firmwareRunning) {
        e.text = "ignored: firmware not running";
        return true;
    }
    switch (id) {
    case kCmdWriteRegisters:
        writeRegisters(bytes);
        return true;
    case kCmdReadRegisters:
        readRegisters(bytes);
        return true;
    case kCmdRfSerial:
        rfSerial(bytes);
        return true;
    case kCmdFlashProgram:
        if (bytes.size() != 38)
            ignore(bytes, "flash program of the wrong length");
        else
            flashProgram(bytes);
        return true;
    case kCmdFlashChecksum:
        if (bytes.size() != 6)
            ignore(bytes, "flash checksum of the wrong length");
        else if (word(bytes, 4) == 0 || word(bytes, 4) > 0x4000)
            ignore(bytes, "flash checksum count out of range");
        else
            flashChecksum(bytes, frb);
        return true;
    case kCmdUploadFirst:
    case kCmdUploadNext:
        if (bytes.size() < 3 || bytes.size() > 18) {
            ignore(bytes, "upload piece of the wrong length");
        } else {
            e.text = "upload piece";
            // The id itself is cut off, and the flag tells the model whether this is the first
            // piece. With no EEPROM attached the piece is only traced.
            if (eeprom_) eeprom_->uploadPiece(id == kCmdUploadFirst, bytes.subspan(2));
        }
        return true;
    case kCmdUploadCommit:
        if (bytes.size() != 4) {
            ignore(bytes, "upload commit of the wrong length");
            return true;
        }
        e.text = "upload commit";
        // With no EEPROM or memory attached the commit fails, just like a refused checksum.
        return eeprom_ && memory_ && eeprom_->uploadCommit(word(bytes, 2), *memory_);
    default:
        ignore(bytes, "unknown command id " + hex(id));
        return true;
    }
}

void CommandPipe::flashProgram(std::span<const std::uint8_t> bytes) {
    if (!flash_) return;
    std::array<std::uint16_t, kFlashProgramWords> data{};
    // process() has checked for 38 bytes, so the last of the 16 words, at offset 36, is still
    // inside.
    for (std::size_t k = 0; k < kFlashProgramWords; ++k) data[k] = word(bytes, 6 + 2 * k);
    flash_->program(word(bytes, 2), word(bytes, 4), data);
}

void CommandPipe::flashChecksum(std::span<const std::uint8_t> bytes, std::uint16_t frb) {
    if (!flash_ || !flashMemory_) return;
    const std::uint32_t sum = flash_->checksum(word(bytes, 2), word(bytes, 4));
    // The sum is stored low half first: 0x00012345 puts 0x2345 at frb + 6 and 0x0001 at frb + 7.
    flashMemory_->set(static_cast<std::uint16_t>(frb + 6), static_cast<std::uint16_t>(sum));
    flashMemory_->set(static_cast<std::uint16_t>(frb + 7), static_cast<std::uint16_t>(sum >> 16));
    TraceEntry& e = trace_.add(TraceKind::Flash);
    e.text = "checksum";
    e.extra = word(bytes, 4);
    e.value = sum;
}

void CommandPipe::writeRegisters(std::span<const std::uint8_t> bytes) {
    // process() guarantees at least 2 bytes, so the subtraction can't wrap. The division rounds
    // down, which is why the remainder is tested as well: 9 bytes would otherwise pass as one
    // pair.
    const std::size_t n = (bytes.size() - 2) / 4;
    if ((bytes.size() - 2) % 4 != 0 || n < 1 || n > kMaxWritePairs)
        return ignore(bytes, "register write with a bad length");
    for (std::size_t j = 0; j < n; ++j) registers_.writeWord(word(bytes, 2 + 4 * j), word(bytes, 4 + 4 * j));
}

void CommandPipe::readRegisters(std::span<const std::uint8_t> bytes) {
    const std::size_t n = (bytes.size() - 2) / 2;
    if ((bytes.size() - 2) % 2 != 0 || n < 1 || n > kMaxReadAddresses)
        return ignore(bytes, "register read with a bad length");
    std::vector<std::uint16_t> addresses(n), values(n);
    for (std::size_t j = 0; j < n; ++j) {
        addresses[j] = word(bytes, 2 + 2 * j);
        // All registers are read before the fault is tried, so their read effects take place even
        // when the answer is then withheld.
        values[j] = registers_.readWord(addresses[j]);
    }
    if (faults_.fire(Fault::AnswerNone, trace_)) return;
    reports_.push(registerAnswer(addresses, values));
}

void CommandPipe::rfSerial(std::span<const std::uint8_t> bytes) {
    // Mode and bit count lie in bytes 2 to 5 and are read before the exact length can be checked.
    if (bytes.size() < 6) return ignore(bytes, "RF serial command too short");
    const std::uint16_t mode = word(bytes, 2);
    const std::size_t n = word(bytes, 4);
    if (mode != kRfSerialMode) return ignore(bytes, "RF serial mode " + std::to_string(mode));
    // Requiring n >= 1 also makes sure that the first bit word, read next for `base`, exists.
    if (n < 1 || n > kMaxRfBits || bytes.size() != 2 * n + 6)
        return ignore(bytes, "RF serial command with a bad bit count");
    // Bit 3 carries the data and may differ from word to word, so it is masked out of the
    // comparison.
    const std::uint16_t base = static_cast<std::uint16_t>(word(bytes, 6) & ~0x8u);
    std::uint32_t value = 0;
    bool malformed = false;
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint16_t w = word(bytes, 6 + 2 * i);
        if ((w & 0x6) != 0 || (w & ~0x8u) != base) malformed = true;
        // The first word lands highest: with n = 4, the bits 1, 0, 1, 1 shift by 3, 2, 1 and 0 and
        // give 0xB. At most 28 bits arrive, so the shift stays within 32.
        value |= static_cast<std::uint32_t>((w >> 3) & 1) << (n - 1 - i);
    }
    // Reported once per command, however many words are wrong, and the value is still passed on.
    if (malformed) trace_.violation("RF serial bit words with bits 1-2 set or differing base bits");
    registers_.rfWord(RfWordSource::Serial, static_cast<std::uint32_t>(n), value);
}

}  // namespace vx::sim
