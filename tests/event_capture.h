// Collects the event lines a lab run prints, for tests that read them back
// while the run goes on or after it ended.
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "lab/event_log.h"

namespace vx::test {

struct EventCapture {
    std::mutex mutex;
    std::vector<std::string> lines;  // without the line end

    lab::EventLog::Sink sink() {
        return [this](std::string_view line) {
            std::lock_guard<std::mutex> g(mutex);
            lines.emplace_back(line.substr(0, line.size() - 1));
        };
    }
    std::vector<std::string> snapshot() {
        std::lock_guard<std::mutex> g(mutex);
        return lines;
    }
};

}  // namespace vx::test
