// Queue reset, TBTT status and the transmitter state.
#include "sim/device/mac_status_events.h"

#include <algorithm>

namespace vx::sim {

namespace {
// Turns control register writes into queue resets, FIFO flushes and beacon times. With timed_ set,
// a queue reset and the next TBTT wait as optional deadlines: nextDue() gives the earlier one and
// run() must be called to act on them. Without it, a reset finishes inside the write and no TBTT
// is planned.
constexpr std::uint32_t kQueueResetBit = 0x1;
constexpr std::uint32_t kFlushBit = 0x20;
constexpr std::uint32_t kApBeaconing = 1u << 24;
constexpr std::uint32_t kIbssBeaconing = 1u << 25;
constexpr std::uint32_t kPowerSave = 1u << 26;
}  // namespace

std::uint32_t MacStatusEvents::beaconControl() const {
    return (static_cast<std::uint32_t>(memory_.get(static_cast<std::uint16_t>(macWord(kBeaconControlRegister) + 2)))
            << 16) |
           memory_.get(macWord(kBeaconControlRegister));
}

void MacStatusEvents::macControlWritten(std::uint32_t value, Nanos now) {
    if (value & kFlushBit) {
        trace_.add(TraceKind::MacEvent).text = "transmit FIFO flushed";
        ++transmitterResets_;
        // The flush bit clears itself in the store at once. The reset bit of the same write is
        // still handled below.
        memory_.set(macWord(kMacControlRegister),
                    static_cast<std::uint16_t>(memory_.get(macWord(kMacControlRegister)) & ~kFlushBit));
    }
    if (!(value & kQueueResetBit)) return;
    if (!timed_) {
        finishQueueReset();
        return;
    }
    // A repeated request while a reset is pending keeps the first deadline.
    if (!queueResetDue_) queueResetDue_ = now + kQueueResetDelay;
}

// Dropping the deadline first keeps run() from finishing the same reset twice.
void MacStatusEvents::finishQueueReset() {
    queueResetDue_.reset();
    memory_.set(macWord(kMacControlRegister),
                static_cast<std::uint16_t>(memory_.get(macWord(kMacControlRegister)) & ~kQueueResetBit));
    txStall_ = 0;
    trace_.add(TraceKind::MacEvent).text = "transmit queues reset";
    ++transmitterResets_;
    reports_.raiseStatus(kStatusQueueReset);
}

void MacStatusEvents::beaconControlWritten(Nanos now) { scheduleTbtt(now); }

void MacStatusEvents::scheduleTbtt(Nanos now) {
    nextTbtt_.reset();
    const std::uint32_t control = beaconControl();
    const std::uint64_t interval = control & 0xFFFF;
    if (!timed_ || interval == 0 || !(control & (kApBeaconing | kIbssBeaconing | kPowerSave))) return;
    // The TSF is whole microseconds; the next multiple of the period after
    // it is never reached early, so one TBTT raises one status.
    const std::uint64_t period = interval * 1024;
    const std::uint64_t tsf = engine_.tsf();
    // For an interval of 100 the period is 102,400 µs; a TSF of 250,000 gives 307,200, a wait of
    // 57,200 µs. Exactly on a multiple, the wait is a full period.
    const std::uint64_t next = (tsf / period + 1) * period;
    nextTbtt_ = now + static_cast<Nanos>(next - tsf) * kNanosPerMicro;
}

// True means a TBTT fell due. Rescheduling starts from now, so a late call reports one TBTT
// however many periods have passed.
bool MacStatusEvents::run(Nanos now) {
    if (queueResetDue_ && *queueResetDue_ <= now) finishQueueReset();
    if (nextTbtt_ && *nextTbtt_ <= now) {
        scheduleTbtt(now);
        return true;
    }
    return false;
}

// Empty when nothing is pending.
std::optional<Nanos> MacStatusEvents::nextDue() const {
    if (queueResetDue_ && nextTbtt_) return std::min(*queueResetDue_, *nextTbtt_);
    return queueResetDue_ ? queueResetDue_ : nextTbtt_;
}

}  // namespace vx::sim
