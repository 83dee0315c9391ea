// Test rig for the simulated adapter: a machine in virtual time with the
// device on its USB bus and the configuration selected, and helpers that
// talk to the device as the driver does (vendor requests on the default
// pipe, commands on pipe 3, interrupt reads on pipe 2). The driver's
// built-in images are available as fw::kBuiltin*.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "platform/usb/usb_test_support.h"
#include "sim/device/sim_adapter.h"
#include "sim/device/usb_descriptors.h"

namespace vx::sim::test {

namespace fw {
#include "driver/core/firmware_images.inc"
}

inline std::span<const std::uint8_t> mainImage(int variant = 0) {
    const unsigned char* images[] = {fw::kBuiltinMainImage0, fw::kBuiltinMainImage1, fw::kBuiltinMainImage2};
    return {images[variant], fw::kBuiltinMainImageSize};
}

inline void put16(std::vector<std::uint8_t>& out, std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v & 0xFF));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}

inline std::uint16_t get16(std::span<const std::uint8_t> b, std::size_t offset) {
    return static_cast<std::uint16_t>(b[offset] | (b[offset + 1] << 8));
}

inline std::vector<std::uint8_t> writeCommand(const std::vector<std::pair<std::uint16_t, std::uint16_t>>& pairs) {
    std::vector<std::uint8_t> c;
    put16(c, kCmdWriteRegisters);
    for (auto [a, v] : pairs) {
        put16(c, a);
        put16(c, v);
    }
    return c;
}

inline std::vector<std::uint8_t> readCommand(const std::vector<std::uint16_t>& addresses) {
    std::vector<std::uint8_t> c;
    put16(c, kCmdReadRegisters);
    for (std::uint16_t a : addresses) put16(c, a);
    return c;
}

struct AdapterRig {
    explicit AdapterRig(DeviceProfile profile = {}) : AdapterRig(std::move(profile), nullptr, "sta") {}
    // A device on a machine of its own on `shared` (several devices on one
    // clock and medium); the machine is this thread's current one until the
    // next rig is made (use PlatformThreadScope to talk to another).
    AdapterRig(DeviceProfile profile, Clock* shared, const char* name)
        : ownClock(shared ? nullptr : std::make_unique<Clock>(ClockMode::Virtual)),
          clock(shared ? *shared : *ownClock),
          machine(clock, name),
          scope(machine) {
        device = std::make_shared<SimAdapter>(profile, &clock);
        usb::UsbBus::of(machine).attach(device);
        usb::test::Request r(1033);
        r.descriptor(USB_CONFIGURATION_DESCRIPTOR_TYPE, 1033);
        EXPECT_EQ(r.submit(), STATUS_PENDING);
        EXPECT_EQ(r.wait(), STATUS_SUCCESS);
        r.buffer.resize(r.urb.UrbControlDescriptorRequest.TransferBufferLength);
        EXPECT_EQ(usb::test::selectConfiguration(r.buffer, pipes), STATUS_SUCCESS);
    }

    std::unique_ptr<Clock> ownClock;
    Clock& clock;
    Machine machine;
    PlatformThreadScope scope;
    std::shared_ptr<SimAdapter> device;
    std::vector<USBD_PIPE_INFORMATION> pipes;

    // One vendor request; `data` is sent (OUT) or filled (IN, resized to the
    // bytes received).
    NTSTATUS vendor(bool in, std::uint8_t request, std::uint16_t value, std::vector<std::uint8_t>& data) {
        usb::test::Request r(0);
        UsbBuildVendorRequest(&r.urb, URB_FUNCTION_VENDOR_DEVICE, sizeof(URB_CONTROL_VENDOR_OR_CLASS_REQUEST),
                              in ? (USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK) : 0, 0, request, value, 0,
                              data.empty() ? nullptr : data.data(), nullptr, static_cast<ULONG>(data.size()),
                              nullptr);
        r.prepare();
        EXPECT_EQ(r.submit(), STATUS_PENDING);
        NTSTATUS s = r.wait();
        if (in) data.resize(r.urb.UrbControlVendorClassRequest.TransferBufferLength);
        return s;
    }
    // The write status byte (request 0x31), or nothing when it failed.
    std::optional<std::uint8_t> writeStatus() {
        std::vector<std::uint8_t> b(1);
        if (!NT_SUCCESS(vendor(true, kRequestWriteStatus, 0, b)) || b.size() != 1) return std::nullopt;
        return b[0];
    }
    // A download as the driver makes it: chunks of at most 4096 bytes at
    // advancing word addresses, then (with confirm) the write status.
    std::optional<std::uint8_t> download(std::span<const std::uint8_t> image, std::uint16_t address,
                                         bool confirm = true) {
        for (std::size_t at = 0; at < image.size();) {
            std::size_t chunk = std::min<std::size_t>(4096, image.size() - at);
            std::vector<std::uint8_t> b(image.begin() + at, image.begin() + at + chunk);
            if (!NT_SUCCESS(vendor(false, kRequestMemoryWrite, address, b))) break;
            at += chunk;
            address = static_cast<std::uint16_t>(address + chunk / 2);
        }
        if (!confirm) return 0;
        return writeStatus();
    }
    // A read as the driver makes it: chunks of at most 60 bytes.
    std::optional<std::vector<std::uint8_t>> readMemory(std::size_t length, std::uint16_t address) {
        std::vector<std::uint8_t> out;
        while (out.size() < length) {
            std::vector<std::uint8_t> b(std::min<std::size_t>(60, length - out.size()));
            if (!NT_SUCCESS(vendor(true, kRequestMemoryRead, address, b))) return std::nullopt;
            out.insert(out.end(), b.begin(), b.end());
            address = static_cast<std::uint16_t>(address + b.size() / 2);
        }
        return out;
    }
    void bootFirmware() {
        ASSERT_EQ(download(mainImage(0), kMainImageWord), kStatusFirmwareRunning);
    }

    // One command on pipe 3.
    NTSTATUS command(std::vector<std::uint8_t> bytes) {
        usb::test::Request r(bytes.size());
        std::copy(bytes.begin(), bytes.end(), r.buffer.begin());
        r.transfer(pipes[3].PipeHandle, false, bytes.size());
        EXPECT_EQ(r.submit(), STATUS_PENDING);
        return r.wait();
    }
    // One 64-byte interrupt read on pipe 2; nothing when no report comes
    // within `waitMs` of clock time (the read is then cancelled).
    std::optional<std::vector<std::uint8_t>> report(int waitMs = 2000) {
        usb::test::Request r(64);
        r.transfer(pipes[2].PipeHandle, true, 64);
        EXPECT_EQ(r.submit(), STATUS_PENDING);
        LARGE_INTEGER timeout;
        timeout.QuadPart = -10000LL * waitMs;
        if (KeWaitForSingleObject(&r.done, Executive, KernelMode, FALSE, &timeout) != STATUS_SUCCESS) {
            IoCancelIrp(r.irp);
            r.wait();
            return std::nullopt;
        }
        if (r.status != STATUS_SUCCESS) return std::nullopt;
        r.buffer.resize(r.transferred());
        return r.buffer;
    }
    // A register read answered by its report: the values in order.
    std::vector<std::uint16_t> read(const std::vector<std::uint16_t>& addresses) {
        EXPECT_EQ(command(readCommand(addresses)), STATUS_SUCCESS);
        std::optional<std::vector<std::uint8_t>> r = report();
        std::vector<std::uint16_t> values;
        if (!r) return values;
        for (std::size_t j = 0; 4 + 4 * j + 1 < r->size(); ++j) values.push_back(get16(*r, 4 + 4 * j));
        return values;
    }
};

}  // namespace vx::sim::test
