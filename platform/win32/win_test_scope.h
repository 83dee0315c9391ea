// A window core of its own for one test: the core on the test's clock, the
// calling thread counted as its user-interface thread, and an empty window
// table when the test starts and when it ends.
#pragma once

#include <optional>

#include "platform/clock/clock.h"
#include "platform/win32/win_window.h"

namespace vx::win32 {

class CoreTestScope {
public:
    explicit CoreTestScope(vx::Clock& clock) {
        SetClock(&clock);
        ui_.emplace();
        ResetForTests();
    }
    ~CoreTestScope() {
        ResetForTests();
        ui_.reset();
        SetClock(nullptr);
    }
    CoreTestScope(const CoreTestScope&) = delete;
    CoreTestScope& operator=(const CoreTestScope&) = delete;

private:
    std::optional<UiThreadScope> ui_;
};

}  // namespace vx::win32
