// Beacon frames, the IBSS delay and suppression, TSF synchronisation.
#include "sim/device/beacon_engine.h"

#include <algorithm>

#include "sim/device/frame_check.h"

namespace vx::sim {

namespace {

// The first frame control byte holds the subtype in its upper four bits above a management type of
// 0: subtype 8 gives 0x80, subtype 5 gives 0x50.
constexpr std::uint8_t kFcBeacon = 0x80;
constexpr std::uint8_t kFcProbeResponse = 0x50;
constexpr std::size_t kTimestampAt = 24;
constexpr std::size_t kMinFrame = 24 + 8 + 4;  // header, time stamp, FCS

// Must pass before other bytes are read: the 36-byte minimum keeps bssidIs (bytes 16-21) and the
// time stamp (24-31) in range.
bool goodFrame(const air::AirFrame& f) {
    return f.bytes.size() >= kMinFrame && !f.fcsBad && frameCheckGood(f.bytes);
}

bool bssidIs(const air::AirFrame& f, const std::array<std::uint8_t, 6>& bssid) {
    return std::equal(bssid.begin(), bssid.end(), f.bytes.begin() + 16);
}

}  // namespace

std::uint32_t BeaconEngine::seedOf(const std::array<std::uint8_t, 6>& mac) {
    std::uint32_t h = 0x811C9DC5u;  // FNV-1a
    for (std::uint8_t b : mac) h = (h ^ b) * 0x01000193u;
    return h;
}

// Both ends of the draw are possible: with 20 µs slots the delay runs from 0 to 30 x 20 = 600 µs.
// An access point draws nothing, so its beacons do not advance the generator.
Nanos BeaconEngine::begin(Nanos now, bool ibss, Nanos slot) {
    ibss_ = ibss;
    suppressed_ = false;
    phase_ = Phase::Waiting;
    Nanos delay = 0;
    if (ibss) delay = static_cast<Nanos>(std::uniform_int_distribution<std::uint32_t>(0, kIbssBeaconMaxSlots)(random_)) * slot;
    due_ = now + delay;
    return due_;
}

// The template must hold at least 36 bytes, since its last four are cut off before bytes 22-31 are
// filled in.
std::vector<std::uint8_t> BeaconEngine::frame(std::span<const std::uint8_t> templateBytes, std::uint64_t tsf,
                                              std::uint16_t sequence) {
    std::vector<std::uint8_t> f(templateBytes.begin(), templateBytes.end() - 4);
    // The 12-bit number sits above a fragment number of 0: 0x123 gives bytes 0x30, 0x12.
    f[22] = static_cast<std::uint8_t>((sequence & 0x0F) << 4);
    f[23] = static_cast<std::uint8_t>(sequence >> 4);
    for (int k = 0; k < 8; ++k) f[kTimestampAt + k] = static_cast<std::uint8_t>(tsf >> (8 * k));
    appendFrameCheck(f);
    return f;
}

bool BeaconEngine::isBeaconOf(const air::AirFrame& frame, const std::array<std::uint8_t, 6>& bssid) {
    return goodFrame(frame) && frame.bytes[0] == kFcBeacon && bssidIs(frame, bssid);
}

std::optional<std::uint64_t> BeaconEngine::syncedTsf(const air::AirFrame& frame, BeaconRole role,
                                                     const std::array<std::uint8_t, 6>& bssid,
                                                     std::uint64_t ownTsf, Nanos now) {
    if (role == BeaconRole::AccessPoint) return std::nullopt;
    if (std::all_of(bssid.begin(), bssid.end(), [](std::uint8_t b) { return b == 0; })) return std::nullopt;
    if (!goodFrame(frame) || !bssidIs(frame, bssid)) return std::nullopt;
    const std::uint8_t fc = frame.bytes[0];
    if (fc != kFcBeacon && !(role == BeaconRole::Station && fc == kFcProbeResponse)) return std::nullopt;
    std::uint64_t stamp = 0;
    for (int k = 0; k < 8; ++k) stamp |= static_cast<std::uint64_t>(frame.bytes[kTimestampAt + k]) << (8 * k);
    // The time stamp is the sender's TSF at the first bit.
    const std::uint64_t theirs = stamp + static_cast<std::uint64_t>(std::max<Nanos>(0, now - frame.start) / kNanosPerMicro);
    // Only an IBSS member compares. A stamp of 50000 heard 1500 µs after its first bit gives
    // 51500, which a member at 51500 or later ignores but a station takes even if that sets its
    // TSF back.
    if (role == BeaconRole::Ibss && theirs <= ownTsf) return std::nullopt;
    return theirs;
}

}  // namespace vx::sim
