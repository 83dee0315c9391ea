// The adapter's beacon template memory (registers 0x694, 0x670/0x672,
// 0x664/0x666 and 0x620) as the host loads it:
//
//   1. 0x694 := 0 starts a new load into the shadow buffer; bit 1 of 0x694
//      reads 0 at once. The active template keeps being sent.
//   2. The first low-half write of 0x670 after that is the length word
//      L - 1 (with 0x672 as its high half); 0x664/0x666 must hold the same
//      value when the load is committed.
//   3. Each later low-half write of 0x670 appends its low byte. The shadow
//      holds 512 bytes; more are dropped.
//   4. 0x694 := 1 commits: when at least L - 4 bytes arrived, the shadow
//      becomes the active template in one step (a beacon on its way keeps
//      the bytes it was built from) and bit 1 reads 1; otherwise bit 1
//      stays 0 and the old template stays active.
//   5. 0x620: bits 0-15 the beacon rate (bit 4 set: OFDM with the RATE code
//      in bits 0-3, 0x3B = 6 Mb/s; else 1 Mb/s CCK with the long preamble),
//      bits 16-31 the PLCP length, checked against L (8L us for CCK, L bytes
//      for OFDM): a difference is traced, the beacon still goes at the rate.
//
// Reads of 0x694: bit 0 the last value written, bit 1 a committed template
// is ready. Broken steps (data or a commit without a load, a length over
// 512, a wrong 0x664, a short or overlong upload, a template too short for
// a beacon header) are violations and change nothing else. Faults:
// template_never_ready (a commit is refused: bit 1 stays 0) and
// template_busy (bit 1 reads 1 whatever happened).
//
// Not thread-safe: the device calls it under its own lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "sim/device/device_faults.h"
#include "sim/device/device_memory.h"
#include "sim/device/device_trace.h"

namespace vx::sim {

constexpr std::uint16_t kTemplateControlRegister = 0x694;
constexpr std::uint16_t kTemplateDataRegister = 0x670;
constexpr std::uint16_t kTemplateLengthRegister = 0x664;
constexpr std::uint16_t kBeaconPlcpRegister = 0x620;
constexpr std::size_t kTemplateCapacity = 512;

// The beacon's rate as register 0x620 gives it.
struct BeaconRate {
    std::uint8_t rate = 2;  // 500-kb/s units
    bool ofdm = false;
};

class BeaconTemplate {
public:
    BeaconTemplate(const DeviceMemory& memory, DeviceTrace& trace, DeviceFaults& faults)
        : memory_(memory), trace_(trace), faults_(faults) {}

    // Low-half commits of 0x694, 0x670 and 0x620 (the 32-bit values).
    void controlWritten(std::uint32_t value);
    void dataWritten(std::uint32_t value);
    void plcpWritten(std::uint32_t value);
    // A command read of word 0x9694.
    std::uint16_t controlRead();

    // The active template: all L bytes as loaded (the last four are the
    // room for the FCS); nothing before the first good commit.
    const std::optional<std::vector<std::uint8_t>>& active() const { return active_; }
    BeaconRate rate() const { return rate_; }

private:
    void checkPlcpLength();

    const DeviceMemory& memory_;
    DeviceTrace& trace_;
    DeviceFaults& faults_;
    bool loading_ = false;
    std::optional<std::uint32_t> lengthWord_;  // L - 1 of the load
    std::vector<std::uint8_t> shadow_;
    bool overflowNoted_ = false;
    std::optional<std::vector<std::uint8_t>> active_;
    bool ready_ = false;
    std::uint16_t lastControl_ = 0;
    std::uint32_t plcpWord_ = 0;
    BeaconRate rate_;
};

}  // namespace vx::sim
