// The scripted access point's side of the WPA and WPA2 pre-shared-key
// handshakes: the PSK from the passphrase and SSID, ANonce, messages 1 and
// 3 of the 4-way handshake, the checks of messages 2 and 4, the group key
// handshake (WPA's first one after message 4, and every rekey), its own
// GTK, and the retries. Every primitive comes from OpenSSL (PBKDF2,
// HMAC-SHA1 for the PRF and the version-2 MIC, HMAC-MD5 for the version-1
// MIC, AES key wrap, RC4), never from the driver's code, so the two
// implementations check each other.
//
// Choices (where a real access point could do either):
// - WPA (`WpaPsk`) uses descriptor type 254, WPA2 descriptor type 2; the
//   key descriptor version follows the pairwise cipher (1 for TKIP: RC4
//   key data and HMAC-MD5; 2 for CCMP: AES key wrap and HMAC-SHA1);
// - message 1 goes at once after the association, then every message is
//   sent again after 1 s, 4 times in all, each time with the next replay
//   counter and the same nonce; after the last one the station is
//   deauthenticated with reason 15 (4-way handshake) or 16 (group key
//   handshake);
// - an answer counts only when its MIC checks out under the key it claims
//   and its replay counter is one the access point sent in the current
//   step; anything else (a wrong passphrase, a replay, a message of another
//   step) is ignored and counted;
// - message 2's key data must start with the element the station sent in
//   its association request, byte for byte, or the station is
//   deauthenticated with reason 17;
// - the pairwise key is installed when message 4 checks out; WPA2's
//   message 3 carries the GTK KDE, WPA's group message 1 the bare GTK;
// - the GTK is 16 (CCMP) or 32 (TKIP) random bytes; a rekey puts a new GTK
//   under the other key id (1 and 2 take turns), hands it to every station
//   whose handshake is done by the group handshake, and the access point
//   sends group frames under the new key only when every one of those
//   stations has answered (or left);
// - requests from the station (MIC failure reports, rekey requests) are
//   ignored.
//
// Not thread-safe: the scripted access point calls it under its lock, and
// it answers through the `Actions` it is given.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "platform/clock/clock.h"
#include "sim/air/ap_link_security.h"
#include "sim/air/frame_builder.h"

namespace vx::air {

constexpr std::uint16_t kEtherTypeEapol = 0x888E;

// What the handshake asks of the access point.
struct ApHandshakeActions {
    // Sends an EAPOL frame (802.1X header and body) to the station, under
    // its pairwise key once that is installed.
    std::function<void(const Mac& station, std::vector<std::uint8_t> eapol)> send;
    // Installs the station's pairwise temporal key (16 or 32 bytes, key
    // material order).
    std::function<void(const Mac& station, std::vector<std::uint8_t> tk)> installPairwise;
    // Adds a group key under `keyId`; `transmit`: group frames go under it
    // from now on.
    std::function<void(int keyId, std::vector<std::uint8_t> tk, bool transmit)> installGroup;
    // Deauthenticates the station with `reason`; it is forgotten.
    std::function<void(const Mac& station, std::uint16_t reason)> deauthenticate;
    // Calls onTimeout(station) after `delay` (one timer per station: a new
    // one replaces the old one); `delay` 0 cancels it.
    std::function<void(const Mac& station, Nanos delay)> armTimer;
    // The group key renewal completed: group frames now go under `keyId`.
    std::function<void(int keyId)> groupRekeyed;
    // The last TSC/PN sent under the group key `keyId` (the RSC handed to
    // stations).
    std::function<std::uint64_t(int keyId)> groupCounter;
};

// Counts of the answers the handshake ignored.
struct ApHandshakeDrops {
    std::uint64_t malformed = 0;   // not an EAPOL-Key frame it can read
    std::uint64_t mic = 0;         // MIC wrong (a wrong passphrase)
    std::uint64_t replay = 0;      // replay counter not one of the current step
    std::uint64_t unexpected = 0;  // no step waits for such a message
};

// Where a station's handshakes stand.
enum class ApHandshakeStep { None, Message1, Message3, Group, Done };

class ApHandshake {
public:
    struct Config {
        ApSecurity security = ApSecurity::Wpa2Psk;  // WpaPsk or Wpa2Psk
        ApCipher cipher = ApCipher::Ccmp;
        std::string ssid;
        std::string passphrase;  // 8..63 printable characters
        Mac aa{};                // the access point's address
        std::vector<std::uint8_t> element;  // its WPA or RSN element, id and length included
        int groupKeyId = 1;      // 1..3, the first GTK's key id
    };

    ApHandshake(Config config, ApHandshakeActions actions, std::uint64_t seed);

    // The station associated with `element` (its WPA or RSN element, id and
    // length included; empty when it sent none): a new 4-way handshake.
    void start(const Mac& station, std::span<const std::uint8_t> element);
    // An EAPOL frame from the station, decrypted.
    void onEapol(const Mac& station, std::span<const std::uint8_t> eapol);
    void onTimeout(const Mac& station);
    // The station left or starts afresh: its handshake state goes.
    void forget(const Mac& station);
    // Renews the group key by the group handshake with every station whose
    // handshake is done.
    void rekey();

    ApHandshakeStep step(const Mac& station) const;
    int transmitGroupKeyId() const { return groupKeyId_; }
    const ApHandshakeDrops& drops() const { return drops_; }

    // The PSK (PBKDF2-HMAC-SHA1, 4096 rounds, 32 bytes) of a passphrase and
    // SSID, and the PTK of the pairwise key expansion.
    static std::array<std::uint8_t, 32> psk(const std::string& passphrase, const std::string& ssid);
    static std::vector<std::uint8_t> ptk(std::span<const std::uint8_t, 32> pmk, const Mac& aa, const Mac& spa,
                                         std::span<const std::uint8_t, 32> anonce,
                                         std::span<const std::uint8_t, 32> snonce, std::size_t bytes);

private:
    struct Station {
        ApHandshakeStep step = ApHandshakeStep::None;
        std::vector<std::uint8_t> element;
        std::array<std::uint8_t, 32> anonce{};
        std::vector<std::uint8_t> ptk;       // KCK, KEK, TK once message 2 checked out
        std::uint64_t stepFirstCounter = 0;  // the first replay counter sent in this step
        int attempts = 0;
        bool pairwiseInstalled = false;
        int groupKeyIdSent = 0;   // the group key id of the group message 1 outstanding
        int groupKeyIdGiven = 0;  // the latest group key id the station has
    };

    std::uint8_t version() const { return config_.cipher == ApCipher::Tkip ? 1 : 2; }
    std::size_t tkBytes() const { return config_.cipher == ApCipher::Tkip ? 32 : 16; }
    bool rsn() const { return config_.security == ApSecurity::Wpa2Psk; }
    void sendMessage1(const Mac& mac, Station& s);
    void sendMessage3(const Mac& mac, Station& s);
    void sendGroupMessage1(const Mac& mac, Station& s, int keyId);
    // Builds an EAPOL-Key frame with the next replay counter, the MIC under
    // the station's KCK when `mic` is set.
    std::vector<std::uint8_t> keyFrame(Station& s, std::uint16_t keyInfo, std::uint16_t keyLength,
                                       std::span<const std::uint8_t> nonce, std::span<const std::uint8_t> iv,
                                       std::uint64_t rsc, std::span<const std::uint8_t> keyData, bool mic);
    // Encrypts key data under the station's KEK as the descriptor version
    // says; `iv` the EAPOL-Key IV (RC4 only).
    std::vector<std::uint8_t> encryptKeyData(const Station& s, std::vector<std::uint8_t> data,
                                             std::span<const std::uint8_t, 16> iv) const;
    void finishRekeyIfDone();
    void fail(const Mac& mac, std::uint16_t reason);
    std::array<std::uint8_t, 16> randomIv();

    Config config_;
    ApHandshakeActions actions_;
    std::array<std::uint8_t, 32> pmk_{};
    std::mt19937_64 rng_;
    std::uint64_t replayCounter_ = 0;  // one counter for every message sent
    std::map<Mac, Station> stations_;
    std::map<int, std::vector<std::uint8_t>> gtks_;  // key id -> GTK
    int groupKeyId_ = 1;                 // group frames go under it
    std::optional<int> pendingKeyId_;    // a rekey under way: the new GTK's key id
    ApHandshakeDrops drops_;
};

}  // namespace vx::air
