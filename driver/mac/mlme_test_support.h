// Test support for the management thread and the link supervision: one
// machine in virtual time with the simulated adapter, the driver started
// through MiniportInitialize (so MlmeThread, the one-second timer and the
// 2-s check-for-hang run as they do in the field), helpers that park the
// management thread so that posted requests can be looked at, and a
// management frame built in a receive record the test owns.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "driver/core/miniport.h"
#include "driver/core/pending_parts.h"
#include "driver/mac/mgmt_requests.h"
#include "platform/ndis/ndis_host.h"
#include "platform/usb/usb_bus.h"
#include "sim/device/sim_adapter.h"

namespace mlme_test {

struct MachineRig {
    vx::Clock clock{vx::ClockMode::Virtual};
    vx::Machine m{clock, "sta"};
    vx::PlatformThreadScope scope{m};
    vx::usb::UsbBus& bus = vx::usb::UsbBus::of(m);
    vx::ndis::MiniportHost& host = vx::ndis::MiniportHost::of(m);
    std::shared_ptr<vx::sim::SimAdapter> device;
    vx::Nanos startedAt = 0;

    // `interruptTimeBase`: the interrupt time at boot (100-ns units).
    explicit MachineRig(std::uint64_t interruptTimeBase = 0x0000000100000000ull) {
        m.interruptTimeBase = interruptTimeBase;
        device = std::make_shared<vx::sim::SimAdapter>(vx::sim::DeviceProfile{}, &clock);
        bus.attach(device);
        host.setDeviceObjects(bus.deviceObject(), nullptr, bus.deviceObject());
        EXPECT_EQ(host.loadDriver(DriverEntry), NDIS_STATUS_SUCCESS);
        EXPECT_EQ(host.initialize().status, NDIS_STATUS_SUCCESS);
        startedAt = clock.now();
        // Let the first scan request be served (a full scan dwells on
        // every allowed channel).
        clock.sleepFor(50 * vx::kNanosPerMilli);
        for (int i = 0; i < 300 && a()->ScanBusy; ++i) clock.sleepFor(100 * vx::kNanosPerMilli);
    }
    ~MachineRig() {
        if (host.running()) {
            a()->TransferPause = 0;
            vx::ndis::HaltReport report = host.halt();
            EXPECT_EQ(report.leaks, 0) << ::testing::PrintToString(report.details);
        }
        EXPECT_EQ(m.failureCount(), 0u) << ::testing::PrintToString(m.failures());
    }

    AdapterContext* a() { return static_cast<AdapterContext*>(host.adapterContext()); }

    // The management thread waits at its transfer pause, so posted bits stay
    // in MgmtRequestFlags and the event a post sets stays set (the
    // housekeeping ticks stand still too). The thread is woken once so that
    // it has taken its event and sits in the pause, whatever it was doing.
    void parkThread() {
        a()->TransferPause = 1;
        KeSetEvent(&a()->MlmeEvent, IO_NO_INCREMENT, FALSE);
        clock.sleepFor(20 * vx::kNanosPerMilli);
        a()->MgmtRequestFlags = 0;
        a()->ScanRequestKind = 0;
    }
    void releaseThread() { a()->TransferPause = 0; }

    // Sleeps until `seconds` after MiniportInitialize returned.
    void runUntil(double seconds) {
        const vx::Nanos at = startedAt + static_cast<vx::Nanos>(seconds * 1e9);
        if (at > clock.now()) clock.sleepFor(at - clock.now());
    }

    int statusCount(NDIS_STATUS status) {
        int n = 0;
        for (auto& e : host.statusEvents())
            if (!e.complete && e.status == status) ++n;
        return n;
    }
    // The indications after the first `from` events, in order.
    std::vector<NDIS_STATUS> indications(std::size_t from = 0) {
        std::vector<NDIS_STATUS> out;
        auto events = host.statusEvents();
        for (std::size_t i = from; i < events.size(); ++i)
            if (!events[i].complete) out.push_back(events[i].status);
        return out;
    }
};

// A management frame in a receive record of its own: frame area at byte 24
// of the buffer, 802.11 header at 5, body at 29.
struct QueuedFrame {
    std::vector<UCHAR> buffer = std::vector<UCHAR>(4832, 0);
    RxDescriptor descriptor{};
    RxPacketRecord record{};

    QueuedFrame(UCHAR frameControl, const UCHAR* address1, const UCHAR* address3, USHORT reason) {
        UCHAR* frame = buffer.data() + 24;
        frame[5] = frameControl;
        std::memcpy(frame + 9, address1, 6);
        std::memcpy(frame + 21, address3, 6);
        frame[29] = static_cast<UCHAR>(reason);
        frame[30] = static_cast<UCHAR>(reason >> 8);
        // Frame-area length: header, the reason code and the device trailer.
        const ULONG length = 29 + 2 + 9;
        for (int i = 0; i < 4; ++i) buffer[4 + i] = static_cast<UCHAR>(length >> (8 * i));
        descriptor.FrameBuffer = buffer.data();
        record.DescriptorHead = &descriptor;
        record.DescriptorTail = &descriptor;
        record.DescriptorCount = 1;
    }
};

inline void SetSsid(UCHAR* element, const char* text) {
    const std::size_t n = std::strlen(text);
    element[0] = 0;
    element[1] = static_cast<UCHAR>(n);
    std::memcpy(element + 2, text, n);
    element[2 + n] = 0;
}

}  // namespace mlme_test
