// A test-only link for a running machine: sets the station's link state as
// a completed join would leave it (MediaConnected, CurrentBssid,
// OperatingMode), so data packets can be sent to a scripted access point
// before joining is built. It writes the driver's fields only; the device's
// BSSID registers and the NDIS media-connect indication are not touched.
//
// Runs on a new platform thread of the machine at PASSIVE_LEVEL, under
// AdapterLock (the transmit path reads these fields under it), and waits
// for it (tuning_hook.h). The caller must itself be a platform thread.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>

#include "tests/tuning_hook.h"

namespace vx::test {

constexpr UCHAR kOperatingModeAdHoc = 0;
constexpr UCHAR kOperatingModeInfrastructure = 1;

inline void setLink(Machine& machine, const std::array<std::uint8_t, 6>& bssid,
                    UCHAR operatingMode = kOperatingModeInfrastructure, bool connected = true) {
    onMachineThread(machine, [&](AdapterContext* adapter) {
        KIRQL irql;
        KeAcquireSpinLock(&adapter->AdapterLock, &irql);
        std::copy(bssid.begin(), bssid.end(), adapter->CurrentBssid);
        adapter->OperatingMode = operatingMode;
        adapter->MediaConnected = connected ? 1 : 0;
        KeReleaseSpinLock(&adapter->AdapterLock, irql);
    });
}

}  // namespace vx::test
