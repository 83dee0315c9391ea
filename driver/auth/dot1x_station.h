// The authenticator's station records: creation, lookup, deletion marks,
// the one-second countdown tick and the run of a station's two state
// machines.
#pragma once

#include "driver/auth/dot1x_context.h"

// Empties a station list.
void dot1xStaListInit(Dot1xContext* context);
// A new, initialised record for the address (both machines in their first
// states), or null when 256 records live or memory is short.
Dot1xStation* dot1xStaCreate(const UCHAR* address, Dot1xContext* context, UCHAR keep);
int dot1xStaInit(Dot1xStation* station, UCHAR keep);
void dot1xStaTimersClear(Dot1xStation* station);
// The live record of this address and context, or null.
Dot1xStation* dot1xStaFind(const UCHAR* address, Dot1xContext* context);
// Marks a live record deleted and counts it out; the next purge frees it.
void dot1xStaMarkDeleted(Dot1xStation* station);
// Counts the station's countdowns down by the whole seconds passed: true
// when one of them reached 0.
BOOLEAN dot1xStaTick(Dot1xStation* station);
// Runs the station's machines until nothing changes.
void dot1xStaSmRun(Dot1xStation* station);
// The access point's own address as it is now: a start through the mirror
// OID changes it, so it is read at every use.
const UCHAR* dot1xOwnAddress(const Dot1xContext* context);
