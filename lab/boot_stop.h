// What a stop request does to machines that are still starting. A machine
// whose driver is in MiniportInitialize may wait a long time for a device
// that does not answer; a stop request pulls such a machine's adapter off
// its USB bus, as a user pulls the stick, so whatever the driver waits for
// fails at once, MiniportInitialize returns, and the machine halts as any
// other. A machine that starts after the request is pulled as soon as it
// begins.
#pragma once

#include <mutex>
#include <vector>

#include "platform/usb/usb_bus.h"

namespace vx::lab {

class BootStop {
public:
    // Marks the machine of `bus` as starting from construction to
    // destruction (the assembly's scope around MiniportInitialize).
    class Starting {
    public:
        Starting(BootStop* stop, usb::UsbBus& bus);
        ~Starting();
        Starting(const Starting&) = delete;
        Starting& operator=(const Starting&) = delete;

    private:
        BootStop* stop_;
        usb::UsbBus& bus_;
    };

    // Pulls the adapter of every machine now starting, and of every one
    // that starts later. Any thread but a signal handler.
    void stop();

private:
    std::mutex mutex_;
    bool stopped_ = false;
    std::vector<usb::UsbBus*> starting_;
};

}  // namespace vx::lab
