// The scripted access point: beacon schedule, beacon and probe-response
// contents, probe, authentication (open system and shared key) and
// (re)association answers with ACK and retry, the station list,
// deauthentication and disassociation, ACKs for frames addressed to it, and
// data to and from its IP host through its link security.
#include "sim/air/scripted_ap.h"

#include <algorithm>
#include <iterator>

namespace vx::air {

namespace {

// Plays an access point on the simulated medium: timer callbacks send beacons, and receive()
// acknowledges, filters and dispatches what stations send. stations_ holds the association state,
// where a missing entry means unauthenticated, 0 means authenticated and any other value is the
// association id. Answers, EAPOL and data go through one FIFO, queue_, whose head sendHeadLocked
// airs and retries until it is acknowledged or given up; beacons bypass it. Shared state is
// guarded by mutex_, and methods ending in Locked expect the caller to hold it. start() must
// attach the radio before anything can be sent, and shutdown() undoes it.
constexpr int kMaxAttempts = 4;
constexpr int kCwMinCck = 31;
constexpr std::uint16_t kCapEss = 0x0001;
constexpr std::uint16_t kCapPrivacy = 0x0010;
constexpr std::uint16_t kCapShortPreamble = 0x0020;

constexpr std::uint16_t kAuthOpenSystem = 0;
constexpr std::uint16_t kAuthSharedKey = 1;
constexpr std::uint8_t kEidChallenge = 16;
constexpr std::size_t kChallengeBytes = 128;
constexpr std::uint16_t kStatusSuccess = 0;
constexpr std::uint16_t kStatusUnsupportedAlgorithm = 13;
constexpr std::uint16_t kStatusAuthOutOfSequence = 14;
constexpr std::uint16_t kStatusChallengeFailure = 15;
constexpr std::uint16_t kStatusTooManyStations = 17;
constexpr std::uint16_t kReasonClass2FromUnauthenticated = 6;
constexpr std::uint16_t kReasonClass3FromNonassociated = 7;
constexpr std::uint16_t kMaxAid = 2007;
constexpr std::uint16_t kAidFieldBits = 0xC000;  // the two top bits of the association id field
// Caps both lastReceived_ and challenges_. A full map is cleared whole when a new sender appears,
// so a stream of changing addresses cannot grow it without end.
constexpr std::size_t kMaxSendersRemembered = 1024;

// Data frames: type 2; the subtype's bit 2 means no data (null), bit 3
// QoS (a 2-byte QoS control field follows the addresses).
constexpr std::uint8_t kFcData = 0x08;
constexpr std::uint8_t kFc1ToDs = 0x01;
constexpr std::uint8_t kFc1FromDs = 0x02;
constexpr std::uint8_t kFc1MoreFragments = 0x04;
constexpr std::uint8_t kFc1Protected = 0x40;
constexpr std::uint8_t kFc1Order = 0x80;
constexpr std::uint8_t kSubtypeNull = 0x40;
constexpr std::uint8_t kSubtypeQos = 0x80;
// LLC/SNAP header of an Ethernet frame carried in 802.11 (RFC 1042).
constexpr std::uint8_t kSnap[6] = {0xAA, 0xAA, 0x03, 0x00, 0x00, 0x00};

bool isData(std::uint8_t fc0) { return ((fc0 >> 2) & 0x03) == 2; }

// The caller must have checked that two bytes exist at this offset; there is no bounds check here.
std::uint16_t get16le(std::span<const std::uint8_t> b, std::size_t at) {
    return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8);
}

// Rate bytes of the elements (0x80 = basic rate).
const std::vector<std::uint8_t> kRates24{0x82, 0x84, 0x8B, 0x96, 0x0C, 0x12, 0x18, 0x24};
const std::vector<std::uint8_t> kExtRates24{0x30, 0x48, 0x60, 0x6C};
// Used on channel 14, where no OFDM rates are advertised and the extended rates element is left
// out.
const std::vector<std::uint8_t> kRatesCckOnly{0x82, 0x84, 0x8B, 0x96};
// The basic rates are 0x8C, 0x98 and 0xB0, which without the top bit are 12, 24 and 48 (6, 12 and
// 24 Mb/s). They are the same three rates ackRate picks from for OFDM frames.
const std::vector<std::uint8_t> kRates5{0x8C, 0x12, 0x98, 0x24, 0xB0, 0x48, 0x60, 0x6C};

// Gives each BSSID its own repeatable TSF start, so access points on one clock do not all beacon
// at the same instant. The result is a whole number of milliseconds.
std::uint64_t offsetFromBssid(const Mac& b) {
    std::uint64_t v = 0;
    for (std::uint8_t x : b) v = v * 131 + x;
    return (v % 1000000007ULL) * 1000;  // up to ~11.6 days of microseconds
}

void appendSuite(std::vector<std::uint8_t>& out, std::uint8_t o0, std::uint8_t o1, std::uint8_t o2,
                 std::uint8_t type) {
    out.insert(out.end(), {o0, o1, o2, type});
}

// The station's WPA or RSN element among the elements of its association
// request, id and length included (empty when it sent none whole).
std::vector<std::uint8_t> stationSecurityElement(std::span<const std::uint8_t> elements) {
    static constexpr std::uint8_t kWpaOui[4] = {0x00, 0x50, 0xF2, 0x01};
    std::size_t at = 0;
    while (at + 2 <= elements.size()) {
        const std::size_t len = elements[at + 1];
        // An element whose length runs past the end stops the walk, so only elements lying wholly
        // inside the request are returned. The first match wins if both kinds are present.
        if (at + 2 + len > elements.size()) break;
        const std::span<const std::uint8_t> e = elements.subspan(at, 2 + len);
        // The length test comes before the comparison because a vendor element shorter than four
        // bytes has no complete OUI and type to compare.
        if (e[0] == kEidRsn || (e[0] == kEidVendor && len >= 4 && std::equal(e.begin() + 2, e.begin() + 6, kWpaOui)))
            return {e.begin(), e.end()};
        at += 2 + len;
    }
    return {};
}

}  // namespace

AirBand bandOfChannel(int channel) { return channel >= 1 && channel <= 14 ? AirBand::Band24 : AirBand::Band5; }

// The config argument is moved into config_, so everything after that reads config_. The handshake
// is created only for a WPA or WPA2 network with a passphrase; handshake_ stays null otherwise,
// and the rest of the class tests it before use. It is given the same security element that
// beacons carry, because a station compares the element in the key exchange with the one it saw
// advertised.
ScriptedAp::ScriptedAp(Medium& medium, ApConfig config, std::uint64_t seed)
    : medium_(medium),
      config_(std::move(config)),
      tsfOffset_(offsetFromBssid(config_.bssid)),
      rng_(seed),
      security_(config_.security, config_.cipher, config_.keys) {
    if (config_.ip) ipHost_.emplace(IpHost::macBehind(config_.bssid), config_.ip->address, config_.ip->prefix);
    if (config_.passphrase && (config_.security == ApSecurity::WpaPsk || config_.security == ApSecurity::Wpa2Psk)) {
        ApHandshake::Config h;
        h.security = config_.security;
        h.cipher = security_.cipher();
        h.ssid = config_.ssid;
        h.passphrase = *config_.passphrase;
        h.aa = config_.bssid;
        h.element = securityElement();
        h.groupKeyId = config_.keys.groupKeyId;
        handshake_ = std::make_unique<ApHandshake>(std::move(h), handshakeActions(), seed ^ 0x9E3779B97F4A7C15ULL);
    }
}

// Builds the callbacks through which the handshake changes keys, sends frames and sets timers.
// They must not lock mutex_, since it is already held when they run and a second lock would
// deadlock. They capture this, so the handshake must not outlive the access point.
ApHandshakeActions ScriptedAp::handshakeActions() {
    // Called under mutex_ (from the handshake, which runs under it).
    ApHandshakeActions a;
    a.send = [this](const Mac& to, std::vector<std::uint8_t> eapol) { queueEapolLocked(to, eapol); };
    a.installPairwise = [this](const Mac& station, std::vector<std::uint8_t> tk) {
        security_.setPairwiseKey(station, std::move(tk));
    };
    a.installGroup = [this](int keyId, std::vector<std::uint8_t> tk, bool transmit) {
        security_.addGroupKey(keyId, std::move(tk));
        if (transmit) security_.useGroupKey(keyId);
    };
    a.deauthenticate = [this](const Mac& station, std::uint16_t reason) {
        // The station is removed before its notice is queued. That works because queueLocked,
        // unlike queueEapolLocked, does not ask for an association.
        stations_.erase(station);
        forgetKeysLocked(station);
        sendReasonLocked(kFcDeauth, station, reason);
    };
    a.armTimer = [this](const Mac& station, Nanos delay) { armHandshakeTimerLocked(station, delay); };
    a.groupRekeyed = [this](int keyId) { security_.useGroupKey(keyId); };
    a.groupCounter = [this](int keyId) { return security_.lastGroupCounter(keyId); };
    return a;
}

// Keeps at most one timer per station: an earlier one is cancelled first, and a delay of zero or
// less only cancels.
void ScriptedAp::armHandshakeTimerLocked(const Mac& station, Nanos delay) {
    if (auto it = handshakeTimers_.find(station); it != handshakeTimers_.end()) {
        medium_.cancel(it->second.id);
        handshakeTimers_.erase(it);
    }
    if (delay <= 0 || !started_) return;
    // A callback may already be waiting for mutex_ when its timer is replaced. If number 7 waits
    // while number 8 is armed, it finds 8 in the map and returns, so the new timer is not consumed
    // by the old callback.
    const std::uint64_t generation = ++timerGeneration_;
    const std::uint64_t id = medium_.callAt(medium_.clock().now() + delay, [this, station, generation] {
        std::lock_guard<std::mutex> g(mutex_);
        const auto it = handshakeTimers_.find(station);
        if (it == handshakeTimers_.end() || it->second.generation != generation) return;
        handshakeTimers_.erase(it);
        if (started_ && onAir_ && handshake_) handshake_->onTimeout(station);
    });
    handshakeTimers_[station] = HandshakeTimer{id, generation};
}

// Drops the station's keys, handshake state and timer but leaves stations_ alone. Callers rely on
// that when they call it while looping over stations_.
void ScriptedAp::forgetKeysLocked(const Mac& station) {
    security_.forgetStation(station);
    if (handshake_) handshake_->forget(station);
    if (auto it = handshakeTimers_.find(station); it != handshakeTimers_.end()) {
        medium_.cancel(it->second.id);
        handshakeTimers_.erase(it);
    }
}

// Wraps EAPOL in a from-DS data frame with the access point as both transmitter and source. The
// station must be associated, so a handshake message for one that has left is dropped. Zero as the
// earliest start means as soon as the channel allows.
void ScriptedAp::queueEapolLocked(const Mac& to, std::span<const std::uint8_t> eapol) {
    if (!associatedLocked(to)) return;
    Pending p;
    p.to = to;
    p.mpdu = managementHeader(kFcData, to, config_.bssid, config_.bssid, nextSequenceLocked());
    p.mpdu[1] = kFc1FromDs;
    p.mpdu.insert(p.mpdu.end(), std::begin(kSnap), std::end(kSnap));
    p.mpdu.push_back(static_cast<std::uint8_t>(kEtherTypeEapol >> 8));
    p.mpdu.push_back(static_cast<std::uint8_t>(kEtherTypeEapol & 0xFF));
    p.mpdu.insert(p.mpdu.end(), eapol.begin(), eapol.end());
    // In the clear until the station's pairwise key is installed.
    if (handshake_ && security_.hasPairwiseKey(to) && !security_.protect(p.mpdu)) return;
    queue_.push_back(std::move(p));
    sendHeadLocked(0);
}

void ScriptedAp::rekey() {
    std::lock_guard<std::mutex> g(mutex_);
    if (started_ && onAir_ && handshake_) handshake_->rekey();
}

ApHandshakeStep ScriptedAp::handshakeStep(const Mac& station) const {
    std::lock_guard<std::mutex> g(mutex_);
    return handshake_ ? handshake_->step(station) : ApHandshakeStep::None;
}

ApHandshakeDrops ScriptedAp::handshakeDrops() const {
    std::lock_guard<std::mutex> g(mutex_);
    return handshake_ ? handshake_->drops() : ApHandshakeDrops{};
}

int ScriptedAp::groupKeyId() const {
    std::lock_guard<std::mutex> g(mutex_);
    return security_.groupKeyId();
}

ScriptedAp::~ScriptedAp() { shutdown(); }

// started_ is set first, so a second call returns before attaching another radio. The beacon timer
// is armed last because onTbtt needs radio_ to be attached and tuned.
void ScriptedAp::start() {
    {
        std::lock_guard<std::mutex> g(mutex_);
        if (started_) return;
        started_ = true;
    }
    radio_ = medium_.attach(*this, config_.name, config_.signalDbm);
    medium_.tune(radio_, config_.band, config_.channel);
    std::lock_guard<std::mutex> g(mutex_);
    scheduleTbttLocked(medium_.clock().now());
}

// Clears the state under the lock, then cancels the timers and detaches after releasing it. A
// callback that still gets in finds started_ false or its map entry gone and returns. Calling this
// twice is harmless, which the destructor relies on after an explicit shutdown.
void ScriptedAp::shutdown() {
    std::vector<std::uint64_t> timers;
    {
        std::lock_guard<std::mutex> g(mutex_);
        if (!started_) return;
        started_ = false;
        timers = {tbttTimer_, ackTimer_, sendTimer_};
        for (const auto& [station, t] : handshakeTimers_) timers.push_back(t.id);
        handshakeTimers_.clear();
        queue_.clear();
        awaitingAck_ = false;
    }
    for (std::uint64_t t : timers)
        if (t) medium_.cancel(t);
    medium_.detach(radio_);
}

void ScriptedAp::setBeaconing(bool on) {
    std::lock_guard<std::mutex> g(mutex_);
    beaconing_ = on;
}

// Going off air forgets stations, keys, challenges and queued frames, so stations must
// authenticate again once it is back. The beacon timer keeps running meanwhile, and beacons resume
// at the next TBTT.
void ScriptedAp::setOnAir(bool on) {
    std::lock_guard<std::mutex> g(mutex_);
    if (onAir_ == on) return;
    onAir_ = on;
    if (on) return;
    // A pending ACK time-out finds nothing awaited and does nothing.
    queue_.clear();
    awaitingAck_ = false;
    for (const auto& [station, aid] : stations_) forgetKeysLocked(station);
    stations_.clear();
    challenges_.clear();
    lastReceived_.clear();
}

std::uint64_t ScriptedAp::tsfAt(Nanos t) const {
    return static_cast<std::uint64_t>(t < 0 ? 0 : t / kNanosPerMicro) + tsfOffset_;
}

// Returns the first beacon time strictly after the given one. With a 100 TU interval the period is
// 102400 us; for an offset of 5000 us and time 0 the TSF is 5000, the next multiple is 102400, and
// the result is 97400 us. A TSF of exactly 102400 gives 204800, so rescheduling on a TBTT does not
// pick the same one again. The interval must not be zero, since it is a divisor.
Nanos ScriptedAp::nextTbtt(Nanos after) const {
    // TBTT: TSF a multiple of the interval in microseconds (1 TU = 1024 us).
    const std::uint64_t period = static_cast<std::uint64_t>(config_.beaconIntervalTu) * 1024;
    const std::uint64_t tsf = tsfAt(after);
    const std::uint64_t next = (tsf / period + 1) * period;
    return static_cast<Nanos>(next - tsfOffset_) * kNanosPerMicro;
}

void ScriptedAp::scheduleTbttLocked(Nanos after) {
    tbttTimer_ = medium_.callAt(nextTbtt(after), [this] { onTbtt(); });
}

// Sequence numbers are 12 bits wide, so 4095 is followed by 0. Beacons, management answers and
// data all draw from this one counter.
std::uint16_t ScriptedAp::nextSequenceLocked() {
    const std::uint16_t s = sequence_;
    sequence_ = static_cast<std::uint16_t>((sequence_ + 1) & 0x0FFF);
    return s;
}

// In 500 kb/s units: 6 Mb/s on 5 GHz, 1 Mb/s on 2.4 GHz. Queued data frames go out at this rate
// too.
std::uint8_t ScriptedAp::mgmtRate() const { return config_.band == AirBand::Band5 ? 12 : 2; }

// Picks the highest listed rate not above the received one and of the same modulation: 108 gives
// 48, 36 gives 24 and 18 gives 12. The tables must stay in descending order, because the first
// match is returned.
std::uint8_t ScriptedAp::ackRate(std::uint8_t received) const {
    static constexpr std::uint8_t cck[] = {22, 11, 4, 2};
    static constexpr std::uint8_t ofdm[] = {48, 24, 12};
    if (isOfdmRate(received)) {
        for (std::uint8_t r : ofdm)
            if (r <= received) return r;
        return 12;
    }
    for (std::uint8_t r : cck)
        if (r <= received) return r;
    return 2;
}

Nanos ScriptedAp::slot() const {
    return (config_.band == AirBand::Band5 ? 9 : 20) * kNanosPerMicro;
}

Nanos ScriptedAp::difs() const { return sifs(config_.band) + 2 * slot(); }

std::uint16_t ScriptedAp::capability() const {
    std::uint16_t c = kCapEss;
    if (config_.security != ApSecurity::Open) c |= kCapPrivacy;
    if (config_.band == AirBand::Band24) c |= kCapShortPreamble;
    return c;
}

std::vector<std::uint8_t> ScriptedAp::associationResponseBody(std::uint16_t status, std::uint16_t aid) const {
    std::vector<std::uint8_t> b;
    put16le(b, capability());
    put16le(b, status);
    // Id 1 goes out as 0xC001. Zero is left without the top bits, since it means that no id was
    // assigned.
    put16le(b, aid == 0 ? 0 : static_cast<std::uint16_t>(aid | kAidFieldBits));
    const bool is24 = config_.band == AirBand::Band24;
    const bool ch14 = is24 && config_.channel == 14;
    if (!is24) appendElement(b, kEidRates, kRates5);
    else if (ch14) appendElement(b, kEidRates, kRatesCckOnly);
    else {
        appendElement(b, kEidRates, kRates24);
        appendElement(b, kEidExtRates, kExtRates24);
    }
    return b;
}

std::vector<std::uint8_t> ScriptedAp::elements(bool beacon) const {
    std::vector<std::uint8_t> e;
    // A hidden network still sends the SSID element in its beacons, but with length zero. Probe
    // responses carry the real name.
    const bool showSsid = !(beacon && config_.hidden);
    std::vector<std::uint8_t> ssid(config_.ssid.begin(), config_.ssid.end());
    if (ssid.size() > 32) ssid.resize(32);
    appendElement(e, kEidSsid, showSsid ? std::span<const std::uint8_t>(ssid) : std::span<const std::uint8_t>());
    const bool is24 = config_.band == AirBand::Band24;
    const bool ch14 = is24 && config_.channel == 14;
    if (!is24) appendElement(e, kEidRates, kRates5);
    else if (ch14) appendElement(e, kEidRates, kRatesCckOnly);
    else appendElement(e, kEidRates, kRates24);
    appendElement(e, kEidDsParams, {static_cast<std::uint8_t>(config_.channel)});
    // TIM: DTIM count 0, DTIM period 1, no buffered traffic.
    if (beacon) appendElement(e, kEidTim, {0, 1, 0, 0});
    if (is24 && !ch14) {
        appendElement(e, kEidErp, {0x00});
        appendElement(e, kEidExtRates, kExtRates24);
    }
    const std::vector<std::uint8_t> security = securityElement();
    e.insert(e.end(), security.begin(), security.end());
    // Appended as raw bytes, so the configuration must supply complete elements with id and
    // length. A wrong length here would garble whatever a parser reads from it.
    e.insert(e.end(), config_.extraElements.begin(), config_.extraElements.end());
    return e;
}

// Returns an empty vector for open and WEP networks, so callers can append the result without a
// test. The fallback ciphers differ: WPA2 announces CCMP (4) unless TKIP is configured, and WPA
// announces TKIP (2) unless CCMP is. Only config_ is read, which lets the constructor call this
// before handshake_ exists.
std::vector<std::uint8_t> ScriptedAp::securityElement() const {
    std::vector<std::uint8_t> e;
    if (config_.security == ApSecurity::Wpa2Psk) {
        const std::uint8_t c = config_.cipher == ApCipher::Tkip ? 2 : 4;
        std::vector<std::uint8_t> rsn;
        put16le(rsn, 1);  // version
        appendSuite(rsn, 0x00, 0x0F, 0xAC, c);  // group
        put16le(rsn, 1);
        appendSuite(rsn, 0x00, 0x0F, 0xAC, c);  // pairwise
        put16le(rsn, 1);
        appendSuite(rsn, 0x00, 0x0F, 0xAC, 2);  // PSK
        put16le(rsn, 0);  // capabilities
        appendElement(e, kEidRsn, rsn);
    }
    if (config_.security == ApSecurity::WpaPsk) {
        const std::uint8_t c = config_.cipher == ApCipher::Ccmp ? 4 : 2;
        std::vector<std::uint8_t> wpa;
        appendSuite(wpa, 0x00, 0x50, 0xF2, 1);  // WPA information element
        put16le(wpa, 1);
        appendSuite(wpa, 0x00, 0x50, 0xF2, c);  // group
        put16le(wpa, 1);
        appendSuite(wpa, 0x00, 0x50, 0xF2, c);  // pairwise
        put16le(wpa, 1);
        appendSuite(wpa, 0x00, 0x50, 0xF2, 2);  // PSK
        appendElement(e, kEidVendor, wpa);
    }
    return e;
}

std::vector<std::uint8_t> ScriptedAp::beaconBody(std::uint64_t tsf) const {
    std::vector<std::uint8_t> b;
    put64le(b, tsf);
    put16le(b, static_cast<std::uint16_t>(config_.beaconIntervalTu));
    put16le(b, capability());
    std::vector<std::uint8_t> e = elements(true);
    b.insert(b.end(), e.begin(), e.end());
    return b;
}

std::vector<std::uint8_t> ScriptedAp::probeResponseBody(std::uint64_t tsf) const {
    std::vector<std::uint8_t> b;
    put64le(b, tsf);
    put16le(b, static_cast<std::uint16_t>(config_.beaconIntervalTu));
    put16le(b, capability());
    std::vector<std::uint8_t> e = elements(false);
    b.insert(b.end(), e.begin(), e.end());
    return b;
}

// Decides under the lock, transmits without it, then takes it again to arm the next beacon. The
// timer is armed again even when beaconing is off or the radio is off air, otherwise switching
// either back on would not bring beacons back. A skipped beacon uses no sequence number.
void ScriptedAp::onTbtt() {
    const Nanos now = medium_.clock().now();
    bool send;
    std::uint16_t seq = 0;
    Nanos start = now;
    {
        std::lock_guard<std::mutex> g(mutex_);
        if (!started_) return;
        send = beaconing_ && onAir_;
        if (send) {
            seq = nextSequenceLocked();
            // A beacon waits for a busy channel like any frame.
            const Nanos busy = medium_.busyUntil(radio_);
            if (busy > now) {
                std::uniform_int_distribution<int> backoff(0, kCwMinCck);
                start = busy + difs() + backoff(rng_) * slot();
            }
        }
    }
    if (send) {
        std::vector<std::uint8_t> f = managementHeader(kFcBeacon, kBroadcast, config_.bssid, config_.bssid, seq);
        // The timestamp is that of the first bit on the air, so it comes from the deferred start
        // and not from the TBTT.
        std::vector<std::uint8_t> body = beaconBody(tsfAt(start));
        f.insert(f.end(), body.begin(), body.end());
        appendFcs(f);
        TxRequest req;
        req.bytes = std::move(f);
        req.rate = mgmtRate();
        req.at = start;
        medium_.transmit(radio_, std::move(req));
    }
    std::lock_guard<std::mutex> g(mutex_);
    // Counting from the time on entry keeps the schedule on TSF multiples, however long this
    // beacon had to wait for the channel.
    if (started_) scheduleTbttLocked(now);
}

// Airs the head of the queue and is called after every push, ACK and time-out. Only one frame may
// be awaiting its ACK, so a call made meanwhile does nothing, and the ACK or time-out continues
// the queue later. Off air, the queue is emptied instead.
void ScriptedAp::sendHeadLocked(Nanos notBefore) {
    if (!onAir_) queue_.clear();
    if (queue_.empty() || awaitingAck_) return;
    Pending& p = queue_.front();
    const Nanos now = medium_.clock().now();
    const Nanos free = std::max({now, notBefore, medium_.busyUntil(radio_)});
    int cw = kCwMinCck;
    // The window doubles with each earlier attempt: 31, 63, 127, then 255 for the fourth and last.
    // The third attempt on 2.4 GHz thus waits up to 127 slots of 20 us, or 2540 us, on top of
    // DIFS.
    for (int i = 0; i < p.attempts && cw < 1023; ++i) cw = cw * 2 + 1;
    std::uniform_int_distribution<int> backoff(0, cw);
    const Nanos start = free + difs() + backoff(rng_) * slot();
    // A probe response's timestamp = TSF at the first bit; Retry on every
    // retransmission.
    std::vector<std::uint8_t> f = p.mpdu;
    const std::uint64_t tsf = tsfAt(start);
    // The timestamp is the first field after the 24-byte management header. Timestamp, Retry bit
    // and FCS go into the copy, so the queued frame stays unchanged for the next attempt. Sequence
    // number and any encryption were fixed at queueing and are the same on each retry.
    if (p.timestamped)
        for (int i = 0; i < 8; ++i) f[24 + i] = static_cast<std::uint8_t>(tsf >> (8 * i));
    if (p.attempts > 0) f[1] |= kFc1Retry;
    appendFcs(f);
    ++p.attempts;
    TxRequest req;
    req.bytes = std::move(f);
    req.rate = mgmtRate();
    req.at = start;
    const std::optional<Nanos> end = medium_.transmit(radio_, std::move(req));
    if (!end) {
        // Not aired (the medium is stopping): drop it and try the next.
        queue_.pop_front();
        sendHeadLocked(notBefore);
        return;
    }
    if (!queue_.front().acknowledged) {
        // A group frame: sent once, nobody ACKs it.
        queue_.pop_front();
        sendHeadLocked(*end);
        return;
    }
    awaitingAck_ = true;
    // Each transmission gets its own number, so a time-out that was already under way when its ACK
    // came in cannot end the wait of a later frame.
    const std::uint64_t attempt = ++attemptId_;
    // ACK window: from the frame's end to SIFS + slot + the ACK's air time
    // at the lowest rate after it; an ACK counts when it lies within (on the
    // medium's stamped times). The time-out waits the medium's response
    // grace longer, for an ACK stamped in time but delivered late.
    ackWindow_ = {*end, *end + sifs(config_.band) + slot() + airTime(14, mgmtRate(), false, config_.band)};
    ackTimer_ = medium_.callAt(ackWindow_.second + medium_.responseGrace(),
                               [this, attempt] { onAckTimeout(attempt); });
}

// Leaves the frame at the head for another attempt with the Retry bit, or drops it after the
// fourth so that the frames behind it can move on.
void ScriptedAp::onAckTimeout(std::uint64_t attempt) {
    std::lock_guard<std::mutex> g(mutex_);
    if (!started_ || !awaitingAck_ || attempt != attemptId_) return;
    awaitingAck_ = false;
    ackTimer_ = 0;
    if (!queue_.empty() && queue_.front().attempts >= kMaxAttempts) queue_.pop_front();
    sendHeadLocked(0);
}

// Checks run from cheap to specific: FCS, header, on-air state, ACK, control frames, then
// addressing and duplicates. The acknowledgement goes out before the duplicate test and before any
// handler looks at the contents, because a sender whose ACK was lost needs another one even though
// its frame was already handled.
void ScriptedAp::receive(const AirFrame& frame) {
    if (!fcsValid(frame.bytes)) return;
    const std::span<const std::uint8_t> mpdu(frame.bytes.data(), frame.bytes.size() - 4);
    const std::optional<FrameHeader> h = readHeader(mpdu);
    if (!h) return;

    std::lock_guard<std::mutex> g(mutex_);
    if (!started_ || !onAir_) return;

    if (h->fc0 == kFcAck) {
        // An ACK names only its receiver, not its sender, so timing is what ties it to the frame
        // in flight. It must start after that frame ends and finish inside the window.
        if (h->a1 == config_.bssid && awaitingAck_ && frame.start >= ackWindow_.first &&
            frame.end <= ackWindow_.second) {
            awaitingAck_ = false;
            if (ackTimer_) medium_.cancel(ackTimer_);
            ackTimer_ = 0;
            if (!queue_.empty()) queue_.pop_front();
            sendHeadLocked(frame.end);
        }
        return;
    }
    if (isControl(h->fc0)) return;  // RTS, CTS, PS-Poll: not answered here

    // Earliest start for any reply. It moves to the end of our own ACK once that is aired, so the
    // reply follows the ACK instead of overlapping it.
    Nanos notBefore = frame.end;
    if (h->a1 == config_.bssid) {
        // Every unicast frame addressed to us is acknowledged SIFS after it.
        std::vector<std::uint8_t> ack = ackFrame(*h->a2);
        appendFcs(ack);
        TxRequest req;
        req.bytes = std::move(ack);
        req.rate = ackRate(frame.rate);
        req.answersFrameEnd = frame.end;
        if (std::optional<Nanos> end = medium_.transmit(radio_, std::move(req))) notBefore = *end;
    } else if (!isGroup(h->a1)) {
        return;  // someone else's
    }

    const bool data = isData(h->fc0);
    if (!isManagement(h->fc0) && !data) return;
    if (h->a1 == config_.bssid) {
        // A retransmission of the frame we acted on last: ACKed above, not
        // acted on again.
        auto last = lastReceived_.find(*h->a2);
        // Both the Retry bit and the same sequence control are needed. A frame that repeats the
        // number without Retry is treated as new.
        if ((h->fc1 & kFc1Retry) && last != lastReceived_.end() && last->second == h->sequenceControl) return;
        if (last == lastReceived_.end() && lastReceived_.size() >= kMaxSendersRemembered) lastReceived_.clear();
        lastReceived_[*h->a2] = h->sequenceControl;
    }
    if (data) {
        if (h->a1 == config_.bssid) onData(*h, mpdu, notBefore);
        return;
    }
    const std::span<const std::uint8_t> body = mpdu.subspan(24);
    if (h->a1 == config_.bssid) {
        // Probe requests are let through here because their BSSID field may be broadcast;
        // onProbeRequest checks it.
        if (*h->a3 != config_.bssid && h->fc0 != kFcProbeRequest) return;  // not for this BSS
        if (h->fc1 & kFc1Protected) {
            // The only protected management frame here: shared key's third.
            if (h->fc0 == kFcAuth) onProtectedAuthentication(*h->a2, mpdu, notBefore);
            return;
        }
        switch (h->fc0) {
            case kFcAuth: onAuthentication(*h->a2, body, notBefore); return;
            case kFcAssocRequest: onAssociation(*h->a2, false, body, notBefore); return;
            case kFcReassocRequest: onAssociation(*h->a2, true, body, notBefore); return;
            case kFcDeauth:
                stations_.erase(*h->a2);
                forgetKeysLocked(*h->a2);
                return;
            case kFcDisassoc:
                // Disassociation keeps the entry with id 0, so the station may associate again
                // without authenticating. Deauthentication above removes the entry altogether.
                if (auto it = stations_.find(*h->a2); it != stations_.end()) it->second = 0;
                if (handshake_) forgetKeysLocked(*h->a2);
                return;
            default: break;
        }
    }
    if (h->fc0 == kFcProbeRequest) onProbeRequest(*h, mpdu, notBefore);
}

bool ScriptedAp::associatedLocked(const Mac& station) const {
    auto it = stations_.find(station);
    return it != stations_.end() && it->second != 0;
}

// Turns a station's data frame into an Ethernet frame for the handshake or the IP host. A sender
// that is not associated is told so with a deauthentication, which makes it start over; other
// unsuitable frames are dropped silently.
void ScriptedAp::onData(const FrameHeader& h, std::span<const std::uint8_t> mpdu, Nanos notBefore) {
    const Mac& from = *h.a2;
    if (isGroup(from)) return;  // no station sends from a group address
    if (!associatedLocked(from)) {
        std::vector<std::uint8_t> reason;
        put16le(reason, kReasonClass3FromNonassociated);
        queueLocked(kFcDeauth, from, reason, notBefore);
        return;
    }
    if (!ipHost_ && !handshake_) return;
    // To-DS only (a station's frame into the distribution system), with
    // data.
    if ((h.fc1 & (kFc1ToDs | kFc1FromDs)) != kFc1ToDs) return;
    if (h.fc0 & kSubtypeNull) return;
    // No reassembly here: fragments of an MSDU are dropped.
    if ((h.fc1 & kFc1MoreFragments) || (h.sequenceControl & 0x000F)) return;
    // Protected exactly when the network is, and then whole and fresh; on
    // a network with handshakes, EAPOL to the access point may come clear.
    std::vector<std::uint8_t> frame(mpdu.begin(), mpdu.end());
    std::size_t at = h.headerLength;
    // With a 24-byte header, the LLC/SNAP bytes start at 26 for a QoS frame and at 30 when the
    // 4-byte HT control field follows. The same offset is used after decryption, so unprotect must
    // leave the plain body directly behind the header.
    if (h.fc0 & kSubtypeQos) at += (h.fc1 & kFc1Order) ? 6 : 2;  // QoS control, HT control
    // Evaluated before the protection test, because the first handshake messages arrive before
    // there is a key to protect them with. The size test covers the six SNAP bytes and the two
    // EtherType bytes that are read next.
    const bool clearEapol = !(h.fc1 & kFc1Protected) && handshake_ && frame.size() >= at + sizeof kSnap + 2 &&
                            std::equal(std::begin(kSnap), std::end(kSnap), frame.begin() + at) &&
                            (frame[at + 6] << 8 | frame[at + 7]) == kEtherTypeEapol;
    if (h.fc1 & kFc1Protected) {
        if (!security_.protects() || security_.unprotect(from, frame) != ApRxVerdict::Ok) return;
    } else if (security_.protects() && !clearEapol) {
        security_.countUnprotected();
        return;
    }
    if (frame.size() < at + sizeof kSnap + 2 || !std::equal(std::begin(kSnap), std::end(kSnap), frame.begin() + at))
        return;
    at += sizeof kSnap;
    EthernetFrame in;
    // In a to-DS frame the first address is the access point, so the final destination is in the
    // third and the source in the second.
    in.destination = *h.a3;
    in.source = from;
    in.etherType = static_cast<std::uint16_t>(frame[at] << 8 | frame[at + 1]);
    in.payload.assign(frame.begin() + static_cast<std::ptrdiff_t>(at + 2), frame.end());
    // EAPOL stops here whether or not a handshake takes it, so it does not reach the IP host.
    if (in.etherType == kEtherTypeEapol) {
        if (handshake_ && in.destination == config_.bssid) handshake_->onEapol(from, in.payload);
        return;
    }
    if (!ipHost_) return;
    std::optional<EthernetFrame> out = ipHost_->answer(in);
    if (out) queueDataLocked(*out, notBefore);
}

// Builds a from-DS frame: receiver, access point, then original source. Group frames are marked as
// unacknowledged, which makes sendHeadLocked air them once. Protection is applied at queueing and
// the queue is first in, first out, so frames enter the air in the order they were protected.
void ScriptedAp::queueDataLocked(const EthernetFrame& frame, Nanos notBefore) {
    // To associated stations and group addresses only.
    const bool group = isGroup(frame.destination);
    if (!group && !associatedLocked(frame.destination)) return;
    Pending p;
    p.to = frame.destination;
    p.acknowledged = !group;
    p.mpdu = managementHeader(kFcData, frame.destination, config_.bssid, frame.source, nextSequenceLocked());
    p.mpdu[1] = kFc1FromDs;
    p.mpdu.insert(p.mpdu.end(), std::begin(kSnap), std::end(kSnap));
    p.mpdu.push_back(static_cast<std::uint8_t>(frame.etherType >> 8));
    p.mpdu.push_back(static_cast<std::uint8_t>(frame.etherType));
    p.mpdu.insert(p.mpdu.end(), frame.payload.begin(), frame.payload.end());
    if (security_.protects() && !security_.protect(p.mpdu)) return;  // no key for it
    queue_.push_back(std::move(p));
    sendHeadLocked(notBefore);
}

void ScriptedAp::sendFromWire(const EthernetFrame& frame) {
    std::lock_guard<std::mutex> g(mutex_);
    if (!started_) return;
    queueDataLocked(frame, 0);
}

ApRxDrops ScriptedAp::rxDrops() const {
    std::lock_guard<std::mutex> g(mutex_);
    return security_.drops();
}

// Answers a request for exactly this SSID, or an empty one unless the network is hidden. A request
// without an SSID element is ignored. The body is built with timestamp 0, and sendHeadLocked fills
// in the real value on each attempt.
void ScriptedAp::onProbeRequest(const FrameHeader& h, std::span<const std::uint8_t> mpdu, Nanos notBefore) {
    if (*h.a3 != kBroadcast && *h.a3 != config_.bssid) return;
    const std::optional<std::span<const std::uint8_t>> ssid = findElement(mpdu.subspan(24), kEidSsid);
    if (!ssid) return;
    const bool wildcard = ssid->empty();
    const bool ours = ssid->size() == config_.ssid.size() &&
                      std::equal(ssid->begin(), ssid->end(), config_.ssid.begin(),
                                 [](std::uint8_t a, char b) { return a == static_cast<std::uint8_t>(b); });
    if (!(ours || (wildcard && !config_.hidden))) return;

    Pending p;
    p.to = *h.a2;
    p.timestamped = true;
    p.mpdu = managementHeader(kFcProbeResponse, p.to, config_.bssid, config_.bssid, nextSequenceLocked());
    std::vector<std::uint8_t> body = probeResponseBody(0);
    p.mpdu.insert(p.mpdu.end(), body.begin(), body.end());
    queue_.push_back(std::move(p));
    sendHeadLocked(notBefore);
}

// Common path for management answers. It does not check stations_, so refusals and
// deauthentications can also go to stations that are not in it.
void ScriptedAp::queueLocked(std::uint8_t fc0, const Mac& to, std::span<const std::uint8_t> body, Nanos notBefore) {
    Pending p;
    p.to = to;
    p.mpdu = managementHeader(fc0, to, config_.bssid, config_.bssid, nextSequenceLocked());
    p.mpdu.insert(p.mpdu.end(), body.begin(), body.end());
    queue_.push_back(std::move(p));
    sendHeadLocked(notBefore);
}

void ScriptedAp::answerAuthenticationLocked(const Mac& to, std::uint16_t algorithm, std::uint16_t seq,
                                            std::uint16_t status, std::span<const std::uint8_t> elements,
                                            Nanos notBefore) {
    std::vector<std::uint8_t> answer;
    put16le(answer, algorithm);
    put16le(answer, seq);
    put16le(answer, status);
    answer.insert(answer.end(), elements.begin(), elements.end());
    queueLocked(kFcAuth, to, answer, notBefore);
}

void ScriptedAp::onAuthentication(const Mac& from, std::span<const std::uint8_t> body, Nanos notBefore) {
    // Algorithm, transaction sequence number, status.
    if (body.size() < 6) return;
    const std::uint16_t algorithm = get16le(body, 0);
    const std::uint16_t seq = get16le(body, 2);
    // Shared key needs a WEP network with a key of 5 or 13 bytes. Otherwise the algorithm falls
    // through to status 13, unsupported.
    const bool sharedKey = algorithm == kAuthSharedKey && config_.security == ApSecurity::Wep &&
                           (config_.keys.wepKey.size() == 5 || config_.keys.wepKey.size() == 13);
    if (sharedKey && seq == 3) {
        // The third frame in the clear: the challenge was not answered
        // under the key.
        const bool outstanding = challenges_.erase(from) != 0;
        answerAuthenticationLocked(from, algorithm, 4, outstanding ? kStatusChallengeFailure : kStatusAuthOutOfSequence,
                                   {}, notBefore);
        return;
    }
    if (seq != 1) return;  // only a first frame opens an exchange
    if (sharedKey) {
        // Not authenticated until the fourth frame says so.
        stations_.erase(from);
        forgetKeysLocked(from);
        std::vector<std::uint8_t> challenge(kChallengeBytes);
        // Drawn from the seeded generator that also supplies the backoffs, so the text depends on
        // the seed and on the draws made before it.
        for (std::uint8_t& b : challenge) b = static_cast<std::uint8_t>(rng_());
        std::vector<std::uint8_t> element;
        appendElement(element, kEidChallenge, challenge);
        if (challenges_.size() >= kMaxSendersRemembered && !challenges_.contains(from)) challenges_.clear();
        challenges_[from] = std::move(challenge);
        answerAuthenticationLocked(from, algorithm, 2, kStatusSuccess, element, notBefore);
        return;
    }
    std::uint16_t status = kStatusUnsupportedAlgorithm;
    // Open system is accepted whatever the network's security. A refused algorithm leaves the
    // station's existing state as it was.
    if (algorithm == kAuthOpenSystem) {
        status = kStatusSuccess;
        stations_[from] = 0;  // authenticated afresh, not associated
        forgetKeysLocked(from);
        challenges_.erase(from);
    }
    answerAuthenticationLocked(from, algorithm, 2, status, {}, notBefore);
}

// Handles the third shared-key frame, which must decrypt under the WEP key and return the
// challenge. A frame that fails to decrypt is answered only if a challenge was outstanding. One
// that decrypts but is not a third shared-key frame is ignored and leaves the challenge in place.
void ScriptedAp::onProtectedAuthentication(const Mac& from, std::span<const std::uint8_t> mpdu, Nanos notBefore) {
    std::vector<std::uint8_t> frame(mpdu.begin(), mpdu.end());
    const auto challenge = challenges_.find(from);
    if (security_.unprotectWep(frame) != ApRxVerdict::Ok) {
        // Not under the network's key (or not whole): the challenge fails.
        if (challenge == challenges_.end()) return;
        challenges_.erase(challenge);
        answerAuthenticationLocked(from, kAuthSharedKey, 4, kStatusChallengeFailure, {}, notBefore);
        return;
    }
    const std::span<const std::uint8_t> body = std::span<const std::uint8_t>(frame).subspan(24);
    if (body.size() < 6 || get16le(body, 0) != kAuthSharedKey || get16le(body, 2) != 3) return;
    if (challenge == challenges_.end()) {
        answerAuthenticationLocked(from, kAuthSharedKey, 4, kStatusAuthOutOfSequence, {}, notBefore);
        return;
    }
    // The challenge element, whole and exactly the text sent.
    const std::optional<std::span<const std::uint8_t>> text = findElement(body.subspan(6), kEidChallenge);
    const bool good = text && std::ranges::equal(*text, challenge->second);
    // Erased only after the comparison, which still reads it, and on failure as well as success.
    // Each challenge therefore gets one try, and a new one needs a fresh first frame.
    challenges_.erase(challenge);
    if (good) {
        stations_[from] = 0;
        forgetKeysLocked(from);
    }
    answerAuthenticationLocked(from, kAuthSharedKey, 4, good ? kStatusSuccess : kStatusChallengeFailure, {},
                               notBefore);
}

// Returns the lowest free id from 1 to 2007: with 1, 2 and 4 taken it gives 3. Zero means that
// none is left, which fits its meaning of not associated in stations_.
std::uint16_t ScriptedAp::freeAidLocked() const {
    std::vector<bool> used(kMaxAid + 1, false);
    for (const auto& [mac, aid] : stations_)
        if (aid != 0) used[aid] = true;
    for (std::uint16_t aid = 1; aid <= kMaxAid; ++aid)
        if (!used[aid]) return aid;
    return 0;
}

// Requires an authenticated station and otherwise answers with a deauthentication. A station that
// is already associated keeps its id. With no id free the entry stays at 0 and status 17 is sent,
// so the station remains authenticated only.
void ScriptedAp::onAssociation(const Mac& from, bool reassociation, std::span<const std::uint8_t> body,
                               Nanos notBefore) {
    // Capability, listen interval, the current access point (reassociation
    // only), then elements.
    if (body.size() < (reassociation ? 10u : 4u)) return;
    auto it = stations_.find(from);
    if (it == stations_.end()) {
        std::vector<std::uint8_t> reason;
        put16le(reason, kReasonClass2FromUnauthenticated);
        queueLocked(kFcDeauth, from, reason, notBefore);
        return;
    }
    std::uint16_t status = kStatusSuccess;
    if (it->second == 0) it->second = freeAidLocked();
    if (it->second == 0) status = kStatusTooManyStations;
    // A (re)association starts the station's keys afresh: it counts from
    // the start again.
    if (status == kStatusSuccess) forgetKeysLocked(from);
    const std::vector<std::uint8_t> answer = associationResponseBody(status, it->second);
    // Queued before the handshake starts, so the first EAPOL message stands behind the response
    // and the station learns that it is associated first.
    queueLocked(reassociation ? kFcReassocResponse : kFcAssocResponse, from, answer, notBefore);
    if (status == kStatusSuccess && handshake_)
        handshake_->start(from, stationSecurityElement(body.subspan(reassociation ? 10 : 4)));
}

void ScriptedAp::sendReasonLocked(std::uint8_t fc0, const Mac& to, std::uint16_t reason) {
    std::vector<std::uint8_t> body;
    put16le(body, reason);
    queueLocked(fc0, to, body, 0);
}

// A named station gets the notice even if it is unknown. Without a name, every entry gets one,
// including stations that are only authenticated, and the map is cleared after the loop so that
// its iterators stay valid.
void ScriptedAp::deauthenticate(std::optional<Mac> station, std::uint16_t reason) {
    std::lock_guard<std::mutex> g(mutex_);
    if (!started_) return;
    if (station) {
        stations_.erase(*station);
        forgetKeysLocked(*station);
        sendReasonLocked(kFcDeauth, *station, reason);
        return;
    }
    for (const auto& [mac, aid] : stations_) {
        sendReasonLocked(kFcDeauth, mac, reason);
        forgetKeysLocked(mac);
    }
    stations_.clear();
}

namespace {
constexpr std::uint8_t kFcAction = 0xD0;
}  // namespace

std::vector<std::uint8_t> ScriptedAp::measurementReportBody(int channel, std::uint8_t map) const {
    std::vector<std::uint8_t> body = {0, 1, 0};  // spectrum management, Measurement Report, dialog token 0
    // Element 39 with length 15: token, mode, type and channel take 4 bytes, the start time 8, the
    // duration 2 and the map 1. The length must change along with these fields.
    body.insert(body.end(), {39, 15, 0, 0, 0, static_cast<std::uint8_t>(channel)});
    put64le(body, tsfAt(medium_.clock().now()));
    put16le(body, 1);  // duration, TU
    body.push_back(map);
    return body;
}

// A named station is sent the report without a look at its association; the general form skips
// stations with id 0.
void ScriptedAp::sendMeasurementReport(std::optional<Mac> station, int channel, std::uint8_t map) {
    const std::vector<std::uint8_t> body = measurementReportBody(channel, map);
    std::lock_guard<std::mutex> g(mutex_);
    if (!started_ || !onAir_) return;
    if (station) {
        queueLocked(kFcAction, *station, body, 0);
        return;
    }
    for (const auto& [mac, aid] : stations_)
        if (aid != 0) queueLocked(kFcAction, mac, body, 0);
}

// Sets ids to 0 in place and erases nothing, so the loop's iterators stay valid and the stations
// remain authenticated. Stations that are not associated are skipped in the general form, while a
// named one is always sent the notice.
void ScriptedAp::disassociate(std::optional<Mac> station, std::uint16_t reason) {
    std::lock_guard<std::mutex> g(mutex_);
    if (!started_) return;
    if (station) {
        if (auto it = stations_.find(*station); it != stations_.end()) it->second = 0;
        if (handshake_) forgetKeysLocked(*station);
        sendReasonLocked(kFcDisassoc, *station, reason);
        return;
    }
    for (auto& [mac, aid] : stations_) {
        if (aid == 0) continue;
        aid = 0;
        if (handshake_) forgetKeysLocked(mac);
        sendReasonLocked(kFcDisassoc, mac, reason);
    }
}

// Returns a copy taken under the lock, so the caller can read it while the access point runs on.
// Stations that are only authenticated appear with id 0.
std::vector<ApStation> ScriptedAp::stations() const {
    std::lock_guard<std::mutex> g(mutex_);
    std::vector<ApStation> out;
    for (const auto& [mac, aid] : stations_) out.push_back(ApStation{mac, aid});
    return out;
}

}  // namespace vx::air
