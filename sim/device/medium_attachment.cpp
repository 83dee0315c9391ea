// Attachment of the simulated adapter to the medium.
#include "sim/device/medium_attachment.h"

#include <utility>

namespace vx::sim {

// Links the adapter to the medium: follow() passes tuning down, and heard frames and radar pulses
// come back through two callbacks, skipped when empty. The callbacks are stored before attach()
// hands this object to the medium.
MediumAttachment::MediumAttachment(air::Medium& medium, std::string name, Receiver receiver, RadarReceiver radar)
    : medium_(medium), receiver_(std::move(receiver)), radar_(std::move(radar)) {
    id_ = medium_.attach(*this, std::move(name));
    medium_.tune(id_, band_, 0);
}

MediumAttachment::~MediumAttachment() { medium_.detach(id_); }

void MediumAttachment::follow(air::AirBand band, int channel) {
    // Channel 0 on the initial band is already cached and tuned by the constructor.
    if (band == band_ && channel == channel_) return;
    band_ = band;
    channel_ = channel;
    medium_.tune(id_, band, channel);
}

void MediumAttachment::receive(const air::AirFrame& frame) {
    if (receiver_) receiver_(frame);
}

void MediumAttachment::radarPulse(air::AirBand band, int channel) {
    if (radar_) radar_(band, channel);
}

}  // namespace vx::sim
