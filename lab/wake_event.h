// The wake-up of a thread that waits in poll(): an eventfd any thread may
// signal; the waiting thread polls fd() and drains it when it fires.
#pragma once

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>
#include <stdexcept>

#include "lab/errno_text.h"

namespace vx::lab {

class WakeEvent {
public:
    WakeEvent() : fd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
        if (fd_ < 0) throw std::runtime_error(errnoText("eventfd"));
    }
    ~WakeEvent() { ::close(fd_); }
    WakeEvent(const WakeEvent&) = delete;
    WakeEvent& operator=(const WakeEvent&) = delete;

    int fd() const { return fd_; }
    void wake() {
        std::uint64_t one = 1;
        ssize_t n = ::write(fd_, &one, sizeof one);
        (void)n;  // a saturated counter still leaves the waiter woken
    }
    void drain() {
        std::uint64_t count;
        while (::read(fd_, &count, sizeof count) > 0) {
        }
    }

private:
    int fd_;
};

}  // namespace vx::lab
