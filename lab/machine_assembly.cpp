// Assembly of a scenario machine: its record, a working directory with its
// registry file and its firmware directory, the simulated adapter on the
// machine's USB bus, and the NDIS host that drives the driver. Halting takes
// it apart again and counts what it still held.
#include "lab/machine_assembly.h"

#include <sys/stat.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <system_error>

#include "driver/core/adapter_memory.h"
#include "driver/core/miniport.h"
#include "lab/event_hooks.h"
#include "lab/faults.h"
#include "lab/machine_parts.h"
#include "platform/ndis/ndis_host.h"
#include "platform/registry/registry_store.h"
#include "platform/usb/usb_bus.h"
#include "sim/device/sim_adapter.h"

#ifndef VX_FIRMWARE_DIR
#define VX_FIRMWARE_DIR "firmware"
#endif

namespace vx::lab {

namespace fs = std::filesystem;

namespace {

// The firmware files this build ships; VX_FIRMWARE_DIR in the environment
// points the lab elsewhere.
fs::path shippedFirmware() {
    if (const char* dir = std::getenv("VX_FIRMWARE_DIR"); dir && *dir) return dir;
    return VX_FIRMWARE_DIR;
}

std::string hex32(std::uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08X", v);
    return buf;
}

// A fresh owner-only directory for one machine's files.
fs::path makeWorkDirectory(const std::string& name) {
    fs::path base = fs::temp_directory_path();
    std::string templ = (base / ("vxlab-" + name + "-XXXXXX")).string();
    if (!mkdtemp(templ.data()))
        throw std::system_error(errno, std::generic_category(), "cannot create " + templ);
    return templ;
}

// A machine's state directory, created owner-only when missing; an existing
// one must be a directory.
fs::path openStateDirectory(const std::string& dir) {
    fs::path path(dir);
    std::error_code ec;
    if (fs::create_directories(path, ec)) fs::permissions(path, fs::perms::owner_all, ec);
    if (!fs::is_directory(path)) throw std::runtime_error("state directory " + dir + " cannot be used");
    return path;
}

sim::DeviceProfile deviceProfile(const MachineSpec& spec, std::size_t index) {
    sim::DeviceProfile profile;
    profile.mac = sim::DeviceProfile::defaultMac(static_cast<int>(index));
    const DeviceProfileSpec& p = spec.profile;
    if (p.rfType) profile.rfType = *p.rfType;
    if (p.mac) profile.mac = *p.mac;
    if (p.region) profile.region = *p.region;
    if (p.bcdDevice) profile.bcdDevice = *p.bcdDevice;
    if (p.bulkInMaxPacket) profile.bulkInMaxPacket = *p.bulkInMaxPacket;
    if (p.radioSwitchOn)
        profile.radioSwitch = *p.radioSwitchOn ? sim::RadioSwitch::On : sim::RadioSwitch::Off;
    if (p.apStrings) {
        switch (*p.apStrings) {
            case ApStrings::Blank: profile.apStrings = sim::ApStrings::Blank; break;
            case ApStrings::Unreadable: profile.apStrings = sim::ApStrings::Unreadable; break;
            case ApStrings::Valid: profile.apStrings = sim::ApStrings::Valid; break;
        }
    }
    if (p.eepromFile)
        profile.eepromFile = *p.eepromFile;
    else if (spec.stateDir)
        profile.eepromFile = (fs::path(*spec.stateDir) / "eeprom.bin").string();
    if (p.flash) {
        constexpr sim::FlashFamily kFamilies[] = {sim::FlashFamily::Jedec, sim::FlashFamily::SingleCycle,
                                                  sim::FlashFamily::JedecLarge};
        profile.flash = *p.flash < 0 ? sim::FlashFamily::None : kFamilies[*p.flash];
    }
    if (spec.stateDir) profile.flashFile = (fs::path(*spec.stateDir) / "flash.bin").string();
    profile.validate();
    return profile;
}

// The registry value of the adapter key as a number, or `fallback`.
std::uint32_t registryNumber(const MachineSpec& spec, std::string_view name, std::uint32_t fallback) {
    for (const RegistryValueSpec& v : spec.registry)
        if (reg::namesEqual(v.name, name))
            if (const auto* n = std::get_if<std::uint32_t>(&v.value)) return *n;
    return fallback;
}

// Fails the first driver allocation of one of the four start-up blocks,
// recognised by its size (which the registry's record counts fix).
void failStartupBlock(Machine& m, const MachineSpec& spec, std::string_view block) {
    auto sizing = std::make_unique<AdapterContext>();
    std::memset(sizing.get(), 0, sizeof(AdapterContext));
    auto inRange = [](std::uint32_t v, std::uint32_t lo, std::uint32_t hi, std::uint32_t def) {
        return v >= lo && v <= hi ? v : def;
    };
    sizing->NumRfd = inRange(registryNumber(spec, "NumRfd", 32), 1, 1024, 32);
    sizing->NumTcb = inRange(registryNumber(spec, "NumTcb", 16), 1, 64, 16);
    sizing->NumTbdPerTcb = inRange(registryNumber(spec, "NumTbdPerTcb", 8), 1, 16, 8);
    sizing->NumCoalesce = inRange(registryNumber(spec, "NumCoalesce", 16), 1, 256, 16);
    ULONG size = 0;
    if (block == "rx_records") size = Drv_RxRecordBlockBytes(sizing.get());
    if (block == "rx_buffers") size = Drv_RxBufferBlockBytes(sizing.get());
    if (block == "tx_descriptors") size = Drv_TxDescriptorBlockBytes(sizing.get());
    if (block == "tx_areas") size = Drv_TxAreaBlockBytes(sizing.get());
    auto fired = std::make_shared<std::atomic<bool>>(false);
    m.allocFailWhen = [size, fired](std::size_t bytes, std::uint32_t) {
        return bytes == size && !fired->exchange(true);
    };
}

void injectFault(MachineRuntime& runtime, MachineParts& parts, const std::string& fault) {
    const MachineSpec& spec = runtime.spec;
    fs::path firmwareDir = parts.workDir / "firmware";
    if (fault == "extension_image_missing") {
        fs::remove(firmwareDir / "KM70Uext.bin");
    } else if (fault == "main_image_wrong_size") {
        // A main image the driver is told to use, one block short.
        std::vector<char> image(4096, 0);
        std::ofstream(firmwareDir / "KM70Ubad.bin", std::ios::binary).write(image.data(), image.size());
        auto& host = ndis::MiniportHost::of(*runtime.machine);
        parts.registry.setValue(host.adapterKeyPath(), "FirmwareName", reg::Value::string("KM70Ubad.bin"));
    } else if (fault.rfind("alloc_fail_", 0) == 0) {
        failStartupBlock(*runtime.machine, spec, std::string_view(fault).substr(11));
    } else {
        parts.device->injectFault(fault);
    }
}

}  // namespace

void assembleMachine(MachineRuntime& runtime, const MachineSpec& spec) {
    runtime.machine = std::make_unique<Machine>(runtime.clock, spec.name);
    Machine& m = *runtime.machine;
    auto parts = std::make_shared<MachineParts>();
    runtime.parts = parts;

    parts->workDir = makeWorkDirectory(spec.name);
    fs::path firmwareDir = parts->workDir / "firmware";
    fs::create_directory(firmwareDir);
    fs::permissions(firmwareDir, fs::perms::owner_all);
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(shippedFirmware(), ec))
        if (entry.is_regular_file()) fs::copy_file(entry.path(), firmwareDir / entry.path().filename());

    // The driver's keys live in one REGEDIT4 file per machine: in the
    // machine's state directory when it has one (kept for the next run, the
    // scenario's registry values written over it), else in its working
    // directory.
    const fs::path registryDir = spec.stateDir ? openStateDirectory(*spec.stateDir) : parts->workDir;
    parts->registry = reg::Store::open(registryDir / "registry.reg");
    auto& host = ndis::MiniportHost::of(m);
    host.setRegistry(&parts->registry, ndis::MiniportHost::kDefaultAdapterKey);
    for (const RegistryValueSpec& v : spec.registry) {
        if (const auto* n = std::get_if<std::uint32_t>(&v.value))
            parts->registry.setValue(host.adapterKeyPath(), v.name, reg::Value::number(*n));
        else
            parts->registry.setValue(host.adapterKeyPath(), v.name,
                                     reg::Value::string(std::get<std::string>(v.value)));
    }
    parts->registry.flush();
    host.setFirmwareDirectory(firmwareDir);

    parts->device = std::make_shared<sim::SimAdapter>(deviceProfile(spec, runtime.index), &m.clock());
    watchDeviceEvents(runtime);
    for (const std::string& fault : spec.faults) injectFault(runtime, *parts, fault);
    // The adapter's radio goes on the lab's medium under the machine's name.
    if (runtime.medium) parts->device->attachMedium(*runtime.medium, spec.name);
    auto& bus = usb::UsbBus::of(m);
    bus.attach(parts->device);
    parts->registry.flush();
    host.setDeviceObjects(bus.deviceObject(), bus.deviceObject(), bus.deviceObject());
    host.addLeakCounter([&bus](std::vector<std::string>& details) {
        int irps = bus.irpsAllocated();
        if (irps > 0) details.push_back(std::to_string(irps) + " IRPs still allocated");
        return irps;
    });

    parts->link = std::make_unique<LinkWatch>(m, runtime.log, spec.name);

    runtime.log.event(spec.name, "boot", {{"role", spec.role == Role::Station ? "station" : "ap"}});

    // The machine loads its own copy of the driver and brings the adapter up
    // (a stop request meanwhile pulls the adapter).
    NDIS_STATUS status = host.loadDriver(DriverEntry);
    if (status != NDIS_STATUS_SUCCESS)
        throw std::runtime_error("DriverEntry failed with status " + hex32(static_cast<std::uint32_t>(status)));
    ndis::InitResult init;
    {
        BootStop::Starting starting(runtime.bootStop, bus);
        init = host.initialize();
    }
    for (const ndis::ErrorLogEntry& entry : host.errorLog()) {
        std::string values;
        for (ULONG v : entry.values) values += (values.empty() ? "" : ",") + hex32(v);
        runtime.log.event(spec.name, "error-log",
                          {{"code", hex32(static_cast<std::uint32_t>(entry.code))}, {"values", values}});
    }
    if (init.status != NDIS_STATUS_SUCCESS) {
        // The adapter did not come up; the machine stays, so halting still
        // shows whether the failed start left anything behind.
        runtime.log.event(spec.name, "init-failed",
                          {{"status", hex32(static_cast<std::uint32_t>(init.status))}});
        return;
    }
    // The address the device's receive filter holds.
    std::uint32_t low = parts->device->registerValue(0x610);
    std::uint32_t high = parts->device->registerValue(0x614);
    std::uint8_t mac[6] = {std::uint8_t(low), std::uint8_t(low >> 8), std::uint8_t(low >> 16),
                           std::uint8_t(low >> 24), std::uint8_t(high), std::uint8_t(high >> 8)};
    char text[18];
    std::snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2], mac[3],
                  mac[4], mac[5]);
    runtime.log.event(spec.name, "ready", {{"mac", text}});
    if (spec.role == Role::AccessPoint && spec.ap) parts->link->startAccessPoint(*spec.ap);
}

void haltMachine(MachineRuntime& runtime) {
    if (!runtime.machine) {
        runtime.halted = true;
        return;
    }
    Machine& m = *runtime.machine;
    if (MachineParts* parts = partsOf(runtime); parts && parts->supplicant) parts->supplicant->stop();
    auto& host = ndis::MiniportHost::of(m);
    ndis::HaltReport report = host.running() ? host.halt() : host.leakReport();
    for (const std::string& line : report.details)
        runtime.log.event(runtime.spec.name, "leak", {{"what", line}});
    runtime.leaks = static_cast<std::size_t>(report.leaks);
    runtime.halted = true;
}

void disassembleMachine(MachineRuntime& runtime) {
    runtime.machine.reset();
    if (MachineParts* parts = partsOf(runtime)) {
        std::error_code ec;
        fs::remove_all(parts->workDir, ec);
    }
    runtime.parts.reset();
}

}  // namespace vx::lab
