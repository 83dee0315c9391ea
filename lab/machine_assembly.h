// Building one scenario machine out of the platform layers, and taking it
// down again. Called on the lab's driving thread, which is a counted
// platform thread (of the lab's own record): a nested
// vx::PlatformThreadScope on the machine does not count it twice.
#pragma once

#include "lab/runtime.h"

namespace vx::lab {

// Creates runtime.machine and everything the machine is made of, then logs
// "boot". May throw; the lab then reports the machine as failed.
void assembleMachine(MachineRuntime& runtime, const MachineSpec& spec);

// Stops the machine (halts the driver, stops its layers) and sets
// runtime.leaks (pool blocks, packets, IRPs and armed timers still held) and
// runtime.halted. Leaves runtime.machine in place: the lab reads its check
// failures, logs "halted", and destroys every machine afterwards, still on
// the driving thread.
void haltMachine(MachineRuntime& runtime);

// Destroys the machine and removes its working files.
void disassembleMachine(MachineRuntime& runtime);

}  // namespace vx::lab
