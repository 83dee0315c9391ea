// The authenticator's timer: an NDIS miniport timer (a 160-byte block of
// its own) that runs a callback at DISPATCH_LEVEL. This file holds the
// record and its cancel and release; arming comes with the authenticator
// task.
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

// Cancels a queued timer; TRUE when it was still queued. Clears the argument.
BOOLEAN osTimerCancel(OsTimer* timer);
// Cancels as above, then frees the NDIS timer object: 0.
int osTimerFree(OsTimer* timer);
