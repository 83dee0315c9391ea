// The self-pipe behind SignalWatch.
#include "lab/signal_watch.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <stdexcept>
#include <string>

namespace vx::lab {

namespace {

// Read by the signal handler, which may use nothing but lock-free state.
std::atomic<int> g_signalFd{-1};
std::atomic<int> g_signalsSeen{0};
struct sigaction g_previousInt;
struct sigaction g_previousTerm;

// Both signals share one count, so SIGINT followed by SIGTERM already counts as the second. The
// raised signal stays blocked while this handler runs, so the default action ends the process only
// once it returns.
void onSignal(int sig) {
    // The write below may change errno under the code that was interrupted.
    int saved = errno;
    if (g_signalsSeen.fetch_add(1) > 0) {
        std::signal(sig, SIG_DFL);
        std::raise(sig);
    }
    int fd = g_signalFd.load();
    if (fd >= 0) {
        unsigned char b = static_cast<unsigned char>(sig);
        ssize_t n = ::write(fd, &b, 1);
        (void)n;
    }
    errno = saved;
}

void closePair(int (&fds)[2]) {
    for (int& fd : fds)
        if (fd >= 0) {
            ::close(fd);
            fd = -1;
        }
}

}  // namespace

SignalWatch::SignalWatch(std::function<void(int)> onSignalCallback) : onSignal_(std::move(onSignalCallback)) {
    // Non-blocking serves both ends: the handler cannot hang on a full pipe, and the watcher's
    // read loop ends once the pipe is empty.
    if (::pipe2(signalPipe_, O_CLOEXEC | O_NONBLOCK) != 0 || ::pipe2(quitPipe_, O_CLOEXEC) != 0) {
        // Taken before the closes, which may overwrite errno.
        std::string why = std::strerror(errno);
        closePair(signalPipe_);
        closePair(quitPipe_);
        throw std::runtime_error("cannot make the signal pipe: " + why);
    }
    g_signalsSeen = 0;
    // Set before the handlers go in, so the first signal already finds the pipe.
    g_signalFd = signalPipe_[1];
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    if (::sigaction(SIGINT, &sa, &g_previousInt) != 0 || ::sigaction(SIGTERM, &sa, &g_previousTerm) != 0) {
        std::string why = std::strerror(errno);
        ::sigaction(SIGINT, &g_previousInt, nullptr);
        g_signalFd = -1;
        closePair(signalPipe_);
        closePair(quitPipe_);
        throw std::runtime_error("cannot install the signal handlers: " + why);
    }
    watcher_ = std::thread([this] {
        pollfd fds[2] = {{signalPipe_[0], POLLIN, 0}, {quitPipe_[0], POLLIN, 0}};
        for (;;) {
            int n = ::poll(fds, 2, -1);
            if (n < 0) {
                // SA_RESTART does not resume poll, so a signal landing on this thread ends up
                // here.
                if (errno == EINTR) continue;
                return;
            }
            // Quit is checked first: a signal byte still unread at that moment gets no callback.
            if (fds[1].revents) return;
            if (fds[0].revents) {
                unsigned char b = 0;
                while (::read(signalPipe_[0], &b, 1) == 1) onSignal_(b);
            }
        }
    });
}

SignalWatch::~SignalWatch() {
    ::sigaction(SIGINT, &g_previousInt, nullptr);
    ::sigaction(SIGTERM, &g_previousTerm, nullptr);
    g_signalFd = -1;
    unsigned char b = 0;
    ssize_t n = ::write(quitPipe_[1], &b, 1);
    (void)n;
    // The watcher uses both pipes and onSignal_, so it must finish, including any running
    // callback, before they go.
    if (watcher_.joinable()) watcher_.join();
    closePair(signalPipe_);
    closePair(quitPipe_);
}

}  // namespace vx::lab
