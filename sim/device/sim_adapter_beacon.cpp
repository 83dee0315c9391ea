// The simulated adapter's beacons on the medium (beacon_engine.h), its TSF
// synchronisation from the beacons it hears, and its radar detector.
#include "sim/device/sim_adapter.h"

#include <string>


namespace vx::sim {

// Wake-ups from the medium's thread, as for the transmitter: the link takes
// the adapter's lock only while the adapter lives (the destructor clears it
// first). Lock order: link, then the adapter's mutex.
struct SimAdapter::BeaconWakeLink {
    // Held for the whole wake-up, so stopBeacons(), which clears the pointer under this mutex,
    // returns only once a running wake-up has ended.
    std::mutex mutex;
    SimAdapter* adapter = nullptr;

    void fire() {
        std::lock_guard<std::mutex> g(mutex);
        if (adapter) adapter->beaconWake();
    }
};

namespace {

constexpr std::uint16_t kRegTransmitEnable = 0x060;
constexpr std::uint16_t kRegAifs01 = 0xB10;
constexpr std::uint16_t kRegRadarDetector = 0x150;
constexpr std::uint16_t kRadarDetectorOn = 0x80;

// Joins two 16-bit device words into one register value: the low half at the mapped address, the
// high half two bytes above. 0x5678 followed by 0x1234 gives 0x12345678.
std::uint32_t word32(const DeviceMemory& m, std::uint16_t reg) {
    return m.get(macWord(reg)) | (static_cast<std::uint32_t>(m.get(static_cast<std::uint16_t>(macWord(reg) + 2))) << 16);
}

// Access point beaconing wins when both flags are set, as in tbttLocked().
BeaconRole roleOf(const MacEngineState& s) {
    if (s.apBeaconing) return BeaconRole::AccessPoint;
    if (s.ibssBeaconing) return BeaconRole::Ibss;
    return BeaconRole::Station;
}

std::string macText(std::span<const std::uint8_t> m) {
    static const char* digits = "0123456789abcdef";
    std::string s;
    for (std::size_t i = 0; i < m.size(); ++i) {
        if (i) s += ':';
        s += digits[m[i] >> 4];
        s += digits[m[i] & 15];
    }
    return s;
}

}  // namespace

void SimAdapter::beaconWakeAtLocked(Nanos when) {
    if (!air_) return;
    if (!beaconWake_) {
        beaconWake_ = std::make_shared<BeaconWakeLink>();
        beaconWake_->adapter = this;
    }
    // The callback owns a share of the link rather than a bare adapter pointer, so one that fires
    // after the adapter is gone finds a null pointer and does nothing.
    air_->medium().callAt(when, [link = beaconWake_] { link->fire(); });
}

void SimAdapter::tbttLocked(Nanos now) {
    // A beacon still waiting from the last TBTT (a channel busy all along)
    // gives way to this one.
    if (beacon_.phase() != BeaconEngine::Phase::Idle) {
        trace_.add(TraceKind::MacEvent).text = "beacon of the last TBTT not sent";
        // Ending the old beacon first also raises its delivery status, so the host still gets one
        // for that TBTT.
        finishBeaconLocked();
    }
    const MacEngineState s = engine_.state();
    // With no beacon to send, the delivery status is raised at once; otherwise it waits for
    // finishBeaconLocked().
    if (!air_ || !(s.apBeaconing || s.ibssBeaconing)) {
        status_.raisePsDelivery();
        serveReportsLocked();
        return;
    }
    const bool ibss = !s.apBeaconing;
    Nanos slot = 9 * kNanosPerMicro;
    // The slot is 20 us only on 2.4 GHz with the register's low half at 50 or more; 49, or any
    // value on 5 GHz, leaves 9 us. beaconStepLocked() repeats this test and must agree with it.
    if (air_->band() == air::AirBand::Band24 && (word32(memory_, kRegAifs01) & 0xFFFF) >= 50) slot = 20 * kNanosPerMicro;
    const Nanos due = beacon_.begin(now, ibss, slot);
    if (due > now) {
        beaconWakeAtLocked(due);
        return;
    }
    beaconStepLocked(now);
}

// Driven by the phase and due(), not by which wake-up called: one that comes early or finds the
// beacon already finished changes nothing.
void SimAdapter::beaconStepLocked(Nanos now) {
    if (beacon_.phase() == BeaconEngine::Phase::OnAir) {
        if (now >= beacon_.due()) finishBeaconLocked();
        return;
    }
    if (beacon_.phase() != BeaconEngine::Phase::Waiting || now < beacon_.due()) return;
    // Every skip goes through finishBeaconLocked(), so a beacon that is not sent still raises the
    // delivery status.
    auto skip = [this](const std::string& why) {
        trace_.add(TraceKind::MacEvent).text = "beacon not sent: " + why;
        finishBeaconLocked();
    };
    if (beacon_.suppressed()) return skip("a beacon of the BSS was heard");
    settleTuningLocked();
    // Read afresh, because the host may have stopped beaconing between the TBTT and this instant.
    const MacEngineState s = engine_.state();
    if (!(s.apBeaconing || s.ibssBeaconing)) return skip("beaconing is off");
    if (!air_ || air_->channel() == 0 || !radio_.on()) return skip("the radio is on no channel");
    if (word32(memory_, kRegTransmitEnable) == 0) return skip("the transmitter is quiet (0x60 = 0)");
    if (!template_.active()) return skip("no template");
    const Nanos sifs = air::sifs(air_->band());
    Nanos slot = 9 * kNanosPerMicro;
    if (air_->band() == air::AirBand::Band24 && (word32(memory_, kRegAifs01) & 0xFFFF) >= 50) slot = 20 * kNanosPerMicro;
    const Nanos busy = air_->medium().busyUntil(air_->id());
    if (busy > now) {
        // Waits for the channel: SIFS and a slot (access point) or DIFS.
        const Nanos when = busy + sifs + (beacon_.ibss() ? 2 : 1) * slot;
        // With a SIFS of 10 us and 9 us slots, an access point retries 19 us after the channel
        // frees and an IBSS station after 28 us. The retry runs all the checks again and defers
        // again if the channel is busy.
        beacon_.defer(when);
        beaconWakeAtLocked(when);
        return;
    }
    const BeaconRate rate = template_.rate();
    air::TxRequest request;
    // Built only now, so a deferred beacon carries the TSF of its sending, not of its TBTT. The
    // sequence number comes from the transmitter's own counter.
    request.bytes = BeaconEngine::frame(*template_.active(), engine_.tsf(), tx_.takeSharedSequence());
    request.rate = rate.rate;
    request.at = now;
    request.antenna = static_cast<std::uint8_t>(radio_.antenna());
    // Copied for the trace, less the last four bytes, before request is moved away.
    std::vector<std::uint8_t> aired(request.bytes.begin(), request.bytes.end() - 4);
    const std::optional<Nanos> end = air_->medium().transmit(air_->id(), std::move(request));
    if (!end) return skip("the frame reached no channel");
    TraceEntry& e = trace_.add(TraceKind::TxFrame);
    e.text = "beacon aired";
    e.value = aired[0];
    e.data = std::move(aired);
    beacon_.onAir(*end);
    // The wake-up at the frame's end finds the phase OnAir and finishes the beacon.
    beaconWakeAtLocked(*end);
}

void SimAdapter::finishBeaconLocked() {
    beacon_.finish();
    status_.raisePsDelivery();
    serveReportsLocked();
}

void SimAdapter::beaconWake() {
    std::lock_guard<std::mutex> g(mutex_);
    if (removed_) return;
    beaconStepLocked(trace_.now());
}

void SimAdapter::beaconHeardLocked(const air::AirFrame& frame) {
    const MacEngineState s = engine_.state();
    const BeaconRole role = roleOf(s);
    // Only marks the waiting beacon; beaconStepLocked() drops it when it falls due.
    if (role == BeaconRole::Ibss && BeaconEngine::isBeaconOf(frame, s.bssid)) beacon_.heardOwnBss();
    const Nanos now = trace_.now();
    const std::optional<std::uint64_t> tsf = BeaconEngine::syncedTsf(frame, role, s.bssid, s.tsf, now);
    if (!tsf) return;
    engine_.setTsf(*tsf);
    TraceEntry& e = trace_.add(TraceKind::MacEvent);
    // Bytes 10 to 15 of the header are the transmitter's address.
    e.text = "TSF taken from " + macText(std::span(frame.bytes).subspan(10, 6));
    // The trace keeps the low 32 bits of both TSF values; s was read before setTsf(), so it still
    // holds the old one.
    e.old = static_cast<std::uint32_t>(s.tsf);
    e.value = static_cast<std::uint32_t>(*tsf);
    status_.tsfChanged(now);
    // TBTTs follow the TSF, so the next timer instant is asked for again after the jump.
    scheduleTimersLocked();
}

void SimAdapter::stopBeacons() {
    std::shared_ptr<BeaconWakeLink> link;
    {
        std::lock_guard<std::mutex> g(mutex_);
        // Only the pointer is copied under mutex_. fire() holds the link's mutex while it waits
        // for mutex_, so taking them here in the opposite order could deadlock.
        link = beaconWake_;
    }
    if (!link) return;
    std::lock_guard<std::mutex> g(link->mutex);
    link->adapter = nullptr;
}

void SimAdapter::hearRadar(air::AirBand band, int channel) {
    std::lock_guard<std::mutex> g(mutex_);
    if (removed_) return;
    settleTuningLocked();
    const TunedChannel t = tuning_.tuned();
    // Channel numbers alone do not identify a channel across bands, so both sides must agree on
    // whether it is 5 GHz.
    const bool bandMatches = (t.band == RfBand::Band5) == (band == air::AirBand::Band5);
    const bool onIt = t.known() && t.channel == channel && bandMatches;
    const bool detectorOn = (memory_.get(macWord(kRegRadarDetector)) & kRadarDetectorOn) != 0;
    TraceEntry& e = trace_.add(TraceKind::MacEvent);
    e.value = static_cast<std::uint32_t>(channel);
    e.extra = band == air::AirBand::Band5 ? 5 : 24;
    const std::string what = "radar pulse on channel " + std::to_string(channel);
    if (!onIt) {
        e.text = what + ": not tuned to it";
        return;
    }
    if (!detectorOn) {
        e.text = what + ": detector off";
        return;
    }
    // Set before reports_ is touched: it shares trace_, and e refers to an entry in it.
    e.text = what + ": detected";
    reports_.raiseStatus(kStatusRadar);
    serveReportsLocked();
}

}  // namespace vx::sim
