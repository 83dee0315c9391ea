// The stand-in USB bus: IRP bookkeeping, the bus thread that hands URBs to
// the device, the completion thread, pipes, faults and surprise removal.
#include "platform/usb/usb_bus.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <sstream>
#include <stdexcept>

#include "platform/kernel/thread_state.h"
#include "platform/usb/usb_descriptor_walk.h"

namespace vx::usb {

namespace {

constexpr std::uint8_t kNoPipe = 0xFF;  // matches no fault

USBD_STATUS usbdStatusOf(NTSTATUS status) {
    if (NT_SUCCESS(status)) return USBD_STATUS_SUCCESS;
    if (status == kCancelStatus) return USBD_STATUS_CANCELED;
    if (status == kStallStatus) return USBD_STATUS_STALL_PID;
    if (status == kRemovedStatus) return USBD_STATUS_DEVICE_GONE;
    if (status == kBadRequestStatus) return USBD_STATUS_INVALID_PARAMETER;
    return USBD_STATUS_REQUEST_FAILED;
}

std::string hexStatus(NTSTATUS s) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08X", static_cast<unsigned>(s));
    return buf;
}

bool isControlFunction(USHORT function) {
    return function == URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE ||
           function == URB_FUNCTION_VENDOR_DEVICE ||
           function == URB_FUNCTION_SELECT_CONFIGURATION ||
           function == URB_FUNCTION_SYNC_RESET_PIPE_AND_CLEAR_STALL;
}

const char* stateName(int s) {
    static constexpr const char* names[] = {"idle",      "queued",     "no answer",
                                            "at device", "processing", "completing"};
    return names[s];
}

}  // namespace

// ---- transfers ---------------------------------------------------------------

bool UsbTransfer::pending() const {
    std::lock_guard<std::mutex> g(clock_->lock());
    return !finished_;
}

bool UsbTransfer::complete(NTSTATUS status, std::span<const std::uint8_t> inData) {
    std::lock_guard<std::mutex> g(clock_->lock());
    if (finished_) return false;
    return bus_->finishTransferLocked(*this, status, inData);
}

// ---- life cycle ------------------------------------------------------------------

UsbBus::UsbBus(Machine& machine)
    : machine_(machine),
      clock_(machine.clock()),
      submitReady_(machine.clock()),
      completionReady_(machine.clock()) {
    deviceObject_.Type = 3;
    deviceObject_.Size = sizeof(DEVICE_OBJECT);
    deviceObject_.StackSize = kStackSize;
    deviceObject_.DeviceExtension = this;
    threads_.push_back(machine_.startThread("usb bus", [this] { busThread(); }, PASSIVE_LEVEL));
    threads_.push_back(
        machine_.startThread("usb completion", [this] { completionThread(); }, DISPATCH_LEVEL));
}

UsbBus::~UsbBus() {
    std::shared_ptr<UsbDevice> device;
    {
        std::lock_guard<std::mutex> g(clock_.lock());
        stopping_ = true;
        // Transfers the device still holds die with the bus.
        for (auto& entry : irps_)
            if (entry.second.transfer) entry.second.transfer->finished_ = true;
        submitReady_.notifyAll();
        completionReady_.notifyAll();
        device.swap(device_);
    }
    for (int id : threads_) machine_.joinThread(id);
    for (auto& entry : irps_) {
        IRP* irp = entry.first;
        irp->~IRP();
        std::free(irp);
    }
    irps_.clear();
}

void UsbBus::attach(std::shared_ptr<UsbDevice> device) {
    std::lock_guard<std::mutex> g(clock_.lock());
    device_ = std::move(device);
}

std::shared_ptr<UsbDevice> UsbBus::device() const {
    std::lock_guard<std::mutex> g(clock_.lock());
    return device_;
}

// ---- pipes and faults ----------------------------------------------------------------

std::size_t UsbBus::slotOf(std::uint8_t endpoint) {
    return (endpoint & 0x0F) | ((endpoint & 0x80) ? 16 : 0);
}

UsbBus::Pipe* UsbBus::pipeOfHandleLocked(USBD_PIPE_HANDLE handle) {
    for (Pipe& p : pipes_)
        if (&p == handle) return p.configured ? &p : nullptr;
    return nullptr;
}

void UsbBus::injectFault(std::uint8_t endpoint, PipeFault fault) {
    if (fault.kind == FaultKind::AtOnce && endpoint != kDefaultPipe)
        throw std::invalid_argument("only default-pipe requests can be answered at once");
    std::lock_guard<std::mutex> g(clock_.lock());
    if (fault.kind == FaultKind::None || fault.count == 0)
        faults_.erase(endpoint);
    else
        faults_[endpoint] = fault;
}

void UsbBus::clearFaults() {
    std::lock_guard<std::mutex> g(clock_.lock());
    faults_.clear();
}

bool UsbBus::takeFaultLocked(std::uint8_t endpoint, bool atSubmit, PipeFault& out) {
    auto it = faults_.find(endpoint);
    if (it == faults_.end()) return false;
    bool submitKind = it->second.kind == FaultKind::Refuse || it->second.kind == FaultKind::AtOnce;
    if (submitKind != atSubmit) return false;
    out = it->second;
    if (it->second.count > 0 && --it->second.count == 0) faults_.erase(it);
    return true;
}

void UsbBus::stallPipe(std::uint8_t endpoint) {
    if (endpoint == kDefaultPipe) throw std::invalid_argument("the default pipe cannot be halted");
    std::shared_ptr<UsbDevice> device;
    {
        std::lock_guard<std::mutex> g(clock_.lock());
        pipes_[slotOf(endpoint)].halted = true;
        failPendingLocked(endpoint, kStallStatus, false);
        device = device_;
    }
    if (device) device->abort(endpoint);
}

bool UsbBus::pipeHalted(std::uint8_t endpoint) const {
    std::lock_guard<std::mutex> g(clock_.lock());
    return pipes_[slotOf(endpoint)].halted;
}

void UsbBus::surpriseRemove() {
    std::shared_ptr<UsbDevice> device;
    std::vector<std::uint8_t> endpoints;
    {
        std::lock_guard<std::mutex> g(clock_.lock());
        if (removed_) return;
        removed_ = true;
        failPendingLocked(0, kRemovedStatus, true);
        for (const Pipe& p : pipes_)
            if (p.configured) endpoints.push_back(p.endpoint);
        device = device_;
    }
    if (!device) return;
    for (std::uint8_t ep : endpoints) device->abort(ep);
    device->removed();
}

bool UsbBus::removed() const {
    std::lock_guard<std::mutex> g(clock_.lock());
    return removed_;
}

// ---- accounting ----------------------------------------------------------------------

int UsbBus::irpsAllocated() const {
    std::lock_guard<std::mutex> g(clock_.lock());
    return static_cast<int>(irps_.size());
}

int UsbBus::irpsInFlight() const {
    std::lock_guard<std::mutex> g(clock_.lock());
    return inFlight_;
}

std::string UsbBus::describeIrps() const {
    std::lock_guard<std::mutex> g(clock_.lock());
    std::ostringstream out;
    for (const auto& [irp, rec] : irps_) {
        out << static_cast<const void*>(irp) << " " << stateName(static_cast<int>(rec.state));
        if (rec.state != IrpState::Idle)
            out << " function=0x" << std::hex << rec.function << " endpoint=0x"
                << static_cast<int>(rec.endpoint) << std::dec;
        out << "\n";
    }
    return out.str();
}

bool UsbBus::ownsIrp(IRP* irp) const {
    std::lock_guard<std::mutex> g(clock_.lock());
    return irps_.count(irp) != 0;
}

// ---- the I/O manager's calls ----------------------------------------------------------

IRP* UsbBus::allocateIrp(CCHAR stackSize) {
    if (stackSize < 1 || stackSize > 126)
        Kx_Violation("IoAllocateIrp with a stack size of " + std::to_string(stackSize));
    if (irpAllocFault.fire()) return nullptr;
    std::size_t bytes = sizeof(IRP) + static_cast<std::size_t>(stackSize) * sizeof(IO_STACK_LOCATION);
    void* memory = std::malloc(bytes);
    if (!memory) return nullptr;
    std::memset(memory, 0, bytes);
    IRP* irp = new (memory) IRP{};
    auto* locations = reinterpret_cast<IO_STACK_LOCATION*>(static_cast<char*>(memory) + sizeof(IRP));
    for (CCHAR i = 0; i < stackSize; ++i) new (&locations[i]) IO_STACK_LOCATION{};
    irp->Type = 6;
    irp->Size = static_cast<USHORT>(bytes);
    irp->StackCount = stackSize;
    irp->CurrentLocation = static_cast<CCHAR>(stackSize + 1);
    irp->StackLocations = locations;
    std::lock_guard<std::mutex> g(clock_.lock());
    irps_.emplace(irp, IrpRecord{});
    return irp;
}

void UsbBus::freeIrp(IRP* irp) {
    std::string problem;
    {
        std::lock_guard<std::mutex> g(clock_.lock());
        auto it = irps_.find(irp);
        if (it == irps_.end())
            problem = "IoFreeIrp of a freed or unknown IRP";
        else if (it->second.state != IrpState::Idle)
            problem = std::string("IoFreeIrp of an IRP that is in flight (") +
                      stateName(static_cast<int>(it->second.state)) + ")";
        else
            irps_.erase(it);
    }
    if (!problem.empty()) Kx_Violation(problem);
    std::size_t bytes = irp->Size;
    irp->~IRP();
    std::memset(static_cast<void*>(irp), 0xDD, bytes);
    std::free(irp);
}

NTSTATUS UsbBus::callDriver(IRP* irp) {
    std::string problem;
    URB* urb = nullptr;
    USHORT function = 0xFFFF;
    {
        std::lock_guard<std::mutex> g(clock_.lock());
        auto it = irps_.find(irp);
        if (it == irps_.end())
            problem = "IoCallDriver with a freed or unknown IRP";
        else if (it->second.state != IrpState::Idle)
            problem = "IoCallDriver with an IRP that is still in flight";
        else if (irp->CurrentLocation - 1 < deviceObject_.StackSize)
            problem = "IoCallDriver with an IRP that has too few stack locations left (" +
                      std::to_string(irp->CurrentLocation - 1) + " for a stack of " +
                      std::to_string(deviceObject_.StackSize) + ")";
        if (problem.empty()) {
            IrpRecord& rec = it->second;
            IO_STACK_LOCATION& next = irp->StackLocations[irp->CurrentLocation - 2];
            if (next.MajorFunction == IRP_MJ_INTERNAL_DEVICE_CONTROL &&
                next.Parameters.DeviceIoControl.IoControlCode == IOCTL_INTERNAL_USB_SUBMIT_URB)
                urb = static_cast<URB*>(next.Parameters.Others.Argument1);
            function = urb ? urb->UrbHeader.Function : 0xFFFF;
            std::uint8_t endpoint = kNoPipe;
            if (function == URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER) {
                if (Pipe* p = pipeOfHandleLocked(urb->UrbBulkOrInterruptTransfer.PipeHandle))
                    endpoint = p->endpoint;
            } else if (isControlFunction(function)) {
                endpoint = kDefaultPipe;
            }
            if (removed_ || !device_) return kRemovedStatus;
            rec.urb = urb;
            rec.function = function;
            rec.endpoint = endpoint;
            rec.sequence = ++nextSequence_;
            PipeFault fault;
            bool atOnce = false;
            if (!irp->Cancel && takeFaultLocked(endpoint, true, fault)) {
                if (fault.kind == FaultKind::Refuse) return fault.status;
                atOnce = true;  // only default-pipe (control) requests carry it
            }
            if (!atOnce) {
                irp->CurrentLocation--;
                irp->StackLocations[irp->CurrentLocation - 1].DeviceObject = &deviceObject_;
                ++inFlight_;
                if (urb) urb->UrbHeader.Status = USBD_STATUS_PENDING;
                if (irp->Cancel) {
                    // Cancelled before: it completes cancelled at once.
                    finishLocked(irp, rec, kCancelStatus);
                } else {
                    rec.state = IrpState::Queued;
                    submitted_.push_back(irp);
                    submitReady_.notifyAll();
                }
                return STATUS_PENDING;
            }
            rec.state = IrpState::Processing;
        }
    }
    if (!problem.empty()) Kx_Violation(problem);

    // The stack answers this request inside the call: no completion routine
    // runs, the returned status is final.
    ControlResult result = performControl(urb, function);
    std::lock_guard<std::mutex> g(clock_.lock());
    irps_.at(irp).state = IrpState::Idle;
    if (removed_) result.status = kRemovedStatus;
    irp->IoStatus.Status = result.status;
    irp->IoStatus.Information = 0;
    setUrbStatus(urb, result.status);
    return result.status;
}

BOOLEAN UsbBus::cancelIrp(IRP* irp) {
    {
        std::lock_guard<std::mutex> g(clock_.lock());
        auto it = irps_.find(irp);
        if (it != irps_.end()) {
            IrpRecord& rec = it->second;
            irp->Cancel = TRUE;
            switch (rec.state) {
            case IrpState::Queued:
                submitted_.erase(std::find(submitted_.begin(), submitted_.end(), irp));
                finishLocked(irp, rec, kCancelStatus);
                return TRUE;
            case IrpState::Held:
            case IrpState::AtDevice:
                finishLocked(irp, rec, kCancelStatus);
                return TRUE;
            case IrpState::Processing:
                // Being answered right now; it completes with its answer.
                return TRUE;
            case IrpState::Idle:
            case IrpState::Completing:
                return FALSE;
            }
            return FALSE;
        }
    }
    Kx_Violation("IoCancelIrp of a freed or unknown IRP");
}

// ---- finishing requests ----------------------------------------------------------------

void UsbBus::setUrbStatus(URB* urb, NTSTATUS status) {
    if (urb) urb->UrbHeader.Status = usbdStatusOf(status);
}

void UsbBus::finishLocked(IRP* irp, IrpRecord& rec, NTSTATUS status) {
    if (rec.transfer) rec.transfer->finished_ = true;
    rec.transfer.reset();
    if (rec.function == URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER && !NT_SUCCESS(status))
        rec.urb->UrbBulkOrInterruptTransfer.TransferBufferLength = 0;
    setUrbStatus(rec.urb, status);
    rec.state = IrpState::Completing;
    completions_.push_back({irp, status});
    completionReady_.notifyAll();
}

void UsbBus::failPendingLocked(std::uint8_t endpoint, NTSTATUS status, bool allEndpoints) {
    // In submission order, so completions keep the order requests were made.
    std::vector<std::pair<std::uint64_t, IRP*>> doomed;
    for (auto& [irp, rec] : irps_) {
        if (rec.state != IrpState::Held && rec.state != IrpState::AtDevice) continue;
        if (!allEndpoints && rec.endpoint != endpoint) continue;
        doomed.push_back({rec.sequence, irp});
    }
    std::sort(doomed.begin(), doomed.end());
    for (auto& [seq, irp] : doomed) finishLocked(irp, irps_.at(irp), status);
}

bool UsbBus::finishTransferLocked(UsbTransfer& t, NTSTATUS status,
                                  std::span<const std::uint8_t> inData) {
    IrpRecord& rec = irps_.at(t.irp_);
    URB_BULK_OR_INTERRUPT_TRANSFER& request = t.urb_->UrbBulkOrInterruptTransfer;
    if (NT_SUCCESS(status) && t.in()) {
        if (inData.size() > t.length_) {
            machine_.record("USB device sent " + std::to_string(inData.size()) +
                            " bytes for an IN transfer of " + std::to_string(t.length_));
            status = STATUS_BUFFER_OVERFLOW;
        } else {
            if (!inData.empty()) std::memcpy(t.buffer_, inData.data(), inData.size());
            request.TransferBufferLength = static_cast<ULONG>(inData.size());
        }
    }
    if (status == kStallStatus) pipes_[slotOf(t.endpoint_)].halted = true;
    finishLocked(t.irp_, rec, status);
    return true;
}

// ---- the bus thread ----------------------------------------------------------------------

void UsbBus::busThread() {
    std::unique_lock<std::mutex> held(clock_.lock());
    for (;;) {
        while (!stopping_ && submitted_.empty())
            submitReady_.wait(held, std::nullopt, "USB bus queue", true);
        if (stopping_) return;
        IRP* irp = submitted_.front();
        submitted_.pop_front();
        irps_.at(irp).state = IrpState::Processing;
        // The lock stays held until the request is parked, held or handed
        // to the device, so a cancel never falls between the two.
        process(irp, held);
        if (!held.owns_lock()) held.lock();
    }
}

void UsbBus::process(IRP* irp, std::unique_lock<std::mutex>& held) {
    IrpRecord& rec = irps_.at(irp);
    URB* urb = rec.urb;
    USHORT function = rec.function;
    auto finish = [&](NTSTATUS status) { finishLocked(irp, rec, status); };

    if (removed_ || !device_) return finish(kRemovedStatus);
    if (!urb) return finish(STATUS_NOT_SUPPORTED);
    std::shared_ptr<UsbDevice> device = device_;

    if (function == URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER) {
        URB_BULK_OR_INTERRUPT_TRANSFER& r = urb->UrbBulkOrInterruptTransfer;
        Pipe* pipe = pipeOfHandleLocked(r.PipeHandle);
        if (!pipe || (pipe->type != UsbdPipeTypeBulk && pipe->type != UsbdPipeTypeInterrupt))
            return finish(kBadRequestStatus);
        bool in = (pipe->endpoint & 0x80) != 0;
        bool flagIn = (r.TransferFlags & USBD_TRANSFER_DIRECTION_IN) != 0;
        if (r.Hdr.Length < sizeof(URB_BULK_OR_INTERRUPT_TRANSFER) || in != flagIn || r.UrbLink ||
            r.TransferBufferMDL || (r.TransferBufferLength > 0 && !r.TransferBuffer) ||
            r.TransferBufferLength > pipe->maxTransfer)
            return finish(kBadRequestStatus);
        if (pipe->halted) return finish(kStallStatus);
        PipeFault fault;
        if (takeFaultLocked(pipe->endpoint, false, fault)) {
            if (fault.kind == FaultKind::NoAnswer) {
                rec.state = IrpState::Held;
                return;
            }
            return finish(fault.status);
        }
        TransferRef t(new UsbTransfer);
        t->bus_ = this;
        t->clock_ = &clock_;
        t->clock_ = &clock_;
        t->irp_ = irp;
        t->urb_ = urb;
        t->endpoint_ = pipe->endpoint;
        t->shortOk_ = (r.TransferFlags & USBD_SHORT_TRANSFER_OK) != 0;
        t->length_ = r.TransferBufferLength;
        auto* buffer = static_cast<std::uint8_t*>(r.TransferBuffer);
        if (in)
            t->buffer_ = buffer;
        else if (t->length_ > 0)
            t->outData_.assign(buffer, buffer + t->length_);
        rec.transfer = t;
        rec.state = IrpState::AtDevice;
        held.unlock();
        device->transfer(std::move(t));
        return;
    }

    if (function == URB_FUNCTION_ABORT_PIPE) {
        Pipe* pipe = pipeOfHandleLocked(urb->UrbPipeRequest.PipeHandle);
        if (!pipe || urb->UrbHeader.Length < sizeof(URB_PIPE_REQUEST))
            return finish(kBadRequestStatus);
        std::uint8_t endpoint = pipe->endpoint;
        failPendingLocked(endpoint, kCancelStatus, false);
        held.unlock();
        device->abort(endpoint);
        held.lock();
        return finish(removed_ ? kRemovedStatus : STATUS_SUCCESS);
    }

    if (!isControlFunction(function)) return finish(kBadRequestStatus);
    PipeFault fault;
    if (takeFaultLocked(kDefaultPipe, false, fault)) {
        if (fault.kind == FaultKind::NoAnswer) {
            rec.state = IrpState::Held;
            return;
        }
        return finish(fault.status);
    }
    held.unlock();
    ControlResult result = performControl(urb, function);
    held.lock();
    finish(removed_ ? kRemovedStatus : result.status);
}

ControlResult UsbBus::performControl(URB* urb, USHORT function) {
    std::shared_ptr<UsbDevice> device = this->device();
    if (!device) return {kRemovedStatus, 0};
    switch (function) {
    case URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE: {
        URB_CONTROL_DESCRIPTOR_REQUEST& r = urb->UrbControlDescriptorRequest;
        if (r.Hdr.Length < sizeof(URB_CONTROL_DESCRIPTOR_REQUEST) || r.UrbLink ||
            r.TransferBufferMDL || r.TransferBufferLength > 0xFFFF ||
            (r.TransferBufferLength > 0 && !r.TransferBuffer))
            return {kBadRequestStatus, 0};
        SetupPacket setup;
        setup.requestType = kRequestTypeIn | kRequestTypeStandard | kRecipientDevice;
        setup.request = kRequestGetDescriptor;
        setup.value = static_cast<std::uint16_t>((r.DescriptorType << 8) | r.Index);
        setup.index = r.LanguageId;
        setup.length = static_cast<std::uint16_t>(r.TransferBufferLength);
        ControlResult result = device->control(
            setup, {static_cast<std::uint8_t*>(r.TransferBuffer), setup.length});
        result.bytes = std::min<std::size_t>(result.bytes, setup.length);
        r.TransferBufferLength = NT_SUCCESS(result.status) ? static_cast<ULONG>(result.bytes) : 0;
        return result;
    }
    case URB_FUNCTION_VENDOR_DEVICE: {
        URB_CONTROL_VENDOR_OR_CLASS_REQUEST& r = urb->UrbControlVendorClassRequest;
        if (r.Hdr.Length < sizeof(URB_CONTROL_VENDOR_OR_CLASS_REQUEST) || r.UrbLink ||
            r.TransferBufferMDL || r.TransferBufferLength > 0xFFFF ||
            (r.TransferBufferLength > 0 && !r.TransferBuffer))
            return {kBadRequestStatus, 0};
        SetupPacket setup;
        bool in = (r.TransferFlags & USBD_TRANSFER_DIRECTION_IN) != 0;
        setup.requestType = static_cast<std::uint8_t>((in ? kRequestTypeIn : 0) | kRequestTypeVendor |
                                                      kRecipientDevice | r.RequestTypeReservedBits);
        setup.request = r.Request;
        setup.value = r.Value;
        setup.index = r.Index;
        setup.length = static_cast<std::uint16_t>(r.TransferBufferLength);
        ControlResult result = device->control(
            setup, {static_cast<std::uint8_t*>(r.TransferBuffer), setup.length});
        result.bytes = std::min<std::size_t>(result.bytes, setup.length);
        r.TransferBufferLength = NT_SUCCESS(result.status) ? static_cast<ULONG>(result.bytes) : 0;
        return result;
    }
    case URB_FUNCTION_SYNC_RESET_PIPE_AND_CLEAR_STALL: {
        std::uint8_t endpoint;
        {
            std::lock_guard<std::mutex> g(clock_.lock());
            Pipe* pipe = pipeOfHandleLocked(urb->UrbPipeRequest.PipeHandle);
            if (!pipe || urb->UrbHeader.Length < sizeof(URB_PIPE_REQUEST))
                return {kBadRequestStatus, 0};
            endpoint = pipe->endpoint;
        }
        SetupPacket setup;
        setup.requestType = kRequestTypeStandard | kRecipientEndpoint;
        setup.request = kRequestClearFeature;
        setup.value = kFeatureEndpointHalt;
        setup.index = endpoint;
        ControlResult result = device->control(setup, {});
        if (NT_SUCCESS(result.status)) {
            std::lock_guard<std::mutex> g(clock_.lock());
            pipes_[slotOf(endpoint)].halted = false;
        }
        result.bytes = 0;
        return result;
    }
    case URB_FUNCTION_SELECT_CONFIGURATION:
        return selectConfiguration(urb, *device);
    default:
        return {kBadRequestStatus, 0};
    }
}

ControlResult UsbBus::selectConfiguration(URB* urb, UsbDevice& device) {
    URB_SELECT_CONFIGURATION& sc = urb->UrbSelectConfiguration;
    constexpr std::size_t kFirstInterface = offsetof(URB_SELECT_CONFIGURATION, Interface);
    if (sc.Hdr.Length < kFirstInterface) return {kBadRequestStatus, 0};
    UCHAR* config = sc.ConfigurationDescriptor;

    SetupPacket setup;
    setup.requestType = kRequestTypeStandard | kRecipientDevice;
    setup.request = kRequestSetConfiguration;

    if (!config) {
        // Unconfigure.
        ControlResult result = device.control(setup, {});
        if (NT_SUCCESS(result.status)) {
            std::lock_guard<std::mutex> g(clock_.lock());
            for (Pipe& p : pipes_) p = Pipe{};
            sc.ConfigurationHandle = nullptr;
        }
        return result;
    }
    if (configurationDescriptorOffsets(config).empty()) return {kBadRequestStatus, 0};

    struct Plan {
        USBD_INTERFACE_INFORMATION* info;
        const UCHAR* interface;
        std::vector<std::size_t> endpoints;
    };
    std::vector<Plan> plans;
    auto* base = reinterpret_cast<UCHAR*>(urb);
    std::size_t at = kFirstInterface;
    while (at + USBD_INTERFACE_INFORMATION_HEAD <= sc.Hdr.Length) {
        auto* info = reinterpret_cast<USBD_INTERFACE_INFORMATION*>(base + at);
        if (info->Length < USBD_INTERFACE_INFORMATION_HEAD || at + info->Length > sc.Hdr.Length)
            return {kBadRequestStatus, 0};
        UCHAR* interface =
            USBD_ParseConfigurationDescriptor(config, info->InterfaceNumber, info->AlternateSetting);
        if (!interface) return {kBadRequestStatus, 0};
        std::size_t pipes = interface[usb_desc::kInterfaceNumEndpoints];
        std::vector<std::size_t> endpoints =
            interfaceEndpointOffsets(config, static_cast<std::size_t>(interface - config));
        if (info->Length < UsbdInterfaceInformationSize(pipes) || endpoints.size() < pipes)
            return {kBadRequestStatus, 0};
        endpoints.resize(pipes);
        plans.push_back({info, interface, std::move(endpoints)});
        at += info->Length;
    }
    if (plans.empty()) return {kBadRequestStatus, 0};

    setup.value = config[usb_desc::kConfigValue];
    ControlResult result = device.control(setup, {});
    if (!NT_SUCCESS(result.status)) return result;

    std::lock_guard<std::mutex> g(clock_.lock());
    for (Pipe& p : pipes_) p = Pipe{};
    for (Plan& plan : plans) {
        USBD_INTERFACE_INFORMATION* info = plan.info;
        info->Class = plan.interface[usb_desc::kInterfaceClass];
        info->SubClass = plan.interface[usb_desc::kInterfaceSubClass];
        info->Protocol = plan.interface[usb_desc::kInterfaceProtocol];
        info->InterfaceHandle = &interfaceToken_;
        info->NumberOfPipes = static_cast<ULONG>(plan.endpoints.size());
        for (std::size_t i = 0; i < plan.endpoints.size(); ++i) {
            const UCHAR* ep = config + plan.endpoints[i];
            USBD_PIPE_INFORMATION* pipeInfo = UsbdInterfacePipe(info, static_cast<ULONG>(i));
            Pipe& pipe = pipes_[slotOf(ep[usb_desc::kEndpointAddress])];
            pipe.configured = true;
            pipe.endpoint = ep[usb_desc::kEndpointAddress];
            pipe.type = static_cast<USBD_PIPE_TYPE>(ep[usb_desc::kEndpointAttributes] & 0x03);
            pipe.maxPacket = static_cast<USHORT>(
                usb_desc::readWord(ep, usb_desc::kEndpointMaxPacketSize) & 0x07FF);
            pipe.interval = ep[usb_desc::kEndpointInterval];
            pipe.maxTransfer = pipeInfo->MaximumTransferSize;
            pipe.halted = false;
            pipeInfo->MaximumPacketSize = pipe.maxPacket;
            pipeInfo->EndpointAddress = pipe.endpoint;
            pipeInfo->Interval = pipe.interval;
            pipeInfo->PipeType = pipe.type;
            pipeInfo->PipeHandle = &pipe;
        }
    }
    sc.ConfigurationHandle = &configurationToken_;
    return result;
}

// ---- the completion thread -------------------------------------------------------------

void UsbBus::completionThread() {
    ThreadState& ts = Kx_Thread();
    std::unique_lock<std::mutex> held(clock_.lock());
    for (;;) {
        while (!stopping_ && completions_.empty())
            completionReady_.wait(held, std::nullopt, "USB completion queue", true);
        if (stopping_) return;
        Completion c = completions_.front();
        completions_.pop_front();
        IRP* irp = c.irp;
        IrpRecord& rec = irps_.at(irp);
        // From here the IRP is its owner's again: the routine may free it or
        // submit it anew, and this thread does not touch it afterwards.
        rec.state = IrpState::Idle;
        rec.transfer.reset();
        --inFlight_;
        IO_STACK_LOCATION& location = irp->StackLocations[irp->CurrentLocation - 1];
        irp->CurrentLocation++;
        PIO_COMPLETION_ROUTINE routine = location.CompletionRoutine;
        void* context = location.Context;
        UCHAR control = location.Control;
        irp->IoStatus.Status = c.status;
        irp->IoStatus.Information = 0;
        irp->PendingReturned = TRUE;
        bool invoke = (NT_SUCCESS(c.status) && (control & SL_INVOKE_ON_SUCCESS)) ||
                      (!NT_SUCCESS(c.status) && (control & SL_INVOKE_ON_ERROR)) ||
                      (irp->Cancel && (control & SL_INVOKE_ON_CANCEL));
        held.unlock();
        if (!routine || !invoke) {
            machine_.record("IRP completed with status " + hexStatus(c.status) +
                            " but no completion routine is set for that outcome");
        } else {
            NTSTATUS returned = STATUS_MORE_PROCESSING_REQUIRED;
            try {
                returned = routine(nullptr, irp, context);
            } catch (const PlatformViolation&) {
                // Recorded where it was raised.
            }
            if (returned != STATUS_MORE_PROCESSING_REQUIRED)
                machine_.record("completion routine returned " + hexStatus(returned) +
                                " instead of STATUS_MORE_PROCESSING_REQUIRED");
            if (!ts.locks.empty()) {
                machine_.record("completion routine returned holding a spin lock");
                ts.locks.clear();
            }
            if (ts.irql != DISPATCH_LEVEL) {
                machine_.record("completion routine returned at another IRQL than DISPATCH_LEVEL");
                ts.irql = DISPATCH_LEVEL;
            }
        }
        held.lock();
    }
}

}  // namespace vx::usb
