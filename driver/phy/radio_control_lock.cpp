// The radio-control lock: a synchronization event used as a mutex around
// tuning, radio switching and antenna changes.
#include "driver/phy/radio_control_lock.h"

void Rf_InitializeRadioControl(AdapterContext* adapter) {
    KeInitializeEvent(&adapter->RadioControlLock, SynchronizationEvent, TRUE);
}

void Rf_AcquireRadioControl(AdapterContext* adapter) {
    // A synchronization event lets exactly one waiter through and resets
    // itself, so the waiter that returns owns the lock.
    KeWaitForSingleObject(&adapter->RadioControlLock, Executive, KernelMode, FALSE, nullptr);
}

void Rf_ReleaseRadioControl(AdapterContext* adapter) {
    KeSetEvent(&adapter->RadioControlLock, IO_NO_INCREMENT, FALSE);
}
