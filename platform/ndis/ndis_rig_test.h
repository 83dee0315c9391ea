// A machine with the test miniport loaded and initialised, for the NDIS tests.
#pragma once

#include <gtest/gtest.h>

#include "platform/ndis/ndis_test_miniport.h"

namespace testminiport {

// Member order matters: m is built on clock, and scope, host and d are built on m, with
// destruction in reverse.
struct Rig {
    vx::Clock clock{vx::ClockMode::Virtual};
    vx::Machine m{clock, "sta"};
    vx::PlatformThreadScope scope{m};
    vx::ndis::MiniportHost& host = vx::ndis::MiniportHost::of(m);
    Driver& d = m.state<Driver>();
    NDIS_HANDLE adapterHandle = nullptr;
    NDIS_HANDLE configContext = nullptr;

    Rig() {
        // Installed before start() can run the driver, so the handles are captured during
        // initialisation.
        d.onInitialize = [this](NDIS_HANDLE h, NDIS_HANDLE cc) {
            adapterHandle = h;
            configContext = cc;
        };
    }
    ~Rig() {
        // Runs while all members are still alive.
        if (host.running()) host.halt();
    }
    vx::ndis::InitResult start(std::vector<NDIS_MEDIUM> media = {NdisMedium802_3}) {
        // EXPECT_EQ does not stop the test, so initialize is attempted even after a failed load.
        EXPECT_EQ(host.loadDriver(DriverEntry), NDIS_STATUS_SUCCESS);
        return host.initialize(std::move(media));
    }
};

}  // namespace testminiport
