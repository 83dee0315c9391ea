// The adapter-wide serialisation of radio control: tuning, radio switching
// and antenna changes may be asked for at the same time by the management
// thread and by OID work items, and each is a sequence of device register
// writes that must not interleave with another. A synchronization event,
// signalled while free, serves as the mutex; it is taken and released at
// PASSIVE_LEVEL only (every register access waits for the device anyway).
#pragma once

#include "driver/core/adapter_context.h"

// Creates the lock, free. Called once at start, with the adapter's other
// events.
void Rf_InitializeRadioControl(AdapterContext* adapter);
// Waits until the lock is free and takes it. PASSIVE_LEVEL.
void Rf_AcquireRadioControl(AdapterContext* adapter);
// Releases the lock taken by Rf_AcquireRadioControl.
void Rf_ReleaseRadioControl(AdapterContext* adapter);
