// A machine with the simulated adapter, the driver loaded and the adapter
// initialised, in virtual time, for the OID tests and the OID fuzz target:
// requests go through the NDIS host (entry point, work item, completion).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "driver/core/driver_globals.h"
#include "driver/core/miniport.h"
#include "platform/ndis/ndis_host.h"
#include "platform/usb/usb_bus.h"
#include "sim/device/sim_adapter.h"

namespace oidtest {

inline void NoWork(NDIS_WORK_ITEM*, void*) {}

// Members are built in declaration order: the machine takes the clock, the thread scope takes the
// machine, and bus and host are looked up in it. Moving one above what it uses would read an
// unbuilt member.
struct OidRig {
    vx::Clock clock{vx::ClockMode::Virtual};
    vx::Machine m{clock, "sta"};
    vx::PlatformThreadScope scope{m};
    vx::usb::UsbBus& bus = vx::usb::UsbBus::of(m);
    vx::ndis::MiniportHost& host = vx::ndis::MiniportHost::of(m);
    std::shared_ptr<vx::sim::SimAdapter> device;
    std::unique_ptr<vx::ndis::TestBinding> binding;

    // Attaches the device before the driver is loaded and binds after initialisation. A failed
    // start does not stop the constructor; its status stays in init for the test to check.
    explicit OidRig(vx::sim::DeviceProfile profile = {}) {
        device = std::make_shared<vx::sim::SimAdapter>(profile, &clock);
        bus.attach(device);
        host.setDeviceObjects(bus.deviceObject(), nullptr, bus.deviceObject());
        NDIS_WORK_ITEM item{};
        NdisInitializeWorkItem(&item, NoWork, nullptr);
        vx::sim::DeviceTimers::of(m);
        host.loadDriver(DriverEntry);
        init = host.initialize().status;
        binding = std::make_unique<vx::ndis::TestBinding>(host);
        host.bind(*binding);
    }
    // Unbinds first, then halts only an adapter whose initialisation succeeded.
    ~OidRig() {
        host.unbind(*binding);
        if (init == NDIS_STATUS_SUCCESS) host.halt();
    }

    AdapterContext* a() { return static_cast<AdapterContext*>(host.adapterContext()); }

    // One request with the given buffer, through the host; waits for it.
    vx::ndis::RequestResult request(vx::ndis::RequestKind kind, NDIS_OID oid, std::vector<std::uint8_t> buffer) {
        // The count taken before submitting is how completion is noticed, so run one request at a
        // time.
        const std::size_t before = binding->requests().size();
        host.request(*binding, kind, oid, std::move(buffer));
        // Gives up after 10000 sleeps of 1 ms, which is 10 s on the virtual clock.
        for (int i = 0; i < 10000 && binding->requests().size() == before; ++i) clock.sleepFor(vx::kNanosPerMilli);
        auto all = binding->requests();
        if (all.size() == before) {
            // Records a failure without ending the test; the caller goes on with a default result.
            ADD_FAILURE() << "request 0x" << std::hex << oid << " did not complete";
            return {};
        }
        return all.back();
    }
    vx::ndis::RequestResult query(NDIS_OID oid, ULONG length) {
        // The buffer starts as zeros, so bytes the driver leaves alone read back as 0. Use the
        // other overload to spot untouched bytes with a fill pattern.
        return request(vx::ndis::RequestKind::Query, oid, std::vector<std::uint8_t>(length, 0));
    }
    vx::ndis::RequestResult query(NDIS_OID oid, std::vector<std::uint8_t> buffer) {
        return request(vx::ndis::RequestKind::Query, oid, std::move(buffer));
    }
    vx::ndis::RequestResult set(NDIS_OID oid, std::vector<std::uint8_t> data) {
        return request(vx::ndis::RequestKind::Set, oid, std::move(data));
    }

    NDIS_STATUS init = NDIS_STATUS_FAILURE;
};

// Lowest byte first: 0x00010107 becomes 07 01 01 00.
inline std::vector<std::uint8_t> Le32(std::uint32_t v) {
    return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v >> 16),
            static_cast<std::uint8_t>(v >> 24)};
}
// Needs at + 4 <= b.size(), since the indexing is unchecked.
inline std::uint32_t ReadLe32(const std::vector<std::uint8_t>& b, std::size_t at = 0) {
    return static_cast<std::uint32_t>(b[at]) | static_cast<std::uint32_t>(b[at + 1]) << 8 |
           static_cast<std::uint32_t>(b[at + 2]) << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

}  // namespace oidtest
