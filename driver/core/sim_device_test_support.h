// Test support: the driver's USB layer started against the simulated
// adapter in virtual time (firmware downloaded, interrupt pipe up, register
// gate open), with the adapter's locks and events that register-level code
// expects made ready, and helpers that read what the device saw. The device
// runs without a clock of its own (its TSF stays 0).
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <utility>
#include <vector>

#include "driver/core/command_pipe.h"
#include "driver/core/driver_services.h"
#include "driver/core/usb_transport_test_support.h"
#include "sim/device/sim_adapter.h"

namespace sim_device_test {

using Pairs = transport_test::Pairs;

struct SimDeviceRig {
    explicit SimDeviceRig(vx::sim::DeviceProfile profile = {})
        : device(std::make_shared<vx::sim::SimAdapter>(profile)), t(device) {
        EXPECT_EQ(t.start(), NDIS_STATUS_SUCCESS);
        EXPECT_TRUE(device->firmwareRunning());
        Drv_InitSpinLock(&a()->AdapterLock);
        KeInitializeEvent(&a()->BeaconRegisterLock, SynchronizationEvent, TRUE);
        KeInitializeEvent(&a()->ConfigEvent, NotificationEvent, FALSE);
        device->clearTrace();
    }
    ~SimDeviceRig() { t.finish(); }

    std::shared_ptr<vx::sim::SimAdapter> device;
    transport_test::TransportRig t;
    AdapterContext* a() { return t.adapter.get(); }

    // The pairs of every CMD_WRITE_REGISTERS the device carried out since
    // the trace was last cleared, one list per command.
    std::vector<Pairs> writeCommands() const {
        std::vector<Pairs> out;
        for (const vx::sim::TraceEntry& e : device->trace(vx::sim::TraceKind::Command))
            if (e.address == CMD_WRITE_REGISTERS) out.push_back(transport_test::WritePairs(e.data));
        return out;
    }
    // Every command (its bytes) since the trace was last cleared.
    std::vector<std::vector<std::uint8_t>> commands() const {
        std::vector<std::vector<std::uint8_t>> out;
        for (const vx::sim::TraceEntry& e : device->trace(vx::sim::TraceKind::Command)) out.push_back(e.data);
        return out;
    }

};

}  // namespace sim_device_test
