// The radio medium: radios, links, air time, collisions, delivery and the
// capture, as a discrete-event schedule on the clock.
#include "sim/air/medium.h"

#include <algorithm>
#include <map>
#include <random>

#include "sim/air/pcap_writer.h"

namespace vx::air {

namespace {

// Simulates a shared radio channel in time. transmit() queues a frame with its start and end; the
// service thread repeatedly takes the earliest pending instant and delivers an ended frame, runs a
// timer, or marks frames as started and records them. State is guarded by the clock's lock, which
// is released around calls into radios, timers and the capture writer. Counters of calls in
// progress let detach() and cancel() wait until the other side is out of the caller's objects.
constexpr int kDefaultLinkDbm = -50;
constexpr int kOwnFrameDbm = -20;
// Ended transmissions are kept this long for the overlap check of the
// frames still on the air (longer than any frame's air time).
constexpr Nanos kHistory = 100 * kNanosPerMilli;

// IEEE 802.11 minimum input sensitivity per rate.
int sensitivityDbm(std::uint8_t rate) {
    // Rates are in units of 500 kb/s, so 22 is 11 Mb/s. A frame exactly at the limit is still
    // received, as delivery refuses just lower levels.
    switch (rate) {
    case 2: case 4: return -80;
    case 11: case 22: return -76;
    case 12: return -82;
    case 18: return -81;
    case 24: return -79;
    case 36: return -77;
    case 48: return -74;
    case 72: return -70;
    case 96: return -66;
    case 108: return -65;
    // Not reached for frames on the medium: transmit() refuses rates other than those listed.
    default: return 0;
    }
}

Nanos micros(std::int64_t us) { return us * kNanosPerMicro; }

}  // namespace

bool isOfdmRate(std::uint8_t rate) {
    switch (rate) {
    case 12: case 18: case 24: case 36: case 48: case 72: case 96: case 108: return true;
    default: return false;
    }
}

bool isValidRate(std::uint8_t rate) {
    return isOfdmRate(rate) || rate == 2 || rate == 4 || rate == 11 || rate == 22;
}

Nanos sifs(AirBand band) { return micros(band == AirBand::Band5 ? 16 : 10); }

// Returns MHz, or 0 for a channel that is not positive.
int channelFrequency(AirBand band, int channel) {
    if (channel <= 0) return 0;
    if (band == AirBand::Band24) {
        // Channel 14 lies off the 5 MHz grid: the formula would give 2477.
        if (channel == 14) return 2484;
        // Channel 6 gives 2437.
        return 2407 + 5 * channel;
    }
    // This range counts from 4000 MHz: channel 184 is 4920, while channel 36 below is 5180.
    if (channel >= 184 && channel <= 196) return 4000 + 5 * channel;
    return 5000 + 5 * channel;
}

// Time on the air for `length` bytes, FCS included if the caller counted it; 0 for an unknown
// rate.
Nanos airTime(std::size_t length, std::uint8_t rate, bool shortPreamble, AirBand band) {
    if (!isValidRate(rate)) return 0;
    const auto bits = static_cast<std::int64_t>(length) * 8;
    if (!isOfdmRate(rate)) {
        // rate is in 500 kb/s: bits / (rate / 2) us.
        const std::int64_t payload = (bits * 2 + rate - 1) / rate;
        // Preamble and header take a fixed time, and the payload is rounded up to whole
        // microseconds. 14 bytes at rate 4 are 112 bits, so 56 us, and 248 us in all with the long
        // preamble.
        return micros((shortPreamble ? 96 : 192) + payload);
    }
    const std::int64_t dbps = rate * 2;  // data bits per 4-us symbol
    // 16 service bits and 6 tail bits are added and the sum rounded up to whole symbols: 14 bytes
    // at rate 48 are 134 bits at 96 per symbol, so 2 symbols.
    const std::int64_t symbols = (16 + bits + 6 + dbps - 1) / dbps;
    // The same frame takes 20 + 8 = 28 us on 5 GHz and 34 us on 2.4 GHz, where 6 us of signal
    // extension follow.
    return micros(20 + 4 * symbols + (band == AirBand::Band24 ? 6 : 0));
}

// Shared by the service thread and the public methods; hold the clock's lock to touch it. Member
// functions ending in Locked rely on the caller for that.
struct Medium::State {
    struct RadioRec {
        Radio* radio = nullptr;
        std::string name;
        std::optional<int> signal;
        AirBand band = AirBand::Band24;
        int channel = 0;
        int receiving = 0;  // receive() calls in progress
        // The last continuous transmission: from when, and whether it
        // still runs (else when it ended).
        bool continuous = false;
        // Both instants at 0 with the flag off describe an empty interval, so a radio that has not
        // sent continuously collides with no frame starting at 0 or later.
        Nanos continuousFrom = 0;
        Nanos continuousTo = 0;
    };
    // A frame goes from queued to started to ended, and stays listed for kHistory after its end so
    // that later-ending frames can still be tested against it.
    struct Tx {
        // Lets collidedLocked() tell a frame from the others, since two may have equal times and
        // senders.
        std::uint64_t seq = 0;
        RadioId from = 0;
        AirBand band = AirBand::Band24;
        int channel = 0;
        std::vector<std::uint8_t> bytes;
        std::uint8_t rate = 2;
        bool shortPreamble = false;
        std::uint8_t antenna = 0;
        Nanos start = 0;
        Nanos end = 0;
        bool started = false;
        bool ended = false;
    };
    struct Timer {
        Nanos when;
        std::uint64_t handle;
        std::function<void()> fn;
    };

    // The seed fixes the random sequence, so losses repeat when the same draws are made in the
    // same order.
    explicit State(Clock& clock, std::uint64_t seed) : changed(clock), receiveDone(clock), rng(seed) {}

    // Wakes the service thread when there is something new to schedule; receiveDone wakes the
    // threads waiting in detach() and cancel().
    ClockCondition changed;
    ClockCondition receiveDone;
    std::map<RadioId, RadioRec> radios;
    // Ids start at 1, which leaves 0 to mean no radio when the capture looks up its viewpoint.
    RadioId nextRadio = 1;
    // Keyed by sender and receiver, so the two directions of a link are set separately.
    std::map<std::pair<RadioId, RadioId>, int> linkSignal;
    std::map<std::pair<RadioId, RadioId>, double> linkLoss;
    double loss = 0;
    std::vector<Tx> txs;  // in transmit order
    std::uint64_t nextSeq = 1;
    std::vector<Timer> timers;
    // Starts at 1, because runningTimer uses 0 for none.
    std::uint64_t nextHandle = 1;
    std::mt19937_64 rng;
    std::uint64_t runningTimer = 0;  // the callAt() call running now
    std::thread::id serviceThread;
    std::shared_ptr<PcapWriter> capture;
    std::string viewpoint;
    bool stopping = false;

    // A level set for the link wins. Otherwise the weaker of the two radios' own signals counts:
    // -40 and -70 give -70. With one known that one is used, with none the default.
    int levelLocked(RadioId from, RadioId to) const {
        auto it = linkSignal.find({from, to});
        if (it != linkSignal.end()) return it->second;
        std::optional<int> a, b;
        if (auto f = radios.find(from); f != radios.end()) a = f->second.signal;
        if (auto t = radios.find(to); t != radios.end()) b = t->second.signal;
        if (a && b) return std::min(*a, *b);
        if (a) return *a;
        if (b) return *b;
        return kDefaultLinkDbm;
    }

    // A value set for the link replaces the general loss, also when it is 0.
    double lossLocked(RadioId from, RadioId to) const {
        auto it = linkLoss.find({from, to});
        return it != linkLoss.end() ? it->second : loss;
    }

    // Certain outcomes use no random number, so adding a lossless link does not shift the sequence
    // of the others.
    bool draw(double p) {
        if (p <= 0) return false;
        if (p >= 1) return true;
        return std::uniform_real_distribution<double>(0.0, 1.0)(rng) < p;
    }

    bool collidedLocked(const Tx& x) const {
        for (const Tx& y : txs) {
            if (y.seq == x.seq || y.band != x.band || y.channel != x.channel) continue;
            // Intervals are half open: a frame ending at 100 and one starting at 100 do not
            // collide. The sender is not compared, so two overlapping frames of one radio spoil
            // each other too.
            if (y.start < x.end && y.end > x.start) return true;
        }
        // Another radio's continuous transmission on the channel during
        // the frame.
        for (const auto& [id, r] : radios) {
            if (id == x.from || r.channel == 0 || r.band != x.band || r.channel != x.channel) continue;
            if (r.continuousFrom < x.end && (r.continuous || r.continuousTo > x.start)) return true;
        }
        return false;
    }
};

Medium::Medium(Clock& clock, std::uint64_t seed)
    : clock_(clock), state_(std::make_unique<State>(clock, seed)) {
    // state_ is built in the initialiser list, so it exists before the thread that uses it starts.
    clock_.threadStarting();
    thread_ = std::thread([this] {
        Clock::setCurrentThreadCounted(true);
        serviceThread();
        Clock::setCurrentThreadCounted(false);
        clock_.threadExited();
    });
}

Medium::~Medium() { stop(); }

// May be called again, as the destructor does, because a joined thread is no longer joinable. Must
// not run on the service thread, that is from receive() or a timer, which would then join itself.
void Medium::stop() {
    {
        std::lock_guard<std::mutex> g(clock_.lock());
        state_->stopping = true;
        state_->changed.notifyAll();
    }
    // Joined without the lock, which the service thread needs to see the flag and leave.
    if (thread_.joinable()) thread_.join();
    std::lock_guard<std::mutex> g(clock_.lock());
    // Frames and timers still waiting are dropped without being delivered or run.
    state_->txs.clear();
    state_->timers.clear();
}

// The new radio is on channel 0, so it neither sends nor hears until tune() is called.
RadioId Medium::attach(Radio& radio, std::string name, std::optional<int> signalDbm) {
    std::lock_guard<std::mutex> g(clock_.lock());
    const RadioId id = state_->nextRadio++;
    State::RadioRec& r = state_->radios[id];
    r.radio = &radio;
    r.name = std::move(name);
    r.signal = signalDbm;
    return id;
}

// When this returns, the medium no longer calls the radio and the caller may destroy it. A radio
// must not detach itself from inside its own receive() or radarPulse(), since it would wait for
// that very call.
void Medium::detach(RadioId id) {
    std::unique_lock<std::mutex> held(clock_.lock());
    auto it = state_->radios.find(id);
    if (it == state_->radios.end()) return;
    it->second.radio = nullptr;  // no new deliveries
    while (it->second.receiving > 0) state_->receiveDone.wait(held, std::nullopt, "medium delivery to end");
    // The iterator is still good after the wait: a map keeps it valid while other radios come and
    // go.
    state_->radios.erase(it);
}

void Medium::tune(RadioId id, AirBand band, int channel) {
    std::lock_guard<std::mutex> g(clock_.lock());
    auto it = state_->radios.find(id);
    if (it == state_->radios.end()) return;
    it->second.band = band;
    // Frames keep the channel they were sent on, while a receiver is judged by its channel at the
    // instant the frame ends.
    it->second.channel = channel < 0 ? 0 : channel;
}

std::string Medium::nameOf(RadioId id) const {
    std::lock_guard<std::mutex> g(clock_.lock());
    auto it = state_->radios.find(id);
    return it == state_->radios.end() ? std::string() : it->second.name;
}

void Medium::setLinkSignal(RadioId from, RadioId to, int dBm) {
    std::lock_guard<std::mutex> g(clock_.lock());
    state_->linkSignal[{from, to}] = dBm;
}

void Medium::setLinkLoss(RadioId from, RadioId to, double probability) {
    std::lock_guard<std::mutex> g(clock_.lock());
    state_->linkLoss[{from, to}] = std::clamp(probability, 0.0, 1.0);
}

void Medium::setLoss(double probability) {
    std::lock_guard<std::mutex> g(clock_.lock());
    state_->loss = std::clamp(probability, 0.0, 1.0);
}

int Medium::linkSignal(RadioId from, RadioId to) const {
    std::lock_guard<std::mutex> g(clock_.lock());
    return state_->levelLocked(from, to);
}

// Returns the instant the frame ends, without waiting for it, or nullopt if it was not accepted.
std::optional<Nanos> Medium::transmit(RadioId from, TxRequest request) {
    std::lock_guard<std::mutex> g(clock_.lock());
    if (state_->stopping) return std::nullopt;
    auto it = state_->radios.find(from);
    if (it == state_->radios.end() || it->second.radio == nullptr) return std::nullopt;
    if (it->second.channel == 0 || request.bytes.empty() || !isValidRate(request.rate)) return std::nullopt;
    const Nanos now = clock_.nowLocked();
    State::Tx tx;
    tx.seq = state_->nextSeq++;
    tx.from = from;
    tx.band = it->second.band;
    tx.channel = it->second.channel;
    tx.rate = request.rate;
    // The short preamble exists for the DSSS and CCK rates, so the flag is dropped for OFDM.
    tx.shortPreamble = request.shortPreamble && !isOfdmRate(request.rate);
    tx.antenna = request.antenna > 1 ? 1 : request.antenna;
    // A requested start in the past is moved up to now; the two cases below override this value.
    tx.start = std::max(now, request.at.value_or(now));
    if (request.answersFrameEnd) {
        // A response is stamped at its due time even when the sender got
        // here late; within the history kept, so the overlap check still
        // sees every frame it may overlap.
        const Nanos due = *request.answersFrameEnd + sifs(tx.band);
        // A frame end at 1000 us on 2.4 GHz makes the answer start at 1010 us. If that is more
        // than kHistory ago, the frames it could overlap may be gone, so it starts now.
        tx.start = due >= now - kHistory ? due : now;
    } else if (request.accessEnd && *request.accessEnd < now && *request.accessEnd >= now - kResponseGrace) {
        // A sender that came slightly late to its access instant gets that instant as its start,
        // so thread delay does not show in the frame times.
        tx.start = *request.accessEnd;
    }
    tx.end = tx.start + airTime(request.bytes.size(), tx.rate, tx.shortPreamble, tx.band);
    tx.bytes = std::move(request.bytes);
    // Kept aside because tx is moved into the list on the next line.
    const Nanos end = tx.end;
    state_->txs.push_back(std::move(tx));
    // The service thread may be asleep until a later instant and has to reconsider.
    state_->changed.notifyAll();
    return end;
}

// Returns 0 for an idle channel or an untuned radio. Frames queued for later do not count, while
// the radio's own running frame does.
Nanos Medium::busyUntil(RadioId id) const {
    std::lock_guard<std::mutex> g(clock_.lock());
    auto it = state_->radios.find(id);
    if (it == state_->radios.end() || it->second.channel == 0) return 0;
    const Nanos now = clock_.nowLocked();
    Nanos busy = 0;
    for (const State::Tx& t : state_->txs)
        if (t.band == it->second.band && t.channel == it->second.channel && t.start <= now && t.end > now)
            busy = std::max(busy, t.end);
    for (const auto& [other, r] : state_->radios)
        if (r.continuous && r.channel != 0 && r.band == it->second.band && r.channel == it->second.channel)
            busy = std::max(busy, now + kContinuousBusyStep);
    // A continuous transmission has no known end, so the answer is one step ahead of now and the
    // caller has to ask again.
    return busy;
}

void Medium::setContinuous(RadioId id, bool on) {
    std::lock_guard<std::mutex> g(clock_.lock());
    auto it = state_->radios.find(id);
    // Repeating the current state must not move the start or end already recorded, which the
    // collision test uses.
    if (it == state_->radios.end() || it->second.continuous == on) return;
    const Nanos now = clock_.nowLocked();
    it->second.continuous = on;
    if (on)
        it->second.continuousFrom = now;
    else
        it->second.continuousTo = now;
    state_->changed.notifyAll();
}

Nanos Medium::responseGrace() const { return clock_.isVirtual() ? 0 : kResponseGrace; }

// Tells each attached radio, whatever its channel. The pointers are gathered under the lock and
// called without it, so a radio may call the medium from its handler.
void Medium::radarPulse(AirBand band, int channel) {
    std::vector<std::pair<RadioId, Radio*>> told;
    {
        std::lock_guard<std::mutex> g(clock_.lock());
        if (state_->stopping) return;
        for (auto& [id, r] : state_->radios) {
            if (r.radio == nullptr) continue;
            ++r.receiving;  // detach() waits for the call
            told.emplace_back(id, r.radio);
        }
    }
    for (auto& [id, radio] : told) radio->radarPulse(band, channel);
    std::lock_guard<std::mutex> g(clock_.lock());
    for (auto& [id, radio] : told) {
        // Looked up again by id, since the lock was released during the calls.
        auto it = state_->radios.find(id);
        if (it != state_->radios.end()) --it->second.receiving;
    }
    if (!told.empty()) state_->receiveDone.notifyAll();
}

// An instant already past is allowed: the call then runs as soon as the service thread gets to it.
std::uint64_t Medium::callAt(Nanos when, std::function<void()> fn) {
    std::lock_guard<std::mutex> g(clock_.lock());
    const std::uint64_t handle = state_->nextHandle++;
    state_->timers.push_back({when, handle, std::move(fn)});
    state_->changed.notifyAll();
    return handle;
}

// From another thread, the call-back is neither pending nor running once this returns. The caller
// must not hold a lock that the call-back needs, or both would wait.
void Medium::cancel(std::uint64_t handle) {
    std::unique_lock<std::mutex> held(clock_.lock());
    std::erase_if(state_->timers, [handle](const State::Timer& t) { return t.handle == handle; });
    // A call-back that cancels itself is still running here, so waiting would not end.
    if (std::this_thread::get_id() == state_->serviceThread) return;
    // Handle 0 is excluded because runningTimer is 0 when nothing runs, and the wait would be for
    // nothing.
    while (handle != 0 && state_->runningTimer == handle)
        state_->receiveDone.wait(held, std::nullopt, "medium call-back to end");
}

void Medium::setCapture(std::shared_ptr<PcapWriter> writer, std::string viewpoint) {
    std::lock_guard<std::mutex> g(clock_.lock());
    state_->capture = std::move(writer);
    state_->viewpoint = std::move(viewpoint);
}

void Medium::serviceThread() {
    State& s = *state_;
    std::unique_lock<std::mutex> held(clock_.lock());
    s.serviceThread = std::this_thread::get_id();
    while (!s.stopping) {
        const Nanos now = clock_.nowLocked();
        // Frames not yet ended stay whatever their times, as they are still to be delivered.
        std::erase_if(s.txs, [now](const State::Tx& t) { return t.ended && t.end + kHistory < now; });

        // The next instant: ends first (a frame starting as another ends
        // does not overlap it), then timers, then starts. Events are taken
        // in the order of their instants also when several have passed (the
        // real clock, after this thread woke late, or a response stamped in
        // the past): a response that was due before a waiter's time-out is
        // delivered before the time-out runs.
        std::optional<Nanos> next;
        auto consider = [&next](Nanos t) { if (!next || t < *next) next = t; };
        for (const State::Tx& t : s.txs) {
            if (!t.started) consider(t.start);
            else if (!t.ended) consider(t.end);
        }
        for (const State::Timer& t : s.timers) consider(t.when);
        if (!next) {
            s.changed.wait(held, std::nullopt, "medium idle", true);
            continue;
        }
        if (*next > now) {
            // A new frame or timer ends this wait early; the loop then works out the next instant
            // afresh.
            s.changed.wait(held, *next, "medium schedule", true);
            continue;
        }

        // 1. A transmission ends: deliver it.
        const Nanos at = *next;
        auto ending = std::find_if(s.txs.begin(), s.txs.end(),
                                   [at](const State::Tx& t) { return t.started && !t.ended && t.end <= at; });
        if (ending != s.txs.end()) {
            // Set before the lock is released, so the next pass does not deliver the frame again.
            ending->ended = true;
            const State::Tx& tx = *ending;
            const bool collided = s.collidedLocked(tx);
            struct Delivery {
                RadioId id;
                Radio* radio;
                AirFrame frame;
            };
            std::vector<Delivery> deliveries;
            // Such a frame still occupies the air and reaches the capture, but no radio receives
            // it.
            const bool cckOn5 = tx.band == AirBand::Band5 && !isOfdmRate(tx.rate);
            if (!collided && !cckOn5) {
                for (auto& [id, r] : s.radios) {
                    if (id == tx.from || r.radio == nullptr) continue;
                    if (r.channel == 0 || r.band != tx.band || r.channel != tx.channel) continue;
                    const int level = s.levelLocked(tx.from, id);
                    if (level < sensitivityDbm(tx.rate)) continue;
                    // Drawn last, so a random number is used just for radios that would otherwise
                    // hear the frame.
                    if (s.draw(s.lossLocked(tx.from, id))) continue;
                    AirFrame f;
                    f.bytes = tx.bytes;
                    f.band = tx.band;
                    f.channel = tx.channel;
                    f.rate = tx.rate;
                    f.shortPreamble = tx.shortPreamble;
                    f.signalDbm = level;
                    f.start = tx.start;
                    f.end = tx.end;
                    f.from = tx.from;
                    // Counted under the same lock that saw the pointer set, so detach() cannot
                    // finish before the call below.
                    ++r.receiving;
                    deliveries.push_back({id, r.radio, std::move(f)});
                }
            }
            // From here on `tx` and `ending` must not be used: a transmit() during delivery may
            // grow the vector and move its elements.
            held.unlock();
            for (Delivery& d : deliveries) d.radio->receive(d.frame);
            held.lock();
            for (Delivery& d : deliveries) {
                auto it = s.radios.find(d.id);
                if (it != s.radios.end()) --it->second.receiving;
            }
            if (!deliveries.empty()) s.receiveDone.notifyAll();
            // One event per pass: the receivers may have queued something earlier than what was
            // next.
            continue;
        }

        // 2. A timer of a scripted peer falls due.
        auto due = std::min_element(s.timers.begin(), s.timers.end(),
                                    [](const State::Timer& a, const State::Timer& b) {
                                        // Timers due at the same instant run in the order of their
                                        // callAt() calls.
                                        return a.when != b.when ? a.when < b.when : a.handle < b.handle;
                                    });
        if (due != s.timers.end() && due->when <= at) {
            std::function<void()> fn = std::move(due->fn);
            // Set before the lock is released, so that cancel() finds the timer either in the list
            // or running.
            s.runningTimer = due->handle;
            s.timers.erase(due);
            held.unlock();
            fn();
            // Destroys what the function captured before runningTimer is cleared, so those objects
            // are gone when a waiting cancel() returns. The lock is still free, in case a
            // destructor calls the medium.
            fn = nullptr;
            held.lock();
            s.runningTimer = 0;
            s.receiveDone.notifyAll();
            continue;
        }

        // 3. Transmissions start: write them to the capture.
        std::vector<std::pair<CaptureRecord, std::vector<std::uint8_t>>> records;
        for (State::Tx& t : s.txs) {
            if (t.started || t.start > at) continue;
            // Set even without a capture; otherwise the start would stay the next instant and the
            // frame could not end.
            t.started = true;
            if (!s.capture) continue;
            CaptureRecord rec;
            rec.start = t.start;
            rec.band = t.band;
            rec.channel = t.channel;
            rec.rate = t.rate;
            rec.shortPreamble = t.shortPreamble;
            rec.antenna = t.antenna;
            RadioId view = 0;
            for (const auto& [id, r] : s.radios)
                if (r.name == s.viewpoint) view = id;
            // Frames sent by the viewpoint itself get a fixed strong level; others get the level
            // at which the viewpoint hears them.
            if (view == t.from) rec.signalDbm = kOwnFrameDbm;
            else if (view != 0) rec.signalDbm = s.levelLocked(t.from, view);
            else {
                auto f = s.radios.find(t.from);
                rec.signalDbm = (f != s.radios.end() && f->second.signal) ? *f->second.signal : kDefaultLinkDbm;
            }
            // The bytes are copied because the list may change while the records are written
            // without the lock.
            records.emplace_back(rec, t.bytes);
        }
        if (!records.empty()) {
            // This copy keeps the writer alive if setCapture() replaces it during the write.
            std::shared_ptr<PcapWriter> capture = s.capture;
            held.unlock();
            for (auto& [rec, bytes] : records) capture->write(rec, bytes);
            held.lock();
        }
    }
}

}  // namespace vx::air
