// The device trace's ring of entries.
#include "sim/device/device_trace.h"

namespace vx::sim {

// Keeps a bounded log in which a new entry pushes out the oldest once it is full; callers fill in
// the returned entry, whose reference survives later additions until that entry is dropped.
TraceEntry& DeviceTrace::add(TraceKind kind) {
    if (entries_.size() >= kTraceCapacity) {
        entries_.pop_front();
        ++dropped_;
    }
    TraceEntry& e = entries_.emplace_back();
    e.time = clock_ ? clock_->now() : 0;
    e.kind = kind;
    return e;
}

void DeviceTrace::violation(std::string text) { add(TraceKind::Violation).text = std::move(text); }

void DeviceTrace::clear() {
    entries_.clear();
    dropped_ = 0;
}

}  // namespace vx::sim
