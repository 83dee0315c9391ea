// SIGINT and SIGTERM for a lab run: the handler only writes the signal's
// number into a pipe; a watcher thread (an ordinary thread, not a platform
// thread) reads it and calls back, where stopping the lab is allowed. A
// second signal ends the process the default way (for a run that hangs
// while stopping).
#pragma once

#include <functional>
#include <thread>

namespace vx::lab {

class SignalWatch {
public:
    // Installs the handlers. Throws std::runtime_error when the pipe or the
    // handlers cannot be set up.
    explicit SignalWatch(std::function<void(int signal)> onSignal);
    // Restores the previous handlers and ends the watcher thread.
    ~SignalWatch();
    SignalWatch(const SignalWatch&) = delete;
    SignalWatch& operator=(const SignalWatch&) = delete;

private:
    std::function<void(int)> onSignal_;
    int signalPipe_[2] = {-1, -1};
    int quitPipe_[2] = {-1, -1};
    std::thread watcher_;
};

}  // namespace vx::lab
