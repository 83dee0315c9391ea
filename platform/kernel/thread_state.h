// Per-thread state of the stand-in kernel: the thread's machine, its IRQL
// and the spin locks it holds. Internal to the platform layers.
#pragma once

#include <cstdint>
#include <vector>

namespace vx {

class Machine;

struct HeldLock {
    std::uintptr_t* word;
    std::uint8_t savedIrql;  // the IRQL the acquire saved
};

struct ThreadState {
    Machine* machine = nullptr;
    std::uint8_t irql = 0;
    bool platform = false;  // counted by the clock
    std::vector<HeldLock> locks;
    const char* name = "thread";
};

ThreadState& Kx_Thread();

}  // namespace vx
