// The authenticator's timer: an NDIS miniport timer (a 160-byte block of
// its own) that runs a callback at DISPATCH_LEVEL, armed only while the
// authenticator's device record says it runs; and the system up-time the
// authenticator measures its countdowns with.
#pragma once

#include "platform/ndis/ndis_types.h"

struct Dot1xContext;
struct NDIS_MINIPORT_TIMER;

constexpr ULONG kOsTimerObjectBytes = 160;

// Timer states.
constexpr UCHAR kOsTimerIdle = 0;
constexpr UCHAR kOsTimerArmed = 1;
constexpr UCHAR kOsTimerRunning = 2;

struct OsTimer {
    Dot1xContext* Owner;
    void* UserData;
    void (*Callback)(void* userData);
    ULONG Argument;
    ULONG PeriodMs;
    NDIS_MINIPORT_TIMER* NdisTimer;  // allocated by the first initialisation
    UCHAR Periodic;
    UCHAR State;
    volatile LONG Pending;  // 1 while an NDIS timer is queued
};

// Sets owner, callback and periodic flag (state idle, nothing pending, no
// user data); allocates the NDIS timer object when the timer has none and
// initialises it with osTimerTrampoline: 0, or -1 when no object can be had.
int osTimerInit(Dot1xContext* owner, OsTimer* timer, void (*callback)(void* userData), UCHAR periodic);
// Arms the timer for `ms`: 0; -1 when the device does not run or `ms` is 0
// (the timer is then left as it was).
int drvNdisTimerSet(OsTimer* timer, ULONG ms, void* userData, ULONG argument);
// The NDIS timer function: runs the callback, re-arms a periodic timer.
void osTimerTrampoline(void* systemSpecific1, void* context, void* systemSpecific2, void* systemSpecific3);
// Cancels a queued timer; TRUE when it was still queued. Clears the argument.
BOOLEAN osTimerCancel(OsTimer* timer);
// Cancels as above, then frees the NDIS timer object: 0.
int osTimerFree(OsTimer* timer);

// System up-time in milliseconds; wraps after about 49.7 days.
ULONG osUpTimeMs();
