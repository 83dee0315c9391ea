// The supplicant's side of the 4-way and group-key handshakes for one
// association, WPA (descriptor 254) and WPA2 (descriptor 2): takes each
// received EAPOL-Key frame, answers with at most one frame, and hands the
// keys it derives to the set-key callback. Frames from anyone but the
// access point, to anyone but this station, with a bad MIC, a descriptor
// version that does not fit the pairwise cipher, or a replay counter not
// above the last accepted one are dropped. A key already installed is not
// installed again (a retransmitted message 3, a repeated group message 1).
// Key bytes are never logged.
//
// Replay counters are kept per key: a 4-way handshake's frames are checked
// against the counter of its own message 1 (a message 1 with a new ANonce
// starts a new handshake whatever its counter, so the handshake of a new
// association, whose counter starts again, is not refused when the caller
// did not see the association change), and group messages against the
// counter of the pairwise keys they are protected by, which only a message
// 3 verified under those keys moves. A message 1 is not protected, so
// accepting a new one moves nothing a group message is checked against.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>
#include <span>
#include <string>

#include "platform/keyagent/eapol_key.h"

namespace vx::keyagent {

// Cipher flags of the pairwise and group ciphers.
inline constexpr std::uint32_t kCipherNone = 1;
inline constexpr std::uint32_t kCipherWep40 = 2;
inline constexpr std::uint32_t kCipherWep104 = 4;
inline constexpr std::uint32_t kCipherTkip = 8;
inline constexpr std::uint32_t kCipherCcmp = 16;

// (KeyRSC of 8 bytes, key, key length, key id, kind: 0 pairwise, 1 group).
using SetKeyCallback =
    std::function<void(const std::uint8_t* rsc, const std::uint8_t* key, std::uint32_t length, std::uint32_t keyId,
                       std::uint32_t kind)>;
// (element id, output of at least 258 bytes): the station's own
// association-request element followed by a zero byte; untouched if none.
using ElementReader = std::function<void(std::uint8_t id, std::uint8_t* out)>;
// The access point's element (id 48 or 221) from its beacon or probe
// response, whole; nothing when it is not known.
using BeaconElementReader = std::function<std::optional<Bytes>(std::uint8_t id)>;
// Sends one Ethernet frame to the access point.
using SendFrame = std::function<void(const Bytes& frame)>;

struct SupplicantConfig {
    std::array<std::uint8_t, 6> ownMac{};
    std::array<std::uint8_t, 6> bssid{};
    std::array<std::uint8_t, 32> pmk{};
    std::uint32_t pairwiseCipher = 0;  // cipher flags; 0 = take what the frames say
    std::uint32_t groupCipher = 0;
    SetKeyCallback setKey;
    ElementReader readElement;
    BeaconElementReader beaconElement;
    SendFrame send;
};

// Why a frame was dropped, for tests and traces (never key bytes).
enum class Drop {
    None,
    NotEapolKey,
    WrongPeer,
    BadDescriptor,
    BadVersion,
    NotFromAuthenticator,
    Replayed,
    NoPairwiseState,
    NonceMismatch,
    BadMic,
    BadKeyData,
    ElementMismatch,
};
const char* dropName(Drop d);

class Supplicant {
public:
    explicit Supplicant(SupplicantConfig config);
    ~Supplicant();
    Supplicant(const Supplicant&) = delete;
    Supplicant& operator=(const Supplicant&) = delete;

    // One received Ethernet frame: an answer is sent before the keys it
    // brings are installed (message 4 goes out under the old keys). False
    // when the frame was dropped (lastDrop() says why).
    bool receive(std::span<const std::uint8_t> frame);

    Drop lastDrop() const { return lastDrop_; }
    bool pairwiseInstalled() const { return !installedTk_.empty(); }
    int installs() const { return installs_; }  // set-key calls made

private:
    bool message1(const EapolKeyFrame& f);
    bool message3(const EapolKeyFrame& f);
    bool groupMessage1(const EapolKeyFrame& f);
    std::optional<Bytes> decryptKeyData(const EapolKeyFrame& f, std::span<const std::uint8_t> kek) const;
    bool drop(Drop d);
    bool verifyMic(const EapolKeyFrame& f, std::span<const std::uint8_t> kck) const;
    void install(std::uint32_t kind, std::uint32_t keyId, std::span<const std::uint8_t> rsc,
                 std::span<const std::uint8_t> key);
    void sendReply(const EapolKeyFrame& to, std::uint16_t info, Bytes keyData, std::span<const std::uint8_t> kck);
    std::size_t tkLength(int version) const;
    int expectedVersion() const;

    SupplicantConfig config_;
    Drop lastDrop_ = Drop::None;
    // The handshake in progress: the highest counter of its frames.
    std::uint64_t pendingReplay_ = 0;
    // The pairwise keys in use: the highest counter accepted under them.
    std::uint64_t ptkReplay_ = 0;
    // The handshake in progress (from message 1) and the keys in use.
    bool havePending_ = false;
    std::uint8_t pendingDescriptor_ = 0;
    std::array<std::uint8_t, 32> anonce_{};
    std::array<std::uint8_t, 32> snonce_{};
    Bytes pendingPtk_;
    Bytes ptk_;
    Bytes installedTk_;
    std::array<Bytes, 4> installedGtk_;
    int installs_ = 0;
};

}  // namespace vx::keyagent
