// The per-machine stand-in USB bus: the USB stack below the miniport. It
// owns the stack's device object, the machine's IRPs, the pipes of the
// selected configuration and the faults a test injects, and runs two
// platform threads:
//   - the bus thread takes each submitted URB, checks it and hands it to the
//     attached device (control requests, bulk and interrupt transfers);
//   - the completion thread runs completion routines at DISPATCH_LEVEL, in
//     the order requests finished.
// Transfers that stay pending for long (interrupt-in, bulk-in) are parked in
// the device, not held on a thread.
//
// Status values this stand-in chooses (all negative, one per cause):
//   cancel (IoCancelIrp, pipe abort)   STATUS_CANCELLED
//   stalled or halted pipe             STATUS_DEVICE_DATA_ERROR
//   surprise-removed or absent device  STATUS_NO_SUCH_DEVICE
//   malformed request (bad handle,     STATUS_INVALID_PARAMETER
//     length, direction, function)
//   injected status / refusal          chosen by the test (default
//                                      STATUS_UNSUCCESSFUL)
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/kernel/kernel.h"
#include "platform/usb/usb_device.h"
#include "platform/usb/usb_irp.h"
#include "platform/usb/usb_urb.h"

namespace vx::usb {

constexpr NTSTATUS kCancelStatus = STATUS_CANCELLED;
constexpr NTSTATUS kStallStatus = STATUS_DEVICE_DATA_ERROR;
constexpr NTSTATUS kRemovedStatus = STATUS_NO_SUCH_DEVICE;
constexpr NTSTATUS kBadRequestStatus = STATUS_INVALID_PARAMETER;

// Locations the stack below the miniport needs in an IRP.
constexpr CCHAR kStackSize = 2;

// Endpoint address of the default control pipe (descriptor, vendor and
// configuration requests, pipe resets), for fault injection.
constexpr std::uint8_t kDefaultPipe = 0x00;

enum class FaultKind {
    None,
    NoAnswer,  // the request stays pending until cancelled (or aborted, removed)
    Status,    // the request completes (later) with `status`, device untouched
    Refuse,    // IoCallDriver returns `status` at once; no completion routine
    AtOnce,    // default pipe only: the stack answers inside IoCallDriver and
               // returns the final status; no completion routine
};

// A fault for the requests of one pipe, applied to the next `count` of them
// (-1: every one until cleared). Requests are matched when IoCallDriver
// takes them (Refuse, AtOnce) or when the bus thread takes them (NoAnswer,
// Status). An injected cancellation is Status with STATUS_CANCELLED.
struct PipeFault {
    FaultKind kind = FaultKind::None;
    NTSTATUS status = STATUS_UNSUCCESSFUL;
    int count = -1;

    static PipeFault noAnswer(int count = -1) { return {FaultKind::NoAnswer, 0, count}; }
    static PipeFault completeWith(NTSTATUS s, int count = -1) { return {FaultKind::Status, s, count}; }
    static PipeFault refuse(NTSTATUS s, int count = -1) { return {FaultKind::Refuse, s, count}; }
    static PipeFault answerAtOnce(int count = -1) { return {FaultKind::AtOnce, 0, count}; }
};

class UsbBus {
public:
    explicit UsbBus(Machine& machine);
    ~UsbBus();
    UsbBus(const UsbBus&) = delete;
    UsbBus& operator=(const UsbBus&) = delete;

    // The machine's bus, created (with its threads) on first use.
    static UsbBus& of(Machine& machine) { return machine.state<UsbBus>(); }

    // Plugs a device in. Without one, every request fails as for a removed
    // device.
    void attach(std::shared_ptr<UsbDevice> device);
    std::shared_ptr<UsbDevice> device() const;

    // The USB stack's device object: the driver's NextDeviceObject (and the
    // physical device object NDIS reports).
    DEVICE_OBJECT* deviceObject() { return &deviceObject_; }

    // ---- faults ---------------------------------------------------------
    void injectFault(std::uint8_t endpoint, PipeFault fault);
    void clearFaults();
    // Halts a data pipe now: its pending transfers complete with
    // kStallStatus, and so does every new one until a pipe reset. A transfer
    // the device completes with kStallStatus halts its pipe too.
    void stallPipe(std::uint8_t endpoint);
    bool pipeHalted(std::uint8_t endpoint) const;
    // Every pending request completes with kRemovedStatus; IoCallDriver then
    // refuses every new one with kRemovedStatus.
    void surpriseRemove();
    bool removed() const;
    // The n-th IoAllocateIrp from now returns nullptr.
    FaultCountdown irpAllocFault;

    // ---- accounting (leak reports) ------------------------------------------
    int irpsAllocated() const;
    int irpsInFlight() const;  // submitted, completion routine not yet started
    std::string describeIrps() const;

    // ---- the I/O manager's calls (usb_irp.cpp) --------------------------------
    IRP* allocateIrp(CCHAR stackSize);
    void freeIrp(IRP* irp);
    NTSTATUS callDriver(IRP* irp);
    BOOLEAN cancelIrp(IRP* irp);
    bool ownsIrp(IRP* irp) const;

private:
    friend class UsbTransfer;

    enum class IrpState {
        Idle,        // with its owner
        Queued,      // waiting for the bus thread
        Held,        // no answer: waiting for a cancel
        AtDevice,    // a transfer the device holds
        Processing,  // the bus thread (or IoCallDriver) is answering it
        Completing,  // finished, its routine not yet started
    };
    struct IrpRecord {
        IrpState state = IrpState::Idle;
        URB* urb = nullptr;
        USHORT function = 0;
        std::uint8_t endpoint = kDefaultPipe;
        std::uint64_t sequence = 0;  // submission order
        TransferRef transfer;
    };
    struct Pipe {
        bool configured = false;
        std::uint8_t endpoint = 0;
        USBD_PIPE_TYPE type = UsbdPipeTypeControl;
        USHORT maxPacket = 0;
        ULONG maxTransfer = 0;
        UCHAR interval = 0;
        bool halted = false;
    };
    struct Completion {
        IRP* irp;
        NTSTATUS status;
    };

    static std::size_t slotOf(std::uint8_t endpoint);
    Pipe* pipeOfHandleLocked(USBD_PIPE_HANDLE handle);
    bool takeFaultLocked(std::uint8_t endpoint, bool atSubmit, PipeFault& out);
    void finishLocked(IRP* irp, IrpRecord& rec, NTSTATUS status);
    void failPendingLocked(std::uint8_t endpoint, NTSTATUS status, bool allEndpoints);
    bool finishTransferLocked(UsbTransfer& t, NTSTATUS status, std::span<const std::uint8_t> in);
    void setUrbStatus(URB* urb, NTSTATUS status);

    void busThread();
    void completionThread();
    void process(IRP* irp, std::unique_lock<std::mutex>& held);
    ControlResult performControl(URB* urb, USHORT function);
    ControlResult selectConfiguration(URB* urb, UsbDevice& device);

    Machine& machine_;
    Clock& clock_;
    DEVICE_OBJECT deviceObject_{};
    std::shared_ptr<UsbDevice> device_;  // guarded by the clock lock

    // Guarded by the clock lock.
    std::unordered_map<IRP*, IrpRecord> irps_;
    std::deque<IRP*> submitted_;
    std::deque<Completion> completions_;
    ClockCondition submitReady_;
    ClockCondition completionReady_;
    std::array<Pipe, 32> pipes_{};
    std::map<std::uint8_t, PipeFault> faults_;
    bool removed_ = false;
    bool stopping_ = false;
    int inFlight_ = 0;
    std::uint64_t nextSequence_ = 0;
    UCHAR configurationToken_ = 0;  // its address is the configuration handle
    UCHAR interfaceToken_ = 0;      // its address is the interface handle

    std::vector<int> threads_;
};

}  // namespace vx::usb
