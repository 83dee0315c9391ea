// A scripted access point on the medium: beacons at every target beacon
// transmission time, answers to probe requests, ACKs for the unicast frames
// addressed to it, and its own 12-bit sequence numbers, TSF and FCS.
//
// It lives on the medium's thread: its beacon timer is a medium callback and
// the medium delivers its receptions there. Beacon stop and start may come
// from any thread.
//
// Choices (where a real access point could do either):
// - beacons and probe responses go at 1 Mb/s on 2.4 GHz, 6 Mb/s on 5 GHz;
//   basic rates 1, 2, 5.5, 11 (CCK) and 6, 12, 24 (OFDM); channel 14
//   carries CCK rates only (no OFDM rate, no ERP or extended rates);
// - a hidden access point beacons an empty SSID and answers only probe
//   requests that name its SSID (a wildcard probe gets no answer);
// - a probe response waits DIFS plus a random backoff after the channel is
//   free (after its own ACK for a directed probe), expects an ACK, and is
//   sent again with the Retry bit (same sequence number) up to 4 times in
//   all;
// - its TSF is the clock in microseconds plus an offset taken from the
//   BSSID, so two access points do not share a TSF.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "sim/air/frame_builder.h"
#include "sim/air/medium.h"

namespace vx::air {

enum class ApSecurity { Open, Wep, WpaPsk, Wpa2Psk };
enum class ApCipher { Tkip, Ccmp };

struct ApConfig {
    std::string name;
    std::string ssid;  // 0..32 bytes
    bool hidden = false;
    Mac bssid{};
    AirBand band = AirBand::Band24;
    int channel = 1;
    std::optional<int> signalDbm;  // as the machines hear it
    int beaconIntervalTu = 100;    // 1..65535
    std::vector<std::uint8_t> extraElements;
    ApSecurity security = ApSecurity::Open;
    std::optional<ApCipher> cipher;  // WPA/WPA2: overrides pairwise and group suite
};

// The band a scenario channel number means: 1-14 are 2.4 GHz, the rest 5 GHz.
AirBand bandOfChannel(int channel);

class ScriptedAp final : public Radio {
public:
    ScriptedAp(Medium& medium, ApConfig config, std::uint64_t seed);
    ~ScriptedAp() override;
    ScriptedAp(const ScriptedAp&) = delete;
    ScriptedAp& operator=(const ScriptedAp&) = delete;

    // Attaches to the medium, tunes and starts beaconing.
    void start();
    // Stops and detaches; not from the medium's thread.
    void shutdown();

    void setBeaconing(bool on);  // beacon_stop / beacon_start
    const ApConfig& config() const { return config_; }
    RadioId radioId() const { return radio_; }

    // The frames as this access point builds them (without FCS), for the
    // given TSF of their first bit and sequence number.
    std::vector<std::uint8_t> beaconBody(std::uint64_t tsf) const;
    std::vector<std::uint8_t> probeResponseBody(std::uint64_t tsf) const;

    void receive(const AirFrame& frame) override;

private:
    struct Pending {
        std::vector<std::uint8_t> mpdu;  // without FCS; timestamp at 24..31
        Mac to{};
        int attempts = 0;
    };

    std::uint64_t tsfAt(Nanos t) const;
    Nanos nextTbtt(Nanos after) const;
    void onTbtt();
    void scheduleTbttLocked(Nanos after);
    std::vector<std::uint8_t> elements(bool beacon) const;
    std::uint16_t capability() const;
    std::uint8_t mgmtRate() const;
    std::uint8_t ackRate(std::uint8_t received) const;
    Nanos difs() const;
    Nanos slot() const;
    // Sends the head of queue_ after the channel is free; under mutex_.
    void sendHeadLocked(Nanos notBefore);
    void onAckTimeout(std::uint64_t attempt);
    std::uint16_t nextSequenceLocked();

    Medium& medium_;
    const ApConfig config_;
    const std::uint64_t tsfOffset_;
    RadioId radio_ = 0;

    std::mutex mutex_;  // guards what follows; held briefly, never across a radio call-back
    bool started_ = false;
    bool beaconing_ = true;
    std::uint16_t sequence_ = 0;
    std::mt19937_64 rng_;
    std::deque<Pending> queue_;  // probe responses; the head is on the air or waiting for its ACK
    bool awaitingAck_ = false;
    std::uint64_t attemptId_ = 0;  // identifies the attempt an ACK time-out belongs to
    std::uint64_t tbttTimer_ = 0;
    std::uint64_t ackTimer_ = 0;
    std::uint64_t sendTimer_ = 0;
};

}  // namespace vx::air
