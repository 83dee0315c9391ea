// The housekeeping thread: a 10-ms tick for the whole life of the adapter
// that does the periodic PASSIVE_LEVEL work in one table of duties ordered
// by tick: radio adjustments requested from DISPATCH_LEVEL, the device's
// statistics registers, the radio-switch poll, transmit power and antenna,
// the LEDs, the power-save bit, and the watches for stalled transfers and
// missing beacons.
#pragma once

#include "driver/core/adapter_context.h"

// Thread routine (context: the AdapterContext), started by
// MiniportInitialize with one pending work unit counted, after it has
// initialised HousekeepingExitEvent (a notification event, not signalled).
// After a 7-s start delay (on every system with WDM 1.00 or later; ended
// early by Hw_StopHousekeeping) each pass counts a tick,
// waits 10 ms, then waits in further 10-ms steps without counting while
// TransferPause is set, and runs the duties for the tick. It ends at the
// pass after HousekeepingExit is set, clearing HousekeepingThreadHandle and
// giving its work unit back.
void HousekeepingThread(void* context);

// Asks the thread to end: sets HousekeepingExit and HousekeepingExitEvent.
// The caller then polls HousekeepingThreadHandle.
void Hw_StopHousekeeping(AdapterContext* adapter);

// The duties of one pass for tick number `tick`, in table order; a duty
// marked "every n" runs on ticks divisible by n. While the balanced-traffic
// back-off is applied the pass ends after the fourth duty.
void Hw_RunHousekeepingDuties(AdapterContext* adapter, ULONG tick);

// Indices of HwStatCounters: the registers accumulated every 100 ms.
constexpr ULONG kHwStatRegisters[10] = {0x6A0, 0x6A4, 0x6A8, 0x6AC, 0x6B0, 0x6BC, 0x6CC, 0x6F4, 0x688, 0x6E4};
constexpr ULONG kHwStatRxFrames = 4;   // 0x6B0, frames accepted by the receive filter
constexpr ULONG kHwStatActivity = 7;   // 0x6F4
constexpr ULONG kHwStatFifoDrops = 8;  // 0x688, low 16 bits only
