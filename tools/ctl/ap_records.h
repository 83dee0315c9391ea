// The records of the access-point configuration OIDs as a client builds and
// reads them: the start and stop record of OID_QRW_AP_CONFIG, the start
// record of 0xFFF50004 (which carries the hidden-SSID flag and the MAC
// filter) and the station-list answer of 0xFFA30003. vxctl's `ap` verbs and
// the lab's access-point machines both send them, so both build them here.
// Every field is written at its offset, little-endian.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vx::ctl {

inline constexpr std::uint32_t kOidApConfig = 0xFFA30001;         // OID_QRW_AP_CONFIG (set)
inline constexpr std::uint32_t kOidApConfigMirror = 0xEEA30001;   // its mirror start (set)
inline constexpr std::uint32_t kOidApOperationMode = 0xFFA30002;  // OID_QRW_OPERATION_MODE (query: 0 access point)
inline constexpr std::uint32_t kOidApStationList = 0xFFA30003;    // station list (query)
inline constexpr std::uint32_t kOidApBasicStart = 0xFFF50000;     // basic start (set)
inline constexpr std::uint32_t kOidApStart = 0xFFF50004;          // start record (set)

inline constexpr std::size_t kApConfigRecordSize = 0x11C;
inline constexpr std::size_t kApStartRecordSize = 384;
inline constexpr std::size_t kApStationListSize = 4 + 16 * 36;
inline constexpr std::size_t kApStationListMax = 16;
// The start record carries the first 105 bytes of the 12-byte filter
// entries: the valid flags and addresses of the first nine.
inline constexpr std::size_t kApFilterMaxEntries = 9;
inline constexpr int kApDefaultChannel = 6;

using Mac = std::array<std::uint8_t, 6>;

enum class ApFilterMode : std::uint8_t { Off = 0, Allow = 1, Deny = 2 };

struct ApFilter {
    ApFilterMode mode = ApFilterMode::Off;
    std::vector<Mac> macs;  // at most kApFilterMaxEntries
};

// WPA with a passphrase: WPA-PSK with TKIP or WPA2-PSK with AES-CCMP.
enum class ApWpa : std::uint8_t { None, Wpa, Wpa2 };

// An open, WEP, WPA-PSK or WPA2-PSK access point on a 2.4-GHz channel.
struct ApSettings {
    std::string ssid;                // 1 to 32 bytes
    int channel = kApDefaultChannel; // 1 to 14
    bool hidden = false;
    std::vector<std::uint8_t> wepKey;  // empty: open; else 5, 13 or 16 bytes, sent as key 1
    bool sharedKey = false;            // WEP: shared-key authentication
    ApWpa wpa = ApWpa::None;
    std::string passphrase;            // WPA: 8 to 63 characters, or 64 hexadecimal digits
};

// What is wrong with a WPA passphrase, or nothing.
std::optional<std::string> apPassphraseError(const std::string& passphrase);

// What is wrong with the settings (a sentence naming the field), or nothing.
std::optional<std::string> apSettingsError(const ApSettings& s);
std::optional<std::string> apFilterError(const ApFilter& f);

// OID_QRW_AP_CONFIG, start word 0: SSID, channel number, wireless mode 1
// (802.11b/g), WEP key 1 and its authentication byte (1 open, 2 shared),
// encryption byte 0 none, 1 WEP, 5 WPA-PSK with TKIP or 3 WPA2-PSK with AES
// (with the passphrase), beacon interval 100 TU, automatic
// preamble, DTIM period 3. The driver turns it into a start record with the
// hidden flag 0 and no MAC filter.
std::vector<std::uint8_t> apConfigStartRecord(const ApSettings& s);
// OID_QRW_AP_CONFIG, start word 1: stops the access point.
std::vector<std::uint8_t> apConfigStopRecord();
// The 384-byte start record of 0xFFF50004 for the same access point, with
// the hidden flag and the filter, as OID_QRW_AP_CONFIG builds it otherwise
// (frequency in kHz, thresholds 2346 and 2347, authentication mode 0 open,
// 1 shared, 4 WPA-PSK or 7 WPA2-PSK, encryption status 1 none, 0 WEP, 4
// TKIP or 6 AES, key slot 0 with index 1, the passphrase).
std::vector<std::uint8_t> apStartRecord(const ApSettings& s, const ApFilter& filter);

// The channel's centre frequency in kHz (channels 1 to 14), 0 for others.
std::uint32_t apChannelKhz(int channel);

// The SSID a successful set started an access point with: OID_QRW_AP_CONFIG
// with start word 0, 0xFFF50004 or 0xFFF50000. Nothing for other sets or a
// record too short to hold it (the mirror start takes its SSID elsewhere).
std::optional<std::string> apStartedSsid(std::uint32_t oid, std::span<const std::uint8_t> record);

struct ApStation {
    Mac mac{};
    std::uint32_t aid = 0;
    std::uint32_t associatedAt = 0;  // seconds of up-time at its association
    std::uint32_t upTime = 0;        // the system's up-time in seconds at the answer
};

// The stations of a station-list answer: its count, at most 16 and at most
// as many records as the bytes hold.
std::vector<ApStation> parseApStationList(std::span<const std::uint8_t> answer);

}  // namespace vx::ctl
