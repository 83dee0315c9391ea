// The scripted access point's link security, with static keys or the keys
// its handshakes install: which cipher
// and key each data frame takes, the IV, TSC and PN counters of the frames
// it sends, the TKIP Michael MIC both ways, the receive replay counters of
// its stations, and the WEP decryption of a shared-key third frame. The
// per-frame ciphers are the OpenSSL-based ones of sim/device/frame_cipher.h,
// never the driver's.
//
// Keys and counters:
// - unicast frames take key id 0 and the pairwise key; group-addressed frames
//   the group key under `groupKeyId`; WEP frames the one WEP key under
//   `wepKeyId` both ways;
// - TKIP key material is in IEEE order: bytes 0-15 the temporal key, 16-23
//   the access point's transmit Michael key, 24-31 its receive Michael key
//   (the station's transmit key);
// - its own counters (pairwise TSC/PN, group TSC/PN, WEP IV) start at 1 and
//   count up by one per frame; the pairwise counter is one for every
//   station, since every station shares the one static pairwise key;
// - a received TKIP or CCMP frame is accepted only when its counter is
//   strictly greater than the last one accepted from that station, and the
//   counter moves only after the frame checked out whole; a station that
//   authenticates or associates afresh starts without a counter;
// - keys from the handshakes: a station's own pairwise key (with its own
//   transmit counter from 1) takes the place of the static one; group keys
//   are kept per key id, group frames go under the one chosen for
//   transmitting, and its counter starts at 1 again when that changes.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <vector>

#include "sim/air/frame_builder.h"

namespace vx::air {

enum class ApSecurity { Open, Wep, WpaPsk, Wpa2Psk };
enum class ApCipher { Tkip, Ccmp };

// The static keys of a protected network (empty vectors: none given).
struct ApStaticKeys {
    std::vector<std::uint8_t> wepKey;      // 5 or 13 bytes
    int wepKeyId = 0;                      // 0..3
    std::vector<std::uint8_t> pairwiseTk;  // CCMP 16 bytes, TKIP 32 (key-material order)
    std::vector<std::uint8_t> groupTk;
    int groupKeyId = 1;  // 1..3
};

// What became of a received protected frame.
enum class ApRxVerdict {
    Ok,
    NoKey,      // no key for the frame's cipher or key id
    Malformed,  // too short, or the IV header does not fit the cipher
    Integrity,  // WEP/TKIP ICV or CCMP MIC wrong
    Michael,    // TKIP Michael MIC wrong
    Replay,     // counter not above the last accepted one
};

// Frames dropped on receive, by reason.
struct ApRxDrops {
    std::uint64_t unprotected = 0;  // clear data on a protected network
    std::uint64_t noKey = 0;
    std::uint64_t malformed = 0;
    std::uint64_t integrity = 0;
    std::uint64_t michael = 0;
    std::uint64_t replay = 0;
};

class ApLinkSecurity {
public:
    // `cipher`: the WPA/WPA2 cipher (unset: TKIP for WPA, CCMP for WPA2).
    ApLinkSecurity(ApSecurity security, std::optional<ApCipher> cipher, ApStaticKeys keys);

    ApSecurity security() const { return security_; }
    // The cipher WPA/WPA2 data uses.
    ApCipher cipher() const { return cipher_; }
    // True on every network but an open one: data must come protected.
    bool protects() const { return security_ != ApSecurity::Open; }

    // Encrypts a data MPDU (802.11 header, plaintext body; no FCS) in place:
    // sets the Protected bit, inserts the IV header, appends the TKIP
    // Michael MIC and the ICV or MIC. False (the frame unchanged) when the
    // network has no key for it.
    bool protect(std::vector<std::uint8_t>& mpdu);

    // Decrypts a protected data MPDU (no FCS) from station `from` in place
    // into its header and plaintext body (the IV header, TKIP Michael MIC
    // and ICV or MIC removed), checking integrity and replay. On anything
    // but Ok the frame is to be dropped; the drop is counted.
    ApRxVerdict unprotect(const Mac& from, std::vector<std::uint8_t>& mpdu);

    // Decrypts a WEP-protected management frame (the third shared-key
    // authentication frame) into header and body. No replay check: WEP has
    // no counter.
    ApRxVerdict unprotectWep(std::vector<std::uint8_t>& mpdu) const;

    // The station authenticated or associated afresh: its replay counter
    // and its own pairwise key are forgotten.
    void forgetStation(const Mac& station) {
        lastCounter_.erase(station);
        pairwise_.erase(station);
    }

    // Keys from a handshake: the station's pairwise key (16 bytes CCMP, 32
    // TKIP), a group key under `keyId` (1..3), the group key id to send
    // under.
    void setPairwiseKey(const Mac& station, std::vector<std::uint8_t> tk);
    bool hasPairwiseKey(const Mac& station) const;
    void addGroupKey(int keyId, std::vector<std::uint8_t> tk);
    void useGroupKey(int keyId);
    int groupKeyId() const { return groupKeyId_; }
    // The last TSC/PN sent under group key `keyId` (0 when none was).
    std::uint64_t lastGroupCounter(int keyId) const { return keyId == groupKeyId_ ? groupCounter_ - 1 : 0; }

    void countUnprotected() { ++drops_.unprotected; }
    const ApRxDrops& drops() const { return drops_; }

private:
    std::uint8_t wepCipherCode() const;
    ApRxVerdict count(ApRxVerdict v);

    ApSecurity security_;
    ApCipher cipher_;
    ApStaticKeys keys_;
    struct StationKey {
        std::vector<std::uint8_t> tk;
        std::uint64_t counter = 1;  // the next TSC/PN of a frame to it
    };

    std::uint64_t pairwiseCounter_ = 1;  // the next TSC/PN of a unicast frame under the static key
    std::uint64_t groupCounter_ = 1;     // ... of a group frame under groupKeyId_
    std::map<Mac, StationKey> pairwise_;               // keys from handshakes
    std::map<int, std::vector<std::uint8_t>> groups_;  // key id -> group key
    int groupKeyId_ = 1;
    std::uint32_t wepIv_ = 1;  // 24 bits
    std::map<Mac, std::uint64_t> lastCounter_;  // station -> last accepted TSC/PN
    ApRxDrops drops_;
};

}  // namespace vx::air
