// The simulated adapter's command decoder (endpoint 0x04, interrupt OUT, 64
// bytes). This header is the wire contract with the driver's command layer.
//
// A command is one transfer of little-endian 16-bit words; word 0 (bytes
// 0-1) is the id; the transfer length is exactly the bytes listed. Offsets
// are byte offsets in the transfer.
//
//   id      name               layout                                   length
//   0x0021  CMD_WRITE_REGISTERS  n pairs at 2 + 4j: u16 word address,     4n + 2
//                              u16 value (at 4 + 4j); n = 1-14
//   0x0022  CMD_READ_REGISTERS   n u16 word addresses at 2 + 2j; n = 1-15  2n + 2
//   0x0023  CMD_RF_SERIAL        2: u16 mode = 2, 4: u16 bit count n       2n + 6
//                              (1-28), 6 + 2i: u16 bit word i
//   0x0024  CMD_FLASH_PROGRAM    2: u16 page, 4: u16 word offset, 6 + 2k:  38
//                              16 u16 data words
//   0x0025  CMD_FLASH_CHECKSUM   2: u16 word offset, 4: u16 count          6
//                              (1-0x4000)
//   0x0128  CMD_UPLOAD_FIRST     2: 1-16 data bytes                        3-18
//   0x0028  CMD_UPLOAD_NEXT      2: 1-16 data bytes                        3-18
//   0x0228  CMD_UPLOAD_COMMIT    2: u16 checksum                           4
//
// The addresses of 0x0021 and 0x0022 arrive with the MAC base added and the
// 0x9900/0x9F00 pages translated. Each command is carried out completely, in
// arrival order, before its transfer completes; words are written and read
// one by one with their register effects (mac_registers.h), so a read after
// a write sees the write.
//
// Answers: only CMD_READ_REGISTERS is answered, with one register-answer
// report on endpoint 0x83 (interrupt_reports.h): 2 + 4n bytes, type 1, kind
// 0x90, the (address, value) pairs in the order asked. A read whose first
// address is 0x9510 thus looks like an interrupt notice; the device does not
// reorder addresses to avoid that.
//
// RF serial: the RF word is rebuilt from bit 3 of each bit word, the first
// word the most significant bit: value = sum of ((word_i >> 3) & 1) <<
// (n - 1 - i). Bit words with bit 1 or 2 set, or whose other bits differ
// from the first word's, are violations (the word is still taken).
//
// Device choices: a transfer with an unknown id, a count out of range or a
// length that does not match its count is ignored and recorded as a
// violation; CMD_RF_SERIAL with a mode other than 2 likewise. Every command
// that arrives before the firmware runs is ignored (traced), so a read then
// gets no answer. The upload commands go to the EEPROM model (eeprom.h); a
// refused CMD_UPLOAD_COMMIT fails its transfer. The flash commands go to the
// flash model (flash_memory.h); CMD_FLASH_CHECKSUM puts its 32-bit sum into
// the firmware variable 0xF06 (words FRB + 6 low, FRB + 7 high).
#pragma once

#include <cstdint>
#include <span>

#include "sim/device/device_faults.h"
#include "sim/device/device_trace.h"
#include "sim/device/eeprom.h"
#include "sim/device/flash_memory.h"
#include "sim/device/interrupt_reports.h"
#include "sim/device/mac_registers.h"

namespace vx::sim {

constexpr std::uint16_t kCmdWriteRegisters = 0x0021;
constexpr std::uint16_t kCmdReadRegisters = 0x0022;
constexpr std::uint16_t kCmdRfSerial = 0x0023;
constexpr std::uint16_t kCmdFlashProgram = 0x0024;
constexpr std::uint16_t kCmdFlashChecksum = 0x0025;
constexpr std::uint16_t kCmdUploadFirst = 0x0128;
constexpr std::uint16_t kCmdUploadNext = 0x0028;
constexpr std::uint16_t kCmdUploadCommit = 0x0228;
constexpr std::size_t kMaxWritePairs = 14;
constexpr std::size_t kMaxReadAddresses = 15;
constexpr std::size_t kMaxRfBits = 28;
constexpr std::uint16_t kRfSerialMode = 2;

// Not thread-safe: the device calls it under its own lock.
class CommandPipe {
public:
    CommandPipe(MacRegisters& registers, InterruptReports& reports, DeviceTrace& trace,
                DeviceFaults& faults)
        : registers_(registers), reports_(reports), trace_(trace), faults_(faults) {}

    // Carries out one command transfer. False when the device fails the
    // transfer (a refused upload commit). `frb`: the firmware variable
    // page's device word.
    bool process(std::span<const std::uint8_t> bytes, bool firmwareRunning, std::uint16_t frb = 0);

    // The EEPROM model that carries out the block upload.
    void setEeprom(Eeprom* eeprom, const DeviceMemory* memory) {
        eeprom_ = eeprom;
        memory_ = memory;
    }
    // The external flash that carries out the flash commands, and the
    // memory that receives the checksum.
    void setFlash(FlashMemory* flash, DeviceMemory* memory) {
        flash_ = flash;
        flashMemory_ = memory;
    }

private:
    void writeRegisters(std::span<const std::uint8_t> bytes);
    void readRegisters(std::span<const std::uint8_t> bytes);
    void rfSerial(std::span<const std::uint8_t> bytes);
    void flashProgram(std::span<const std::uint8_t> bytes);
    void flashChecksum(std::span<const std::uint8_t> bytes, std::uint16_t frb);
    void ignore(std::span<const std::uint8_t> bytes, const std::string& why);

    MacRegisters& registers_;
    InterruptReports& reports_;
    DeviceTrace& trace_;
    DeviceFaults& faults_;
    Eeprom* eeprom_ = nullptr;
    FlashMemory* flash_ = nullptr;
    DeviceMemory* flashMemory_ = nullptr;
    const DeviceMemory* memory_ = nullptr;
};

}  // namespace vx::sim
