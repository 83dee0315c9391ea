// The device's timer service thread.
#include "sim/device/device_timers.h"

#include <algorithm>

namespace vx::sim {

// Runs one thread that sleeps until the earliest requested instant and then calls the attached
// device. The thread and its callers share their state under the clock's lock, and wakeAt() and
// the destructor notify changed_ so that the sleeper looks again.
DeviceTimers::DeviceTimers(Machine& machine) : machine_(machine), clock_(machine.clock()), changed_(clock_) {
    thread_ = machine_.startThread("device timers", [this] { serviceThread(); });
}

DeviceTimers::~DeviceTimers() {
    std::weak_ptr<TimedDevice> device;
    {
        std::lock_guard<std::mutex> g(clock_.lock());
        stopping_ = true;
        changed_.notifyAll();
        device.swap(device_);
    }
    machine_.joinThread(thread_);
    // Told after the join, so no runTimers() call is in progress or can follow.
    if (auto d = device.lock()) d->timersGone();
}

void DeviceTimers::attach(std::weak_ptr<TimedDevice> device) {
    std::lock_guard<std::mutex> g(clock_.lock());
    device_ = std::move(device);
}

void DeviceTimers::wakeAt(Nanos when) {
    std::lock_guard<std::mutex> g(clock_.lock());
    instants_.push_back(when);
    changed_.notifyAll();
}

void DeviceTimers::serviceThread() {
    std::unique_lock<std::mutex> held(clock_.lock());
    while (!stopping_) {
        if (instants_.empty()) {
            changed_.wait(held, std::nullopt, "device timers", true);
            continue;
        }
        const Nanos next = *std::min_element(instants_.begin(), instants_.end());
        const Nanos now = clock_.nowLocked();
        if (next > now) {
            changed_.wait(held, next, "device timers", true);
            continue;
        }
        // Instants already due share one call: with 5, 8 and 20 pending at now = 10, just 20
        // stays.
        std::erase_if(instants_, [now](Nanos t) { return t <= now; });
        std::shared_ptr<TimedDevice> device = device_.lock();
        held.unlock();
        if (device) device->runTimers(now);
        // Released before relocking, so that a device destroyed here is not destroyed under the
        // clock lock.
        device.reset();
        held.lock();
    }
}

}  // namespace vx::sim
