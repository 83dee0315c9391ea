// Fuzz target: random OIDs and buffers through Oid_ProcessQuery and
// Oid_ProcessSet of an initialised adapter (simulated device, virtual
// time), under varying guard and certification flags. A query must never
// report more bytes than its buffer holds; ASan and UBSan catch reads or
// writes outside the buffers.
//
// Input: byte 0 = request kind and flags (bit 0 set, bit 1 take the OID
// from the list of known OIDs, bit 2 null buffer, bits 3-7 adapter flags),
// bytes 1-4 the OID or the list index (little-endian), the rest the buffer.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "driver/core/miniport.h"
#include "driver/oid/oid_80211_values.h"
#include "driver/oid/oid_request.h"
#include "driver/oid/oid_supported_list.h"
#include "driver/oid/oid_values.h"
#include "platform/ndis/ndis_host.h"
#include "platform/usb/usb_bus.h"
#include "sim/device/sim_adapter.h"

namespace {

void NoWork(NDIS_WORK_ITEM*, void*) {}

struct Machine {
    vx::Clock clock{vx::ClockMode::Virtual};
    vx::Machine m{clock, "fuzz"};
    vx::PlatformThreadScope scope{m};
    vx::usb::UsbBus& bus = vx::usb::UsbBus::of(m);
    vx::ndis::MiniportHost& host = vx::ndis::MiniportHost::of(m);
    std::shared_ptr<vx::sim::SimAdapter> device;
    AdapterContext* adapter = nullptr;
    std::vector<NDIS_OID> known;

    Machine() {
        device = std::make_shared<vx::sim::SimAdapter>(vx::sim::DeviceProfile{}, &clock);
        bus.attach(device);
        host.setDeviceObjects(bus.deviceObject(), nullptr, bus.deviceObject());
        NDIS_WORK_ITEM item{};
        NdisInitializeWorkItem(&item, NoWork, nullptr);
        vx::sim::DeviceTimers::of(m);
        if (host.loadDriver(DriverEntry) != NDIS_STATUS_SUCCESS) std::abort();
        if (host.initialize().status != NDIS_STATUS_SUCCESS) std::abort();
        adapter = static_cast<AdapterContext*>(host.adapterContext());
        known.assign(std::begin(SupportedOidList), std::end(SupportedOidList));
        for (NDIS_OID o = 0xEE010101; o <= 0xEE010123; ++o) known.push_back(o);
        for (NDIS_OID o = 0xEE010203; o <= 0xEE010216; ++o) known.push_back(o);
        for (NDIS_OID o = 0xFF12FF01; o <= 0xFF12FF23; ++o) known.push_back(o);
        known.push_back(OID_VX_MIC_FAILURE_REPORT);
        for (NDIS_OID o = 0xFF0201B0; o <= 0xFF0201B9; ++o) known.push_back(o);
        for (NDIS_OID o = 0x0D010101; o <= 0x0D010123; ++o) known.push_back(o);
        for (NDIS_OID o = 0x0D010203; o <= 0x0D010217; ++o) known.push_back(o);
        known.push_back(OID_802_11_STATISTICS);
        known.push_back(OID_GEN_MACHINE_NAME);
        known.push_back(OID_GEN_NETWORK_LAYER_ADDRESSES);
    }
};

Machine& TheMachine() {
    static auto* machine = new Machine();
    return *machine;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 5) return 0;
    Machine& mc = TheMachine();
    AdapterContext* a = mc.adapter;
    const std::uint8_t flags = data[0];
    std::uint32_t word = static_cast<std::uint32_t>(data[1]) | static_cast<std::uint32_t>(data[2]) << 8 |
                         static_cast<std::uint32_t>(data[3]) << 16 | static_cast<std::uint32_t>(data[4]) << 24;
    const NDIS_OID oid = (flags & 2) ? mc.known[word % mc.known.size()] : word;
    a->RadioOwnerMode = (flags >> 3) & 1;
    a->MirrorApStarted = (flags >> 4) & 1;
    a->WlanConfigApplied = (flags >> 5) & 1;
    a->DtSystem = (flags >> 6) & 1;
    a->WHQLOn = (flags >> 7) & 1;

    // The buffer as its own allocation, so that any access past it is seen.
    const std::size_t length = size - 5;
    std::unique_ptr<std::uint8_t[]> buffer(new std::uint8_t[length ? length : 1]);
    if (length) std::memcpy(buffer.get(), data + 5, length);
    void* b = (flags & 4) ? nullptr : buffer.get();
    ULONG done = 0, needed = 0;
    const ULONG len = static_cast<ULONG>(length);
    if (flags & 1) {
        Oid_ProcessSet(a, oid, b, len, &done, &needed);
    } else {
        const NDIS_STATUS status = Oid_ProcessQuery(a, oid, b, len, &done, &needed);
        if (status == NDIS_STATUS_PENDING) std::abort();
        if (done > (b ? len : 0)) std::abort();
    }
    return 0;
}
