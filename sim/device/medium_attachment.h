// The simulated adapter as a radio on the medium (sim/air): attached under
// its name, tuned to the channel and band its RF words settled on while its
// radio is on (channel 0, deaf and mute, while the radio is off, retuning or
// on no channel), and handing what it hears (frames, radar pulses) to the
// adapter.
//
// Locks: tune() and transmit() may be called with the adapter's lock held.
// The medium calls receive() on its own thread with no lock held; the
// destructor detaches and so waits for a receive() in progress, so the
// adapter destroys the attachment without holding its own lock.
#pragma once

#include <functional>
#include <string>

#include "sim/air/medium.h"

namespace vx::sim {

class MediumAttachment : public air::Radio {
public:
    using Receiver = std::function<void(const air::AirFrame&)>;
    using RadarReceiver = std::function<void(air::AirBand, int)>;

    MediumAttachment(air::Medium& medium, std::string name, Receiver receiver, RadarReceiver radar = {});
    ~MediumAttachment() override;
    MediumAttachment(const MediumAttachment&) = delete;
    MediumAttachment& operator=(const MediumAttachment&) = delete;

    air::Medium& medium() { return medium_; }
    air::RadioId id() const { return id_; }

    // Tunes the medium to (band, channel); channel 0: on no channel. Only a
    // change reaches the medium.
    void follow(air::AirBand band, int channel);
    int channel() const { return channel_; }
    air::AirBand band() const { return band_; }

    void receive(const air::AirFrame& frame) override;
    void radarPulse(air::AirBand band, int channel) override;

private:
    air::Medium& medium_;
    Receiver receiver_;
    RadarReceiver radar_;
    air::RadioId id_ = 0;
    air::AirBand band_ = air::AirBand::Band24;
    int channel_ = 0;
};

}  // namespace vx::sim
