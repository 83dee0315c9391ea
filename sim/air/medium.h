// The radio medium: carries 802.11 frames between the radios attached to it.
//
// A radio (a simulated adapter, a scripted peer) attaches with a name and
// tunes to a channel of a band. A transmission occupies its channel for its
// air time (from the rate and the length, see airTime()); at its end it is
// handed to every other radio tuned to the same band and channel whose link
// from the transmitter is above the rate's sensitivity, unless the link's
// loss draw or an overlapping transmission on that channel (a collision)
// takes it. Channel 0 is "on no channel": such a radio hears and reaches
// nobody. CCK rates on 5 GHz reach nobody.
//
// Time: the medium runs on the clock with one service thread of its own (a
// counted platform thread, blocked only in clock waits), so in virtual time
// the clock jumps from one end of air time to the next. Radios are called
// back on that thread with no medium lock held. A radio's receive() must not
// block in anything but a platform wait and must not call into the driver:
// a device queues the frame and completes its own parked bulk-in transfers.
//
// SIFS responses: an ACK or CTS is due SIFS after the frame it answers. In
// virtual time the answering radio always gets there in time; on the real
// clock its thread may wake tens or hundreds of microseconds late. A
// request marked as a response (TxRequest::answersFrameEnd) is therefore
// stamped at its due time even when that has passed, and delivery, the
// capture and busyUntil() use the stamped times. A waiter for a response
// decides on the stamped times and, on the real clock, waits
// responseGrace() past the due time for one delivered late. A frame sent
// after channel access (TxRequest::accessEnd) is stamped the same way at
// the instant its access ended, so a late thread does not stretch the
// idle time between frames. A response
// stamped in the past is lost when it overlaps another frame, and so are
// the overlapping frames not yet delivered (one already delivered stays
// so); its capture record may follow one with a later time stamp.
//
// Continuous transmission (a radio's RF test mode, setContinuous()): while
// a radio transmits continuously its channel is busy for every radio on it
// (busyUntil() reports it busy for the next kContinuousBusyStep, again and
// again, so that deferring radios look again), every frame on that channel
// that overlaps it is lost, and nothing of it goes to the capture.
//
// Choices of the model: a link's level is the per-link value when set, else
// the level of whichever end has one (a scripted peer's `signal`; the lower
// of the two when both have one), else -50 dBm. Overlapping transmissions
// on one channel are lost at every receiver (no capture effect), the
// transmitters included. Loss is drawn per receiver and frame from the
// medium's seeded generator, only on links whose loss is above 0.
//
// Locks: transmit(), tune() and the link setters may be called while the
// caller holds its own lock (they take the clock's lock briefly); the medium
// never calls a radio while holding any lock of its own.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock/clock.h"

namespace vx::air {

enum class AirBand { Band24, Band5 };

using RadioId = int;  // > 0; 0 is never a radio

// One frame as it was on the air, as a receiver gets it.
struct AirFrame {
    std::vector<std::uint8_t> bytes;  // the 802.11 MPDU followed by its FCS (4 bytes, little-endian)
    AirBand band = AirBand::Band24;
    int channel = 0;
    std::uint8_t rate = 2;            // 500-kb/s units: 2, 4, 11, 22, 12, 18, 24, 36, 48, 72, 96, 108
    bool shortPreamble = false;       // CCK only
    int signalDbm = 0;                // level of the link transmitter -> this receiver
    bool fcsBad = false;              // the FCS bytes were corrupted on the way (bytes hold the bad FCS)
    Nanos start = 0;                  // clock time of the first bit
    Nanos end = 0;                    // clock time after the last bit (delivery time)
    RadioId from = 0;
};

// What the medium delivers to. Implemented by the simulated adapter's radio
// side and by scripted peers.
class Radio {
public:
    virtual ~Radio() = default;
    // A frame addressed to anybody arrived (the radio filters). Called on
    // the medium's thread at frame.end, no medium lock held.
    virtual void receive(const AirFrame& frame) = 0;
    // A radar pulse on (band, channel) (Medium::radarPulse()); the radio
    // decides whether its detector sees it. No medium lock held.
    virtual void radarPulse(AirBand band, int channel) {
        (void)band;
        (void)channel;
    }
};

// How a radio wants a frame sent.
struct TxRequest {
    std::vector<std::uint8_t> bytes;  // MPDU with its FCS already appended
    std::uint8_t rate = 2;            // 500-kb/s units
    bool shortPreamble = false;       // CCK rates only
    // First bit on the air: clock time, not before now. Unset = now.
    std::optional<Nanos> at;
    // Set for a SIFS response (ACK, CTS): the clock time the last bit of the
    // frame it answers left. The first bit is then stamped SIFS after that,
    // also when that instant has passed, but never more than the medium's
    // history (100 ms) before now: a response that late goes out now, as an
    // ordinary request would. `at` is not used then.
    std::optional<Nanos> answersFrameEnd;
    // Set for a frame sent after channel access: the instant that access
    // ended, when its first bit was due. On the real clock the sender's
    // thread may get there late; the frame is then stamped at that
    // instant, if it lies within the response grace before now (else it
    // goes out now). Overlaps are judged on the stamped times as for a
    // response. Not used with answersFrameEnd.
    std::optional<Nanos> accessEnd;
    std::uint8_t antenna = 0;         // the transmitting antenna (0 = A, 1 = B), as the capture shows it
};

// Air time of an MPDU of `length` bytes (FCS included) at `rate`
// (500-kb/s units): CCK preamble and PLCP header 192 us long / 96 us short
// plus the payload bits; OFDM preamble 20 us plus 4-us symbols, plus the
// 6-us signal extension on 2.4 GHz. 0 for a rate that does not exist.
Nanos airTime(std::size_t length, std::uint8_t rate, bool shortPreamble, AirBand band);
bool isOfdmRate(std::uint8_t rate);
bool isValidRate(std::uint8_t rate);
// SIFS of the band (10 us on 2.4 GHz, 16 us on 5 GHz).
Nanos sifs(AirBand band);
// Centre frequency in MHz of a channel (0 for channel 0).
int channelFrequency(AirBand band, int channel);

// The response grace on the real clock: 10 ms, far above the wake-up
// latency of the medium's thread even on a loaded machine (4 ms was seen to
// fall short under parallel sanitizer runs), and short against any time-out
// of the exchanges above the MAC.
constexpr Nanos kResponseGrace = 10 * kNanosPerMilli;
// How far ahead busyUntil() reports a channel held by a continuous
// transmission.
constexpr Nanos kContinuousBusyStep = kNanosPerMilli;

class PcapWriter;

class Medium {
public:
    // `seed` seeds the loss draws so runs repeat.
    Medium(Clock& clock, std::uint64_t seed);
    ~Medium();
    Medium(const Medium&) = delete;
    Medium& operator=(const Medium&) = delete;

    Clock& clock() { return clock_; }

    // ---- radios ---------------------------------------------------------
    // `radio` must stay alive until detach() returned; after detach() it is
    // never called again (detach waits for a receive() in progress).
    // `signalDbm`: the level every link to and from this radio has unless
    // set per link (a scripted peer's scenario `signal`); unset = the
    // default of -50 dBm between radios that both leave it unset.
    RadioId attach(Radio& radio, std::string name, std::optional<int> signalDbm = std::nullopt);
    void detach(RadioId id);
    // Band and channel the radio is settled on; channel 0 = none.
    void tune(RadioId id, AirBand band, int channel);
    std::string nameOf(RadioId id) const;

    // ---- links ----------------------------------------------------------
    // Level (dBm) and loss probability of the link from -> to.
    void setLinkSignal(RadioId from, RadioId to, int dBm);
    void setLinkLoss(RadioId from, RadioId to, double probability);
    // Loss on every link without a loss of its own (scenario `air.loss`).
    void setLoss(double probability);
    int linkSignal(RadioId from, RadioId to) const;

    // ---- transmitting ---------------------------------------------------
    // Puts a frame on the air from `from` on the radio's current channel.
    // Returns the clock time its last bit leaves (when receivers get it),
    // or nullopt when the radio is on no channel or the request is invalid
    // (no such rate, empty frame); such a frame reaches nobody.
    std::optional<Nanos> transmit(RadioId from, TxRequest request);
    // Until when the radio's channel is busy as the radio senses it (0 when
    // idle now).
    Nanos busyUntil(RadioId id) const;
    // The radio starts (true) or ends a continuous transmission on its
    // current channel (it follows the radio's tuning while it lasts).
    void setContinuous(RadioId id, bool on);
    // How long past its due time a waiter for a SIFS response waits for one
    // delivered late: kResponseGrace on the real clock, 0 in virtual time.
    Nanos responseGrace() const;

    // ---- radar --------------------------------------------------------------
    // A radar pulse on (band, channel) now: every attached radio is told
    // (Radio::radarPulse()) before this returns, each judging by its own
    // channel; nothing goes to the capture. Any thread but a radio's
    // call-back; no lock of a radio held.
    void radarPulse(AirBand band, int channel);

    // ---- clock callbacks for scripted peers ---------------------------------
    // Runs `fn` on the medium's thread once the clock reaches `when`, no
    // lock held. Returns a handle for cancel(). cancel() of a call that is
    // running waits until it returned, unless called from that call.
    std::uint64_t callAt(Nanos when, std::function<void()> fn);
    void cancel(std::uint64_t handle);

    // ---- capture --------------------------------------------------------
    // Every transmission is written to `writer` (one record per frame, at
    // its first bit). `viewpoint`: the name of the radio whose link level
    // the record's signal shows (-20 dBm for its own frames); while no
    // radio of that name is attached, the transmitter's own level.
    void setCapture(std::shared_ptr<PcapWriter> writer, std::string viewpoint);

    // Stops the service thread (also done by the destructor); nothing is
    // delivered afterwards.
    void stop();

private:
    struct State;
    void serviceThread();

    Clock& clock_;
    std::unique_ptr<State> state_;
    std::thread thread_;
};

}  // namespace vx::air
