// keyagent, the supplicant library of the configuration utility: for now
// its pre-shared-key operations (the PSK and the PMKID, and the 4-way and
// group-key handshakes of one association through the adapter's EAPOL
// path). The library's state is a KeyAgent object, one per adapter record,
// given to each call, so several stations can run in one process (a
// process-wide state would let them overwrite each other).
//
// Order per association: do_key_negotiation_init (adapter record,
// context), do_eapol_start (BSSID, own MAC), then do_key_negotiation_run
// repeatedly; Shutdown_Dot1x_Module once when the runner ends. Each run
// waits up to kRunWaitMs for the next EAPOL frame, so a caller that loops
// without a pause of its own does not spin.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "platform/keyagent/supplicant.h"
#include "platform/vxwlan/vxwlan.h"

namespace vx::keyagent {

inline constexpr int kRunWaitMs = 100;

// The key negotiation context the runner fills for every association. The
// fields keep the widths and order of the library's 444-byte block; the
// callbacks are C++ callables instead of 32-bit addresses.
struct KeyNegotiationContext {
    std::array<std::uint8_t, 6> ownMac{};
    std::array<std::uint8_t, 32> pmk{};
    std::array<std::uint8_t, 128> eapKeyMaterial{};
    std::array<std::uint8_t, 16> fixedValue{};
    std::uint32_t word408 = 0;
    std::uint32_t pairwiseCipher = 0;  // cipher flags
    std::uint32_t groupCipher = 0;
    SetKeyCallback setKey;
    ElementReader readElement;

    // Zero-fills every field (the key material wiped).
    void clear();
};

class KeyAgent {
public:
    KeyAgent() = default;
    ~KeyAgent();
    KeyAgent(const KeyAgent&) = delete;
    KeyAgent& operator=(const KeyAgent&) = delete;

    // For tests and traces: the handshake of the current association.
    const Supplicant* supplicant() const { return engine_.get(); }

private:
    friend int do_key_negotiation_init(KeyAgent&, vxwlan::WlanAdapter&, KeyNegotiationContext&);
    friend int do_eapol_start(KeyAgent&, const std::uint8_t*, const std::uint8_t*);
    friend int do_key_negotiation_run(KeyAgent&, KeyNegotiationContext&);
    friend void Shutdown_Dot1x_Module(KeyAgent&);

    vxwlan::WlanAdapter* adapter_ = nullptr;
    KeyNegotiationContext* context_ = nullptr;
    std::shared_ptr<vxwlan::EapolTransport> eapol_;
    std::unique_ptr<Supplicant> engine_;
};

// PBKDF2-HMAC-SHA1 (passphrase, SSID, iterations) into `length` bytes of
// out. 0 on success; -1 when the passphrase is not 8 to 63 characters, the
// SSID longer than 32 bytes, or an argument is missing.
int Get_PSK_Key_32byte(const char* passphrase, const std::uint8_t* ssid, int ssidLength, int iterations,
                       std::uint8_t* out, int length);
// HMAC-SHA1-128(PMK, "PMK Name" || BSSID || own MAC) into 16 bytes; 0 on success.
int Get_PMKID(const std::uint8_t* pmk, const std::uint8_t* bssid, const std::uint8_t* ownMac, std::uint8_t* out16);

// Keeps the context and binds the agent to the adapter's EAPOL path. 0 on success.
int do_key_negotiation_init(KeyAgent& agent, vxwlan::WlanAdapter& rec, KeyNegotiationContext& ctx);
// Starts the key negotiation of the association with BSSID (no EAP): the
// access point sends message 1 on its own once the station is associated.
int do_eapol_start(KeyAgent& agent, const std::uint8_t* bssid, const std::uint8_t* ownMac);
// One step: waits up to kRunWaitMs for an EAPOL frame and handles it.
// 1 when a frame was taken, 0 otherwise.
int do_key_negotiation_run(KeyAgent& agent, KeyNegotiationContext& ctx);
// Ends the negotiation and frees the agent's state.
void Shutdown_Dot1x_Module(KeyAgent& agent);

// The access point's element (48, or 221 with 00-50-F2 type 1) in its scan
// record, from the adapter's survey list; nothing when not found.
std::optional<Bytes> beaconElementOf(vxwlan::WlanAdapter& rec, const std::array<std::uint8_t, 6>& bssid,
                                     std::uint8_t id);

}  // namespace vx::keyagent
