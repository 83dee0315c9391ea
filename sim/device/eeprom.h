// The simulated adapter's configuration EEPROM (4096 16-bit words, erased
// value 0xFFFF) and its controller, and the block upload that shares the
// controller's unlock.
//
// Contents: from the profile (config_image.h), or, when the profile names
// an EEPROM file, from that file if it exists (8192 bytes, word k at bytes
// 2k and 2k + 1, little-endian). The file is rewritten after every store, so
// a machine restarted in the lab finds what its driver stored.
//
// Controller (raw device words):
//   0x863A, 0x8685, 0x861B, 0x8666  unlock words (device_constants.h), in
//           this order; other writes may come between them; a wrong value at
//           one of the four restarts the sequence. Unlocked until power-off.
//   0x862A  EEPROM word a; 0x862B device word d; 0x862C count n, bit 15 =
//           store. A write of 0x862C while 0x8540 bit 0 is set and the
//           controller is unlocked arms an operation with a, d and n.
//   0x8540  bit 0: the operation window. The next write that clears bit 0
//           carries out the armed operation at once and disarms it: load
//           copies EEPROM[a .. a + n - 1] to device words d ..; store copies
//           device words d .. to EEPROM[a ..]. A range past the EEPROM's end
//           or past word 0xFFFF is clipped (traced). Locked or not armed:
//           nothing happens (traced). Nothing is reported back.
//
// Block upload (command pipe): CMD_UPLOAD_FIRST empties the upload buffer
// and appends its data, CMD_UPLOAD_NEXT appends (capacity 65,536 bytes;
// more is dropped, traced). The host's short last piece carries the id of
// the piece before it, so a block of 17 to 31 bytes arrives as two
// CMD_UPLOAD_FIRST pieces: a short CMD_UPLOAD_FIRST that directly follows a
// block's only piece, a full CMD_UPLOAD_FIRST, therefore appends. CMD_UPLOAD_COMMIT succeeds when the controller
// is unlocked, raw 0x8540 bit 0 is set and its checksum equals the XOR of
// the block's little-endian 16-bit words (a final odd byte counts as a word
// with high byte 0); the block is then kept and traced, and means nothing
// more. A failed commit fails its transfer.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "sim/device/device_memory.h"
#include "sim/device/device_profile.h"
#include "sim/device/device_trace.h"

namespace vx::sim {

constexpr std::uint16_t kEepromControlWord = 0x8540;
constexpr std::uint16_t kEepromAddressWord = 0x862A;
constexpr std::uint16_t kEepromDeviceWord = 0x862B;
constexpr std::uint16_t kEepromCountWord = 0x862C;
constexpr std::uint16_t kEepromUnlockRegisters[4] = {0x863A, 0x8685, 0x861B, 0x8666};
constexpr std::size_t kUploadCapacity = 65536;

// XOR of the little-endian 16-bit words of `bytes`, an odd last byte taken
// as a word with high byte 0.
std::uint16_t uploadChecksum(std::span<const std::uint8_t> bytes);

// Not thread-safe: the device calls it under its own lock.
class Eeprom {
public:
    // Throws std::runtime_error when the profile's EEPROM file exists but
    // cannot be read or has the wrong size.
    Eeprom(const DeviceProfile& profile, DeviceTrace& trace);

    const std::vector<std::uint16_t>& words() const { return words_; }
    bool unlocked() const { return unlocked_; }
    // The last committed upload block (empty before the first).
    const std::vector<std::uint8_t>& committedBlock() const { return committed_; }

    // The controller words whose writes act (the unlock registers, 0x862C,
    // 0x8540).
    static bool isControllerWord(std::uint16_t address);
    // A command write of a controller word, after the word has been stored
    // in `memory`.
    void controllerWrite(std::uint16_t address, std::uint16_t value, DeviceMemory& memory);

    void uploadPiece(bool first, std::span<const std::uint8_t> data);
    // True when the commit succeeds.
    bool uploadCommit(std::uint16_t checksum, const DeviceMemory& memory);

private:
    struct Operation {
        std::uint16_t eepromWord;
        std::uint16_t deviceWord;
        std::uint16_t count;  // with bit 15 = store
    };
    void unlockWrite(int index, std::uint16_t value);
    void execute(const Operation& op, DeviceMemory& memory);
    void persist();

    DeviceTrace& trace_;
    std::optional<std::string> file_;
    std::vector<std::uint16_t> words_;
    bool unlocked_ = false;
    int unlockNext_ = 0;  // the unlock word expected next
    std::optional<Operation> armed_;
    std::vector<std::uint8_t> upload_;
    // The open block consists of one full CMD_UPLOAD_FIRST piece so far.
    bool onlyFullFirstPiece_ = false;
    std::vector<std::uint8_t> committed_;
};

}  // namespace vx::sim
