// Clock time for the simulated adapter: one service thread per machine that
// calls the device back at the instants it asked for (the end of a transmit
// queue reset, the next target beacon transmission time). The thread is a
// platform thread of the machine, so in virtual time the clock jumps to the
// device's next instant like to any other deadline.
//
// Locks: the device asks with wakeAt() while holding its own lock (which
// then takes the clock's lock); the thread calls the device back holding no
// lock. The device must outlive nothing here: the service holds it weakly
// and tells it when the service goes away (machine teardown).
#pragma once

#include <memory>
#include <vector>

#include "platform/clock/clock.h"
#include "platform/kernel/machine.h"

namespace vx::sim {

class TimedDevice {
public:
    virtual ~TimedDevice() = default;
    // Called on the service thread, no lock held, once the clock reached an
    // instant the device asked for (possibly several at once).
    virtual void runTimers(Nanos now) = 0;
    // The service is going away; wakeAt() must not be called any more.
    virtual void timersGone() = 0;
};

class DeviceTimers {
public:
    explicit DeviceTimers(Machine& machine);
    ~DeviceTimers();
    DeviceTimers(const DeviceTimers&) = delete;
    DeviceTimers& operator=(const DeviceTimers&) = delete;

    // The machine's service, created (with its thread) on first use.
    static DeviceTimers& of(Machine& machine) { return machine.state<DeviceTimers>(); }

    // The device that runTimers() goes to (one per machine).
    void attach(std::weak_ptr<TimedDevice> device);
    // Asks for a runTimers() call once the clock reaches `when`.
    void wakeAt(Nanos when);

private:
    void serviceThread();

    Machine& machine_;
    Clock& clock_;
    // Guarded by the clock lock.
    std::weak_ptr<TimedDevice> device_;
    std::vector<Nanos> instants_;
    ClockCondition changed_;
    bool stopping_ = false;
    int thread_ = 0;
};

}  // namespace vx::sim
