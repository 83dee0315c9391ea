// Scenario files: the JSON a lab run is built from (machines, scripted peers,
// timed events, the medium), read into plain structs. Reading checks every
// key and value; an unknown key or a bad value throws ScenarioError with a
// message that starts with the key's path, e.g.
// "machines[0].profile.rf_type: must be 2 to 15". Nothing is half-read: a
// scenario either parses whole or not at all.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "tools/ctl/ap_records.h"

namespace vx::lab {

class ScenarioError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Limits of what one scenario may ask for.
inline constexpr std::size_t kMaxScenarioFileSize = 4u << 20;  // bytes
inline constexpr std::size_t kMaxMachines = 256;
inline constexpr std::size_t kMaxPeers = 64;
inline constexpr std::size_t kMaxEvents = 4096;
inline constexpr std::size_t kMaxNameLength = 32;      // machine and peer names
inline constexpr std::size_t kMaxTapNameLength = 15;   // an interface name
inline constexpr std::size_t kMaxRegistryNameLength = 255;
inline constexpr std::size_t kMaxRegistryStringLength = 4096;
inline constexpr std::size_t kMaxSsidLength = 32;      // bytes
inline constexpr std::size_t kMaxExtraElements = 2048;  // bytes
inline constexpr double kMaxEventTime = 1e9;           // seconds

using MacAddress = std::array<std::uint8_t, 6>;

enum class Role { Station, AccessPoint };
enum class ApStrings { Blank, Unreadable, Valid };

// Settings of the simulated adapter; an unset field takes the device model's
// default.
struct DeviceProfileSpec {
    std::optional<int> rfType;                     // 2..15
    std::optional<MacAddress> mac;
    std::optional<std::uint8_t> region;
    std::optional<std::uint16_t> bcdDevice;
    std::optional<std::uint16_t> bulkInMaxPacket;  // 512 or 64
    std::optional<bool> radioSwitchOn;
    std::optional<ApStrings> apStrings;
    // The file the adapter's EEPROM is kept in across the machine's restarts.
    std::optional<std::string> eepromFile;
    // The external flash: absent or -1 none, else its command family 0-2.
    std::optional<int> flash;
};

// One value of the adapter's registry key: a JSON number is REG_DWORD, a
// string REG_SZ.
struct RegistryValueSpec {
    std::string name;
    std::variant<std::uint32_t, std::string> value;
};

// The network an access-point machine (role ap) starts once its driver is
// up: open, WEP with one key and open or shared-key authentication, or
// WPA-PSK (TKIP) or WPA2-PSK (AES-CCMP) with a passphrase.
struct ApMachineSpec {
    std::string ssid;                  // 1..32 bytes
    int channel = 6;                   // 1..14
    bool hidden = false;
    std::vector<std::uint8_t> wepKey;  // empty: open; else 5, 13 or 16 bytes
    bool sharedKey = false;
    ctl::ApWpa wpa = ctl::ApWpa::None;
    std::string passphrase;            // WPA: 8..63 characters or 64 hex digits
};

struct MachineSpec {
    std::string name;  // [A-Za-z0-9_-]{1,32}; names the control socket
    Role role = Role::Station;
    std::optional<ApMachineSpec> ap;  // role ap only; without it the machine waits for vxctl ap start
    DeviceProfileSpec profile;
    std::vector<RegistryValueSpec> registry;  // sorted by name
    std::optional<std::string> tap;
    std::vector<std::string> faults;           // names from knownFaults()
    // A directory that keeps the machine's registry file and EEPROM from one
    // run to the next; without it nothing is kept.
    std::optional<std::string> stateDir;
};

enum class PeerKind { AccessPoint };
enum class Security { Open, Wep, WpaPsk, Wpa2Psk };
enum class Cipher { Tkip, Ccmp };

struct IpHost {
    std::array<std::uint8_t, 4> address{};
    int prefix = 0;  // 1..32
};

struct PeerSpec {
    std::string name;  // given, or kind plus index ("ap0")
    PeerKind kind = PeerKind::AccessPoint;
    std::string ssid;  // bytes, at most 32
    bool hidden = false;
    MacAddress bssid{};
    int channel = 0;                         // 1..14 or a 5-GHz channel number
    std::optional<int> signal;               // dBm, -100..0
    std::optional<int> beaconInterval;       // TU, 1..65535
    std::vector<std::uint8_t> extraElements;
    std::optional<IpHost> ip;
    Security security = Security::Open;
    // WEP
    std::vector<std::uint8_t> wepKey;        // 5 or 13 bytes
    int wepKeyId = 0;                        // 0..3
    // WPA-PSK / WPA2-PSK: the cipher (TKIP for WPA, CCMP for WPA2 unless
    // given), then either static keys or a passphrase.
    std::optional<Cipher> cipher;
    std::vector<std::uint8_t> pairwiseTk;    // 16 bytes CCMP, 32 TKIP
    std::vector<std::uint8_t> groupTk;
    int groupKeyId = 1;                      // 1..3
    std::optional<std::string> passphrase;   // 8..63 printable characters
};

enum class EventAction {
    Reset,
    SurpriseRemove,
    RadioSwitchOff,
    RadioSwitchOn,
    BeaconStop,
    BeaconStart,
    Deauth,
    Disassoc,
    Connect,
    Disconnect,
    OffAir,
    OnAir,
    Radar,              // a machine: a radar pulse on a channel
    MeasurementReport,  // a peer: a spectrum-management Measurement Report
    Rekey,              // a peer with a passphrase: renews its group key
};

std::string_view eventActionName(EventAction action);
// Events a machine takes; the others are for peers.
bool isMachineAction(EventAction action);

// One key a connect event installs once the link is up (OID_802_11_ADD_KEY
// for the link's BSSID; a pairwise key is also the transmit key).
struct ConnectKeySpec {
    int index = 0;                      // 0..3
    bool pairwise = false;
    std::vector<std::uint8_t> material; // 5, 13, 16 or 32 bytes
};

// What a connect event sends, as `vxctl connect` does (`adhoc` and
// `channel` as its --adhoc and --channel): the authentication
// mode and encryption status as the OID values (auth: open 0, shared 1,
// auto 2, wpa-psk 4, wpa2-psk 7; cipher: none 1, wep 0, tkip 4, ccmp 6).
struct ConnectSpec {
    std::string ssid;                   // 1..32 bytes
    std::optional<MacAddress> bssid;
    std::uint32_t auth = 0;
    std::uint32_t cipher = 1;
    std::vector<std::uint8_t> wep;      // empty, or 5, 13 or 29 bytes
    std::vector<ConnectKeySpec> keys;   // at most 4
    bool adhoc = false;                 // join or start an ad-hoc network (mode IBSS)
    int channel = 0;                    // adhoc only: the channel to start on; 0 = the driver's
    // A passphrase (8..63 printable characters): the utility's PSK runner
    // joins inside the lab, WPA2 (doWPA2_PSK) or with `wpa` WPA (doWPA_PSK).
    std::optional<std::string> psk;
    bool wpa = false;
};

struct ScenarioEvent {
    double at = 0;        // clock seconds
    std::string target;   // a machine or peer name
    EventAction action = EventAction::Reset;
    // deauth and disassoc: the reason code sent (1..65535); unset = 3
    // (deauth: the access point is leaving) or 8 (disassoc: likewise).
    std::optional<std::uint16_t> reason;
    ConnectSpec connect;  // connect only
    // radar: the pulse's channel (1-14 on 2.4 GHz, others on 5 GHz); unset =
    // the channel the machine's adapter is tuned to. measurement_report: the
    // reported channel (1..255); unset = the peer's channel.
    std::optional<int> channel;
    // measurement_report: the one station it goes to (unset: every
    // associated station), and the report's map byte (unset: 0x08, radar).
    std::optional<MacAddress> to;
    std::optional<std::uint8_t> map;
};

struct AirSpec {
    double loss = 0;  // 0..1
};

struct Scenario {
    std::vector<MachineSpec> machines;
    std::vector<PeerSpec> peers;
    std::vector<ScenarioEvent> events;  // in file order
    AirSpec air;
};

// Reads scenario text. `origin` (a file name) prefixes errors that are not
// about one key, such as malformed JSON.
Scenario parseScenarioText(std::string_view text, const std::string& origin = "scenario");
// Reads a scenario file; errors about the file itself name it.
Scenario loadScenarioFile(const std::string& path);

std::string formatMac(const MacAddress& mac);  // lower-case, colon-separated

}  // namespace vx::lab
