// A lab on the real clock, run on a thread of its own and serving its
// control sockets in a fresh directory, for tests that talk to its machines
// as vxctl does. The lab stops and the directory goes with the object.
#pragma once

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <thread>

#include "lab/lab.h"

namespace vx::lab {

struct RunningLab {
    std::string dir;
    Lab lab;
    std::atomic<int> status{-1};  // what Lab::run returned, -1 while it runs
    std::thread runner;
    std::string sock;  // the station machine "sta"'s socket

    // The directory is /tmp/PREFIX-XXXXXX; `adjust` sets what the test needs
    // beyond the control directory and the time to run.
    RunningLab(const std::string& scenario, const char* prefix, Nanos runFor,
               const std::function<void(LabSettings&)>& adjust = {})
        : dir(makeDir(prefix)), lab(parseScenarioText(scenario, "test"), settings(dir, runFor, adjust),
                                    [](std::string_view) {}),
          runner([this] { status = lab.run(); }),
          sock(dir + "/sta.sock") {}
    ~RunningLab() {
        stop();
        std::filesystem::remove_all(dir);
    }
    RunningLab(const RunningLab&) = delete;
    RunningLab& operator=(const RunningLab&) = delete;

    void stop() {
        if (!runner.joinable()) return;
        lab.requestStop();
        runner.join();
    }
    // Waits up to 5 s for the station's control socket.
    bool socketUp() const {
        for (int i = 0; i < 200; ++i) {
            struct stat st {};
            if (::lstat(sock.c_str(), &st) == 0) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        return false;
    }

private:
    static std::string makeDir(const char* prefix) {
        std::string t = std::string("/tmp/") + prefix + "-XXXXXX";
        return ::mkdtemp(t.data());
    }
    static LabSettings settings(const std::string& dir, Nanos runFor,
                                const std::function<void(LabSettings&)>& adjust) {
        LabSettings s;
        s.controlDir = dir;
        s.runFor = runFor;
        if (adjust) adjust(s);
        return s;
    }
};

}  // namespace vx::lab
