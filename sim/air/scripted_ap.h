// A scripted access point on the medium: beacons at every target beacon
// transmission time, answers to probe requests, open-system and shared-key
// authentication, static-key WEP, TKIP and CCMP data,
// association and reassociation with its station list, deauthentication and
// disassociation either way, ACKs for the unicast frames addressed to it,
// and its own 12-bit sequence numbers, TSF and FCS.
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
//   free (after its own ACK for a directed probe), expects an ACK (on the
//   medium's stamped times: after the frame and ended within SIFS + slot +
//   the ACK's air time at the frame's rate after it), and is
//   sent again with the Retry bit (same sequence number) up to 4 times in
//   all; authentication, (re)association responses, deauthentication and
//   disassociation go through the same queue the same way;
// - one sequence counter for every frame it sends; a received frame that
//   repeats the Retry bit and sequence control of the sender's last one is
//   ACKed but not acted on again;
// - authentication: open system on every network, and shared key
//   (algorithm 1) on a WEP network with its key: the second frame carries
//   a challenge element of 128 random bytes; the third must come
//   WEP-protected under the network's key id, decrypt with a right ICV and
//   carry a challenge element of exactly the 128 bytes sent (status 15
//   otherwise; a third frame with no challenge outstanding, status 14);
//   each challenge serves one third frame. Any other algorithm, and shared
//   key elsewhere, is answered with status 13. Authenticating again drops
//   the station's association and its replay counter;
// - (re)association needs authentication first; otherwise the answer is a
//   deauthentication with reason 6 (class 2 frame from a station that is
//   not authenticated). An association id is the lowest free one of
//   1..2007 (kept on reassociation); with none free the status is 17. The
//   SSID and rates the station names are not checked;
// - a station's deauthentication removes it, its disassociation leaves it
//   authenticated;
// - the TIM always shows nothing buffered: the access point keeps no frames
//   for stations in power save;
// - its TSF is the clock in microseconds plus an offset taken from the
//   BSSID, so two access points do not share a TSF;
// - data frames to it from a station that is not associated (or not even
//   authenticated) are answered with a deauthentication with reason 7
//   (class 3 frame from a station that is not associated);
// - with an IP host (ApConfig::ip, sim/air/ip_host.h) behind it, the data
//   frames of associated stations sent To-DS with LLC/SNAP reach the host,
//   and its answers go From-DS with LLC/SNAP through the same queue as the
//   management frames, at the same rate; null frames, fragments (it
//   reassembles nothing) and frames to any other destination are dropped
//   (no other host is behind it, and it relays nothing between stations);
// - security: the privacy bit on every network but an open one; the WPA
//   element (wpa-psk) or the RSN element (wpa2-psk) with one pairwise
//   suite, the group suite the same, and PSK key management; with static
//   keys a station associates without any handshake. On an open network
//   protected data frames are dropped; on any other network clear data
//   frames are, and protected ones are decrypted and checked as
//   sim/air/ap_link_security.h says (key, ICV or MIC, TKIP Michael,
//   replay) and dropped when anything is wrong. Its own data frames go
//   encrypted (dropped when the network has no key for them, as on a
//   network with a passphrase);
// - with a passphrase instead of static keys (WPA/WPA2), every association
//   starts the 4-way handshake of sim/air/ap_handshake.h: EAPOL frames go
//   as From-DS data with LLC/SNAP (under the station's pairwise key once it
//   is installed); the station's EAPOL frames to the access point are taken
//   in the clear or protected, every other data frame from it only
//   protected under its installed key; the element a station's association
//   request carries (RSN, or the WPA vendor element) is what its message 2
//   must repeat. rekey() renews the group key by the group handshake;
// - sendMeasurementReport() sends the Measurement Report of a radar heard
//   (map bit 3) on a channel, as an access point that detected it would,
//   through the same queue (acknowledged, retried);
// - sendFromWire() puts a wired-side frame into the network: to an
//   associated station (acknowledged and retried as above) or to a group
//   address (sent once, not acknowledged).
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "sim/air/ap_handshake.h"
#include "sim/air/ap_link_security.h"
#include "sim/air/frame_builder.h"
#include "sim/air/ip_host.h"
#include "sim/air/medium.h"

namespace vx::air {

// A station the access point knows: authenticated, and associated when
// `aid` is not 0.
struct ApStation {
    Mac mac{};
    std::uint16_t aid = 0;  // 1..2007
};

// The IP host behind an access point: its address and prefix length.
struct ApIpHost {
    Ipv4 address{};
    int prefix = 24;  // 1..32
};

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
    ApStaticKeys keys;               // WEP key; WPA/WPA2 static temporal keys
    std::optional<std::string> passphrase;  // WPA/WPA2 without static keys: the handshakes run
    std::optional<ApIpHost> ip;      // a host behind it, with the MAC IpHost::macBehind(bssid)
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
    // off_air / on_air: off the air the access point sends nothing (no
    // beacons, answers or ACKs) and hears nothing, as if switched off; it
    // drops what it was sending and forgets its stations, so a station that
    // comes back finds it as after a restart. Any thread.
    void setOnAir(bool on);

    // Sends a deauthentication (the station is forgotten) or a
    // disassociation (it stays authenticated) with `reason` to `station`,
    // or to every station it knows (every associated one for
    // disassociation) when unset. Any thread.
    void deauthenticate(std::optional<Mac> station, std::uint16_t reason);
    void disassociate(std::optional<Mac> station, std::uint16_t reason);
    // Sends a spectrum-management Measurement Report action frame (category
    // 0, action 1, dialog token 0; element 39 of 15 bytes: token 0, mode 0,
    // basic report, `channel`, its TSF as start time, duration 1 TU, `map`)
    // to `station`, or to every associated station when unset. Any thread.
    void sendMeasurementReport(std::optional<Mac> station, int channel, std::uint8_t map);
    // The stations it knows, in address order.
    std::vector<ApStation> stations() const;
    // Sends an Ethernet frame from the wired side into the network: to an
    // associated station, or to a group address; encrypted on a protected
    // network. Any other destination is dropped. Any thread.
    void sendFromWire(const EthernetFrame& frame);
    // Received data frames dropped by the link security.
    ApRxDrops rxDrops() const;
    // With a passphrase: renews the group key by the group handshake with
    // every station whose handshake is done (nothing otherwise). Any thread.
    void rekey();
    // With a passphrase: where the station's handshake stands, the answers
    // the handshakes ignored, and the group key id group frames go under.
    ApHandshakeStep handshakeStep(const Mac& station) const;
    ApHandshakeDrops handshakeDrops() const;
    int groupKeyId() const;
    const ApConfig& config() const { return config_; }
    RadioId radioId() const { return radio_; }

    // The frames as this access point builds them (without FCS), for the
    // given TSF of their first bit and sequence number.
    std::vector<std::uint8_t> beaconBody(std::uint64_t tsf) const;
    std::vector<std::uint8_t> probeResponseBody(std::uint64_t tsf) const;
    // Capability, status, association id field (aid | 0xC000) and rates.
    std::vector<std::uint8_t> associationResponseBody(std::uint16_t status, std::uint16_t aid) const;

    void receive(const AirFrame& frame) override;

private:
    struct Pending {
        std::vector<std::uint8_t> mpdu;  // without FCS; timestamp at 24..31
        Mac to{};
        int attempts = 0;
        bool timestamped = false;  // a probe response: the TSF goes in at 24..31
        bool acknowledged = true;  // false: a group frame, sent once
    };

    std::uint64_t tsfAt(Nanos t) const;
    Nanos nextTbtt(Nanos after) const;
    void onTbtt();
    void scheduleTbttLocked(Nanos after);
    std::vector<std::uint8_t> elements(bool beacon) const;
    // The WPA or RSN element (id and length included; empty on other networks).
    std::vector<std::uint8_t> securityElement() const;
    // Everything the access point keeps of a station's keys and handshake
    // goes (it left, or starts afresh); under mutex_.
    void forgetKeysLocked(const Mac& station);
    // Queues an EAPOL frame to the station; under mutex_.
    void queueEapolLocked(const Mac& to, std::span<const std::uint8_t> eapol);
    void armHandshakeTimerLocked(const Mac& station, Nanos delay);
    ApHandshakeActions handshakeActions();
    std::uint16_t capability() const;
    std::uint8_t mgmtRate() const;
    std::uint8_t ackRate(std::uint8_t received) const;
    Nanos difs() const;
    Nanos slot() const;
    // Sends the head of queue_ after the channel is free; under mutex_.
    void sendHeadLocked(Nanos notBefore);
    void onAckTimeout(std::uint64_t attempt);
    std::uint16_t nextSequenceLocked();
    // Queues a management frame of `fc0` with `body` to `to`; under mutex_.
    void queueLocked(std::uint8_t fc0, const Mac& to, std::span<const std::uint8_t> body, Nanos notBefore);
    void onAuthentication(const Mac& from, std::span<const std::uint8_t> body, Nanos notBefore);
    // The third shared-key frame, WEP-protected (the whole MPDU, no FCS).
    void onProtectedAuthentication(const Mac& from, std::span<const std::uint8_t> mpdu, Nanos notBefore);
    void answerAuthenticationLocked(const Mac& to, std::uint16_t algorithm, std::uint16_t seq,
                                    std::uint16_t status, std::span<const std::uint8_t> elements, Nanos notBefore);
    // Queues a From-DS data frame with LLC/SNAP, encrypted on a protected
    // network; under mutex_.
    void queueDataLocked(const EthernetFrame& frame, Nanos notBefore);
    void onAssociation(const Mac& from, bool reassociation, std::span<const std::uint8_t> body, Nanos notBefore);
    void onProbeRequest(const FrameHeader& h, std::span<const std::uint8_t> mpdu, Nanos notBefore);
    void onData(const FrameHeader& h, std::span<const std::uint8_t> mpdu, Nanos notBefore);
    bool associatedLocked(const Mac& station) const;
    std::uint16_t freeAidLocked() const;
    void sendReasonLocked(std::uint8_t fc0, const Mac& to, std::uint16_t reason);
    std::vector<std::uint8_t> measurementReportBody(int channel, std::uint8_t map) const;

    Medium& medium_;
    const ApConfig config_;
    const std::uint64_t tsfOffset_;
    RadioId radio_ = 0;

    mutable std::mutex mutex_;  // guards what follows; held briefly, never across a radio call-back
    bool started_ = false;
    bool beaconing_ = true;
    bool onAir_ = true;
    std::uint16_t sequence_ = 0;
    std::mt19937_64 rng_;
    std::map<Mac, std::uint16_t> stations_;  // authenticated stations -> aid (0: not associated)
    std::optional<IpHost> ipHost_;
    ApLinkSecurity security_;
    std::map<Mac, std::vector<std::uint8_t>> challenges_;  // shared key: station -> challenge text awaiting frame 3
    std::map<Mac, std::uint16_t> lastReceived_;  // sender -> sequence control of its last frame to us
    std::deque<Pending> queue_;  // management and data frames; the head is on the air or waiting for its ACK
    bool awaitingAck_ = false;
    std::uint64_t attemptId_ = 0;  // identifies the attempt an ACK time-out belongs to
    std::pair<Nanos, Nanos> ackWindow_{};  // the awaited ACK lies within (stamped times)
    std::unique_ptr<ApHandshake> handshake_;  // with a passphrase
    struct HandshakeTimer {
        std::uint64_t id = 0;
        std::uint64_t generation = 0;
    };
    std::map<Mac, HandshakeTimer> handshakeTimers_;
    std::uint64_t timerGeneration_ = 0;
    std::uint64_t tbttTimer_ = 0;
    std::uint64_t ackTimer_ = 0;
    std::uint64_t sendTimer_ = 0;
};

}  // namespace vx::air
