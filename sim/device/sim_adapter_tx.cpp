// The simulated adapter's transmit side: bulk-out transfers into the
// transmitter (tx_engine.h), the registers it reads, and its wake-ups on
// the medium's clock.
#include "sim/device/sim_adapter.h"

#include <algorithm>
#include <string_view>
#include <utility>

#include "platform/usb/usb_bus.h"
#include "sim/device/usb_descriptors.h"

namespace vx::sim {

// Wake-ups come from the medium's thread with no lock held; the link takes
// the adapter's lock only while the adapter lives (the destructor clears
// it first). Lock order: link, then the adapter's mutex; nothing holding
// the adapter's mutex takes the link's.
struct SimAdapter::TxWakeLink {
    std::mutex mutex;
    SimAdapter* adapter = nullptr;

    void fire() {
        std::lock_guard<std::mutex> g(mutex);
        if (adapter) adapter->transmitterWake();
    }
};

namespace {

std::uint32_t word32(const DeviceMemory& m, std::uint16_t reg) {
    return m.get(macWord(reg)) | (static_cast<std::uint32_t>(m.get(static_cast<std::uint16_t>(macWord(reg) + 2))) << 16);
}

constexpr std::uint16_t kRegOwnAddressLow = 0x610;
constexpr std::uint16_t kRegOwnAddressHigh = 0x614;
constexpr std::uint16_t kRegContentionWindow0 = 0xB00;  // + 4q
constexpr std::uint16_t kRegAifs01 = 0xB10;
constexpr std::uint16_t kRegAifs23 = 0xB14;
constexpr std::uint16_t kRegRetryLimits = 0xB28;
constexpr std::uint16_t kRegBasicRates = 0x630;
constexpr std::uint16_t kRegTransmitEnable = 0x060;  // 0: the transmitter is quiet

// The medium as the transmitter sees it, for one step.
template <typename Link>
class AttachmentAir final : public TxAir {
public:
    AttachmentAir(MediumAttachment& attachment, std::shared_ptr<Link> link)
        : attachment_(attachment), link_(std::move(link)) {}
    Nanos now() const override { return attachment_.medium().clock().now(); }
    std::optional<Nanos> transmit(air::TxRequest request) override {
        return attachment_.medium().transmit(attachment_.id(), std::move(request));
    }
    Nanos busyUntil() const override { return attachment_.medium().busyUntil(attachment_.id()); }
    Nanos responseGrace() const override { return attachment_.medium().responseGrace(); }
    void wakeAt(Nanos when) override {
        attachment_.medium().callAt(when, [link = link_] { link->fire(); });
    }

private:
    MediumAttachment& attachment_;
    std::shared_ptr<Link> link_;
};

}  // namespace

std::size_t SimAdapter::txQueued() const {
    std::lock_guard<std::mutex> g(mutex_);
    return tx_.queued();
}

std::size_t SimAdapter::txPendingTransfers() const {
    std::lock_guard<std::mutex> g(mutex_);
    std::size_t n = 0;
    for (const usb::TransferRef& t : txPending_)
        if (t->pending()) ++n;
    return n;
}

TxConditions SimAdapter::txConditionsLocked() const {
    TxConditions c;
    const std::uint32_t own0 = word32(memory_, kRegOwnAddressLow);
    const std::uint32_t own1 = word32(memory_, kRegOwnAddressHigh);
    for (int k = 0; k < 4; ++k) c.own[k] = static_cast<std::uint8_t>(own0 >> (8 * k));
    c.own[4] = static_cast<std::uint8_t>(own1);
    c.own[5] = static_cast<std::uint8_t>(own1 >> 8);
    for (std::size_t q = 0; q < 4; ++q) {
        const std::uint32_t cw = word32(memory_, static_cast<std::uint16_t>(kRegContentionWindow0 + 4 * q));
        c.cwMin[q] = static_cast<std::uint16_t>(cw);
        c.cwMax[q] = static_cast<std::uint16_t>(cw >> 16);
    }
    const std::uint32_t aifs01 = word32(memory_, kRegAifs01);
    const std::uint32_t aifs23 = word32(memory_, kRegAifs23);
    c.aifsUs = {static_cast<std::uint16_t>(aifs01), static_cast<std::uint16_t>(aifs01 >> 16),
                static_cast<std::uint16_t>(aifs23), static_cast<std::uint16_t>(aifs23 >> 16)};
    const std::uint32_t retries = word32(memory_, kRegRetryLimits);
    for (std::size_t q = 0; q < 4; ++q) c.retryLimit[q] = static_cast<std::uint8_t>(retries >> (8 * q));
    c.basicRates = word32(memory_, kRegBasicRates);
    c.transmitAllowed = air_ && air_->channel() != 0 && status_.txState() == 0 &&
                        word32(memory_, kRegTransmitEnable) != 0;
    if (air_) c.band = air_->band();
    return c;
}

void SimAdapter::acceptBulkOutLocked(usb::TransferRef transfer) {
    if (!txWake_) {
        txWake_ = std::make_shared<TxWakeLink>();
        txWake_->adapter = this;
    }
    txPending_.push_back(std::move(transfer));
    serveBulkOutLocked();
}

void SimAdapter::serveBulkOutLocked() {
    // A tuning that settled meanwhile puts the radio on its channel first.
    settleTuningLocked();
    // Each round accepts into a free FIFO and runs the transmitter, which
    // may free it again (at once only without a medium: frames dropped).
    for (;;) {
        bool acceptedAny = false;
        while (!txPending_.empty() && !tx_.fifoFull()) {
            usb::TransferRef t = std::move(txPending_.front());
            txPending_.pop_front();
            if (!t->pending()) continue;
            // Taken or dropped, the device has the bytes: the transfer is done.
            tx_.accept(t->outData());
            t->complete(STATUS_SUCCESS);
            acceptedAny = true;
        }
        runTransmitterLocked();
        if (!acceptedAny || txPending_.empty() || tx_.fifoFull()) break;
    }
    serveReportsLocked();
}

void SimAdapter::runTransmitterLocked() {
    const TxConditions c = txConditionsLocked();
    if (!air_) {
        tx_.run(nullptr, c);
        return;
    }
    if (!txWake_) return;  // nothing was ever sent
    AttachmentAir<TxWakeLink> a(*air_, txWake_);
    tx_.run(&a, c);
}

void SimAdapter::transmitterHeardLocked(const air::AirFrame& frame) {
    if (!air_ || !txWake_) return;
    AttachmentAir<TxWakeLink> a(*air_, txWake_);
    tx_.heard(&a, frame, txConditionsLocked());
    serveBulkOutLocked();
}

std::uint64_t SimAdapter::resetMarkLocked() const { return status_.transmitterResets(); }

void SimAdapter::followQueueResetsLocked(std::uint64_t mark) {
    // A queue reset or flush of 0x500 empties the FIFO: the exchange in
    // progress ends, and waiting transfers move into the empty FIFO.
    if (resetMarkLocked() == mark) return;
    tx_.flush();
    if (!txPending_.empty()) serveBulkOutLocked();
}

void SimAdapter::transmitterWake() {
    std::lock_guard<std::mutex> g(mutex_);
    if (removed_) return;
    serveBulkOutLocked();
}

void SimAdapter::stopTransmitter() {
    std::shared_ptr<TxWakeLink> link;
    {
        std::lock_guard<std::mutex> g(mutex_);
        link = txWake_;
    }
    if (!link) return;
    std::lock_guard<std::mutex> g(link->mutex);
    link->adapter = nullptr;
}

}  // namespace vx::sim
