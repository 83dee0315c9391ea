// The simulated adapter's radio tuning model: which channel and band the RF
// words the host sends tune the radio to.
//
// Every RF word (serial command, three-byte word latched on 0x3C8, 32-bit
// word of register 0x444) is brought into the form of the device's channel
// table and stored in a shadow RF register file under its address field.
// The decoded channel is the table row whose key words all equal the
// shadow's words at their addresses; no such row: unknown.
//
// | RF type (effective)     | canonical form              | address field | row key               |
// |-------------------------|-----------------------------|---------------|-----------------------|
// | 12 (0, 1: as 12), 4, 10 | three-byte; serial reversed | bits 20-23    | 0x0: A, 0x8: B        |
// | 5, 6                    | three-byte; serial reversed | bits 20-23    | A@0, B@8 (5 GHz: C@2) |
// | 3                       | 16-bit; serial reversed     | bits 12-15    | A@0xB, B@0xF          |
// | 2                       | serial                      | bits 20-23    | A@1, B@2              |
// | 7, 11                   | serial                      | bits 0-3      | W@0                   |
// | 13                      | serial                      | bits 18-23    | A@6, B@7              |
// | 14                      | serial (18 bits)            | bits 0-3      | first@4, second@3     |
// | 15                      | 32-bit register word        | bits 0-3      | W@0                   |
// | 9                       | serial                      | bits 20-23    | A & ~0x6800 @1, B@2   |
// | 8                       | three-byte reversed, as 9   | as 9          | as 9                  |
//
// A three-byte word is the 24-bit bit reversal of the serial word. Words
// that are not channel words (init, band, range, power and housekeeping
// words) only fill their own addresses. Word C of types 8 and 9 is not part
// of the key (the transmit power control switches it during operation);
// the trace names the block of type 9's table whose word C the device holds
// ("block=N", 0-11, or "block=none"; type 8 sends the same words as type 9
// in block 11).
//
// Settling: the decoded value is recomputed at the end of every device
// command that carried RF words; it becomes the settled (tuned) channel
// once it has stayed unchanged for settleTime() of clock time. Until then
// the radio is retuning. The device has no timer of its own, so the
// promotion is evaluated lazily: at the start and end of every command and
// whenever the tuned channel is asked for. A change is reported (listener)
// when the promotion is seen, so the report carries the time of the device
// activity that saw it (the driver reads register 0xF4 1 ms after every
// tuning, which is such an activity).
//
// Choices of the device model (where the host side leaves the device open):
// - Type 2's 5-GHz rows of channels 12 and 36, and of 16 and 40, carry the
//   same words; the device reports 36 and 40 (12 and 16 exist only in the
//   world region) and names the other channel as `ambiguous`.
// - Register 0x638 (0x30000: 2.4 GHz, 0x01090109: 5 GHz) is compared with
//   the band of each newly settled channel; a mismatch is a violation and
//   the band of the RF words wins.
// - Before any RF word the device is not tuned (unknown); that state is not
//   reported as a change.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/clock/clock.h"
#include "sim/device/device_profile.h"
#include "sim/device/device_trace.h"

namespace vx::sim {

enum class RfBand { Band24, Band5 };

struct TunedChannel {
    int channel = 0;  // 0: unknown (the words match no channel)
    RfBand band = RfBand::Band24;
    int ambiguous = 0;  // another channel the same words tune (0: none)

    bool known() const { return channel != 0; }
    bool operator==(const TunedChannel&) const = default;
};

// "2.4" or "5".
const char* bandName(RfBand band);

class RfTuning {
public:
    // `rfType`: the effective RF type (effectiveRfType()).
    RfTuning(int rfType, DeviceTrace& trace);

    // The RF type the device's configuration word names, as the host
    // programs it: nibble 4 with bit 7 is 10; 0, 1 program as 12.
    static int effectiveRfType(const DeviceProfile& profile);

    int rfType() const { return type_; }

    // One RF word as it reached the device (bits: its width).
    void word(RfWordSource source, std::uint32_t bits, std::uint32_t value);
    // A commit of register 0x638.
    void bandRegister(std::uint32_t value);

    // After a device command: recompute the decoded value if RF words came
    // (the device calls settle() before each command).
    void afterCommand(Nanos now);

    // Promotes the decoded value when it has been stable long enough.
    // Returns true when the tuned channel changed (tuned() is the new
    // value).
    bool settle(Nanos now);

    TunedChannel tuned() const { return settled_; }
    TunedChannel decoded() const { return decoded_; }
    bool retuning() const { return decoded_ != settled_; }

    Nanos settleTime() const { return settleTime_; }
    void setSettleTime(Nanos t) { settleTime_ = t; }

    // The decoded channel of a shadow register file, for the type's table.
    struct Key {
        std::uint8_t address;
        std::uint32_t word;
        std::uint32_t mask;
    };
    struct Row {
        int channel;
        RfBand band;
        std::vector<Key> keys;
    };
    // The rows of an effective RF type.
    static std::vector<Row> rowsFor(int rfType);
    // The canonical form of a word for the type, and its address.
    static std::uint32_t canonical(int rfType, RfWordSource source, std::uint32_t bits, std::uint32_t value);
    static std::uint8_t addressOf(int rfType, std::uint32_t canonicalWord);

private:
    TunedChannel decode() const;

    const int type_;
    DeviceTrace& trace_;
    const std::vector<Row> rows_;
    std::array<std::uint32_t, 64> shadow_{};
    std::array<bool, 64> written_{};
    bool dirty_ = false;
    std::uint32_t bandRegister_ = 0;
    bool bandWritten_ = false;
    TunedChannel decoded_;
    Nanos decodedSince_ = 0;
    TunedChannel settled_;
    Nanos settleTime_ = 500 * kNanosPerMicro;
};

}  // namespace vx::sim
