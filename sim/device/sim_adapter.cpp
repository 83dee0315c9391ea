// The simulated adapter's USB face: power-on, standard and vendor requests,
// command transfers, parked IN transfers and reports, aborts and removal.
#include "sim/device/sim_adapter.h"

#include <algorithm>
#include <stdexcept>
#include <string>

#include "platform/usb/usb_bus.h"
#include "platform/usb/usb_urb.h"
#include "sim/device/config_image.h"
#include "sim/device/usb_descriptors.h"

namespace vx::sim {

namespace {

constexpr usb::ControlResult kStall{usb::kStallStatus, 0};

bool isOurEndpoint(std::uint16_t endpoint) {
    return endpoint == kEndpointBulkOut || endpoint == kEndpointBulkIn ||
           endpoint == kEndpointReportIn || endpoint == kEndpointCommandOut;
}

// Used in the initializer list so that validate() runs before the profile is copied into profile_
// and the descriptors are built from it.
DeviceProfile checked(const DeviceProfile& profile) {
    profile.validate();
    return profile;
}

}  // namespace

// Joins the parts by handing out pointers to sibling members, so the adapter must stay at one
// address. The timer service cannot be joined here: weak_from_this has no owner to refer to until
// construction is over, so joinTimersLocked does it on a later transfer.
SimAdapter::SimAdapter(const DeviceProfile& profile, Clock* clock)
    : profile_(checked(profile)),
      deviceDescriptor_(buildDeviceDescriptor(profile_)),
      configurationDescriptor_(buildConfigurationDescriptor(profile_)),
      trace_(clock),
      engine_(memory_, clock),
      status_(memory_, trace_, reports_, engine_, clock != nullptr) {
    registers_.setTuning(&tuning_);
    registers_.setEeprom(&eeprom_);
    registers_.setMacEngine(&engine_);
    registers_.setRadio(&radio_);
    registers_.setMacStatus(&status_, &counters_);
    registers_.setKeyCache(&keys_);
    registers_.setBeaconTemplate(&template_);
    registers_.setTestModes(&tests_);
    rx_.setKeyCache(&keys_);
    tx_.setKeyCache(&keys_);
    radio_.setFaults(&faults_);
    commands_.setEeprom(&eeprom_, &memory_);
    registers_.setFlash(&flash_);
    commands_.setFlash(&flash_, &memory_);
    powerOn();
}

SimAdapter::~SimAdapter() {
    stopTransmitter();
    stopBeacons();
    detachMedium();
}

// Clears first, as the clear would wipe the EEPROM words copied in after it. Takes no lock; the
// constructor calls it before the adapter can be shared.
void SimAdapter::powerOn() {
    memory_.clear();
    for (std::uint16_t k = 0; k < kEepromMirrorWords; ++k)
        memory_.set(static_cast<std::uint16_t>(kEepromMirrorWord + k), eeprom_.words()[k]);
}

std::uint8_t SimAdapter::configuration() const {
    std::lock_guard<std::mutex> g(mutex_);
    return configuration_;
}

// ---- faults and inspection ---------------------------------------------------

void SimAdapter::injectFault(std::string_view name, int count) {
    // Looked up before the lock and before any change, so an unknown name throws and leaves the
    // adapter as it was.
    std::optional<Fault> fault = DeviceFaults::byName(name);
    if (!fault) throw std::invalid_argument("unknown device fault '" + std::string(name) + "'");
    std::lock_guard<std::mutex> g(mutex_);
    faults_.set(*fault, count);
    // A stalled transmitter holds until a queue reset ends it.
    if (*fault == Fault::TxStuck) status_.setTxStall(count ? kTxStallCode : 0);
    if (*fault == Fault::TxStuck3A00) status_.setTxStall(count ? kTxStallCodeAlt : 0);
}

void SimAdapter::clearFaults() {
    std::lock_guard<std::mutex> g(mutex_);
    faults_.clear();
    // The stall code is held by status_, not by faults_, so clearing the faults alone would leave
    // the transmitter stalled.
    status_.setTxStall(0);
}

void SimAdapter::setSelectFails(bool fails) {
    std::lock_guard<std::mutex> g(mutex_);
    faults_.set(Fault::SelectFails, fails ? -1 : 0);
}

bool SimAdapter::firmwareRunning() const {
    std::lock_guard<std::mutex> g(mutex_);
    return vendor_.firmwareRunning();
}

std::uint16_t SimAdapter::firmwareRegisterBase() const {
    std::lock_guard<std::mutex> g(mutex_);
    return vendor_.firmwareRegisterBase();
}

std::uint16_t SimAdapter::word(std::uint16_t address) const {
    std::lock_guard<std::mutex> g(mutex_);
    return memory_.get(address);
}

std::vector<std::uint16_t> SimAdapter::eeprom() const {
    std::lock_guard<std::mutex> g(mutex_);
    return eeprom_.words();
}

std::vector<std::uint8_t> SimAdapter::flashBytes(std::uint32_t address, std::uint32_t count) const {
    std::lock_guard<std::mutex> g(mutex_);
    std::vector<std::uint8_t> bytes(count);
    for (std::uint32_t k = 0; k < count; ++k) bytes[k] = flash_.byte(address + k);
    return bytes;
}

std::vector<std::uint8_t> SimAdapter::committedUpload() const {
    std::lock_guard<std::mutex> g(mutex_);
    return eeprom_.committedBlock();
}

MacEngineState SimAdapter::macEngineState() const {
    std::lock_guard<std::mutex> g(mutex_);
    return engine_.state();
}

std::uint32_t SimAdapter::registerValue(std::uint16_t reg) const {
    std::lock_guard<std::mutex> g(mutex_);
    return registers_.peekRegister(reg, vendor_.firmwareRegisterBase());
}

std::size_t SimAdapter::queuedReports() const {
    std::lock_guard<std::mutex> g(mutex_);
    return reports_.size();
}

void SimAdapter::raiseInterruptStatus(std::uint16_t bits) {
    std::lock_guard<std::mutex> g(mutex_);
    // Queued first and then served: a parked interrupt read takes the report at once, otherwise it
    // waits in reports_ for the next read.
    reports_.raiseStatus(bits);
    serveReportsLocked();
}

void SimAdapter::countStatistic(std::uint16_t reg, std::uint32_t n) {
    std::lock_guard<std::mutex> g(mutex_);
    counters_.count(reg, n);
}

// ---- clock time ---------------------------------------------------------------

void SimAdapter::joinTimersLocked() {
    // Attaches once, and only for a timed status_. Without a current machine or a shared_ptr owner
    // it returns with nothing marked, so a later transfer tries again; timersGone_ stops further
    // tries.
    if (timers_ || timersGone_ || !status_.timed()) return;
    Machine* machine = Kx_CurrentMachine();
    std::weak_ptr<SimAdapter> self = weak_from_this();
    if (!machine || self.expired()) return;
    try {
        timers_ = &DeviceTimers::of(*machine);
    } catch (const PlatformViolation&) {
        timersGone_ = true;  // the machine is being torn down
        return;
    }
    timers_->attach(self);
}

void SimAdapter::scheduleTimersLocked() {
    std::optional<Nanos> due = status_.nextDue();
    if (!due || !timers_) return;
    // One request per instant; a later request for an earlier instant is
    // made too (the service keeps every instant asked for).
    if (timersAsked_ && *timersAsked_ == *due) return;
    timersAsked_ = due;
    timers_->wakeAt(*due);
}

void SimAdapter::runTimers(Nanos now) {
    std::lock_guard<std::mutex> g(mutex_);
    // The instant asked for has come, so it is forgotten; otherwise scheduleTimersLocked would
    // take a new request for the same instant as already made.
    timersAsked_.reset();
    if (removed_) return;
    // The mark is taken before status_.run so that resets made by the run can be told from earlier
    // ones. The next wake-up is asked for last, when nextDue reflects all that happened here.
    const std::uint64_t mark = resetMarkLocked();
    const bool tbtt = status_.run(now);
    followQueueResetsLocked(mark);
    if (tbtt) tbttLocked(now);
    serveReportsLocked();
    scheduleTimersLocked();
}

void SimAdapter::timersGone() {
    std::lock_guard<std::mutex> g(mutex_);
    // Without the pointer scheduleTimersLocked asks for nothing more, and the flag keeps
    // joinTimersLocked from attaching again.
    timers_ = nullptr;
    timersGone_ = true;
}

void SimAdapter::setRadioSwitch(bool on) {
    std::lock_guard<std::mutex> g(mutex_);
    registers_.setRadioSwitch(on);
}

std::vector<TraceEntry> SimAdapter::trace() const {
    std::lock_guard<std::mutex> g(mutex_);
    return {trace_.entries().begin(), trace_.entries().end()};
}

std::vector<TraceEntry> SimAdapter::trace(TraceKind kind) const {
    std::lock_guard<std::mutex> g(mutex_);
    std::vector<TraceEntry> out;
    for (const TraceEntry& e : trace_.entries())
        if (e.kind == kind) out.push_back(e);
    return out;
}

// Takes no lock itself: trace(kind) does, and locking the same std::mutex twice on one thread
// would hang. The texts are moved out of the returned copy, so the recorded trace keeps its own.
std::vector<std::string> SimAdapter::violations() const {
    std::vector<std::string> out;
    for (TraceEntry& e : trace(TraceKind::Violation)) out.push_back(std::move(e.text));
    return out;
}

void SimAdapter::clearTrace() {
    std::lock_guard<std::mutex> g(mutex_);
    trace_.clear();
}

std::size_t SimAdapter::parkedIn(std::uint8_t endpoint) const {
    std::lock_guard<std::mutex> g(mutex_);
    auto it = parked_.find(endpoint);
    if (it == parked_.end()) return 0;
    // Cancelled transfers can stay in the queue until a later call sweeps them out, so the queue's
    // size could be too high.
    return static_cast<std::size_t>(std::count_if(it->second.begin(), it->second.end(),
                                                  [](const usb::TransferRef& t) { return t->pending(); }));
}

// Offers the data to the parked transfers oldest first and stops at the one that takes it. False
// means that none did, and the data is not kept for a later read.
bool SimAdapter::deliverIn(std::uint8_t endpoint, std::span<const std::uint8_t> data) {
    std::lock_guard<std::mutex> g(mutex_);
    auto it = parked_.find(endpoint);
    while (it != parked_.end() && !it->second.empty()) {
        usb::TransferRef t = std::move(it->second.front());
        it->second.pop_front();
        // A transfer cancelled meanwhile refuses the data; try the next.
        if (t->complete(STATUS_SUCCESS, data)) return true;
    }
    return false;
}

// Pairs queued reports with parked interrupt reads, from the front of both queues, until one side
// runs out. It is therefore called from both sides: when a report may have been raised and when a
// read is parked. The caller holds mutex_.
void SimAdapter::serveReportsLocked() {
    auto it = parked_.find(kEndpointReportIn);
    while (!reports_.empty() && it != parked_.end() && !it->second.empty()) {
        usb::TransferRef t = std::move(it->second.front());
        it->second.pop_front();
        // Only a view of the queue's front entry, so the pop has to wait until complete has used
        // it.
        std::span<const std::uint8_t> report = reports_.front();
        if (report.size() > t->length()) {
            trace_.violation("interrupt read of " + std::to_string(t->length()) + " bytes for a report of " +
                             std::to_string(report.size()));
            report = report.first(t->length());
        }
        // A dead transfer leaves the report queued for the next one.
        if (t->complete(STATUS_SUCCESS, report)) reports_.pop();
    }
}

// ---- control requests ------------------------------------------------------------

usb::ControlResult SimAdapter::control(const usb::SetupPacket& setup, std::span<std::uint8_t> data) {
    usb::ControlResult result;
    // Bits 5 and 6 hold the request type; class requests and the reserved type stall.
    switch (setup.requestType & 0x60) {
    case usb::kRequestTypeStandard:
        result = standardRequest(setup, data);
        break;
    case usb::kRequestTypeVendor: {
        // Locked in this branch alone, inside its own braces: standardRequest and traceControl
        // take the same mutex themselves and would hang on one already held.
        std::lock_guard<std::mutex> g(mutex_);
        result = vendor_.handle(setup, data);
        break;
    }
    default:
        result = kStall;
        break;
    }
    traceControl(setup, result);
    return result;
}

void SimAdapter::traceControl(const usb::SetupPacket& setup, const usb::ControlResult& result) {
    std::lock_guard<std::mutex> g(mutex_);
    TraceEntry& e = trace_.add(TraceKind::Control);
    e.address = setup.request;
    e.value = setup.value;
    e.extra = setup.length;
    e.old = static_cast<std::uint32_t>(result.status);
    e.text = (setup.requestType & 0x60) == usb::kRequestTypeVendor ? "vendor" : "standard";
}

usb::ControlResult SimAdapter::standardRequest(const usb::SetupPacket& setup,
                                               std::span<std::uint8_t> data) {
    const std::uint8_t recipient = setup.requestType & 0x1F;
    if (setup.request == usb::kRequestGetDescriptor && setup.in() &&
        recipient == usb::kRecipientDevice) {
        // wValue carries the type in its high byte and the index in its low one: 0x0302 asks for
        // string descriptor 2.
        std::uint8_t type = static_cast<std::uint8_t>(setup.value >> 8);
        std::uint8_t index = static_cast<std::uint8_t>(setup.value & 0xFF);
        std::optional<std::vector<std::uint8_t>> descriptor;
        if (type == USB_DEVICE_DESCRIPTOR_TYPE && index == 0)
            descriptor = deviceDescriptor_;
        else if (type == USB_CONFIGURATION_DESCRIPTOR_TYPE && index == 0)
            descriptor = configurationDescriptor_;
        else if (type == USB_STRING_DESCRIPTOR_TYPE)
            descriptor = buildStringDescriptor(profile_, index);
        if (!descriptor) return kStall;
        // The count returned is the bytes sent: up to wLength.
        std::size_t n = std::min(descriptor->size(), data.size());
        std::copy_n(descriptor->begin(), n, data.begin());
        return {STATUS_SUCCESS, n};
    }
    if (setup.request == usb::kRequestSetConfiguration && !setup.in() &&
        recipient == usb::kRecipientDevice) {
        std::lock_guard<std::mutex> g(mutex_);
        // Value 0 is let through and leaves the configured state; a value above
        // kConfigurationValue stalls with configuration_ unchanged.
        if (setup.value > kConfigurationValue) return kStall;
        // The fault refuses selecting the configuration, not leaving it.
        if (setup.value != 0 && faults_.fire(Fault::SelectFails, trace_)) return kStall;
        configuration_ = static_cast<std::uint8_t>(setup.value);
        return {STATUS_SUCCESS, 0};
    }
    if (setup.request == usb::kRequestClearFeature && !setup.in() &&
        recipient == usb::kRecipientEndpoint && setup.value == usb::kFeatureEndpointHalt) {
        // The device keeps no halt of its own; clearing it does not flush
        // what the endpoint holds.
        return isOurEndpoint(setup.index) ? usb::ControlResult{STATUS_SUCCESS, 0} : kStall;
    }
    return kStall;
}

// ---- bulk and interrupt transfers ------------------------------------------------------

void SimAdapter::transfer(usb::TransferRef transfer) {
    // OUT transfers go on before the lock is taken, since acceptOut takes it itself. An IN
    // transfer is parked first and served afterwards, so an older read on the same endpoint gets
    // its data before it.
    if (!transfer->in()) return acceptOut(std::move(transfer));
    std::lock_guard<std::mutex> g(mutex_);
    joinTimersLocked();
    if (removed_) {
        transfer->complete(usb::kRemovedStatus);
        return;
    }
    const std::uint8_t endpoint = transfer->endpoint();
    auto& queue = parked_[endpoint];
    // Sweeps out cancelled reads, so a host that keeps cancelling and asking again does not make
    // the queue grow.
    std::erase_if(queue, [](const usb::TransferRef& t) { return !t->pending(); });
    queue.push_back(std::move(transfer));
    if (endpoint == kEndpointReportIn) serveReportsLocked();
    if (endpoint == kEndpointBulkIn) serveBulkInLocked();
}

// Completes the transfer on each path but two: a command held by a fault is parked, and a bulk-out
// transfer is passed on to acceptBulkOutLocked.
void SimAdapter::acceptOut(usb::TransferRef transfer) {
    std::lock_guard<std::mutex> g(mutex_);
    if (removed_) {
        transfer->complete(usb::kRemovedStatus);
        return;
    }
    if (transfer->endpoint() == kEndpointCommandOut) {
        const std::span<const std::uint8_t> command = transfer->outData();
        // The command code is the first two bytes, low byte first; the size test comes first so
        // that a shorter command is not read past its end.
        const bool flashProgram = command.size() >= 2 && (command[0] | (command[1] << 8)) == kCmdFlashProgram;
        // A held command is not processed at all. When CommandNoAnswer fires, the || keeps
        // FlashProgramTimeout from being asked.
        if (faults_.fire(Fault::CommandNoAnswer, trace_) ||
            (flashProgram && faults_.fire(Fault::FlashProgramTimeout, trace_))) {
            // Held until the host cancels it or aborts the pipe.
            auto& queue = parked_[kEndpointCommandOut];
            std::erase_if(queue, [](const usb::TransferRef& t) { return !t->pending(); });
            queue.push_back(std::move(transfer));
            return;
        }
        // Tuning is settled up to now before the command runs, so a change finished earlier
        // reaches the listener ahead of anything this command starts.
        settleTuningLocked();
        const std::uint64_t mark = resetMarkLocked();
        const bool accepted =
            commands_.process(transfer->outData(), vendor_.firmwareRunning(), vendor_.firmwareRegisterBase());
        tuning_.afterCommand(trace_.now());
        updateRadioLocked();
        // A queue reset or flush empties the transmit FIFO; a radio that
        // came on or a transmitter let go by 0x60 sends what it holds.
        followQueueResetsLocked(mark);
        // Comes after the resets have been followed, so that frames a reset threw away are not
        // sent.
        if (tx_.queued() != 0) runTransmitterLocked();
        serveReportsLocked();
        // Joining goes first, because scheduleTimersLocked does nothing without the service.
        joinTimersLocked();
        scheduleTimersLocked();
        // A refused upload commit ends its transfer with a stall (the
        // endpoint is not left halted).
        if (!accepted) {
            transfer->complete(usb::kStallStatus);
            return;
        }
    }
    // An accepted command passes this test and completes with success at the end, as does a
    // transfer to an endpoint not handled above.
    if (transfer->endpoint() == kEndpointBulkOut) {
        acceptBulkOutLocked(std::move(transfer));
        return;
    }
    transfer->complete(STATUS_SUCCESS);
}

// Asking may itself finish a tuning: the settling can call the tuned and radio listeners before
// the answer is returned.
TunedChannel SimAdapter::tunedChannel() {
    std::lock_guard<std::mutex> g(mutex_);
    settleTuningLocked();
    return tuning_.tuned();
}

void SimAdapter::setTunedListener(std::function<void(const TunedChannel&)> listener) {
    std::lock_guard<std::mutex> g(mutex_);
    tunedListener_ = std::move(listener);
}

void SimAdapter::settleTuningLocked() {
    // settle stands first in the condition, or it would be skipped when no listener is set. The
    // listener runs with mutex_ held, so it must not call a method of the adapter that locks.
    if (tuning_.settle(trace_.now()) && tunedListener_) tunedListener_(tuning_.tuned());
    updateRadioLocked();
}

void SimAdapter::abort(std::uint8_t endpoint) {
    std::lock_guard<std::mutex> g(mutex_);
    parked_.erase(endpoint);
    if (endpoint == kEndpointBulkOut) txPending_.clear();
}

void SimAdapter::removed() {
    std::lock_guard<std::mutex> g(mutex_);
    // The flag makes later transfers complete with kRemovedStatus and runTimers return early.
    // Parked transfers are only let go here, not completed.
    removed_ = true;
    parked_.clear();
    txPending_.clear();
    tx_.flush();
}

// ---- radio state ----------------------------------------------------------------

bool SimAdapter::radioOn() {
    std::lock_guard<std::mutex> g(mutex_);
    settleTuningLocked();
    return radio_.on();
}

int SimAdapter::antenna() const {
    std::lock_guard<std::mutex> g(mutex_);
    return radio_.antenna();
}

TxPower SimAdapter::txPower(PowerRate rate) const {
    std::lock_guard<std::mutex> g(mutex_);
    return radio_.txPower(rate);
}

void SimAdapter::setRadioListener(std::function<void(bool on)> listener) {
    std::lock_guard<std::mutex> g(mutex_);
    radioListener_ = std::move(listener);
}

void SimAdapter::updateRadioLocked() {
    // The radio's state depends on whether the tuned channel is known, so callers settle or change
    // the tuning before coming here. This listener too runs under mutex_.
    if (radio_.update(tuning_.tuned().known()) && radioListener_) radioListener_(radio_.on());
    const bool continuous = tests_.continuous();
    if (continuous != continuousTx_) {
        continuousTx_ = continuous;
        // The mode is taken over only when transmission starts, so the off message and the
        // listener still name the mode that was running.
        if (continuous) continuousMode_ = tests_.mode();
        trace_.add(TraceKind::MacEvent).text = "continuous transmission " +
                                               std::string(continuousModeName(continuousMode_)) +
                                               (continuous ? " on" : " off");
        if (testTxListener_) testTxListener_(continuous, continuousMode_, tuning_.tuned().channel);
    }
    followMediumLocked();
}

// ---- RF test modes ----------------------------------------------------------------

bool SimAdapter::continuousTx() const {
    std::lock_guard<std::mutex> g(mutex_);
    // The state as of the last updateRadioLocked, the same one the listener is told.
    return continuousTx_;
}

void SimAdapter::setTestTxListener(std::function<void(bool on, ContinuousMode mode, int channel)> listener) {
    std::lock_guard<std::mutex> g(mutex_);
    testTxListener_ = std::move(listener);
}

}  // namespace vx::sim
