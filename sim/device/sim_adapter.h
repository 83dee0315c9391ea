// The simulated adapter as a USB device on the stand-in bus: standard
// requests from its descriptors, vendor requests on device memory (firmware
// download), the command decoder on endpoint 0x04, interrupt reports on
// endpoint 0x83, and IN transfers parked until the device has data.
//
// How the lab makes one and plugs it into a machine:
//   auto device = std::make_shared<vx::sim::SimAdapter>(profile, &machine.clock());
//   vx::usb::UsbBus::of(machine).attach(device);
//   device->injectFault("select_fails");   // names: DeviceFaults::names()
//
// Power-on state: EEPROM words 0x000-0x7F6 copied to device words
// 0xF800-0xFFF6, every other word 0, no firmware running, interrupt enable
// 0, nothing queued.
//
// Threads: the bus calls control() and transfer() on its bus thread; the
// device's state is guarded by one mutex held only while a request is
// carried out, never across a wait. A transfer is completed inside
// transfer() (the bus thread, never the submitter's) or kept until the
// device has something for it.
//
// Choices (the device model's): a request the device does not know stalls
// (kStallStatus); SET_CONFIGURATION accepts 0 and 1 and stalls under the
// `select_fails` fault; CLEAR_FEATURE(ENDPOINT_HALT) is accepted for the
// four endpoints and stalls for any other; frames on the bulk OUT endpoint
// are accepted and dropped until the transmitter exists. An interrupt-IN
// transfer shorter than the oldest report gets the report cut to its length
// (a violation).
#pragma once

#include <deque>
#include <map>
#include <mutex>
#include <span>
#include <string_view>
#include <vector>

#include "platform/usb/usb_device.h"
#include "sim/device/command_pipe.h"
#include "sim/device/device_faults.h"
#include "sim/device/device_memory.h"
#include "sim/device/device_profile.h"
#include "sim/device/device_trace.h"
#include "sim/device/interrupt_reports.h"
#include "sim/device/mac_registers.h"
#include "sim/device/vendor_requests.h"

namespace vx::sim {

class SimAdapter : public usb::UsbDevice {
public:
    // Throws std::invalid_argument for a bad profile. `clock` stamps the
    // trace (time 0 without one).
    explicit SimAdapter(const DeviceProfile& profile, Clock* clock = nullptr);

    const DeviceProfile& profile() const { return profile_; }
    // The selected configuration value (0 = not configured).
    std::uint8_t configuration() const;

    // ---- faults -------------------------------------------------------
    // Throws std::invalid_argument for an unknown name. count: the next
    // `count` events (-1: every one until cleared).
    void injectFault(std::string_view name, int count = -1);
    void clearFaults();
    // Same as the fault `select_fails` (kept for callers that toggle it).
    void setSelectFails(bool fails);

    // ---- what the device holds (for tests and the lab) ----------------
    bool firmwareRunning() const;
    std::uint16_t firmwareRegisterBase() const;
    std::uint16_t word(std::uint16_t address) const;  // raw store, no effects
    // The stored 32 bits of MAC register `reg` as the host maps it
    // (0x900-0x9FC: configuration window; 0xF00-0xFFF: variable page).
    std::uint32_t registerValue(std::uint16_t reg) const;
    const std::vector<std::uint16_t>& eeprom() const { return eeprom_; }
    std::size_t queuedReports() const;
    // An interrupt status event (bits of register 0x510's low half).
    void raiseInterruptStatus(std::uint16_t bits);
    // The hardware radio switch (bit 0 of raw 0x85C0).
    void setRadioSwitch(bool on);

    // ---- trace ----------------------------------------------------------
    std::vector<TraceEntry> trace() const;
    std::vector<TraceEntry> trace(TraceKind kind) const;
    std::vector<std::string> violations() const;
    void clearTrace();

    // ---- parked transfers -------------------------------------------------
    // IN transfers parked on `endpoint` and still pending.
    std::size_t parkedIn(std::uint8_t endpoint) const;
    // Hands `data` to the oldest pending IN transfer of `endpoint`; false
    // when none is waiting.
    bool deliverIn(std::uint8_t endpoint, std::span<const std::uint8_t> data);

    // ---- UsbDevice ----------------------------------------------------------
    usb::ControlResult control(const usb::SetupPacket& setup, std::span<std::uint8_t> data) override;
    void transfer(usb::TransferRef transfer) override;
    void abort(std::uint8_t endpoint) override;
    void removed() override;

private:
    usb::ControlResult standardRequest(const usb::SetupPacket& setup, std::span<std::uint8_t> data);
    void traceControl(const usb::SetupPacket& setup, const usb::ControlResult& result);
    void acceptOut(usb::TransferRef transfer);
    // Pairs queued reports with parked interrupt-IN transfers. Needs mutex_.
    void serveReportsLocked();
    void powerOn();

    const DeviceProfile profile_;
    const std::vector<std::uint8_t> deviceDescriptor_;
    const std::vector<std::uint8_t> configurationDescriptor_;
    const std::vector<std::uint16_t> eeprom_;

    mutable std::mutex mutex_;
    DeviceTrace trace_;
    DeviceFaults faults_;
    DeviceMemory memory_;
    InterruptReports reports_{trace_};
    MacRegisters registers_{memory_, trace_, reports_, profile_};
    CommandPipe commands_{registers_, reports_, trace_, faults_};
    VendorRequests vendor_{memory_, trace_, faults_, profile_};
    std::uint8_t configuration_ = 0;
    bool removed_ = false;
    std::map<std::uint8_t, std::deque<usb::TransferRef>> parked_;
};

}  // namespace vx::sim
