// The device side of the stand-in USB bus: what a simulated USB device
// implements, and the transfer records the bus hands it.
//
// The bus calls the device on its own bus thread (and, for a request the
// stack answers at once, on the submitter's thread), never with a clock or
// bus lock held; a device guards its own state. Control requests are
// answered at once. A bulk or interrupt transfer is either completed at once
// or kept ("parked") by the device until it has data or accepts it, and then
// completed from whatever thread the device runs on. A parked transfer can
// die under the device (cancel, pipe abort, stall, removal): complete()
// returns false then, and the device keeps its data for the next transfer.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "platform/kernel/kernel.h"

struct IRP;
union URB;

namespace vx::usb {

class UsbBus;

// The eight bytes of a control request.
struct SetupPacket {
    std::uint8_t requestType = 0;  // bmRequestType: bit 7 = device to host
    std::uint8_t request = 0;      // bRequest
    std::uint16_t value = 0;       // wValue
    std::uint16_t index = 0;       // wIndex
    std::uint16_t length = 0;      // wLength

    bool in() const { return (requestType & 0x80) != 0; }
};

// Standard request codes and request-type bits the bus sends.
constexpr std::uint8_t kRequestClearFeature = 0x01;
constexpr std::uint8_t kRequestGetDescriptor = 0x06;
constexpr std::uint8_t kRequestSetConfiguration = 0x09;
constexpr std::uint16_t kFeatureEndpointHalt = 0;
constexpr std::uint8_t kRequestTypeIn = 0x80;
constexpr std::uint8_t kRequestTypeStandard = 0x00;
constexpr std::uint8_t kRequestTypeVendor = 0x40;
constexpr std::uint8_t kRecipientDevice = 0x00;
constexpr std::uint8_t kRecipientEndpoint = 0x02;

struct ControlResult {
    NTSTATUS status = STATUS_SUCCESS;
    std::size_t bytes = 0;  // bytes moved in the data stage
};

// One bulk or interrupt transfer handed to the device.
class UsbTransfer {
public:
    std::uint8_t endpoint() const { return endpoint_; }  // 0x01, 0x82, ...
    bool in() const { return (endpoint_ & 0x80) != 0; }
    bool shortTransferOk() const { return shortOk_; }
    // Bytes asked (IN) or sent (OUT).
    std::size_t length() const { return length_; }
    // The bytes of an OUT transfer, copied when the bus handed it over.
    std::span<const std::uint8_t> outData() const { return outData_; }
    // Still waiting for the device.
    bool pending() const;
    // Completes the transfer. For a successful IN transfer `inData` is what
    // the device sends (at most length()); an OUT transfer moves all its bytes
    // on success. Returns false when the transfer is no longer pending (the
    // device must keep its data for the next one).
    bool complete(NTSTATUS status, std::span<const std::uint8_t> inData = {});

private:
    friend class UsbBus;
    UsbTransfer() = default;

    UsbBus* bus_ = nullptr;
    Clock* clock_ = nullptr;  // its lock guards finished_; outlives the bus
    IRP* irp_ = nullptr;
    URB* urb_ = nullptr;
    std::uint8_t endpoint_ = 0;
    bool shortOk_ = false;
    std::size_t length_ = 0;
    std::uint8_t* buffer_ = nullptr;  // the driver's buffer (IN)
    std::vector<std::uint8_t> outData_;
    bool finished_ = false;  // guarded by the clock lock
};

using TransferRef = std::shared_ptr<UsbTransfer>;

class UsbDevice {
public:
    virtual ~UsbDevice() = default;

    // A request on the default control pipe. `data` is the data stage:
    // wLength bytes to fill (IN) or the bytes sent (OUT). A failure status
    // is a STALL of the request.
    virtual ControlResult control(const SetupPacket& setup, std::span<std::uint8_t> data) = 0;

    // A bulk or interrupt transfer: complete it now or keep it.
    virtual void transfer(TransferRef transfer) = 0;

    // Every transfer the device holds for `endpoint` is dead (pipe abort,
    // stall, removal); the device may drop them.
    virtual void abort(std::uint8_t endpoint) = 0;

    // The device has been surprise-removed from the bus; nothing reaches it
    // any more.
    virtual void removed() {}
};

}  // namespace vx::usb
