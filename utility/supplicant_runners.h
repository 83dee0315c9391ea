// The supplicant protocol runners of the utility (for now the two
// pre-shared-key runners, doWPA_PSK and doWPA2_PSK) and the callbacks and
// records through which they hand keys to the driver: SetPairwiseOrGroupKey
// (NDIS_802_11_KEY on OID_VX_802_11_ADD_KEY), WritePmkid (NDIS_802_11_PMKID
// on OID_VX_802_11_PMKID), ReadAssociationElement and GetAssociationCipher
// (from OID_802_11_ASSOCIATION_INFORMATION), and the forced re-association.
//
// A runner waits for the association, derives the PSK, lets keyagent run
// the handshakes for as long as the association lasts, forces a new
// association when it is lost, and ends when SupplicantRunFlag is cleared.
// SupplicantStatus becomes -1 when an association is lost during key
// negotiation and 0 again when a pairwise key is installed (so a failure
// shown for an old association does not outlive a good one). Key material
// never reaches a log or the observer.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/keyagent/keyagent.h"
#include "platform/vxwlan/vxwlan.h"
#include "utility/settings_store.h"

namespace vx::utility {

inline constexpr std::uint32_t OID_VX_802_11_ADD_KEY = 0xFF12FF1D;
inline constexpr std::uint32_t OID_VX_802_11_PMKID = 0xFF12FF23;
inline constexpr std::uint32_t OID_802_11_ASSOCIATION_INFORMATION = 0x0D01011F;
inline constexpr std::size_t kAssociationInformationBytes = 1000;

// What the observer hears of the runner: a key written (kind 0 pairwise,
// 1 group, its id, its length and the association's cipher flags for that
// kind) or an association lost.
struct RunnerEvent {
    enum class Kind { KeyWritten, AssociationLost } kind = Kind::KeyWritten;
    std::uint32_t keyKind = 0;
    std::uint32_t keyId = 0;
    std::uint32_t keyLength = 0;
    std::uint32_t cipherFlags = 0;
};

// The state a runner shares with the thread that started it, and the
// adapter it works on.
struct SupplicantSession {
    // With a settings store of its own that keeps nothing after the
    // session (vxctl, the lab), or over the utility's store.
    explicit SupplicantSession(vxwlan::WlanAdapter& a)
        : adapter(a), ownStore_(std::make_unique<AdapterSettingsStore>()), settings(*ownStore_) {}
    SupplicantSession(vxwlan::WlanAdapter& a, AdapterSettingsStore& store) : adapter(a), settings(store) {}
    vxwlan::WlanAdapter& adapter;

private:
    std::unique_ptr<AdapterSettingsStore> ownStore_;

public:
    // The station settings the forced re-association reads ("SSID",
    // "AuthenticationMode", "WEPStatus" of CurrentOperationMode).
    AdapterSettingsStore& settings;
    std::atomic<int> SupplicantRunFlag{0};
    std::atomic<int> SupplicantStatus{0};
    // Called on the runner's thread; never given key bytes.
    std::function<void(const RunnerEvent&)> observer;
    // The association's cipher flags (for the observer).
    std::atomic<std::uint32_t> pairwiseCipher{0};
    std::atomic<std::uint32_t> groupCipher{0};
};

// The utility's fixed 16-byte value of the key negotiation context.
extern const std::array<std::uint8_t, 16> kContextFixedValue;

// ---- records ----------------------------------------------------------------
// NDIS_802_11_KEY of n key bytes, n + 39 bytes in all (see SetPairwiseOrGroupKey).
std::vector<std::uint8_t> keyRecord(const std::uint8_t* rsc, const std::uint8_t* key, std::uint32_t n,
                                    std::uint32_t keyId, std::uint32_t kind, const std::uint8_t* bssid);
// NDIS_802_11_PMKID with one entry, 32 bytes.
std::vector<std::uint8_t> pmkidRecord(const std::uint8_t* bssid, const std::uint8_t* pmkid);

// ---- callbacks and support routines --------------------------------------------
// KeyIndex: bit 29 always; kind 0 also bits 31 and 30, index 0; kind 1 the
// key id; any other kind bit 29 alone. The WriteOid result is ignored.
void SetPairwiseOrGroupKey(SupplicantSession& s, const std::uint8_t* rsc, const std::uint8_t* key,
                           std::uint32_t n, std::uint32_t keyId, std::uint32_t kind);
void WritePmkid(SupplicantSession& s, const std::uint8_t* bssid, const std::uint8_t* pmkid);
// Copies the station's own association-request element `id`, then a zero
// byte, into out (at least 258 bytes); the last match wins; out untouched
// when there is none or the read fails. For 221 only the WPA element
// (00-50-F2 type 1) matches, not the WMM element beside it.
void ReadAssociationElement(SupplicantSession& s, std::uint8_t id, std::uint8_t* out);
// The walk of ReadAssociationElement over a read association-information block.
void associationElementFrom(std::span<const std::uint8_t> info, std::uint8_t id, std::uint8_t* out);
// Cipher flags of the station's own element 221 (WPA) or 48 (RSN).
void GetAssociationCipher(SupplicantSession& s, std::uint8_t id, std::uint32_t* pairwise, std::uint32_t* group);
// The cipher table applied to an element (as ReadAssociationElement gives it).
void cipherFromElement(const std::uint8_t* element, std::uint8_t id, std::uint32_t* pairwise, std::uint32_t* group);
// Force a new association with the stored network: Reassociate first
// breaks the present one with OID_802_11_DISASSOCIATE (nothing stored);
// both then set the stored authentication mode, encryption status and SSID.
void Reassociate(SupplicantSession& s);
void ReassociateDirect(SupplicantSession& s);

// ---- runners ------------------------------------------------------------------
// SSID of at most 32 bytes; format 1: key is 32 raw bytes (the PSK), any
// other: key is the passphrase text (8 to 63 characters).
void doWPA_PSK(SupplicantSession& s, const char* ssid, const char* key, int format);
void doWPA2_PSK(SupplicantSession& s, const char* ssid, const char* key, int format);

}  // namespace vx::utility
