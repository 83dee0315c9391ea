// The set of machines still starting, and pulling their adapters on a stop
// request.
#include "lab/boot_stop.h"

namespace vx::lab {

BootStop::Starting::Starting(BootStop* stop, usb::UsbBus& bus) : stop_(stop), bus_(bus) {
    if (!stop_) return;
    std::lock_guard<std::mutex> g(stop_->mutex_);
    if (stop_->stopped_) {
        bus_.surpriseRemove();
        return;
    }
    stop_->starting_.push_back(&bus_);
}

BootStop::Starting::~Starting() {
    if (!stop_) return;
    std::lock_guard<std::mutex> g(stop_->mutex_);
    std::erase(stop_->starting_, &bus_);
}

void BootStop::stop() {
    std::lock_guard<std::mutex> g(mutex_);
    stopped_ = true;
    for (usb::UsbBus* bus : starting_) bus->surpriseRemove();
}

}  // namespace vx::lab
