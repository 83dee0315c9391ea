// The MAC engine's status side as the simulated adapter keeps it: the
// transmit-queue reset of register 0x500, the target beacon transmission
// time (TBTT) that raises the power-save delivery status, and the
// transmitter state of register 0x684.
//
// - Register 0x500 bit 0 (a low-half write with the bit set) asks for a
//   transmit-queue reset. 1 ms later the device empties its transmit FIFO,
//   ends a transmitter stall, clears bit 0 and latches interrupt status 0x08
//   (INT_STATUS_QUEUE_RESET). Bit 5 flushes the FIFO at once, without a
//   status bit, and reads 0 at once. A device without a clock answers the
//   reset at the write itself.
// - TBTT: every instant at which TSF mod (beacon interval x 1024 us) is 0,
//   with the beacon interval of register 0x520 bits 0-15 not 0, while the
//   device beacons (0x520 bit 24 access point, bit 25 IBSS) or keeps power
//   save (bit 26). run() tells the device that a TBTT fell due; the device
//   sends its beacon and then latches status 0x40 (INT_STATUS_PS_DELIVERY)
//   with raisePsDelivery(): once per beacon interval. A TSF that changes
//   (tsfChanged()) moves the schedule with it.
// - Register 0x684, low 16 bits: 0 idle; while the fault tx_stuck holds,
//   0x2000 (0x3A00 with tx_stuck_3a00) until a queue reset ends it.
//
// The interrupt status latches and notices themselves are the rule of
// interrupt_reports.h. Not thread-safe: the device calls it under its lock.
#pragma once

#include <cstdint>
#include <optional>

#include "platform/clock/clock.h"
#include "sim/device/device_memory.h"
#include "sim/device/device_trace.h"
#include "sim/device/interrupt_reports.h"
#include "sim/device/mac_engine_registers.h"

namespace vx::sim {

constexpr std::uint16_t kMacControlRegister = 0x500;
constexpr std::uint16_t kBeaconControlRegister = 0x520;
constexpr std::uint16_t kTxStateRegister = 0x684;
constexpr std::uint16_t kStatusQueueReset = 0x0008;
constexpr std::uint16_t kStatusPsDelivery = 0x0040;
constexpr std::uint16_t kStatusRadar = 0x1000;
constexpr Nanos kQueueResetDelay = 1 * kNanosPerMilli;
constexpr std::uint16_t kTxStallCode = 0x2000;
constexpr std::uint16_t kTxStallCodeAlt = 0x3A00;

class MacStatusEvents {
public:
    MacStatusEvents(DeviceMemory& memory, DeviceTrace& trace, InterruptReports& reports,
                    const MacEngineRegisters& engine, bool timed)
        : memory_(memory), trace_(trace), reports_(reports), engine_(engine), timed_(timed) {}

    // The low-half writes of 0x500 and 0x520 (the values as committed).
    void macControlWritten(std::uint32_t value, Nanos now);
    void beaconControlWritten(Nanos now);

    // Whether the device has a clock (else resets are answered at once and
    // there is no TBTT).
    bool timed() const { return timed_; }
    // Carries out what is due at `now`; true when a TBTT fell due.
    bool run(Nanos now);
    // The TSF jumped: the next TBTT is taken from the new value.
    void tsfChanged(Nanos now) { scheduleTbtt(now); }
    // The power-save delivery status of a TBTT, after its beacon.
    void raisePsDelivery() { reports_.raiseStatus(kStatusPsDelivery); }
    // The next instant something is due, if any.
    std::optional<Nanos> nextDue() const;

    // The transmitter stall (fault tx_stuck): 0 = none, else the code.
    void setTxStall(std::uint16_t code) { txStall_ = code; }
    std::uint16_t txState() const { return txStall_; }
    // How many times a flush or a finished queue reset of 0x500 emptied the
    // transmitter; the transmit side follows each.
    std::uint64_t transmitterResets() const { return transmitterResets_; }

private:
    void finishQueueReset();
    void scheduleTbtt(Nanos now);
    std::uint32_t beaconControl() const;

    DeviceMemory& memory_;
    DeviceTrace& trace_;
    InterruptReports& reports_;
    const MacEngineRegisters& engine_;
    const bool timed_;
    std::optional<Nanos> queueResetDue_;
    std::optional<Nanos> nextTbtt_;
    std::uint16_t txStall_ = 0;
    std::uint64_t transmitterResets_ = 0;
};

}  // namespace vx::sim
