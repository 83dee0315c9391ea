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
// Power-on state: the EEPROM from the profile, or from the profile's EEPROM
// file when it exists (eeprom.h); the external flash likewise from its file
// (flash_memory.h); EEPROM words 0x000-0x7F6 copied to device
// words 0xF800-0xFFF6, every other word 0, the TSF at 0 and counting on the
// clock (mac_engine_registers.h), no firmware running, interrupt enable 0,
// nothing queued.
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
// go to the transmitter (tx_engine.h): into its FIFO (completed), held
// while it is full; one it cannot send is dropped and completed too. An
// interrupt-IN transfer shorter than the oldest report gets the report cut
// to its length (a violation).
//
// On the medium (attachMedium(), sim_adapter_medium.cpp): the receiver
// (rx_engine.h) filters what the radio hears, answers it and fills the
// receive FIFO, which completes parked bulk-in reads (bulk_in_framing.h).
// The key cache (key_cache.h) behind registers 0x700-0x710 gives the
// transmitter and the receiver their keys. The beacon template
// (beacon_template.h) is sent at every TBTT and the TSF follows the beacons
// heard (beacon_engine.h, sim_adapter_beacon.cpp); a radar pulse on the
// medium sets interrupt status 0x1000 while the device is settled on the
// pulse's channel and the detector (register 0x150 bit 7) is on; a pulse
// it does not detect is only traced.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <mutex>
#include <span>
#include <string_view>
#include <vector>

#include "platform/usb/usb_device.h"
#include "sim/device/beacon_engine.h"
#include "sim/device/beacon_template.h"
#include "sim/device/command_pipe.h"
#include "sim/device/device_faults.h"
#include "sim/device/device_memory.h"
#include "sim/device/device_profile.h"
#include "sim/device/device_trace.h"
#include "sim/device/eeprom.h"
#include "sim/device/flash_memory.h"
#include "sim/device/interrupt_reports.h"
#include "sim/device/key_cache.h"
#include "sim/device/device_timers.h"
#include "sim/device/mac_engine_registers.h"
#include "sim/device/mac_status_events.h"
#include "sim/device/mac_registers.h"
#include "sim/device/rf_test_modes.h"
#include "sim/device/rf_tuning.h"
#include "sim/device/statistics_counters.h"
#include "sim/device/vendor_requests.h"
#include "sim/device/medium_attachment.h"
#include "sim/device/rx_engine.h"
#include "sim/device/tx_engine.h"

namespace vx::sim {

class SimAdapter : public usb::UsbDevice, public TimedDevice, public std::enable_shared_from_this<SimAdapter> {
public:
    // Throws std::invalid_argument for a bad profile. `clock` stamps the
    // trace (time 0 without one).
    explicit SimAdapter(const DeviceProfile& profile, Clock* clock = nullptr);
    // Detaches from the medium (detachMedium()).
    ~SimAdapter() override;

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
    // The EEPROM's words (a copy) and the last committed upload block.
    std::vector<std::uint16_t> eeprom() const;
    std::vector<std::uint8_t> committedUpload() const;
    // `count` bytes of the external flash from byte `address` (0xFF
    // without a chip).
    std::vector<std::uint8_t> flashBytes(std::uint32_t address, std::uint32_t count) const;
    // The MAC engine's registers as stored, with the TSF now.
    MacEngineState macEngineState() const;
    std::size_t queuedReports() const;
    // An interrupt status event (bits of register 0x510's low half), as a
    // test injects a radar detection (0x1000).
    void raiseInterruptStatus(std::uint16_t bits);
    // Adds events to a statistics counter (statistics_counters.h).
    void countStatistic(std::uint16_t reg, std::uint32_t n = 1);

    // ---- clock time (device_timers.h) -----------------------------------
    // Queue resets and TBTT status need clock time: made by a device made
    // with a clock and made from a shared_ptr, from its first transfer on.
    void runTimers(Nanos now) override;
    void timersGone() override;
    // The hardware radio switch (bit 0 of raw 0x85C0).
    void setRadioSwitch(bool on);

    // ---- radio tuning (rf_tuning.h) ---------------------------------------
    // The channel the RF words tune (settled); promotes a settled change
    // first, as device activity does.
    TunedChannel tunedChannel();
    // Called, under the device's lock, each time the tuned channel changes;
    // it must not call back into the device.
    void setTunedListener(std::function<void(const TunedChannel&)> listener);

    // ---- radio state (radio_state.h) ---------------------------------------
    // Whether the radio is on (promotes a settled tuning first).
    bool radioOn();
    // The antenna in use (0 = A, 1 = B) and the transmit power in force for
    // frames of `rate`.
    int antenna() const;
    TxPower txPower(PowerRate rate) const;
    // Called, under the device's lock, each time the radio switches; it
    // must not call back into the device.
    void setRadioListener(std::function<void(bool on)> listener);

    // ---- RF test modes (rf_test_modes.h) -----------------------------------
    // Whether the device transmits continuously; on the medium its channel
    // is then busy for everyone.
    bool continuousTx() const;
    // Called, under the device's lock, when a continuous transmission starts
    // or ends, with its mode and the tuned channel; it must not call back
    // into the device.
    void setTestTxListener(std::function<void(bool on, ContinuousMode mode, int channel)> listener);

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

    // ---- the radio on the medium (medium_attachment.h, rx_engine.h) --------
    // Attaches the adapter to `medium` as radio `name`; from then on it
    // follows its tuned channel and radio state there, receives through its
    // receive filter into the receive FIFO and bulk-in reads, and answers
    // unicast frames to it. The medium must outlive the attachment: call
    // detachMedium() (or destroy the adapter) first. Not called from a
    // listener or from the medium's thread.
    void attachMedium(air::Medium& medium, std::string name);
    // Leaves the medium; waits for a reception in progress. Not called from
    // a listener or from the medium's thread.
    void detachMedium();
    // The radio's id on the medium (0 when not attached).
    air::RadioId radioId() const;
    // Frame areas waiting in the receive FIFO.
    std::size_t rxQueued() const;
    // The split test mode of the bulk-in framing: 0 off, gap 1-3.
    void setRxSplitGap(int gap);

    // ---- the transmitter (tx_engine.h, sim_adapter_tx.cpp) -----------------
    // MPDUs in the transmit FIFO, and bulk-out transfers waiting for room.
    std::size_t txQueued() const;
    std::size_t txPendingTransfers() const;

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
    // A frame from the medium (its thread, no lock held).
    void hearFrame(const air::AirFrame& frame);
    // Completes parked bulk-in reads from the receive FIFO; tunes the medium
    // to the channel the radio hears on; the registers the receiver reads.
    // Need mutex_.
    void serveBulkInLocked();
    void followMediumLocked();
    RxConditions rxConditionsLocked() const;
    // The transmitter: a bulk-out transfer arrives; pending transfers move
    // into the FIFO as it frees; the engine runs; a frame heard on the
    // medium may be its ACK. Need mutex_ (transmitterWake() takes it).
    void acceptBulkOutLocked(usb::TransferRef transfer);
    void serveBulkOutLocked();
    void runTransmitterLocked();
    void transmitterHeardLocked(const air::AirFrame& frame);
    void transmitterWake();
    // Ends the wake-ups (the destructor).
    void stopTransmitter();
    // Beacons (sim_adapter_beacon.cpp): a TBTT fell due; the beacon moves
    // on at its instants on the medium's clock; a heard frame may drop the
    // waiting IBSS beacon or set the TSF; a radar pulse from the medium.
    // Need mutex_ (beaconWake() and hearRadar() take it).
    void tbttLocked(Nanos now);
    void beaconStepLocked(Nanos now);
    void finishBeaconLocked();
    void beaconWakeAtLocked(Nanos when);
    void beaconHeardLocked(const air::AirFrame& frame);
    void beaconWake();
    void stopBeacons();
    void hearRadar(air::AirBand band, int channel);
    TxConditions txConditionsLocked() const;
    // Empties the transmit FIFO when a queue reset or flush of 0x500 came
    // after `mark` (resetMarkLocked()). Need mutex_.
    std::uint64_t resetMarkLocked() const;
    void followQueueResetsLocked(std::uint64_t mark);
    // Promotes a settled tuning and tells the listener. Needs mutex_.
    void settleTuningLocked();
    // Re-derives the radio state and tells the listener. Needs mutex_.
    void updateRadioLocked();
    // Joins the machine's device timers (first transfer) and asks them for
    // the next instant something is due. Need mutex_.
    void joinTimersLocked();
    void scheduleTimersLocked();

    const DeviceProfile profile_;
    const std::vector<std::uint8_t> deviceDescriptor_;
    const std::vector<std::uint8_t> configurationDescriptor_;

    mutable std::mutex mutex_;
    DeviceTrace trace_;
    DeviceFaults faults_;
    DeviceMemory memory_;
    InterruptReports reports_{trace_};
    Eeprom eeprom_{profile_, trace_};
    FlashMemory flash_{profile_, trace_, faults_};
    MacEngineRegisters engine_;
    MacRegisters registers_{memory_, trace_, reports_, profile_};
    KeyCache keys_{trace_};
    MacStatusEvents status_;
    StatisticsCounters counters_{memory_};
    DeviceTimers* timers_ = nullptr;
    bool timersGone_ = false;
    std::optional<Nanos> timersAsked_;  // the instant last asked for
    RfTuning tuning_{RfTuning::effectiveRfType(profile_), trace_};
    std::function<void(const TunedChannel&)> tunedListener_;
    RadioState radio_{RfTuning::effectiveRfType(profile_), profile_, trace_};
    std::function<void(bool)> radioListener_;
    RfTestModes tests_{trace_, faults_};
    bool continuousTx_ = false;
    ContinuousMode continuousMode_ = ContinuousMode::Modulated;
    std::function<void(bool, ContinuousMode, int)> testTxListener_;
    CommandPipe commands_{registers_, reports_, trace_, faults_};
    VendorRequests vendor_{memory_, trace_, faults_, profile_};
    std::uint8_t configuration_ = 0;
    bool removed_ = false;
    std::map<std::uint8_t, std::deque<usb::TransferRef>> parked_;
    RxEngine rx_{trace_, counters_, profile_.bulkInMaxPacket};
    std::unique_ptr<MediumAttachment> air_;
    TxEngine tx_{trace_, counters_, reports_};
    std::deque<usb::TransferRef> txPending_;
    // Carries the transmitter's wake-ups from the medium's thread to the
    // adapter while it lives (sim_adapter_tx.cpp).
    struct TxWakeLink;
    std::shared_ptr<TxWakeLink> txWake_;
    BeaconTemplate template_{memory_, trace_, faults_};
    BeaconEngine beacon_{BeaconEngine::seedOf(profile_.mac)};
    // Carries the beacon's wake-ups the same way.
    struct BeaconWakeLink;
    std::shared_ptr<BeaconWakeLink> beaconWake_;
};

}  // namespace vx::sim
