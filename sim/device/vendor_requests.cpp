// Vendor requests 0x30-0x32: memory writes and reads, the write status with
// its error latch, and the image checks that start the firmware.
#include "sim/device/vendor_requests.h"

#include <cstdio>
#include <string>

#include "platform/usb/usb_bus.h"

namespace vx::sim {

namespace {

// Serves the host's vendor control requests: handle checks the request type and passes each one to
// a memory write, a memory read or the write status. Writes land in memory_ at once and are noted
// in regions_, but are not examined until the host asks for the write status. That request runs
// checkRegions, which can start or stop the firmware, then reports latch_ and running_ in one byte
// and clears latch_. A host therefore uploads its chunks first and reads the status afterwards.
constexpr std::uint8_t kVendorOut = 0x40;
// Bit 7 is the direction and the rest names a vendor request to the device. The whole byte is
// compared, so another recipient is refused too.
constexpr std::uint8_t kVendorIn = 0xC0;

std::string hex(std::uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%X", v);
    return buf;
}

// Tests whether two inclusive ranges overlap, so two words written at 0x7FFF are caught because
// the second is 0x8000.
bool inRegisterSpace(std::uint32_t first, std::uint32_t last) {
    return first <= 0x9FFF && last >= 0x8000;
}

}  // namespace

// Does not touch latch_: the write paths set it themselves before calling, while refused reads and
// status requests leave it as it was.
usb::ControlResult VendorRequests::refuse(const std::string& why) {
    trace_.violation(why);
    return {usb::kStallStatus, 0};
}

usb::ControlResult VendorRequests::handle(const usb::SetupPacket& setup, std::span<std::uint8_t> data) {
    switch (setup.request) {
    case kRequestMemoryWrite:
        if (setup.requestType != kVendorOut) {
            latch_ = true;
            return refuse("memory write with request type " + hex(setup.requestType));
        }
        return memoryWrite(setup, data);
    case kRequestWriteStatus:
        if (setup.requestType != kVendorIn) return refuse("write status with request type " + hex(setup.requestType));
        return writeStatus(data);
    case kRequestMemoryRead:
        if (setup.requestType != kVendorIn) return refuse("memory read with request type " + hex(setup.requestType));
        return memoryRead(setup, data);
    default:
        return refuse("unknown vendor request " + hex(setup.request));
    }
}

usb::ControlResult VendorRequests::memoryWrite(const usb::SetupPacket& setup,
                                               std::span<const std::uint8_t> data) {
    if (data.empty() || data.size() > kMemoryWriteMax) {
        latch_ = true;
        return refuse("memory write of " + std::to_string(data.size()) + " bytes");
    }
    const std::uint32_t first = setup.value;
    // An odd byte count rounds up: 5 bytes touch 3 words. The sums are 32 bits wide so that a
    // range running past 0xFFFF is seen instead of wrapping.
    const std::uint32_t words = static_cast<std::uint32_t>((data.size() + 1) / 2);
    const std::uint32_t last = first + words - 1;
    if (last > 0xFFFF || inRegisterSpace(first, last)) {
        latch_ = true;
        trace_.add(TraceKind::Firmware).text = "memory write refused at " + hex(first) + " (" +
                                               std::to_string(data.size()) + " bytes)";
        // The host sees a complete transfer here; only the latch in the next write status tells it
        // otherwise. Memory and regions_ are unchanged.
        return {STATUS_SUCCESS, data.size()};
    }
    for (std::uint32_t k = 0; k < words; ++k) {
        const auto address = static_cast<std::uint16_t>(first + k);
        // The low byte comes first. If the data ends on it, the word keeps its old high byte: 0x56
        // over 0x1234 leaves 0x1256.
        std::uint16_t word = data[2 * k];
        if (2 * k + 1 < data.size())
            word = static_cast<std::uint16_t>(word | (data[2 * k + 1] << 8));
        else
            word = static_cast<std::uint16_t>((memory_.get(address) & 0xFF00) | word);
        memory_.set(address, word);
    }
    // A chunk that starts where a full 4096-byte chunk ended continues it.
    if (!regions_.empty() && regions_.back().lastChunkBytes == kMemoryWriteMax &&
        static_cast<std::uint32_t>(regions_.back().start) + regions_.back().words == first) {
        // 4096 bytes at 0x1000 fill 2048 words, so the continuation must start at 0x1800. After a
        // shorter chunk, even an adjacent write opens a new region.
        regions_.back().words += words;
        regions_.back().lastChunkBytes = static_cast<std::uint32_t>(data.size());
    } else {
        regions_.push_back({static_cast<std::uint16_t>(first), words, static_cast<std::uint32_t>(data.size())});
    }
    return {STATUS_SUCCESS, data.size()};
}

void VendorRequests::checkRegions() {
    for (const MemoryRegion& region : regions_) {
        ImageCheck c = checkRegion(memory_, region, profile_.acceptAnyImage, false);
        // The fault is consulted only for a main image; if it fires, the second check's result
        // replaces the first.
        if (c.mainImage && faults_.fire(Fault::ImageBad, trace_))
            c = checkRegion(memory_, region, profile_.acceptAnyImage, true);
        trace_.add(TraceKind::Firmware).text = c.what;
        if (!c.ok) latch_ = true;
        if (c.mainImage) {
            startFirmware(c.frb);
        } else if (c.stopsFirmware && running_) {
            running_ = false;
            trace_.add(TraceKind::Firmware).text = "firmware stopped";
        }
    }
    // Each region is judged once; the next status request sees only what was written since.
    regions_.clear();
}

void VendorRequests::startFirmware(std::uint16_t frb) {
    frb_ = frb;
    // The page must be cleared before word 1 is set below, or the loop would wipe the bus speed
    // flag.
    for (std::uint32_t k = 0; k < kVariablePageWords; ++k)
        memory_.set(static_cast<std::uint16_t>(frb + k), 0);
    // Register 0xF01's low byte: 1 on a high-speed bus (512-byte bulk packets).
    memory_.set(static_cast<std::uint16_t>(frb + 1), profile_.bulkInMaxPacket == 512 ? 1 : 0);
    // The text depends on the old running_, so the flag is set only afterwards.
    trace_.add(TraceKind::Firmware).text = std::string(running_ ? "firmware restarted" : "firmware running") +
                                           ", variable page at " + hex(frb);
    running_ = true;
}

usb::ControlResult VendorRequests::writeStatus(std::span<std::uint8_t> data) {
    // Refused before anything is checked, so the pending regions and the latch wait for the next
    // status request.
    if (data.empty()) return refuse("write status without a data stage");
    // Has to come before the status byte is built, since it can change both latch_ and running_.
    checkRegions();
    std::uint8_t status = static_cast<std::uint8_t>((latch_ ? kStatusErrorLatch : 0) |
                                                    (running_ ? kStatusFirmwareRunning : 0));
    // Replaces the whole byte, so the reply also loses the running bit, though running_ itself
    // does not change.
    if (faults_.fire(Fault::ConfirmBad, trace_)) status = kStatusErrorLatch;
    latch_ = false;
    data[0] = status;
    return {STATUS_SUCCESS, 1};
}

usb::ControlResult VendorRequests::memoryRead(const usb::SetupPacket& setup, std::span<std::uint8_t> data) {
    if (data.empty() || data.size() > kMemoryReadMax)
        return refuse("memory read of " + std::to_string(data.size()) + " bytes");
    const std::uint32_t first = setup.value;
    // Three bytes at 0xFFFF would need a second word and are refused; two bytes there are allowed.
    // Unlike writes, reads are not kept out of the register range.
    if (first + (data.size() + 1) / 2 - 1 > 0xFFFF)
        return refuse("memory read past the last word from " + hex(first));
    for (std::size_t i = 0; i < data.size(); ++i) {
        // Two bytes come from each word: with first 0x100, byte 3 is the high half of word 0x101.
        const std::uint16_t word = memory_.get(static_cast<std::uint16_t>(first + i / 2));
        data[i] = static_cast<std::uint8_t>(i % 2 ? word >> 8 : word & 0xFF);
    }
    return {STATUS_SUCCESS, data.size()};
}

}  // namespace vx::sim
