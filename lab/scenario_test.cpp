// Scenario reading: every kind of bad input is refused with its key path,
// and a full scenario reads into the structs field by field.
#include "lab/scenario.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "lab/demo_scenario.h"

namespace vx::lab {
namespace {

using json = nlohmann::json;

// Starting point for the single-change error tables. It has to parse on its own, since the reader
// throws at the first problem and a second fault could hide the one under test. Its details serve
// particular rows: event 0 has a peer as target, so changing "do" to "reset" trips the
// machine-or-peer check, and the registry already holds "SSID", so adding "ssid" shows that value
// names clash regardless of case. A new document is built on each call, so a test may change its
// copy freely.
json baseScenario() {
    return json::parse(R"({
      "machines": [ { "name": "sta", "role": "station",
                      "profile": { "rf_type": 7, "mac": "00:11:22:33:44:55" },
                      "registry": { "SSID": "cafe", "NumTcb": 16 } } ],
      "peers": [ { "name": "ap1", "kind": "ap", "ssid": "cafe", "bssid": "02:00:00:00:01:01",
                   "channel": 6 } ],
      "events": [ { "at": 1.0, "target": "ap1", "do": "beacon_stop" } ],
      "air": { "loss": 0.0 }
    })");
}

// Reduces a parse to one string, so a table row needs a single comparison whether the text was
// refused or accepted. It parses with the default origin, which is why errors about the text as a
// whole start with "scenario: ". An exception that is not a ScenarioError passes through and fails
// the running test.
std::string errorOf(const std::string& text) {
    try {
        // The parsed scenario is dropped; what counts here is whether the call throws.
        parseScenarioText(text);
    } catch (const ScenarioError& e) {
        // The return type is std::string, so the message is copied before the exception object is
        // destroyed.
        return e.what();
    }
    // Reached when nothing was thrown. No expected message in the tables begins with this text, so
    // input that is wrongly accepted fails its row and shows up as "(accepted)".
    return "(accepted)";
}

// One row that changes a valid document in one place. Both ScenarioErrors and AccessPointErrors
// use it, each with its own starting document.
struct BadCase {
    // In JSON Pointer syntax, which differs from the path style of the messages:
    // "/machines/0/name" here is "machines[0].name" there.
    const char* pointer;         // where the base scenario is changed
    // An empty optional is not the same as a JSON null: the first takes the key away, the second
    // would store a null under it.
    std::optional<json> value;   // nullopt: the key is removed
    const char* message;         // the error starts with this
};

// The fixture adds no state; it exists to carry the row type and to give the suite its name.
class ScenarioErrors : public ::testing::TestWithParam<BadCase> {};

// Applies one row to a fresh base document, writes the document back to text and compares the
// start of the resulting error. The detour through text is needed because the reader takes text,
// not a json object.
TEST_P(ScenarioErrors, NameTheKey) {
    const BadCase& c = GetParam();
    json doc = baseScenario();
    json::json_pointer at(c.pointer);
    // Assigning through a pointer creates what is not there yet: "/colour" adds a key, and
    // "/machines/1" extends the one-element array by a second machine. Removal has to go through
    // the parent, because an entry is erased from its container by its last token: for
    // "/events/0/at" the parent is "/events/0" and the key is "at".
    if (c.value)
        doc[at] = *c.value;
    else
        doc[at.parent_pointer()].erase(at.back());
    std::string error = errorOf(doc.dump());
    // rfind with start position 0 can match nowhere but at the beginning, so this is a prefix
    // test: 0 means the error starts with the message, npos means it does not. Rows can therefore
    // leave out the tail of a long message, such as the list of allowed characters after "must be
    // 1 to 32".
    EXPECT_EQ(error.rfind(c.message, 0), 0u) << "got: " << error;
}

// Two hex digits make one byte, so 64 digits are 32 bytes, the TKIP key length. The table uses
// this value for group keys as well as pairwise ones.
const json kPairwise32 = std::string(64, 'a');
// 32 digits are 16 bytes, the CCMP key length.
const json kPairwise16 = std::string(32, 'a');

// Each row becomes a test of its own, so one failure does not hide the next. Many rows sit just
// outside a limit: rf_type 1 and 16 around 2 to 15, a name of 33 characters, 4098 hex digits for
// 2049 bytes where 2048 are allowed, and 4294967296 as the first number too large for a REG_DWORD.
// Others have the right type but a wrong form: "dd0" has an odd number of digits, and 37 lies in
// the 5-GHz range but is not an accepted channel number.
INSTANTIATE_TEST_SUITE_P(
    Table, ScenarioErrors,
    ::testing::Values(
        // unknown keys, at each level
        BadCase{"/colour", 1, "colour: unknown key"},
        BadCase{"/machines/0/colour", 1, "machines[0].colour: unknown key"},
        BadCase{"/machines/0/profile/rf", 7, "machines[0].profile.rf: unknown key"},
        BadCase{"/peers/0/wpa", true, "peers[0].wpa: unknown key"},
        BadCase{"/events/0/when", 1, "events[0].when: unknown key"},
        BadCase{"/air/noise", 1, "air.noise: unknown key"},
        // required keys and the machine list
        BadCase{"/machines/0/role", std::nullopt, "machines[0].role: is required"},
        BadCase{"/machines/0/name", std::nullopt, "machines[0].name: is required"},
        BadCase{"/machines", json::array(), "machines: must list at least one machine"},
        BadCase{"/machines", json::object(), "machines: must be an array"},
        // names: socket file names, unique among machines and peers
        BadCase{"/machines/0/name", "../x", "machines[0].name: must be 1 to 32 of the characters"},
        BadCase{"/machines/0/name", std::string(33, 'a'), "machines[0].name: must be 1 to 32"},
        BadCase{"/machines/0/name", "", "machines[0].name: must be 1 to 32"},
        BadCase{"/machines/1", json{{"name", "sta"}, {"role", "ap"}},
                "machines[1].name: \"sta\" is already the name of machines[0]"},
        BadCase{"/peers/0/name", "sta", "peers[0].name: \"sta\" is already the name of machines[0]"},
        BadCase{"/machines/0/role", "router", "machines[0].role: must be one of station, ap"},
        // profile values
        BadCase{"/machines/0/profile/rf_type", 16, "machines[0].profile.rf_type: must be 2 to 15"},
        BadCase{"/machines/0/profile/rf_type", 1, "machines[0].profile.rf_type: must be 2 to 15"},
        BadCase{"/machines/0/profile/rf_type", 7.5, "machines[0].profile.rf_type: must be a whole number"},
        BadCase{"/machines/0/profile/rf_type", "7", "machines[0].profile.rf_type: must be a number"},
        BadCase{"/machines/0/profile/mac", "00:11:22:33:44", "machines[0].profile.mac: must be a MAC address"},
        BadCase{"/machines/0/profile/mac", "00-11-22-33-44-55", "machines[0].profile.mac: must be a MAC address"},
        BadCase{"/machines/0/profile/mac", "00:11:22:33:44:5g", "machines[0].profile.mac: must be a MAC address"},
        BadCase{"/machines/0/profile/region", 256, "machines[0].profile.region: must be 0 to 255"},
        BadCase{"/machines/0/profile/bcd_device", 65536, "machines[0].profile.bcd_device: must be 0 to 65535"},
        BadCase{"/machines/0/profile/bulk_in_max_packet", 128,
                "machines[0].profile.bulk_in_max_packet: must be 512 or 64"},
        BadCase{"/machines/0/profile/radio_switch", true, "machines[0].profile.radio_switch: must be one of on, off"},
        BadCase{"/machines/0/profile/ap_strings", "garbled",
                "machines[0].profile.ap_strings: must be one of blank, unreadable, valid"},
        BadCase{"/machines/0/profile/eeprom_file", "", "machines[0].profile.eeprom_file: must be a file path"},
        BadCase{"/machines/0/profile/eeprom_file", 7, "machines[0].profile.eeprom_file: must be a string"},
        BadCase{"/machines/0/profile/flash", 3, "machines[0].profile.flash: must be \"none\", 0, 1 or 2"},
        BadCase{"/machines/0/profile/flash", "1", "machines[0].profile.flash: must be \"none\", 0, 1 or 2"},
        BadCase{"/machines/0/state_dir", "", "machines[0].state_dir: must be a directory path"},
        BadCase{"/machines/0/state_dir", 7, "machines[0].state_dir: must be a string"},
        // registry, tap, faults
        BadCase{"/machines/0/registry/NumTcb", -1, "machines[0].registry.NumTcb: must be 0 to 4294967295"},
        BadCase{"/machines/0/registry/NumTcb", 4294967296.0, "machines[0].registry.NumTcb: must be 0 to 4294967295"},
        BadCase{"/machines/0/registry/NumTcb", true, "machines[0].registry.NumTcb: must be a number (REG_DWORD)"},
        BadCase{"/machines/0/registry/ssid", "x", "machines[0].registry.ssid: names the same registry value as \"SSID\""},
        BadCase{"/machines/0/registry/SSID", std::string(4097, 'x'), "machines[0].registry.SSID: a string value may hold"},
        BadCase{"/machines/0/tap", "vx0-with-a-long-name", "machines[0].tap: must be an interface name"},
        BadCase{"/machines/0/tap", "vx 0", "machines[0].tap: must be an interface name"},
        BadCase{"/machines/0/faults", json::array({"drop_everything"}),
                "machines[0].faults[0]: unknown fault \"drop_everything\""},
        BadCase{"/machines/0/faults", "none", "machines[0].faults: must be an array"},
        // peers
        BadCase{"/peers/0/kind", "station", "peers[0].kind: must be one of ap"},
        BadCase{"/peers/0/ssid", std::string(33, 's'), "peers[0].ssid: must be 1 to 32 bytes"},
        BadCase{"/peers/0/ssid", "\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9",
                "peers[0].ssid: must be 1 to 32 bytes"},  // 17 characters, 34 bytes
        BadCase{"/peers/0/channel", 15, "peers[0].channel: must be a channel number"},
        BadCase{"/peers/0/channel", 37, "peers[0].channel: must be a channel number"},
        BadCase{"/peers/0/channel", 0, "peers[0].channel: must be a channel number"},
        BadCase{"/peers/0/signal", 5, "peers[0].signal: must be -100 to 0"},
        BadCase{"/peers/0/beacon_interval", 0, "peers[0].beacon_interval: must be 1 to 65535"},
        BadCase{"/peers/0/hidden", "yes", "peers[0].hidden: must be true or false"},
        BadCase{"/peers/0/extra_elements", "dd0", "peers[0].extra_elements: must be a string of hex digits"},
        BadCase{"/peers/0/extra_elements", std::string(4098, '0'), "peers[0].extra_elements: may hold at most 2048"},
        BadCase{"/peers/0/ip", "198.18.0.1", "peers[0].ip: must be an IPv4 host ADDRESS/PREFIX"},
        BadCase{"/peers/0/ip", "198.18.0.1/33", "peers[0].ip: must be an IPv4 host"},
        BadCase{"/peers/0/ip", "198.18.0/24", "peers[0].ip: must be an IPv4 host"},
        BadCase{"/peers/0/security", "wpa3", "peers[0].security: must be one of open, wep, wpa-psk, wpa2-psk"},
        BadCase{"/peers/0/wep_key", "0102030405", "peers[0].wep_key: only with security wep"},
        BadCase{"/peers/0/passphrase", "password", "peers[0].passphrase: only with security wpa-psk or wpa2-psk"},
        // events and air
        BadCase{"/events/0/target", "nobody", "events[0].target: \"nobody\" names no machine or peer"},
        BadCase{"/events/0/do", "explode", "events[0].do: must be one of reset, surprise_remove"},
        BadCase{"/events/0/do", "reset", "events[0].do: reset applies to machines; ap1 is a peer"},
        BadCase{"/events/0/at", -1, "events[0].at: must be 0 to"},
        BadCase{"/events/0/at", std::nullopt, "events[0].at: is required"},
        BadCase{"/events/0/reason", 3, "events[0].reason: applies to deauth and disassoc only"},
        BadCase{"/air/loss", 1.5, "air.loss: must be 0 to 1"}));

// Security settings depend on one another, so these cases replace the peer.
struct SecurityCase {
    // An object with the keys to lay over peer 0. The JSON library turns a braced list of pairs
    // whose first parts are strings into an object, so {{"security", "wep"}} is an object with one
    // key, not a nested array.
    json fields;
    // Matched as a prefix. It usually names a key, but where neither static keys nor a passphrase
    // is given, no single key is at fault and the path stops at the peer: "peers[0]: security
    // wpa2-psk needs ...".
    const char* message;
};

// A separate suite from ScenarioErrors because a row here sets several keys at once, which a
// single JSON pointer cannot express.
class PeerSecurityErrors : public ::testing::TestWithParam<SecurityCase> {};

TEST_P(PeerSecurityErrors, NameTheKey) {
    json doc = baseScenario();
    // Keys given in the row are added or overwritten; the peer's name, kind, ssid, bssid and
    // channel stay as in the base scenario and remain valid, so the error comes from the security
    // settings. items() refers to the object without copying it, which works here because
    // GetParam() returns a reference to a parameter that outlives the loop.
    for (auto& [k, v] : GetParam().fields.items()) doc["peers"][0][k] = v;
    std::string error = errorOf(doc.dump());
    EXPECT_EQ(error.rfind(GetParam().message, 0), 0u) << "got: " << error;
}

// The rows walk through the dependencies between keys. A WEP key of 12 digits is 6 bytes, neither
// 5 nor 13. For WPA the cipher decides the key length: without one, wpa2-psk wants 16 bytes and
// wpa-psk 32, and the row with wpa2-psk plus "tkip" shows that a given cipher replaces that
// default. That row has a good 32-byte pairwise key and a 16-byte group key, so the two lengths
// are checked separately. Passphrases fail at 5 and 64 characters and on a tab, which is not
// printable.
INSTANTIATE_TEST_SUITE_P(
    Table, PeerSecurityErrors,
    ::testing::Values(
        SecurityCase{{{"security", "wep"}}, "peers[0].wep_key: is required"},
        SecurityCase{{{"security", "wep"}, {"wep_key", "010203040506"}}, "peers[0].wep_key: must be 5 or 13 bytes"},
        SecurityCase{{{"security", "wep"}, {"wep_key", "0102030405"}, {"wep_key_id", 4}},
                     "peers[0].wep_key_id: must be 0 to 3"},
        SecurityCase{{{"security", "wep"}, {"wep_key", "0102030405"}, {"cipher", "tkip"}},
                     "peers[0].cipher: only with security wpa-psk or wpa2-psk"},
        SecurityCase{{{"security", "wpa2-psk"}}, "peers[0]: security wpa2-psk needs pairwise_tk and group_tk, or passphrase"},
        SecurityCase{{{"security", "wpa2-psk"}, {"pairwise_tk", kPairwise16}}, "peers[0].group_tk: is required"},
        // CCMP (the WPA2 default) takes 16-byte keys, TKIP 32-byte keys.
        SecurityCase{{{"security", "wpa2-psk"}, {"pairwise_tk", kPairwise32}, {"group_tk", kPairwise32}},
                     "peers[0].pairwise_tk: must be 16 bytes for CCMP"},
        SecurityCase{{{"security", "wpa-psk"}, {"pairwise_tk", kPairwise16}, {"group_tk", kPairwise16}},
                     "peers[0].pairwise_tk: must be 32 bytes for TKIP"},
        SecurityCase{{{"security", "wpa2-psk"}, {"cipher", "tkip"}, {"pairwise_tk", kPairwise32}, {"group_tk", kPairwise16}},
                     "peers[0].group_tk: must be 32 bytes for TKIP"},
        SecurityCase{{{"security", "wpa2-psk"}, {"pairwise_tk", kPairwise16}, {"group_tk", kPairwise16}, {"group_key_id", 0}},
                     "peers[0].group_key_id: must be 1 to 3"},
        SecurityCase{{{"security", "wpa2-psk"}, {"pairwise_tk", kPairwise16}, {"group_tk", kPairwise16}, {"passphrase", "password"}},
                     "peers[0].passphrase: give either pairwise_tk and group_tk, or passphrase"},
        SecurityCase{{{"security", "wpa-psk"}, {"passphrase", "short"}}, "peers[0].passphrase: must be 8 to 63 printable"},
        SecurityCase{{{"security", "wpa-psk"}, {"passphrase", std::string(64, 'p')}}, "peers[0].passphrase: must be 8 to 63"},
        SecurityCase{{{"security", "wpa-psk"}, {"passphrase", "pass\tword"}}, "peers[0].passphrase: must be 8 to 63 printable"},
        SecurityCase{{{"security", "wpa2-psk"}, {"passphrase", "password"}, {"cipher", "wep"}},
                     "peers[0].cipher: must be one of tkip, ccmp"}));

// These inputs are written as text because a json object could not carry them: it cannot be
// malformed, and it keeps one value per key, so a duplicate would vanish before it reached the
// reader.
TEST(ScenarioText, RefusedWholeWithAReason) {
    // Some rows also pin the order of checks. The oversized text is nothing but spaces, which is
    // not JSON either, so the size has to be tested before parsing. Forty nested arrays are
    // reported by a path starting "[0][0][0]" and not as "must hold a JSON object", so nesting is
    // refused before the top level's type. Of the two unnamed peers the second becomes "ap1",
    // which the machine already has. "st/./a/" and "st/a" count as the same directory, so paths
    // are compared by meaning, not by spelling.
    struct Case {
        // An owning string, since some texts are put together at run time; a pointer into such a
        // temporary would dangle once the array is built.
        std::string text;
        const char* message;
    } cases[] = {
        {"{\"machines\": [", "scenario: not valid JSON: parse error at line 1"},
        {"[1, 2]", "scenario: must hold a JSON object"},
        {"{}", "machines: is required"},
        // The JSON library keeps the last of two equal keys; the reader refuses them.
        {R"({"machines": [{"name": "a", "role": "station", "profile": {"rf_type": 7, "rf_type": 8}}]})",
         "machines[0].profile.rf_type: key given twice"},
        {R"({"machines": [{"name": "a", "role": "station"}], "machines": []})", "machines: key given twice"},
        {std::string(40, '[') + std::string(40, ']'), "[0][0][0]"},
        {std::string(kMaxScenarioFileSize + 1, ' '), "scenario: larger than 4 MiB"},
        // Two peers named by default must not collide with a machine.
        {R"({"machines": [{"name": "ap1", "role": "station"}],
             "peers": [{"kind": "ap", "ssid": "a", "bssid": "02:00:00:00:00:01", "channel": 1},
                       {"kind": "ap", "ssid": "b", "bssid": "02:00:00:00:00:02", "channel": 1}]})",
         "peers[1].name: \"ap1\" is already the name of machines[0]"},
        {R"({"machines": [{"name": "a", "role": "station", "tap": "vx0"}, {"name": "b", "role": "station", "tap": "vx0"}]})",
         "machines[1].tap: \"vx0\" is already used by machines[0]"},
        // Two machines in one state directory would overwrite each other's files.
        {R"({"machines": [{"name": "a", "role": "station", "state_dir": "st/a"},
                          {"name": "b", "role": "station", "state_dir": "st/./a/"}]})",
         "machines[1].state_dir: \"st/./a/\" is already used by machines[0]"},
    };
    for (const Case& c : cases) {
        // Goes through errorOf like the other tables, so a text that is accepted is reported
        // instead of passing unnoticed.
        std::string error = errorOf(c.text);
        EXPECT_EQ(error.rfind(c.message, 0), 0u) << "got: " << error;
    }
}

// Checks both sides of the limit: 256 machines are read and 257 are refused.
TEST(ScenarioRead, MachineLimit) {
    // Builds the text of a scenario with the given number of stations and nothing else.
    auto machines = [](std::size_t count) {
        json list = json::array();
        // The names m0, m1 and so on are distinct; with repeated ones the duplicate-name error
        // could come up in place of the limit.
        for (std::size_t i = 0; i < count; ++i)
            list.push_back({{"name", "m" + std::to_string(i)}, {"role", "station"}});
        return json{{"machines", list}}.dump();
    };
    // The count is written as a number, not as kMaxMachines, so a change of the constant makes
    // this test fail and has to be made on purpose.
    EXPECT_EQ(parseScenarioText(machines(kMaxMachines)).machines.size(), 256u);
    // Compares the full message, not a prefix, so the number it quotes is checked as well.
    EXPECT_EQ(errorOf(machines(kMaxMachines + 1)), "machines: may list at most 256 machines");
}

// The message is compared in full, with the path in front and the system's own wording for a
// missing file at the end, so the test relies on that wording. EXPECT_STREQ compares characters;
// EXPECT_EQ on two C strings would compare their addresses.
TEST(ScenarioFile, MissingFileIsNamed) {
    try {
        loadScenarioFile("/nonexistent/lab/s.json");
        // Without this the test would pass when no exception is thrown, because the check is
        // inside the handler.
        FAIL() << "accepted";
    } catch (const ScenarioError& e) {
        // With the system's reason.
        EXPECT_STREQ(e.what(), "/nonexistent/lab/s.json: cannot be opened: No such file or directory");
    }
}

// Where a field has a default, the input mostly picks another value (wep_key_id 3 against 0,
// hidden true against false), so a key that was read but not stored shows up. Two entries are left
// sparse on purpose: the second machine has no profile, and the second peer has no name or signal,
// to show what absent keys leave behind.
TEST(ScenarioRead, EveryKeyIsRead) {
    Scenario s = parseScenarioText(R"({
      "machines": [
        { "name": "sta", "role": "station",
          "profile": { "rf_type": 7, "mac": "00:11:22:AA:bb:55", "region": 16, "bcd_device": 257,
                       "bulk_in_max_packet": 64, "radio_switch": "off", "ap_strings": "unreadable",
                       "eeprom_file": "sta.eeprom", "flash": 1 },
          "registry": { "SSID": "cafe", "NumTcb": 4294967295 },
          "tap": "vx0", "faults": [] },
        { "name": "host-2", "role": "ap" }
      ],
      "peers": [
        { "name": "open1", "kind": "ap", "ssid": "cafe", "bssid": "02:00:00:00:01:01", "channel": 165,
          "signal": -45, "security": "open", "beacon_interval": 100, "ip": "198.18.0.1/24",
          "hidden": true, "extra_elements": "DD03001122" },
        { "kind": "ap", "ssid": "wepnet", "bssid": "02:00:00:00:01:02", "channel": 1,
          "security": "wep", "wep_key": "0102030405060708090a0b0c0d", "wep_key_id": 3 }
      ],
      "events": [ { "at": 30.5, "target": "open1", "do": "beacon_stop" },
                  { "at": 2, "target": "sta", "do": "radio_switch_off" } ],
      "air": { "loss": 0.25 }
    })");

    // ASSERT, not EXPECT: the test must stop here on a wrong count, since the code below indexes
    // the vector.
    ASSERT_EQ(s.machines.size(), 2u);
    const MachineSpec& m = s.machines[0];
    EXPECT_EQ(m.name, "sta");
    EXPECT_EQ(m.role, Role::Station);
    // Comparing an optional with a plain value is false when the optional is unset, so this checks
    // presence and value in one step. The lines below rely on the same rule.
    EXPECT_EQ(m.profile.rfType, 7);
    // The input mixes cases ("AA:bb") and comes back as "aa:bb": the reader takes hex digits of
    // either case, and formatMac writes lower case.
    EXPECT_EQ(formatMac(*m.profile.mac), "00:11:22:aa:bb:55");
    EXPECT_EQ(m.profile.region, 16);
    EXPECT_EQ(m.profile.bcdDevice, 257);
    EXPECT_EQ(m.profile.bulkInMaxPacket, 64);
    // Compared with false and not passed to EXPECT_FALSE, which would test whether the optional is
    // set. "off" has to give a set value of false, which differs from a switch that was not
    // mentioned.
    EXPECT_EQ(m.profile.radioSwitchOn, false);
    EXPECT_EQ(m.profile.apStrings, ApStrings::Unreadable);
    EXPECT_EQ(m.profile.eepromFile, "sta.eeprom");
    EXPECT_EQ(m.profile.flash, 1);
    ASSERT_EQ(m.registry.size(), 2u);
    // Picks the entries out by name, so the check does not depend on how the registry list is
    // ordered.
    for (const RegistryValueSpec& r : m.registry) {
        // std::get throws when the variant holds the other type, so this also proves the mapping
        // of JSON types: a string stays a string, a number becomes a 32-bit value. 0xFFFFFFFF is
        // 4294967295, the largest value accepted; one more is refused in the error table.
        if (r.name == "SSID") EXPECT_EQ(std::get<std::string>(r.value), "cafe");
        else EXPECT_EQ(std::get<std::uint32_t>(r.value), 0xFFFFFFFFu) << r.name;
    }
    EXPECT_EQ(m.tap, "vx0");
    EXPECT_TRUE(m.faults.empty());
    // Missing profile keys stay unset for the device model to fill.
    const MachineSpec& ap = s.machines[1];
    EXPECT_EQ(ap.role, Role::AccessPoint);
    // Each optional counts as true when it is set, whatever it holds, so a single field filled in
    // by the reader would fail this. A stored default such as radio switch off or flash -1 would
    // be caught too.
    EXPECT_FALSE(ap.profile.rfType || ap.profile.mac || ap.profile.region || ap.profile.bcdDevice ||
                 ap.profile.bulkInMaxPacket || ap.profile.radioSwitchOn || ap.profile.apStrings ||
                 ap.profile.eepromFile || ap.profile.flash);
    EXPECT_FALSE(ap.tap);

    // Stops the test on a wrong count, before the two peers are indexed.
    ASSERT_EQ(s.peers.size(), 2u);
    const PeerSpec& open = s.peers[0];
    EXPECT_EQ(open.name, "open1");
    EXPECT_EQ(open.ssid, "cafe");
    EXPECT_TRUE(open.hidden);
    EXPECT_EQ(formatMac(open.bssid), "02:00:00:00:01:01");
    // A 5-GHz channel; the plain 1 to 14 range of the other band would not let it through.
    EXPECT_EQ(open.channel, 165);
    EXPECT_EQ(open.signal, -45);
    EXPECT_EQ(open.beaconInterval, 100);
    // Ten upper-case digits become five bytes in the order written. The reader passes them on as
    // raw bytes.
    EXPECT_EQ(open.extraElements, (std::vector<std::uint8_t>{0xDD, 0x03, 0x00, 0x11, 0x22}));
    // Has to hold before the arrow accesses below, which are undefined on an empty optional.
    ASSERT_TRUE(open.ip);
    EXPECT_EQ(open.ip->address, (std::array<std::uint8_t, 4>{198, 18, 0, 1}));
    EXPECT_EQ(open.ip->prefix, 24);
    EXPECT_EQ(open.security, Security::Open);

    const PeerSpec& wep = s.peers[1];
    // The index is the position in the whole peer list, counted from 0 and including peers with a
    // name of their own. This peer is second, so it is "ap1" although it is the first one without
    // a name.
    EXPECT_EQ(wep.name, "ap1");  // kind plus index
    EXPECT_FALSE(wep.hidden);
    // An absent signal stays unset and is not replaced by a number, so later code can tell that
    // none was given.
    EXPECT_FALSE(wep.signal);
    EXPECT_EQ(wep.security, Security::Wep);
    // 26 digits make 13 bytes, the longer of the two WEP lengths a peer may have. Index 12 is the
    // last byte, taken from the final digits "0d".
    EXPECT_EQ(wep.wepKey.size(), 13u);
    EXPECT_EQ(wep.wepKey[12], 0x0d);
    EXPECT_EQ(wep.wepKeyId, 3);
}

// The two peers show the two ways to key WPA: static keys with an explicit cipher, and a
// passphrase with the cipher left out. The events name their targets by the default names "ap0"
// and "ap1", so those names must be settled before targets are looked up.
TEST(ScenarioRead, WpaPeersAndEvents) {
    Scenario s = parseScenarioText(R"({
      "machines": [ { "name": "sta", "role": "station" } ],
      "peers": [
        { "kind": "ap", "ssid": "wpa", "bssid": "02:00:00:00:01:03", "channel": 14,
          "security": "wpa-psk", "cipher": "ccmp", "pairwise_tk": "000102030405060708090a0b0c0d0e0f",
          "group_tk": "f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff", "group_key_id": 2 },
        { "kind": "ap", "ssid": "wpa2", "bssid": "02:00:00:00:01:04", "channel": 36,
          "security": "wpa2-psk", "passphrase": "correct horse" }
      ],
      "events": [ { "at": 30.5, "target": "ap0", "do": "beacon_stop" },
                  { "at": 2, "target": "sta", "do": "radio_switch_off" },
                  { "at": 3, "target": "ap1", "do": "deauth", "reason": 4 },
                  { "at": 4, "target": "ap1", "do": "disassoc" } ]
    })");
    ASSERT_EQ(s.peers.size(), 2u);
    const PeerSpec& wpa = s.peers[0];
    EXPECT_EQ(wpa.name, "ap0");
    EXPECT_EQ(wpa.security, Security::WpaPsk);
    // CCMP given for a wpa-psk peer replaces the TKIP default. That is also why the 16-byte keys
    // of this peer are accepted; with TKIP they would have to be 32 bytes.
    EXPECT_EQ(wpa.cipher, Cipher::Ccmp);
    EXPECT_EQ(wpa.pairwiseTk.size(), 16u);
    EXPECT_EQ(wpa.groupTk.front(), 0xF0);
    EXPECT_EQ(wpa.groupKeyId, 2);
    // Static keys and a passphrase exclude each other, so the one not used stays empty here, and
    // the other way round for the second peer.
    EXPECT_FALSE(wpa.passphrase);
    const PeerSpec& wpa2 = s.peers[1];
    EXPECT_EQ(wpa2.name, "ap1");
    // The reader does not write the default cipher into the field. Code that uses a PeerSpec has
    // to take an unset cipher as CCMP for WPA2 and TKIP for WPA.
    EXPECT_FALSE(wpa2.cipher);
    EXPECT_EQ(wpa2.passphrase, "correct horse");
    // Not in the input, so this is the struct's default. Group key ids start at 1; an explicit 0
    // is refused in the security table.
    EXPECT_EQ(wpa2.groupKeyId, 1);
    EXPECT_TRUE(wpa2.pairwiseTk.empty());

    ASSERT_EQ(s.events.size(), 4u);  // file order; the lab sorts by time
    // The first event in the text has the latest time (30.5, then 2, 3 and 4), so a reader that
    // sorted would fail here.
    EXPECT_DOUBLE_EQ(s.events[0].at, 30.5);
    EXPECT_EQ(s.events[0].target, "ap0");
    EXPECT_EQ(s.events[0].action, EventAction::BeaconStop);
    EXPECT_EQ(s.events[1].action, EventAction::RadioSwitchOff);
    EXPECT_EQ(s.events[2].action, EventAction::Deauth);
    EXPECT_EQ(s.events[2].reason, 4);
    EXPECT_EQ(s.events[3].action, EventAction::Disassoc);
    // The reason stays unset when it is not given, so the default can depend on the action: 8 for
    // disassoc, 3 for deauth.
    EXPECT_FALSE(s.events[3].reason);
    // The text has no "air" section at all, so this is the default of no loss.
    EXPECT_EQ(s.air.loss, 0.0);
}

// A reason code fits in 16 bits and is never 0.
TEST(ScenarioRead, EventReasonRange) {
    // One value below the range, one above it and one of the wrong type. 65536 matters because it
    // would wrap to 0 if it were narrowed to 16 bits before the check.
    for (const json& reason : {json(0), json(65536), json("4")}) {
        json doc = baseScenario();
        // The event is replaced as a whole because the base event is beacon_stop, where a reason
        // is refused before its value could matter.
        doc["events"][0] = {{"at", 1}, {"target", "ap1"}, {"do", "deauth"}, {"reason", reason}};
        const std::string error = errorOf(doc.dump());
        // The prefix ends at "must be", so it fits the range message as well as the one for a
        // wrong type.
        EXPECT_EQ(error.rfind("events[0].reason: must be", 0), 0u) << "got: " << error;
    }
}

// First reads one valid event list and checks what each connect form turns into, then runs a table
// of single events that must be refused. Several inputs leave keys out to show what the reader
// derives from the others.
TEST(ScenarioRead, ConnectAndAirEvents) {
    json doc = baseScenario();
    doc["events"] = json::parse(R"([
      { "at": 1, "target": "sta", "do": "connect", "ssid": "cafe", "bssid": "02:00:00:00:01:01",
        "auth": "wpa2-psk",
        "keys": [ { "index": 0, "pairwise": true, "key": "000102030405060708090a0b0c0d0e0f" },
                  { "index": 1, "key": "f0e0d0c0b0a090807060504030201000" } ] },
      { "at": 2, "target": "sta", "do": "connect", "ssid": "cafe", "wep": "0102030405" },
      { "at": 3, "target": "sta", "do": "connect", "ssid": "cafe", "auth": "shared", "cipher": "none" },
      { "at": 4, "target": "sta", "do": "disconnect" },
      { "at": 5, "target": "ap1", "do": "off_air" },
      { "at": 6, "target": "ap1", "do": "on_air" },
      { "at": 7, "target": "sta", "do": "connect", "ssid": "cafe", "adhoc": true, "channel": 11 },
      { "at": 8, "target": "sta", "do": "connect", "ssid": "cafe", "psk": "correct horse", "wpa": true },
      { "at": 9, "target": "ap1", "do": "rekey" } ])");
    Scenario s = parseScenarioText(doc.dump());
    // The checks below index events up to 8, so a shorter list must end the test here.
    ASSERT_EQ(s.events.size(), 9u);
    // A psk: the runner's network, WPA-PSK with TKIP for WPA.
    EXPECT_EQ(s.events[7].connect.psk, "correct horse");
    EXPECT_TRUE(s.events[7].connect.wpa);
    // Neither auth nor cipher is in the event. With a psk the reader sets them itself: "wpa": true
    // gives WPA-PSK (4) and TKIP (4).
    EXPECT_EQ(s.events[7].connect.auth, 4u);
    EXPECT_EQ(s.events[7].connect.cipher, 4u);
    EXPECT_FALSE(s.events[0].connect.psk);
    EXPECT_EQ(s.events[8].action, EventAction::Rekey);
    EXPECT_FALSE(s.events[0].connect.adhoc);
    EXPECT_TRUE(s.events[6].connect.adhoc);
    EXPECT_EQ(s.events[6].connect.channel, 11);
    const ConnectSpec& wpa2 = s.events[0].connect;
    EXPECT_EQ(s.events[0].action, EventAction::Connect);
    EXPECT_EQ(wpa2.ssid, "cafe");
    // The optional is compared directly with an address, so an unset bssid would fail as well.
    EXPECT_EQ(wpa2.bssid, (MacAddress{0x02, 0, 0, 0, 0x01, 0x01}));
    // "wpa2-psk" is stored as its OID number, not as an enum of this module.
    EXPECT_EQ(wpa2.auth, 7u);
    EXPECT_EQ(wpa2.cipher, 6u);  // CCMP unless given
    ASSERT_EQ(wpa2.keys.size(), 2u);
    EXPECT_TRUE(wpa2.keys[0].pairwise);
    EXPECT_EQ(wpa2.keys[1].index, 1);
    // The second key does not mention "pairwise", and a key is a group key unless it says
    // otherwise.
    EXPECT_FALSE(wpa2.keys[1].pairwise);
    EXPECT_EQ(wpa2.keys[1].material.size(), 16u);
    // The event gives just a WEP key. From it the reader picks cipher 0 (WEP) and leaves auth at 0
    // (open). Note that 0 means WEP here while 1 means no encryption, so a zero cipher is not
    // "none".
    EXPECT_EQ(s.events[1].connect.cipher, 0u);  // WEP with a key
    EXPECT_EQ(s.events[1].connect.auth, 0u);
    // Auth and cipher are both given here and kept as they are: shared (1) with no encryption (1)
    // is read without a key being demanded.
    EXPECT_EQ(s.events[2].connect.auth, 1u);
    EXPECT_EQ(s.events[2].connect.cipher, 1u);
    EXPECT_EQ(s.events[3].action, EventAction::Disconnect);
    EXPECT_EQ(s.events[4].action, EventAction::OffAir);
    EXPECT_EQ(s.events[5].action, EventAction::OnAir);

    // Each row is a complete event, since the keys that are allowed depend on the action and on
    // one another. The rows cover keys used with the wrong action (ssid on a disconnect), keys
    // that need a partner (channel without adhoc, wpa without psk), keys that exclude each other
    // (wep with psk, reported at wep) and values out of range. "010203" is 3 bytes, too short both
    // as "wep" and as a listed key.
    struct Case {
        json event;
        const char* message;
    } cases[] = {
        {{{"at", 1}, {"target", "sta"}, {"do", "connect"}}, "events[0].ssid: is required"},
        {{{"at", 1}, {"target", "sta"}, {"do", "connect"}, {"ssid", std::string(33, 's')}},
         "events[0].ssid: must be 1 to 32 bytes"},
        {{{"at", 1}, {"target", "ap1"}, {"do", "connect"}, {"ssid", "cafe"}}, "events[0].do: connect applies to machines"},
        {{{"at", 1}, {"target", "sta"}, {"do", "off_air"}}, "events[0].do: off_air applies to peers"},
        {{{"at", 1}, {"target", "sta"}, {"do", "disconnect"}, {"ssid", "cafe"}}, "events[0].ssid: applies to connect only"},
        {{{"at", 1}, {"target", "sta"}, {"do", "connect"}, {"ssid", "cafe"}, {"auth", "wpa3"}},
         "events[0].auth: must be one of open, shared, auto, wpa-psk, wpa2-psk"},
        {{{"at", 1}, {"target", "sta"}, {"do", "connect"}, {"ssid", "cafe"}, {"wep", "010203"}},
         "events[0].wep: must be 5, 13 or 29 bytes"},
        {{{"at", 1}, {"target", "sta"}, {"do", "connect"}, {"ssid", "cafe"},
          {"keys", json::array({{{"index", 4}, {"key", "0102030405"}}})}},
         "events[0].keys[0].index: must be 0 to 3"},
        {{{"at", 1}, {"target", "sta"}, {"do", "connect"}, {"ssid", "cafe"},
          {"keys", json::array({{{"index", 0}, {"key", "010203"}}})}},
         "events[0].keys[0].key: must be 5 or 13 bytes"},
        {{{"at", 1}, {"target", "sta"}, {"do", "connect"}, {"ssid", "cafe"},
          {"keys", json::array({{{"index", 0}, {"key", "0102030405"}, {"tx", true}}})}},
         "events[0].keys[0].tx: unknown key"},
        {{{"at", 1}, {"target", "sta"}, {"do", "connect"}, {"ssid", "cafe"}, {"channel", 6}},
         "events[0].channel: applies to an adhoc connect only"},
        {{{"at", 1}, {"target", "sta"}, {"do", "connect"}, {"ssid", "cafe"}, {"adhoc", true}, {"channel", 15}},
         "events[0].channel: must be a channel number"},
        {{{"at", 1}, {"target", "sta"}, {"do", "connect"}, {"ssid", "cafe"}, {"adhoc", "yes"}},
         "events[0].adhoc: must be"},
        {{{"at", 1}, {"target", "sta"}, {"do", "disconnect"}, {"adhoc", true}}, "events[0].adhoc: applies to connect only"},
        {{{"at", 1}, {"target", "sta"}, {"do", "connect"}, {"ssid", "cafe"}, {"psk", "short"}},
         "events[0].psk: must be 8 to 63 printable ASCII characters"},
        {{{"at", 1}, {"target", "sta"}, {"do", "connect"}, {"ssid", "cafe"}, {"psk", std::string(64, 'p')}},
         "events[0].psk: must be 8 to 63"},
        {{{"at", 1}, {"target", "sta"}, {"do", "connect"}, {"ssid", "cafe"}, {"psk", "pass\tword"}},
         "events[0].psk: must be 8 to 63"},
        {{{"at", 1}, {"target", "sta"}, {"do", "connect"}, {"ssid", "cafe"}, {"psk", "password"}, {"wep", "0102030405"}},
         "events[0].wep: does not go with psk"},
        {{{"at", 1}, {"target", "sta"}, {"do", "connect"}, {"ssid", "cafe"}, {"wpa", true}},
         "events[0].wpa: applies to a connect with psk only"},
        {{{"at", 1}, {"target", "sta"}, {"do", "disconnect"}, {"psk", "password"}}, "events[0].psk: applies to connect only"},
    };
    for (const Case& c : cases) {
        // A fresh copy for each row, so nothing carries over from the row before.
        json bad = baseScenario();
        // Replaces the whole base event; if the keys were merged, leftovers of the beacon_stop
        // event could change which error comes first.
        bad["events"][0] = c.event;
        const std::string error = errorOf(bad.dump());
        EXPECT_EQ(error.rfind(c.message, 0), 0u) << "got: " << error;
    }
}

// Both actions share the "channel" key but check it by different rules, so each is read with and
// without it, and the refused cases below cover each rule.
TEST(ScenarioRead, RadarAndMeasurementReportEvents) {
    json doc = baseScenario();
    doc["events"] = json::parse(R"([
      { "at": 1, "target": "sta", "do": "radar" },
      { "at": 2, "target": "sta", "do": "radar", "channel": 52 },
      { "at": 3, "target": "ap1", "do": "measurement_report" },
      { "at": 4, "target": "ap1", "do": "measurement_report", "channel": 200, "to": "00:11:22:33:44:55",
        "map": 12 } ])");
    Scenario s = parseScenarioText(doc.dump());
    ASSERT_EQ(s.events.size(), 4u);
    EXPECT_EQ(s.events[0].action, EventAction::Radar);
    // Unset, not 0: the meaning is the channel the adapter is tuned to, which is not known while
    // reading.
    EXPECT_FALSE(s.events[0].channel);
    EXPECT_EQ(s.events[1].channel, 52);
    EXPECT_EQ(s.events[2].action, EventAction::MeasurementReport);
    // True if one of the three is set, so this checks that none of them received a default from
    // the reader.
    EXPECT_FALSE(s.events[2].channel || s.events[2].to || s.events[2].map);
    // A report takes a channel from 1 to 255 without asking whether it is a real one, whereas
    // radar wants a channel number and refuses 53 below.
    EXPECT_EQ(s.events[3].channel, 200);
    EXPECT_EQ(s.events[3].to, (MacAddress{0x00, 0x11, 0x22, 0x33, 0x44, 0x55}));
    // 12 is 0x0C, different from the 0x08 that stands for an unset map, so the value must come
    // from the input.
    EXPECT_EQ(s.events[3].map, 12);

    // The channel key fails in three ways depending on the action: for radar 53 is not a channel
    // number, for measurement_report 0 is below 1, and for deauth the key does not apply at all. A
    // map of 256 is one more than a byte holds.
    struct Case {
        json event;
        const char* message;
    } cases[] = {
        {{{"at", 1}, {"target", "ap1"}, {"do", "radar"}}, "events[0].do: radar applies to machines"},
        {{{"at", 1}, {"target", "sta"}, {"do", "measurement_report"}}, "events[0].do: measurement_report applies to peers"},
        {{{"at", 1}, {"target", "sta"}, {"do", "radar"}, {"channel", 53}}, "events[0].channel: must be a channel number"},
        {{{"at", 1}, {"target", "ap1"}, {"do", "measurement_report"}, {"channel", 0}},
         "events[0].channel: must be 1 to 255"},
        {{{"at", 1}, {"target", "ap1"}, {"do", "measurement_report"}, {"map", 256}}, "events[0].map: must be 0 to 255"},
        {{{"at", 1}, {"target", "ap1"}, {"do", "measurement_report"}, {"to", "00:11"}},
         "events[0].to: must be a MAC address"},
        {{{"at", 1}, {"target", "ap1"}, {"do", "deauth"}, {"channel", 6}},
         "events[0].channel: applies to connect (adhoc), radar and measurement_report only"},
        {{{"at", 1}, {"target", "sta"}, {"do", "radar"}, {"map", 8}}, "events[0].map: applies to measurement_report only"},
    };
    for (const Case& c : cases) {
        json bad = baseScenario();
        bad["events"][0] = c.event;
        const std::string error = errorOf(bad.dump());
        EXPECT_EQ(error.rfind(c.message, 0), 0u) << "got: " << error;
    }
}

// Keeps the built-in demo text in step with the reader: a change to the accepted keys that breaks
// the demo throws here and fails the test.
TEST(ScenarioRead, DemoScenarioIsValid) {
    Scenario s = parseScenarioText(demoScenarioText());
    ASSERT_EQ(s.machines.size(), 1u);
    EXPECT_EQ(s.machines[0].role, Role::Station);
    ASSERT_EQ(s.peers.size(), 1u);
    EXPECT_EQ(s.peers[0].security, Security::Open);
}

// An access-point machine's network: each bad value names its key.
json accessPointScenario() {
    // Starting point for the access-point tests. The network uses shared-key WEP on channel 11 so
    // that its values differ from the defaults (open, channel 6). The second machine is a station,
    // needed by the row that puts an "ap" section on the wrong role. Peers, events and air are
    // missing, which also shows that they are optional.
    return json::parse(R"({
      "machines": [ { "name": "hub", "role": "ap",
                      "ap": { "ssid": "vxap", "channel": 11, "security": "wep",
                              "wep_key": "0102030405", "auth": "shared" } },
                    { "name": "sta", "role": "station" } ]
    })");
}

// Takes the same rows as ScenarioErrors but needs its own suite, because the pointers refer to
// another starting document.
class AccessPointErrors : public ::testing::TestWithParam<BadCase> {};

TEST_P(AccessPointErrors, NameTheKey) {
    const BadCase& c = GetParam();
    json doc = accessPointScenario();
    json::json_pointer at(c.pointer);
    // Sets or removes one key, as in ScenarioErrors. The other keys stay, so changing one may make
    // a neighbour invalid, and some rows depend on that.
    if (c.value)
        doc[at] = *c.value;
    else
        doc[at.parent_pointer()].erase(at.back());
    std::string error = errorOf(doc.dump());
    EXPECT_EQ(error.rfind(c.message, 0), 0u) << "got: " << error;
}

// Switching security to "open" leaves the WEP key behind, so the error names wep_key and not
// security. The accepted words and lengths differ from those elsewhere: a machine says "wpa2"
// where a peer says "wpa2-psk", its channel ends at 14 where a peer may use 36, and its WEP key
// may have 16 bytes. 58 digits are 29 bytes, which a connect event's "wep" accepts but a machine
// does not.
INSTANTIATE_TEST_SUITE_P(
    Table, AccessPointErrors,
    ::testing::Values(
        BadCase{"/machines/1/ap", json{{"ssid", "x"}}, "machines[1].ap: only with role ap"},
        BadCase{"/machines/0/ap", "vxap", "machines[0].ap: must be an object"},
        BadCase{"/machines/0/ap/beacon", 100, "machines[0].ap.beacon: unknown key"},
        BadCase{"/machines/0/ap/ssid", std::nullopt, "machines[0].ap.ssid: is required"},
        BadCase{"/machines/0/ap/ssid", "", "machines[0].ap.ssid: must be 1 to 32 bytes"},
        BadCase{"/machines/0/ap/ssid", std::string(33, 's'), "machines[0].ap.ssid: must be 1 to 32 bytes"},
        BadCase{"/machines/0/ap/channel", 0, "machines[0].ap.channel: must be 1 to 14"},
        BadCase{"/machines/0/ap/channel", 36, "machines[0].ap.channel: must be 1 to 14"},
        BadCase{"/machines/0/ap/hidden", 1, "machines[0].ap.hidden: must be true or false"},
        BadCase{"/machines/0/ap/security", "wpa2-psk", "machines[0].ap.security: must be one of open, wep, wpa, wpa2"},
        BadCase{"/machines/0/ap/passphrase", "12345678", "machines[0].ap.passphrase: only with security wpa or wpa2"},
        BadCase{"/machines/0/ap/security", "open", "machines[0].ap.wep_key: only with security wep"},
        BadCase{"/machines/0/ap/wep_key", std::nullopt, "machines[0].ap.wep_key: is required"},
        BadCase{"/machines/0/ap/wep_key", "01020304", "machines[0].ap.wep_key: must be 5, 13 or 16 bytes"},
        BadCase{"/machines/0/ap/wep_key", std::string(58, '0'), "machines[0].ap.wep_key: must be 5, 13 or 16 bytes"},
        BadCase{"/machines/0/ap/wep_key", "01020304zz", "machines[0].ap.wep_key: must be a string of hex digits"},
        BadCase{"/machines/0/ap/auth", "auto", "machines[0].ap.auth: must be one of open, shared"}));

// Covers the passphrase rules on both sides. 7 characters are too few. Exactly 64 are taken as hex
// digits, so 64 times "a" is read while 63 times "a" plus "g" is refused for its last character.
TEST(ScenarioRead, WpaAccessPointMachines) {
    struct Case {
        const char* security;
        // Unset leaves the key out of the document, for the row that checks that WPA requires it.
        std::optional<std::string> passphrase;
        const char* error;  // nullptr: read
    } cases[] = {
        {"wpa2", "correct horse", nullptr},
        {"wpa", std::string(64, 'a'), nullptr},
        {"wpa2", std::nullopt, "machines[0].ap.passphrase: is required"},
        {"wpa2", "1234567", "machines[0].ap.passphrase: a passphrase has 8 to 63 characters"},
        {"wpa", std::string(63, 'a') + "g", "machines[0].ap.passphrase: a passphrase of 64 characters is 64 hexadecimal digits"},
    };
    for (const Case& c : cases) {
        // Has neither security nor passphrase; the row supplies them, so no WEP setting is left
        // over to interfere.
        json doc = json::parse(R"({"machines": [{"name": "hub", "role": "ap", "ap": {"ssid": "home"}}]})");
        doc["machines"][0]["ap"]["security"] = c.security;
        if (c.passphrase) doc["machines"][0]["ap"]["passphrase"] = *c.passphrase;
        // Rows that expect an error end here, as there is no scenario to look into afterwards.
        if (c.error) {
            EXPECT_EQ(errorOf(doc.dump()).rfind(c.error, 0), 0u) << errorOf(doc.dump());
            continue;
        }
        const Scenario s = parseScenarioText(doc.dump());
        ASSERT_TRUE(s.machines[0].ap);
        // The row's security is wrapped in a std::string because comparing it directly with a
        // literal would compare pointers, not text.
        EXPECT_EQ(s.machines[0].ap->wpa, std::string(c.security) == "wpa2" ? ctl::ApWpa::Wpa2 : ctl::ApWpa::Wpa);
        // Dereferences the row's passphrase, so a row that expects success must supply one.
        EXPECT_EQ(s.machines[0].ap->passphrase, *c.passphrase);
        EXPECT_TRUE(s.machines[0].ap->wepKey.empty());
    }
}

// Reads a fully specified network, then one with most keys left out, then an example file from
// disk.
TEST(ScenarioRead, AccessPointMachines) {
    Scenario s = parseScenarioText(accessPointScenario().dump());
    ASSERT_TRUE(s.machines[0].ap);
    // Refers into s, which is assigned again further down; it must not be used after that point.
    const ApMachineSpec& wep = *s.machines[0].ap;
    EXPECT_EQ(wep.ssid, "vxap");
    EXPECT_EQ(wep.channel, 11);
    EXPECT_FALSE(wep.hidden);
    EXPECT_EQ(wep.wepKey, (std::vector<std::uint8_t>{1, 2, 3, 4, 5}));
    // "auth": "shared" in the text becomes this flag; the other accepted value is "open".
    EXPECT_TRUE(wep.sharedKey);
    EXPECT_FALSE(s.machines[1].ap);

    // Defaults: channel 6, shown, open; and an access point without its
    // network waits for vxctl.
    s = parseScenarioText(R"({"machines": [{"name": "a", "role": "ap", "ap": {"ssid": "x", "hidden": true}},
                                           {"name": "b", "role": "ap"}]})");
    ASSERT_TRUE(s.machines[0].ap);
    // Channel and security are not in the text, so this and the two key checks below see the
    // struct's defaults, while hidden comes from the input.
    EXPECT_EQ(s.machines[0].ap->channel, 6);
    EXPECT_TRUE(s.machines[0].ap->hidden);
    EXPECT_TRUE(s.machines[0].ap->wepKey.empty());
    EXPECT_FALSE(s.machines[0].ap->sharedKey);
    // Role ap without an "ap" section is valid and leaves the optional empty, so code that starts
    // machines has to check it before use.
    EXPECT_FALSE(s.machines[1].ap);

    // VX_SOURCE_DIR must be a string literal, since it is joined to the path by the compiler. This
    // reads a real file from the source tree, so a change to the number of machines or events or
    // to the first network's name in that example has to be made here too.
    s = loadScenarioFile(VX_SOURCE_DIR "/examples/ap-open.json");
    ASSERT_EQ(s.machines.size(), 3u);
    ASSERT_TRUE(s.machines[0].ap);
    EXPECT_EQ(s.machines[0].ap->ssid, "vxap");
    EXPECT_EQ(s.events.size(), 2u);
}

}  // namespace
}  // namespace vx::lab
