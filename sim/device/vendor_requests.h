// The simulated adapter's vendor requests on the default pipe (device memory
// and firmware download) and the firmware state they decide.
//
//   0x30 memory write   bmRequestType 0x40, wValue = first word W, wIndex 0,
//                       1-4096 bytes: byte 2k is the low byte of word W + k,
//                       byte 2k+1 its high byte; an odd last byte writes the
//                       low byte and keeps the high byte. Targets 0x0000-
//                       0x7FFF and 0xA000-0xFFFF only: a chunk touching
//                       0x8000-0x9FFF or running past 0xFFFF writes nothing
//                       and sets the error latch (the request itself
//                       succeeds). Never goes through the flash window.
//   0x31 write status   bmRequestType 0xC0, wValue 0, 1 byte (a longer
//                       wLength still gets 1 byte): first checks every region
//                       written since the last 0x31 (firmware_check.h), then
//                       answers bit 7 = error latch, bit 0 = firmware
//                       running, other bits 0; then clears the latch.
//   0x32 memory read    bmRequestType 0xC0, wValue = first word, 1-64 bytes
//                       of the raw word store, low byte first; no side
//                       effects.
// Malformed requests (wrong direction, wLength 0 or too long, a read past
// 0xFFFF, an unknown request) stall and are recorded as violations; a
// malformed 0x30 also sets the error latch.
//
// Firmware state: a valid main image makes the firmware run with FRB = word
// 0x1D of the image and its variable page reset (zero, and register 0xF01's
// low byte 1 on a high-speed bus, 0 on a full-speed one). A later valid main
// image (the firmware reload) keeps everything else; a refused region at
// 0xEE00 (an invalid main image) stops the firmware until a valid one
// arrives.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "platform/usb/usb_device.h"
#include "sim/device/device_faults.h"
#include "sim/device/device_memory.h"
#include "sim/device/device_profile.h"
#include "sim/device/device_trace.h"
#include "sim/device/firmware_check.h"

namespace vx::sim {

constexpr std::uint8_t kRequestMemoryWrite = 0x30;
constexpr std::uint8_t kRequestWriteStatus = 0x31;
constexpr std::uint8_t kRequestMemoryRead = 0x32;
constexpr std::size_t kMemoryWriteMax = 4096;
constexpr std::size_t kMemoryReadMax = 64;
constexpr std::uint8_t kStatusErrorLatch = 0x80;
constexpr std::uint8_t kStatusFirmwareRunning = 0x01;

// Not thread-safe: the device calls it under its own lock.
class VendorRequests {
public:
    VendorRequests(DeviceMemory& memory, DeviceTrace& trace, DeviceFaults& faults,
                   const DeviceProfile& profile)
        : memory_(memory), trace_(trace), faults_(faults), profile_(profile) {}

    usb::ControlResult handle(const usb::SetupPacket& setup, std::span<std::uint8_t> data);

    bool firmwareRunning() const { return running_; }
    std::uint16_t firmwareRegisterBase() const { return frb_; }
    bool errorLatch() const { return latch_; }

private:
    usb::ControlResult memoryWrite(const usb::SetupPacket& setup, std::span<const std::uint8_t> data);
    usb::ControlResult writeStatus(std::span<std::uint8_t> data);
    usb::ControlResult memoryRead(const usb::SetupPacket& setup, std::span<std::uint8_t> data);
    usb::ControlResult refuse(const std::string& why);
    void checkRegions();
    void startFirmware(std::uint16_t frb);

    DeviceMemory& memory_;
    DeviceTrace& trace_;
    DeviceFaults& faults_;
    const DeviceProfile& profile_;
    bool latch_ = false;
    bool running_ = false;
    std::uint16_t frb_ = 0;
    std::vector<MemoryRegion> regions_;  // written since the last 0x31
};

}  // namespace vx::sim
