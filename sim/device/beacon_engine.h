// The adapter's own beacons and its TSF synchronisation, as rules the
// device applies under its lock (the adapter, sim_adapter_beacon.cpp, does
// the timing on the medium):
//
// Beacons: at each TBTT (mac_status_events.h), while register 0x520 has
// bit 24 (access point) or bit 25 (IBSS, also the test beacon) set, the
// radio is on a channel, register 0x60 is not 0 and a template is active
// (beacon_template.h), the device sends the template's first L - 4 bytes
// with the time stamp (bytes 24-31) = the TSF at the first bit, the next
// number of the shared sequence counter (tx_engine.h) and a computed FCS;
// no acknowledgement, no retry, no encryption. The access point sends at
// the TBTT (no back-off; a busy channel delays it to SIFS + one slot after
// the channel is free). An IBSS member first waits a random delay of 0 to
// 2 x 15 slots, drawn from the device's own generator (seeded from its
// factory address, so runs repeat), waits DIFS after a busy channel, and
// drops the beacon of this TBTT when it hears a beacon of its BSSID
// meanwhile: of several members one beacons per interval (two that draw
// the same slot collide). Status 0x40 of the TBTT follows the beacon's last
// bit (or the moment it was dropped, or the TBTT when none is due).
//
// TSF: an IBSS member (bit 25) takes the time of a received beacon of its
// BSSID (address 3) when its time stamp plus the time since its first bit
// is later than its own TSF; an infrastructure station (bits 24 and 25
// clear, BSSID not 0) takes the time of every beacon or probe response of
// its BSSID; an access point (bit 24) never adjusts. BSSIDs are never
// merged. Only frames with a good FCS count.
//
// Not thread-safe: the device calls it under its own lock.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <random>
#include <span>
#include <vector>

#include "platform/clock/clock.h"
#include "sim/air/medium.h"

namespace vx::sim {

// The random delay of an IBSS beacon: 0 to 2 x aCWmin slots.
constexpr std::uint32_t kIbssBeaconMaxSlots = 2 * 15;

enum class BeaconRole { Station, AccessPoint, Ibss };

class BeaconEngine {
public:
    enum class Phase { Idle, Waiting, OnAir };

    explicit BeaconEngine(std::uint32_t seed) : random_(seed) {}
    // A seed from a factory address (different addresses, different draws).
    static std::uint32_t seedOf(const std::array<std::uint8_t, 6>& mac);

    Phase phase() const { return phase_; }
    // Waiting: when the beacon is due; OnAir: its last bit.
    Nanos due() const { return due_; }
    bool ibss() const { return ibss_; }
    bool suppressed() const { return suppressed_; }

    // A TBTT at `now`: a beacon is due now (access point) or after the
    // IBSS's random delay of whole `slot`s. Returns when it is due.
    Nanos begin(Nanos now, bool ibss, Nanos slot);
    // The channel was busy: due again at `when`.
    void defer(Nanos when) { due_ = when; }
    void onAir(Nanos lastBit) {
        phase_ = Phase::OnAir;
        due_ = lastBit;
    }
    // A beacon of the own BSSID was heard (IBSS): the waiting one is dropped.
    void heardOwnBss() {
        if (phase_ == Phase::Waiting && ibss_) suppressed_ = true;
    }
    void finish() {
        phase_ = Phase::Idle;
        suppressed_ = false;
    }

    // The beacon on the air (with FCS) from the active template's L bytes.
    static std::vector<std::uint8_t> frame(std::span<const std::uint8_t> templateBytes, std::uint64_t tsf,
                                           std::uint16_t sequence);
    // The TSF a heard frame gives a device of `role` and `bssid` whose TSF
    // is `ownTsf` at `now`, if it takes one.
    static std::optional<std::uint64_t> syncedTsf(const air::AirFrame& frame, BeaconRole role,
                                                  const std::array<std::uint8_t, 6>& bssid, std::uint64_t ownTsf,
                                                  Nanos now);
    // Whether a heard frame is a beacon of `bssid` (address 3).
    static bool isBeaconOf(const air::AirFrame& frame, const std::array<std::uint8_t, 6>& bssid);

private:
    std::mt19937 random_;
    Phase phase_ = Phase::Idle;
    Nanos due_ = 0;
    bool ibss_ = false;
    bool suppressed_ = false;
};

}  // namespace vx::sim
