// Reading an OID_802_11_BSSID_LIST answer: the item count, then one
// NDIS_WLAN_BSSID_EX entry after another, each read at its own offsets and
// checked against its Length and the bytes the driver wrote. The security
// of a network is taken from its privacy bit and its WPA and RSN elements:
// their key management and pairwise cipher suites.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace vx::client {

enum class Security { Open, Wep, Wpa, Wpa2 };
const char* securityName(Security s);

struct BssidEntry {
    std::array<std::uint8_t, 6> bssid{};
    std::string ssid;  // the SSID bytes as they are
    bool privacy = false;
    std::int32_t rssi = 0;          // dBm
    std::uint32_t networkType = 0;
    std::uint32_t beaconPeriod = 0;
    std::uint32_t dsConfigKHz = 0;
    int channel = 0;                // from DSConfig; 0 when none
    std::uint32_t infrastructureMode = 0;
    std::uint16_t capability = 0;   // of the fixed elements
    std::vector<std::uint8_t> elements;  // the variable elements
    Security security = Security::Open;
    std::string securityText;  // securityDescription() of the entry
};

class BadBssidList : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// `written` is the driver's bytes written (clamped to the buffer).
std::vector<BssidEntry> parseBssidList(std::span<const std::uint8_t> buffer, std::size_t written);

// Frequency (kHz) to channel: 2.4 GHz up to 2,484,000 kHz, 5 GHz above.
int channelFromKHz(std::uint32_t kHz);

// RSN element: wpa2; WPA vendor element (00-50-F2 type 1): wpa; else the
// privacy bit: wep; else open.
Security securityFrom(bool privacy, std::span<const std::uint8_t> elements);

// The security as text: for an RSN element `wpa2-KEYMGMT/CIPHER`, for a WPA
// element `wpa-KEYMGMT/CIPHER` (both, RSN first, joined by a comma), where
// KEYMGMT is `psk`, `eap` (802.1X) or `akmN`, and CIPHER the pairwise
// suite (`ccmp`, `tkip`, `wep40`, `wep104`; the group suite where the
// pairwise one says "use the group suite"); several suites are joined by
// `+`. Fields an element leaves out take the standard's defaults; an
// element cut inside a field gives `wpa2` or `wpa` alone. Without either
// element: `wep` with the privacy bit, else `open`.
std::string securityDescription(bool privacy, std::span<const std::uint8_t> elements);

}  // namespace vx::client
