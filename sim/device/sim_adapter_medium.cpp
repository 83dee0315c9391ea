// The simulated adapter on the radio medium: attachment, the channel it
// hears on, received frames into the receive FIFO, and the FIFO into the
// parked bulk-in reads.
#include "sim/device/sim_adapter.h"

#include <utility>

#include "sim/device/usb_descriptors.h"

namespace vx::sim {

namespace {

std::uint32_t word32(const DeviceMemory& m, std::uint16_t reg) {
    return m.get(macWord(reg)) | (static_cast<std::uint32_t>(m.get(static_cast<std::uint16_t>(macWord(reg) + 2))) << 16);
}

constexpr std::uint16_t kRegOwnAddressLow = 0x610;
constexpr std::uint16_t kRegOwnAddressHigh = 0x614;
constexpr std::uint16_t kRegMulticastLow = 0x624;
constexpr std::uint16_t kRegMulticastHigh = 0x628;
constexpr std::uint16_t kRegBasicRates = 0x630;
constexpr std::uint16_t kRegMandatoryRates = 0x634;
constexpr std::uint16_t kRegReceiveConfig = 0x674;
constexpr std::uint16_t kRegReceiverGain = 0x32C;

}  // namespace

void SimAdapter::attachMedium(air::Medium& medium, std::string name) {
    // The medium calls back without its locks; the adapter takes its own.
    auto attachment = std::make_unique<MediumAttachment>(
        medium, std::move(name), [this](const air::AirFrame& frame) { hearFrame(frame); },
        [this](air::AirBand band, int channel) { hearRadar(band, channel); });
    std::unique_ptr<MediumAttachment> old;
    {
        std::lock_guard<std::mutex> g(mutex_);
        old = std::exchange(air_, std::move(attachment));
        followMediumLocked();
    }
}

void SimAdapter::detachMedium() {
    std::unique_ptr<MediumAttachment> old;
    {
        std::lock_guard<std::mutex> g(mutex_);
        old = std::move(air_);
    }
    // Destroyed without the lock: detaching waits for a reception that may
    // be waiting for the lock.
    old.reset();
}

air::RadioId SimAdapter::radioId() const {
    std::lock_guard<std::mutex> g(mutex_);
    return air_ ? air_->id() : 0;
}

std::size_t SimAdapter::rxQueued() const {
    std::lock_guard<std::mutex> g(mutex_);
    return rx_.queued();
}

void SimAdapter::setRxSplitGap(int gap) {
    std::lock_guard<std::mutex> g(mutex_);
    rx_.setSplitGap(gap < 0 ? 0 : gap > 3 ? 3 : gap);
}

void SimAdapter::followMediumLocked() {
    if (!air_) return;
    const TunedChannel t = tuning_.tuned();
    const bool hearing = radio_.on() && t.known() && !tuning_.retuning();
    air_->follow(t.band == RfBand::Band5 ? air::AirBand::Band5 : air::AirBand::Band24, hearing ? t.channel : 0);
    air_->medium().setContinuous(air_->id(), continuousTx_);
}

RxConditions SimAdapter::rxConditionsLocked() const {
    RxConditions c;
    const std::uint32_t own0 = word32(memory_, kRegOwnAddressLow);
    const std::uint32_t own1 = word32(memory_, kRegOwnAddressHigh);
    for (int k = 0; k < 4; ++k) c.filter.own[k] = static_cast<std::uint8_t>(own0 >> (8 * k));
    c.filter.own[4] = static_cast<std::uint8_t>(own1);
    c.filter.own[5] = static_cast<std::uint8_t>(own1 >> 8);
    const MacEngineState engine = engine_.state();
    c.filter.bssid = engine.bssid;
    c.filter.accessPoint = engine.apBeaconing;
    c.filter.multicastHash = word32(memory_, kRegMulticastLow) |
                             (static_cast<std::uint64_t>(word32(memory_, kRegMulticastHigh)) << 32);
    const std::uint32_t rxConfig = word32(memory_, kRegReceiveConfig);
    c.filter.promiscuous = (rxConfig & 1) != 0;
    c.ofdmOff = (rxConfig & 0x10000) != 0;
    c.basicRates = word32(memory_, kRegBasicRates);
    c.mandatoryRates = word32(memory_, kRegMandatoryRates);
    // Front ends 5 and 6 in low gain report weaker signal bytes (the host
    // adds the difference back).
    const int type = tuning_.rfType();
    if (type == 5 || type == 6) {
        const std::uint16_t gain = memory_.get(macWord(kRegReceiverGain));
        const bool band5 = tuning_.tuned().band == RfBand::Band5;
        if (!band5 && gain == 8) c.lowGainDrop = 30;
        if (band5 && gain == 12) c.lowGainDrop = 10;
    }
    return c;
}

void SimAdapter::hearFrame(const air::AirFrame& frame) {
    std::lock_guard<std::mutex> g(mutex_);
    if (removed_ || !air_) return;
    settleTuningLocked();
    // Deaf while off, retuning or on another channel (a frame the medium
    // had already on its way when the radio left).
    if (air_->channel() == 0 || frame.channel != air_->channel() || frame.band != air_->band()) return;
    beaconHeardLocked(frame);
    if (std::optional<RxResponseFrame> r = rx_.hear(frame, rxConditionsLocked())) {
        air::TxRequest request;
        request.bytes = std::move(r->bytes);
        request.rate = r->rate;
        request.shortPreamble = r->shortPreamble;
        // Stamped SIFS after the frame (r->at) even when this thread got
        // here late.
        request.answersFrameEnd = frame.end;
        air_->medium().transmit(air_->id(), std::move(request));
    }
    // The ACK or CTS the transmitter waits for.
    transmitterHeardLocked(frame);
    serveBulkInLocked();
}

void SimAdapter::serveBulkInLocked() {
    auto it = parked_.find(kEndpointBulkIn);
    if (it == parked_.end()) return;
    auto& queue = it->second;
    while (!queue.empty()) {
        if (!queue.front()->pending()) {
            queue.pop_front();
            continue;
        }
        std::optional<RxTransfer> t = rx_.nextTransfer(queue.front()->length());
        if (!t) return;
        usb::TransferRef read = std::move(queue.front());
        queue.pop_front();
        // A read cancelled meanwhile refuses the data: the frames wait for
        // the next one.
        if (read->complete(STATUS_SUCCESS, t->bytes)) rx_.taken(*t);
    }
}

}  // namespace vx::sim
