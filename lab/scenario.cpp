// Scenario reading: JSON text to the structs of scenario.h, every key and
// value checked, errors naming the key path.
#include "lab/scenario.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <map>
#include <set>
#include <sstream>

#include <nlohmann/json.hpp>

#include "lab/faults.h"

namespace vx::lab {

namespace {

using json = nlohmann::json;

// Turns JSON text into a Scenario, or throws ScenarioError at the first problem found. The text
// passes a size limit, then the JSON parser with a callback that watches nesting and repeated
// keys, then readScenario, which hands the array entries to their own readers. Objects with fixed
// keys go through ObjectReader, which refuses unknown keys before small typed helpers convert the
// values; each helper takes the value and its path. Machines and peers are read before events,
// because an event's target is looked up among their names.
constexpr int kMaxNesting = 32;  // a scenario needs four levels

// Being [[noreturn]], it lets value-returning helpers such as choiceOf end in a call to it without
// a return statement. A message reads like "machines[0].name: is required".
[[noreturn]] void fail(const std::string& path, const std::string& what) {
    throw ScenarioError(path + ": " + what);
}

// A key as it may appear in a message: printable ASCII kept, other bytes as
// \xHH, long keys shortened.
std::string displayKey(std::string_view key) {
    // Working byte by byte keeps control codes and broken UTF-8 out of messages: a newline becomes
    // \x0A. The cut at 64 counts input bytes, and each can grow to four characters, so the result
    // holds at most 4 * 64 + 3 = 259.
    std::string out;
    for (unsigned char c : key.substr(0, 64)) {
        if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
        } else {
            // Backslash, x, two digits and the closing NUL take 5 of the 8 bytes. c is unsigned,
            // so %02X cannot print more than two digits.
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02X", c);
            out += buf;
        }
    }
    if (key.size() > 64) out += "...";
    return out;
}

// An empty path stands for the root object, so its keys read "machines" and not ".machines". Only
// the new key is escaped; the path was built by these helpers and already went through displayKey.
std::string child(const std::string& path, std::string_view key) {
    return path.empty() ? displayKey(key) : path + "." + displayKey(key);
}

std::string item(const std::string& path, std::size_t index) {
    return path + "[" + std::to_string(index) + "]";
}

std::string quoteText(std::string_view text) { return "\"" + displayKey(text) + "\""; }

// An object with a fixed set of allowed keys; any other key is refused.
class ObjectReader {
public:
    // Checking at construction means a misspelt optional key is an error instead of being silently
    // ignored. `keys` is used only here and not stored, because the array behind an
    // initializer_list ends with the call. `value` is kept by reference, so the JSON document must
    // outlive the reader.
    ObjectReader(const json& value, std::string path, std::initializer_list<std::string_view> keys)
        : value_(value), path_(std::move(path)) {
        if (!value.is_object()) fail(path_, "must be an object");
        for (auto it = value.begin(); it != value.end(); ++it) {
            if (std::find(keys.begin(), keys.end(), it.key()) == keys.end())
                fail(child(path_, it.key()), "unknown key");
        }
    }
    // Null means the key is absent. A key given as JSON null still yields a pointer, and the type
    // check of whichever helper reads it then refuses the value.
    const json* find(std::string_view key) const {
        auto it = value_.find(key);
        return it == value_.end() ? nullptr : &*it;
    }
    // For keys without a default. The reference points into the document, so nothing is copied.
    const json& require(std::string_view key) const {
        const json* v = find(key);
        if (!v) fail(pathOf(key), "is required");
        return *v;
    }
    std::string pathOf(std::string_view key) const { return child(path_, key); }
    const std::string& path() const { return path_; }

private:
    const json& value_;
    std::string path_;
};

std::string rangeText(std::int64_t lo, std::int64_t hi) {
    return std::to_string(lo) + " to " + std::to_string(hi);
}

// Takes a whole number in any JSON spelling: 100, 100.0 and 1e2 all give 100, while 100.5 is
// refused. There are three branches because the parser stores non-negative integers as unsigned,
// negative ones as signed, and numbers with a fraction or exponent as double.
std::int64_t integerIn(const json& v, const std::string& path, std::int64_t lo, std::int64_t hi) {
    const std::string range = rangeText(lo, hi);
    std::int64_t n = 0;
    if (v.is_number_unsigned()) {
        std::uint64_t u = v.get<std::uint64_t>();
        // Comparing in the unsigned type refuses 18446744073709551615, which the cast below would
        // turn into -1. The hi < 0 test comes first because a negative hi cast to unsigned would
        // become a huge bound.
        if (hi < 0 || u > static_cast<std::uint64_t>(hi)) fail(path, "must be " + range);
        n = static_cast<std::int64_t>(u);
    } else if (v.is_number_integer()) {
        n = v.get<std::int64_t>();
    } else if (v.is_number_float()) {
        double d = v.get<double>();
        if (!std::isfinite(d) || d != std::floor(d)) fail(path, "must be a whole number, " + range);
        // The range is tested before the cast, since converting a double that does not fit
        // std::int64_t is undefined behaviour.
        if (d < static_cast<double>(lo) || d > static_cast<double>(hi))
            fail(path, "must be " + range);
        n = static_cast<std::int64_t>(d);
    } else {
        fail(path, "must be a number, " + range);
    }
    // Catches what the branches above let through: negative integers, and unsigned values below
    // lo, such as 0 for the range 1 to 14.
    if (n < lo || n > hi) fail(path, "must be " + range);
    return n;
}

// Both ends are included, so a loss of exactly 0 or 1 passes. Integers are accepted too and
// converted to double.
double numberIn(const json& v, const std::string& path, double lo, double hi) {
    std::ostringstream range;
    range << lo << " to " << hi;
    if (!v.is_number()) fail(path, "must be a number, " + range.str());
    double d = v.get<double>();
    if (!std::isfinite(d) || d < lo || d > hi) fail(path, "must be " + range.str());
    return d;
}

// Returns a reference into the document, so the result is valid only while the JSON value lives.
// Readers that keep the text copy it into their spec.
const std::string& stringOf(const json& v, const std::string& path) {
    if (!v.is_string()) fail(path, "must be a string");
    return v.get_ref<const std::string&>();
}

bool boolOf(const json& v, const std::string& path) {
    if (!v.is_boolean()) fail(path, "must be true or false");
    return v.get<bool>();
}

// Returns the value paired with the name that equals the string. The comparison is exact, so "WEP"
// does not match "wep". The list of names is built first because both error messages print it.
template <class E>
E choiceOf(const json& v, const std::string& path,
           std::initializer_list<std::pair<std::string_view, E>> choices) {
    std::string list;
    for (auto& c : choices) list += (list.empty() ? "" : ", ") + std::string(c.first);
    if (!v.is_string()) fail(path, "must be one of " + list);
    const std::string& s = v.get_ref<const std::string&>();
    for (auto& c : choices)
        if (c.first == s) return c.second;
    fail(path, "must be one of " + list + ", not " + quoteText(s));
}

// -1 marks a character that is no hex digit. macOf and hexOf test both digits for it before
// combining them.
int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

MacAddress macOf(const json& v, const std::string& path) {
    const char* form = "must be a MAC address xx:xx:xx:xx:xx:xx";
    if (!v.is_string()) fail(path, form);
    const std::string& s = v.get_ref<const std::string&>();
    // Six pairs of digits and five colons make 17 characters. With the length fixed, the loop can
    // index freely: the last round reads s[15] and s[16], and the i < 5 test keeps it from looking
    // for a colon at s[17].
    if (s.size() != 17) fail(path, form);
    MacAddress mac{};
    for (std::size_t i = 0; i < 6; ++i) {
        int hi = hexDigit(s[i * 3]);
        int lo = hexDigit(s[i * 3 + 1]);
        if (hi < 0 || lo < 0 || (i < 5 && s[i * 3 + 2] != ':')) fail(path, form);
        mac[i] = static_cast<std::uint8_t>(hi * 16 + lo);
    }
    return mac;
}

// "0aFF" gives the bytes 0x0A and 0xFF. An empty string passes and gives no bytes, so callers that
// need a key check the size of the result themselves.
std::vector<std::uint8_t> hexOf(const json& v, const std::string& path) {
    const char* form = "must be a string of hex digits, two per byte";
    if (!v.is_string()) fail(path, form);
    const std::string& s = v.get_ref<const std::string&>();
    // An even length is also what makes s[i + 1] valid in the loop below.
    if (s.size() % 2 != 0) fail(path, form);
    std::vector<std::uint8_t> bytes;
    bytes.reserve(s.size() / 2);
    for (std::size_t i = 0; i < s.size(); i += 2) {
        int hi = hexDigit(s[i]);
        int lo = hexDigit(s[i + 1]);
        if (hi < 0 || lo < 0) fail(path, form);
        bytes.push_back(static_cast<std::uint8_t>(hi * 16 + lo));
    }
    return bytes;
}

// Machine and peer names become socket file names and event-line columns.
std::string nameOf(const json& v, const std::string& path) {
    const std::string& s = stringOf(v, path);
    // The cast in the loop is needed because isalnum is undefined for negative values, which bytes
    // from 0x80 up become where char is signed.
    bool ok = !s.empty() && s.size() <= kMaxNameLength;
    for (char c : s)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-')) ok = false;
    if (!ok) fail(path, "must be 1 to 32 of the characters A-Z a-z 0-9 _ -");
    return s;
}

std::string tapOf(const json& v, const std::string& path) {
    const std::string& s = stringOf(v, path);
    // Dots are allowed here, unlike in nameOf, so "." and ".." have to be excluded by hand. Linux
    // does not accept either as an interface name.
    bool ok = !s.empty() && s.size() <= kMaxTapNameLength && s != "." && s != "..";
    for (char c : s)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.'))
            ok = false;
    if (!ok) fail(path, "must be an interface name of 1 to 15 of the characters A-Z a-z 0-9 _ - .");
    return s;
}

// Changes A to Z only, so the result does not depend on the locale and the bytes of non-ASCII
// characters stay as they are. readRegistry uses it to compare names.
std::string asciiLower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// Every key is optional. A field is written only when its key is present, so an absent one keeps
// the default that DeviceProfileSpec gives it.
DeviceProfileSpec readProfile(const json& v, const std::string& path) {
    ObjectReader r(v, path,
                   {"rf_type", "mac", "region", "bcd_device", "bulk_in_max_packet", "radio_switch",
                    "ap_strings", "eeprom_file", "flash"});
    DeviceProfileSpec p;
    if (auto* x = r.find("rf_type")) p.rfType = static_cast<int>(integerIn(*x, r.pathOf("rf_type"), 2, 15));
    if (auto* x = r.find("mac")) p.mac = macOf(*x, r.pathOf("mac"));
    if (auto* x = r.find("region"))
        p.region = static_cast<std::uint8_t>(integerIn(*x, r.pathOf("region"), 0, 255));
    if (auto* x = r.find("bcd_device"))
        p.bcdDevice = static_cast<std::uint16_t>(integerIn(*x, r.pathOf("bcd_device"), 0, 0xFFFF));
    if (auto* x = r.find("bulk_in_max_packet")) {
        std::string at = r.pathOf("bulk_in_max_packet");
        // Needs a number written as an integer: 512.0 is refused here, though integerIn would take
        // it. The type test comes first so that get runs on integers only.
        if (!x->is_number_integer() || (x->get<std::int64_t>() != 512 && x->get<std::int64_t>() != 64))
            fail(at, "must be 512 or 64");
        p.bulkInMaxPacket = static_cast<std::uint16_t>(x->get<std::int64_t>());
    }
    if (auto* x = r.find("radio_switch"))
        p.radioSwitchOn = choiceOf<bool>(*x, r.pathOf("radio_switch"), {{"on", true}, {"off", false}});
    if (auto* x = r.find("ap_strings"))
        p.apStrings = choiceOf<ApStrings>(
            *x, r.pathOf("ap_strings"),
            {{"blank", ApStrings::Blank}, {"unreadable", ApStrings::Unreadable}, {"valid", ApStrings::Valid}});
    if (auto* x = r.find("eeprom_file")) {
        const std::string& s = stringOf(*x, r.pathOf("eeprom_file"));
        // The empty test runs first, so back() has a character to look at. A final slash would
        // name a directory, and a NUL would cut the path short in any call that takes a C string.
        // Only the form of the path is checked; the file is not opened here.
        if (s.empty() || s.size() > 4096 || s.find('\0') != std::string::npos || s.back() == '/')
            fail(r.pathOf("eeprom_file"), "must be a file path of 1 to 4096 bytes");
        p.eepromFile = s;
    }
    if (auto* x = r.find("flash")) {
        std::string at = r.pathOf("flash");
        // "none" is stored as -1, which keeps it apart from the numbered choices 0 to 2. The
        // is_string test guards the get, which would throw the library's own type error on a
        // number.
        if (x->is_string() && x->get<std::string>() == "none")
            p.flash = -1;
        else if (x->is_number_integer() && x->get<std::int64_t>() >= 0 && x->get<std::int64_t>() <= 2)
            p.flash = static_cast<int>(x->get<std::int64_t>());
        else
            fail(at, "must be \"none\", 0, 1 or 2");
    }
    return p;
}

std::vector<RegistryValueSpec> readRegistry(const json& v, const std::string& path) {
    // Value names are free-form, so ObjectReader with its fixed key list does not fit here. The
    // library iterates an object in sorted key order, and the returned list has that order, not
    // the order in the file.
    if (!v.is_object()) fail(path, "must be an object");
    std::vector<RegistryValueSpec> values;
    std::map<std::string, std::string> seen;  // lower-case name -> name as written
    for (auto it = v.begin(); it != v.end(); ++it) {
        const std::string& name = it.key();
        std::string at = child(path, name);
        bool ok = !name.empty() && name.size() <= kMaxRegistryNameLength;
        for (unsigned char c : name)
            if (c < 0x20 || c == 0x7F) ok = false;
        if (!ok) fail(at, "a value name must be 1 to 255 characters without control characters");
        // emplace leaves an existing entry alone, so on a clash `prev` holds the earlier spelling
        // for the message. "Channel" and "channel" are different JSON keys and pass
        // DuplicateKeyCheck, but they clash here.
        auto [prev, added] = seen.emplace(asciiLower(name), name);
        if (!added)
            fail(at, "names the same registry value as " + quoteText(prev->second) +
                         " (names ignore case)");
        RegistryValueSpec spec;
        spec.name = name;
        const json& x = it.value();
        if (x.is_number()) {
            // The bounds make the cast lossless: 4294967295 is accepted, while -1 and 4294967296
            // are refused.
            spec.value = static_cast<std::uint32_t>(integerIn(x, at, 0, 0xFFFFFFFFll));
        } else if (x.is_string()) {
            const std::string& s = x.get_ref<const std::string&>();
            if (s.size() > kMaxRegistryStringLength) fail(at, "a string value may hold at most 4096 bytes");
            if (s.find('\0') != std::string::npos) fail(at, "a string value may not hold a NUL character");
            spec.value = s;
        } else {
            fail(at, "must be a number (REG_DWORD) or a string (REG_SZ)");
        }
        values.push_back(std::move(spec));
    }
    return values;
}

// Keeps the faults in the order listed. Each name must be known to the lab and may appear once; a
// repeat is an error and is not merged.
std::vector<std::string> readFaults(const json& v, const std::string& path) {
    if (!v.is_array()) fail(path, "must be an array of fault names");
    std::vector<std::string> faults;
    for (std::size_t i = 0; i < v.size(); ++i) {
        std::string at = item(path, i);
        const std::string& name = stringOf(v[i], at);
        if (!isKnownFault(name)) {
            // The list of known names is put together only when a name has failed, and it comes
            // from knownFaults(), so the message follows that table.
            std::string known;
            for (const FaultName& f : knownFaults())
                known += (known.empty() ? "" : ", ") + std::string(f.name);
            fail(at, "unknown fault " + quoteText(name) +
                         (known.empty() ? " (the lab knows no faults yet)" : " (known: " + known + ")"));
        }
        if (std::find(faults.begin(), faults.end(), name) != faults.end())
            fail(at, "fault " + quoteText(name) + " is listed twice");
        faults.push_back(name);
    }
    return faults;
}

// The security value decides which other keys may appear: open takes none of them, wep requires
// wep_key and may take auth, and wpa and wpa2 require passphrase. A key that does not fit is
// refused, not ignored.
ApMachineSpec readAccessPoint(const json& v, const std::string& path) {
    ObjectReader r(v, path, {"ssid", "channel", "hidden", "security", "wep_key", "auth", "passphrase"});
    ApMachineSpec ap;
    const std::string& ssid = stringOf(r.require("ssid"), r.pathOf("ssid"));
    if (ssid.empty() || ssid.size() > kMaxSsidLength) fail(r.pathOf("ssid"), "must be 1 to 32 bytes");
    ap.ssid = ssid;
    if (auto* x = r.find("channel")) ap.channel = static_cast<int>(integerIn(*x, r.pathOf("channel"), 1, 14));
    if (auto* x = r.find("hidden")) ap.hidden = boolOf(*x, r.pathOf("hidden"));
    // This enum only steers the checks in this function and is not stored. The result shows the
    // choice through its fields: ap.wpa is set here only for wpa and wpa2, and ap.wepKey is filled
    // only for wep.
    enum class ApSecurity { Open, Wep, Wpa, Wpa2 };
    ApSecurity security = ApSecurity::Open;
    if (auto* x = r.find("security"))
        security = choiceOf<ApSecurity>(*x, r.pathOf("security"),
                                        {{"open", ApSecurity::Open},
                                         {"wep", ApSecurity::Wep},
                                         {"wpa", ApSecurity::Wpa},
                                         {"wpa2", ApSecurity::Wpa2}});
    const bool wep = security == ApSecurity::Wep;
    const bool wpa = security == ApSecurity::Wpa || security == ApSecurity::Wpa2;
    // Without a security key the value is open, so a lone wep_key is refused here instead of
    // turning WEP on.
    for (const char* key : {"wep_key", "auth"})
        if (r.find(key) && !wep) fail(r.pathOf(key), "only with security wep");
    if (r.find("passphrase") && !wpa) fail(r.pathOf("passphrase"), "only with security wpa or wpa2");
    if (wpa) {
        ap.wpa = security == ApSecurity::Wpa2 ? ctl::ApWpa::Wpa2 : ctl::ApWpa::Wpa;
        ap.passphrase = stringOf(r.require("passphrase"), r.pathOf("passphrase"));
        // A result from apPassphraseError is the reason for the refusal, and it becomes the error
        // text under this key's path. An empty result means the passphrase is accepted.
        if (auto why = ctl::apPassphraseError(ap.passphrase)) fail(r.pathOf("passphrase"), *why);
    }
    if (wep) {
        ap.wepKey = hexOf(r.require("wep_key"), r.pathOf("wep_key"));
        // Sizes are counted after decoding, so 26 hex digits are 13 bytes. The 16-byte size is
        // accepted for a machine's access point but not for a scripted peer, whose reader stops at
        // 13.
        if (ap.wepKey.size() != 5 && ap.wepKey.size() != 13 && ap.wepKey.size() != 16)
            fail(r.pathOf("wep_key"), "must be 5, 13 or 16 bytes (10, 26 or 32 hex digits)");
        if (auto* x = r.find("auth"))
            ap.sharedKey = choiceOf<bool>(*x, r.pathOf("auth"), {{"open", false}, {"shared", true}});
    }
    return ap;
}

MachineSpec readMachine(const json& v, const std::string& path) {
    ObjectReader r(v, path, {"name", "role", "ap", "profile", "registry", "tap", "faults", "state_dir"});
    MachineSpec m;
    m.name = nameOf(r.require("name"), r.pathOf("name"));
    // The role has to be known before `ap` is looked at, since that object is refused for a
    // station. A machine with role ap may leave the object out, and m.ap is then not touched.
    m.role = choiceOf<Role>(r.require("role"), r.pathOf("role"),
                            {{"station", Role::Station}, {"ap", Role::AccessPoint}});
    if (auto* x = r.find("ap")) {
        if (m.role != Role::AccessPoint) fail(r.pathOf("ap"), "only with role ap");
        m.ap = readAccessPoint(*x, r.pathOf("ap"));
    }
    if (auto* x = r.find("profile")) m.profile = readProfile(*x, r.pathOf("profile"));
    if (auto* x = r.find("registry")) m.registry = readRegistry(*x, r.pathOf("registry"));
    if (auto* x = r.find("tap")) m.tap = tapOf(*x, r.pathOf("tap"));
    if (auto* x = r.find("faults")) m.faults = readFaults(*x, r.pathOf("faults"));
    if (auto* x = r.find("state_dir")) {
        const std::string& s = stringOf(*x, r.pathOf("state_dir"));
        // A trailing slash is allowed here, unlike for eeprom_file; readScenario drops it when it
        // compares directories.
        if (s.empty() || s.size() > 4096 || s.find('\0') != std::string::npos)
            fail(r.pathOf("state_dir"), "must be a directory path of 1 to 4096 bytes");
        m.stateDir = s;
    }
    return m;
}

// From 36 to 144 the channels are multiples of four, with nothing between 64 and 100. From 149 the
// grid shifts by one: 149 = 4 * 37 + 1, then 153, 157, 161 and 165. So 40 and 153 pass, while 38,
// 68 and 152 do not.
bool validChannel(std::int64_t ch) {
    if (ch >= 1 && ch <= 14) return true;
    if (ch >= 36 && ch <= 64) return ch % 4 == 0;
    if (ch >= 100 && ch <= 144) return ch % 4 == 0;
    if (ch >= 149 && ch <= 165) return ch % 4 == 1;
    return false;
}

IpHost ipOf(const json& v, const std::string& path) {
    const char* form = "must be an IPv4 host ADDRESS/PREFIX, prefix 1 to 32";
    const std::string& s = stringOf(v, path);
    auto slash = s.find('/');
    if (slash == std::string::npos || s.size() > 18) fail(path, form);
    std::string addr = s.substr(0, slash);
    std::string prefix = s.substr(slash + 1);
    IpHost host;
    in_addr parsed{};
    // inet_pton returns 1 only for a complete dotted address with four decimal parts, so a
    // shortened form such as "10.1" is refused.
    if (inet_pton(AF_INET, addr.c_str(), &parsed) != 1) fail(path, form);
    std::memcpy(host.address.data(), &parsed.s_addr, 4);  // network byte order
    // Allowing only one or two digits means stoi cannot throw, and it also refuses signs and
    // spaces that stoi would accept. What is left is 0 to 99, which the range check below narrows
    // to 1 to 32.
    if (prefix.empty() || prefix.size() > 2 ||
        !std::all_of(prefix.begin(), prefix.end(), [](char c) { return c >= '0' && c <= '9'; }))
        fail(path, form);
    host.prefix = std::stoi(prefix);
    if (host.prefix < 1 || host.prefix > 32) fail(path, form);
    return host;
}

// Reads one entry of `peers`. `index` serves only to make a default name; the checks across
// entries, such as unique names, are left to readScenario.
PeerSpec readPeer(const json& v, const std::string& path, std::size_t index) {
    ObjectReader r(v, path,
                   {"name", "kind", "ssid", "hidden", "bssid", "channel", "signal", "beacon_interval",
                    "extra_elements", "ip", "security", "wep_key", "wep_key_id", "cipher",
                    "pairwise_tk", "group_tk", "group_key_id", "passphrase"});
    PeerSpec p;
    p.kind = choiceOf<PeerKind>(r.require("kind"), r.pathOf("kind"), {{"ap", PeerKind::AccessPoint}});
    // Positions count from 0, so a third peer without a name becomes "ap2". If another entry
    // already uses that name, readScenario reports the clash.
    if (auto* x = r.find("name"))
        p.name = nameOf(*x, r.pathOf("name"));
    else
        p.name = "ap" + std::to_string(index);

    const std::string& ssid = stringOf(r.require("ssid"), r.pathOf("ssid"));
    if (ssid.empty() || ssid.size() > kMaxSsidLength) fail(r.pathOf("ssid"), "must be 1 to 32 bytes");
    p.ssid = ssid;
    if (auto* x = r.find("hidden")) p.hidden = boolOf(*x, r.pathOf("hidden"));
    p.bssid = macOf(r.require("bssid"), r.pathOf("bssid"));
    {
        std::string at = r.pathOf("channel");
        const json& x = r.require("channel");
        if (!x.is_number_integer() || !validChannel(x.get<std::int64_t>()))
            fail(at, "must be a channel number: 1 to 14, or 36 to 64, 100 to 144 (every fourth), "
                     "149 to 165 (every fourth)");
        p.channel = static_cast<int>(x.get<std::int64_t>());
    }
    if (auto* x = r.find("signal")) p.signal = static_cast<int>(integerIn(*x, r.pathOf("signal"), -100, 0));
    if (auto* x = r.find("beacon_interval"))
        p.beaconInterval = static_cast<int>(integerIn(*x, r.pathOf("beacon_interval"), 1, 65535));
    if (auto* x = r.find("extra_elements")) {
        // The bytes are stored as given. Their total size is checked, but they are not parsed as
        // elements here.
        p.extraElements = hexOf(*x, r.pathOf("extra_elements"));
        if (p.extraElements.size() > kMaxExtraElements)
            fail(r.pathOf("extra_elements"), "may hold at most 2048 bytes");
    }
    if (auto* x = r.find("ip")) p.ip = ipOf(*x, r.pathOf("ip"));

    if (auto* x = r.find("security"))
        p.security = choiceOf<Security>(*x, r.pathOf("security"),
                                        {{"open", Security::Open},
                                         {"wep", Security::Wep},
                                         {"wpa-psk", Security::WpaPsk},
                                         {"wpa2-psk", Security::Wpa2Psk}});
    const bool wep = p.security == Security::Wep;
    const bool wpa = p.security == Security::WpaPsk || p.security == Security::Wpa2Psk;
    // Both loops run before any key material is read, so a key that does not belong to the chosen
    // security is reported first, even if its value is malformed too.
    for (const char* key : {"wep_key", "wep_key_id"})
        if (r.find(key) && !wep) fail(r.pathOf(key), "only with security wep");
    for (const char* key : {"cipher", "pairwise_tk", "group_tk", "group_key_id", "passphrase"})
        if (r.find(key) && !wpa) fail(r.pathOf(key), "only with security wpa-psk or wpa2-psk");

    if (wep) {
        p.wepKey = hexOf(r.require("wep_key"), r.pathOf("wep_key"));
        if (p.wepKey.size() != 5 && p.wepKey.size() != 13)
            fail(r.pathOf("wep_key"), "must be 5 or 13 bytes (10 or 26 hex digits)");
        if (auto* x = r.find("wep_key_id")) p.wepKeyId = static_cast<int>(integerIn(*x, r.pathOf("wep_key_id"), 0, 3));
    }
    if (wpa) {
        if (auto* x = r.find("cipher"))
            p.cipher = choiceOf<Cipher>(*x, r.pathOf("cipher"), {{"tkip", Cipher::Tkip}, {"ccmp", Cipher::Ccmp}});
        // The effective cipher is worked out only to know the key size; p.cipher itself stays
        // empty when the key is absent. For example, wpa-psk without a cipher means TKIP and
        // 32-byte keys, and wpa2-psk means CCMP and 16-byte keys.
        const Cipher cipher = p.cipher.value_or(p.security == Security::WpaPsk ? Cipher::Tkip : Cipher::Ccmp);
        const std::size_t tkSize = cipher == Cipher::Ccmp ? 16 : 32;
        // One of the two keys is enough to select static keys. The loop below then requires both,
        // so the error names the one that was left out.
        const bool staticKeys = r.find("pairwise_tk") || r.find("group_tk");
        if (staticKeys && r.find("passphrase"))
            fail(r.pathOf("passphrase"), "give either pairwise_tk and group_tk, or passphrase");
        if (staticKeys) {
            for (const char* key : {"pairwise_tk", "group_tk"}) {
                auto bytes = hexOf(r.require(key), r.pathOf(key));
                if (bytes.size() != tkSize)
                    fail(r.pathOf(key), cipher == Cipher::Ccmp ? "must be 16 bytes for CCMP (32 hex digits)"
                                                               : "must be 32 bytes for TKIP (64 hex digits)");
                (std::string_view(key) == "pairwise_tk" ? p.pairwiseTk : p.groupTk) = std::move(bytes);
            }
        } else if (auto* x = r.find("passphrase")) {
            std::string at = r.pathOf("passphrase");
            const std::string& s = stringOf(*x, at);
            // 8 to 63 characters is the length the WPA standard gives a passphrase. A key written
            // as 64 hex digits is therefore refused here.
            bool ok = s.size() >= 8 && s.size() <= 63;
            for (unsigned char c : s)
                if (c < 0x20 || c > 0x7E) ok = false;
            if (!ok) fail(at, "must be 8 to 63 printable ASCII characters");
            p.passphrase = s;
        } else {
            // Reported on the peer itself and not on one key, because either form of keying would
            // satisfy the rule.
            fail(path, "security " + std::string(p.security == Security::WpaPsk ? "wpa-psk" : "wpa2-psk") +
                           " needs pairwise_tk and group_tk, or passphrase");
        }
        // Applies to static keys and passphrase alike. The range starts at 1, unlike wep_key_id,
        // because WPA uses key ID 0 for the pairwise key.
        if (auto* x = r.find("group_key_id"))
            p.groupKeyId = static_cast<int>(integerIn(*x, r.pathOf("group_key_id"), 1, 3));
    }
    return p;
}

// Searched in both directions: readEvent goes from name to action, eventActionName from action to
// name. A new action needs a row here and, if it is meant for machines, a case in isMachineAction.
constexpr std::pair<std::string_view, EventAction> kActions[] = {
    {"reset", EventAction::Reset},
    {"surprise_remove", EventAction::SurpriseRemove},
    {"radio_switch_off", EventAction::RadioSwitchOff},
    {"radio_switch_on", EventAction::RadioSwitchOn},
    {"beacon_stop", EventAction::BeaconStop},
    {"beacon_start", EventAction::BeaconStart},
    {"deauth", EventAction::Deauth},
    {"disassoc", EventAction::Disassoc},
    {"connect", EventAction::Connect},
    {"disconnect", EventAction::Disconnect},
    {"off_air", EventAction::OffAir},
    {"on_air", EventAction::OnAir},
    {"radar", EventAction::Radar},
    {"measurement_report", EventAction::MeasurementReport},
    {"rekey", EventAction::Rekey},
};

// The keys readEvent refuses on every action but connect. A connect key that is added to
// readConnect and to readEvent's allowed keys has to be added here too, or other actions would
// accept it and ignore it. "channel" is listed, but the loop that uses this table skips it.
constexpr const char* kConnectKeys[] = {"ssid", "bssid", "auth", "cipher", "wep", "keys", "adhoc", "channel", "psk", "wpa"};

ConnectKeySpec readConnectKey(const json& v, const std::string& path) {
    ObjectReader r(v, path, {"index", "pairwise", "key"});
    ConnectKeySpec k;
    k.index = static_cast<int>(integerIn(r.require("index"), r.pathOf("index"), 0, 3));
    if (auto* x = r.find("pairwise")) k.pairwise = boolOf(*x, r.pathOf("pairwise"));
    k.material = hexOf(r.require("key"), r.pathOf("key"));
    // The length is counted in decoded bytes, so 32 hex digits make a 16-byte key. An empty string
    // decodes to zero bytes and is refused here as well.
    const std::size_t n = k.material.size();
    if (n != 5 && n != 13 && n != 16 && n != 32)
        fail(r.pathOf("key"), "must be 5 or 13 bytes (WEP), 16 (CCMP) or 32 (TKIP)");
    return k;
}

// The connect options of an event; `r` has already refused unknown keys.
ConnectSpec readConnect(const ObjectReader& r) {
    // Uses the event's own reader, so errors carry the event's path, such as "events[3].ssid". The
    // order of the steps matters: psk may set auth, auth and wep decide the default cipher, and
    // adhoc has to be known before channel is judged.
    ConnectSpec c;
    const std::string& ssid = stringOf(r.require("ssid"), r.pathOf("ssid"));
    if (ssid.empty() || ssid.size() > kMaxSsidLength) fail(r.pathOf("ssid"), "must be 1 to 32 bytes");
    c.ssid = ssid;
    if (auto* x = r.find("bssid")) c.bssid = macOf(*x, r.pathOf("bssid"));
    if (auto* x = r.find("auth"))
        c.auth = choiceOf<std::uint32_t>(*x, r.pathOf("auth"),
                                         {{"open", 0}, {"shared", 1}, {"auto", 2}, {"wpa-psk", 4}, {"wpa2-psk", 7}});
    // A psk connect excludes wep, keys and adhoc. The mere presence of one of them is an error,
    // even "adhoc": false.
    if (auto* x = r.find("psk")) {
        const std::string at = r.pathOf("psk");
        const std::string& p = stringOf(*x, at);
        if (p.size() < 8 || p.size() > 63 ||
            !std::all_of(p.begin(), p.end(), [](char ch) { return ch >= 0x20 && ch <= 0x7E; }))
            fail(at, "must be 8 to 63 printable ASCII characters");
        for (const char* other : {"wep", "keys", "adhoc"})
            if (r.find(other)) fail(r.pathOf(other), "does not go with psk");
        c.psk = p;
        // `wpa` only picks the default auth; an auth given in the event stays. With neither auth
        // nor cipher given, "wpa": true ends with auth 4 and cipher 4, and "wpa": false with auth
        // 7 and cipher 6.
        if (auto* w = r.find("wpa")) c.wpa = boolOf(*w, r.pathOf("wpa"));
        // The runner's network: WPA2-PSK or WPA-PSK unless given.
        if (!r.find("auth")) c.auth = c.wpa ? 4 : 7;
    } else if (r.find("wpa")) {
        fail(r.pathOf("wpa"), "applies to a connect with psk only");
    }
    // Has to run before the cipher default is chosen, because a non-empty c.wep selects cipher 0
    // whatever auth says.
    if (auto* x = r.find("wep")) {
        c.wep = hexOf(*x, r.pathOf("wep"));
        if (c.wep.size() != 5 && c.wep.size() != 13 && c.wep.size() != 29)
            fail(r.pathOf("wep"), "must be 5, 13 or 29 bytes (10, 26 or 58 hex digits)");
    }
    // Without a cipher: WEP with a key, the network's usual one for WPA and
    // WPA2, none otherwise.
    c.cipher = !c.wep.empty() ? 0 : c.auth == 4 ? 4 : c.auth == 7 ? 6 : 1;
    // A cipher in the event replaces the derived default: with auth 7 and "tkip" the result is 4
    // and not 6.
    if (auto* x = r.find("cipher"))
        c.cipher = choiceOf<std::uint32_t>(*x, r.pathOf("cipher"), {{"none", 1}, {"wep", 0}, {"tkip", 4}, {"ccmp", 6}});
    if (auto* x = r.find("keys")) {
        const std::string at = r.pathOf("keys");
        if (!x->is_array()) fail(at, "must be an array");
        if (x->size() > 4) fail(at, "may list at most 4 keys");
        // Each key gets its own path, so a bad index in the second one is reported at
        // "events[0].keys[1].index".
        for (std::size_t i = 0; i < x->size(); ++i) c.keys.push_back(readConnectKey((*x)[i], item(at, i)));
    }
    if (auto* x = r.find("adhoc")) c.adhoc = boolOf(*x, r.pathOf("adhoc"));
    if (auto* x = r.find("channel")) {
        const std::string at = r.pathOf("channel");
        // Tests the value of adhoc, not its presence, so a channel next to "adhoc": false is
        // refused.
        if (!c.adhoc) fail(at, "applies to an adhoc connect only");
        if (!x->is_number_integer() || !validChannel(x->get<std::int64_t>()))
            fail(at, "must be a channel number: 1 to 14, or 36 to 64, 100 to 144 (every fourth), "
                     "149 to 165 (every fourth)");
        c.channel = static_cast<int>(x->get<std::int64_t>());
    }
    return c;
}

// Reads one event and checks it against the names gathered before. The reader's key list is the
// union for all actions; which keys fit the chosen action is decided step by step further down.
ScenarioEvent readEvent(const json& v, const std::string& path,
                        const std::map<std::string, bool>& targets /* name -> is machine */) {
    ObjectReader r(v, path, {"at", "target", "do", "reason", "ssid", "bssid", "auth", "cipher", "wep", "keys",
                             "adhoc", "channel", "to", "map", "psk", "wpa"});
    ScenarioEvent e;
    e.at = numberIn(r.require("at"), r.pathOf("at"), 0, kMaxEventTime);
    e.target = stringOf(r.require("target"), r.pathOf("target"));
    // The lookup is exact, including case. The mapped bool tells a machine from a peer and is used
    // below to judge the action.
    auto found = targets.find(e.target);
    if (found == targets.end())
        fail(r.pathOf("target"), quoteText(e.target) + " names no machine or peer");
    {
        const json& x = r.require("do");
        std::string list;
        for (auto& a : kActions) list += (list.empty() ? "" : ", ") + std::string(a.first);
        if (!x.is_string()) fail(r.pathOf("do"), "must be one of " + list);
        const std::string& s = x.get_ref<const std::string&>();
        // choiceOf takes an initializer_list and kActions is an array, so the same search and the
        // same two messages are written out here.
        auto it = std::find_if(std::begin(kActions), std::end(kActions),
                               [&](auto& a) { return a.first == s; });
        if (it == std::end(kActions)) fail(r.pathOf("do"), "must be one of " + list + ", not " + quoteText(s));
        e.action = it->second;
    }
    bool toMachine = found->second;
    // Both sides have to agree: "reset" on a peer and "deauth" on a machine are both refused.
    // After this, the checks below need to look only at the action and no longer at the kind of
    // target.
    if (isMachineAction(e.action) != toMachine)
        fail(r.pathOf("do"), std::string(eventActionName(e.action)) + " applies to " +
                                 (isMachineAction(e.action) ? "machines" : "peers") + "; " + e.target +
                                 " is a " + (toMachine ? "machine" : "peer"));
    if (auto* x = r.find("reason")) {
        if (e.action != EventAction::Deauth && e.action != EventAction::Disassoc)
            fail(r.pathOf("reason"), "applies to deauth and disassoc only");
        e.reason = static_cast<std::uint16_t>(integerIn(*x, r.pathOf("reason"), 1, 65535));
    }
    if (auto* x = r.find("channel")) {
        const std::string at = r.pathOf("channel");
        // The meaning of `channel` depends on the action. For connect, readConnect judges it,
        // radar needs a real channel number, and measurement_report takes any number from 1 to
        // 255, so 38 is valid there but not for radar.
        if (e.action == EventAction::Connect) {
            // read with the other connect keys
        } else if (e.action == EventAction::Radar) {
            if (!x->is_number_integer() || !validChannel(x->get<std::int64_t>()))
                fail(at, "must be a channel number: 1 to 14, or 36 to 64, 100 to 144 (every fourth), "
                         "149 to 165 (every fourth)");
            e.channel = static_cast<int>(x->get<std::int64_t>());
        } else if (e.action == EventAction::MeasurementReport) {
            e.channel = static_cast<int>(integerIn(*x, at, 1, 255));
        } else {
            fail(at, "applies to connect (adhoc), radar and measurement_report only");
        }
    }
    // Refuses both keys for other actions first, which is why the two reads below need no test of
    // the action.
    for (const char* key : {"to", "map"})
        if (r.find(key) && e.action != EventAction::MeasurementReport)
            fail(r.pathOf(key), "applies to measurement_report only");
    if (auto* x = r.find("to")) e.to = macOf(*x, r.pathOf("to"));
    if (auto* x = r.find("map")) e.map = static_cast<std::uint8_t>(integerIn(*x, r.pathOf("map"), 0, 255));
    if (e.action == EventAction::Connect) {
        e.connect = readConnect(r);
    } else {
        // `channel` is left out because it was already judged above; refusing it here would also
        // reject radar and measurement_report events that carry one.
        for (const char* key : kConnectKeys)
            if (std::string_view(key) != "channel" && r.find(key))
                fail(r.pathOf(key), "applies to connect only");
    }
    return e;
}

// Returns the value it was given, so a caller can check it and bind it in one statement. Exactly
// `max` entries are still accepted.
const json& arrayOf(const json& v, const std::string& path, std::size_t max, const char* what) {
    if (!v.is_array()) fail(path, "must be an array");
    if (v.size() > max) fail(path, "may list at most " + std::to_string(max) + " " + what);
    return v;
}

Scenario readScenario(const json& doc, const std::string& origin) {
    // Checked here and not left to ObjectReader, because the root reader has an empty path and its
    // message would not say where the error is. `origin` fills that place.
    if (!doc.is_object()) fail(origin, "must hold a JSON object");
    ObjectReader r(doc, "", {"machines", "peers", "events", "air"});
    Scenario s;
    // Machines and peers share both maps, so a name stands for one event target only. `names` goes
    // to readEvent, while `owners` lets a clash message say which entry had the name first.
    std::map<std::string, bool> names;  // name -> is machine
    std::map<std::string, std::string> owners;  // name -> where it was given

    const json& machines = arrayOf(r.require("machines"), "machines", kMaxMachines, "machines");
    if (machines.empty()) fail("machines", "must list at least one machine");
    std::map<std::string, std::string> taps;
    std::map<std::string, std::string> stateDirs;  // normalised path -> where it was given
    for (std::size_t i = 0; i < machines.size(); ++i) {
        std::string at = item("machines", i);
        MachineSpec m = readMachine(machines[i], at);
        if (owners.count(m.name)) fail(at + ".name", quoteText(m.name) + " is already the name of " + owners[m.name]);
        owners[m.name] = at;
        names[m.name] = true;
        // Two machines may not share an interface. A repeat is reported as, for example,
        // machines[1].tap: "tap0" is already used by machines[0].
        if (m.tap) {
            if (taps.count(*m.tap)) fail(at + ".tap", quoteText(*m.tap) + " is already used by " + taps[*m.tap]);
            taps[*m.tap] = at;
        }
        if (m.stateDir) {
            // Different spellings of a directory must compare equal: "x/./run", "x/run/" and
            // "x/y/../run" all become "x/run". This works on the text alone, so the directories
            // need not exist, and m.stateDir keeps the spelling from the scenario.
            std::filesystem::path normal = std::filesystem::path(*m.stateDir).lexically_normal();
            if (!normal.has_filename() && normal.has_parent_path()) normal = normal.parent_path();  // "a/" is "a"
            const std::string dir = normal.string();
            if (stateDirs.count(dir))
                fail(at + ".state_dir", quoteText(*m.stateDir) + " is already used by " + stateDirs[dir]);
            stateDirs[dir] = at;
        }
        // Comes last because the move empties m, and the checks above still read its name, tap and
        // state_dir.
        s.machines.push_back(std::move(m));
    }
    if (auto* x = r.find("peers")) {
        const json& peers = arrayOf(*x, "peers", kMaxPeers, "peers");
        for (std::size_t i = 0; i < peers.size(); ++i) {
            std::string at = item("peers", i);
            PeerSpec p = readPeer(peers[i], at, i);
            if (owners.count(p.name)) fail(at + ".name", quoteText(p.name) + " is already the name of " + owners[p.name]);
            owners[p.name] = at;
            // false marks the name as a peer's, which is what readEvent compares with
            // isMachineAction.
            names[p.name] = false;
            s.peers.push_back(std::move(p));
        }
    }
    if (auto* x = r.find("events")) {
        const json& events = arrayOf(*x, "events", kMaxEvents, "events");
        // `names` is complete by now, so an event can target any machine or peer. Events stay in
        // the order of the file; they are not sorted by `at`.
        for (std::size_t i = 0; i < events.size(); ++i)
            s.events.push_back(readEvent(events[i], item("events", i), names));
    }
    if (auto* x = r.find("air")) {
        ObjectReader air(*x, "air", {"loss"});
        if (auto* loss = air.find("loss")) s.air.loss = numberIn(*loss, air.pathOf("loss"), 0, 1);
    }
    return s;
}

// Tracks where the parser is, to name a key given twice in one object (the
// JSON library keeps only the last one) and to bound nesting.
class DuplicateKeyCheck {
public:
    // Called by the parser for each event while it builds the document. It returns true each time,
    // since false would make the parser drop the value; problems leave by exception instead.
    bool operator()(int depth, json::parse_event_t event, json& parsed) {
        switch (event) {
            case json::parse_event_t::object_start:
            case json::parse_event_t::array_start:
                // The library's depth counts the containers already open, so the root has depth 0.
                // Thus 32 levels are accepted and the 33rd is refused, before a frame is pushed
                // for it. The path in the message is that of the container around it.
                if (depth >= kMaxNesting) fail(path(), "nested too deeply");
                frames_.push_back(Frame{event == json::parse_event_t::object_start, {}, 0, {}});
                break;
            case json::parse_event_t::key: {
                Frame& top = frames_.back();
                top.key = parsed.get<std::string>();
                // insert reports false when the key is already in the set. Each open object has a
                // set of its own, so two machines can both have "name".
                if (!top.keys.insert(top.key).second) fail(child(path(), top.key), "key given twice");
                break;
            }
            case json::parse_event_t::value:
                // Only a scalar inside an array moves the index on. In an object the next key
                // event replaces the key instead. frames_ is empty here when the whole document is
                // a bare scalar.
                if (!frames_.empty() && !frames_.back().object) ++frames_.back().index;
                break;
            case json::parse_event_t::object_end:
            case json::parse_event_t::array_end:
                frames_.pop_back();
                // The container just closed was itself an element if an array is now on top, so
                // the count moves on here. While the third element is open the index is therefore
                // still 2.
                if (!frames_.empty() && !frames_.back().object) ++frames_.back().index;
                break;
        }
        return true;
    }

private:
    // Serves both kinds of container. An object uses `key`, the latest key seen, and `keys`, the
    // ones met so far; an array uses `index`, the element being read.
    struct Frame {
        bool object;
        std::string key;
        std::size_t index;
        std::set<std::string> keys;
    };
    // Path of the innermost open object or array.
    std::string path() const {
        std::string p;
        // The last frame is left out because its key or index points inside the container and not
        // at it. With a root object at "events", an array at index 2 and an open object, the
        // result is "events[2]"; a repeated "at" is then reported as "events[2].at".
        for (std::size_t i = 0; i + 1 < frames_.size(); ++i) {
            const Frame& f = frames_[i];
            p = f.object ? child(p, f.key) : item(p, f.index);
        }
        return p;
    }
    std::vector<Frame> frames_;
};

}  // namespace

// The view points at string literals, so it stays valid for the whole run. A value without a row
// in kActions gives "unknown".
std::string_view eventActionName(EventAction action) {
    for (auto& a : kActions)
        if (a.second == action) return a.first;
    return "unknown";
}

// An action not listed here counts as a peer action. A new machine action that is missing from the
// cases would be refused for machines by readEvent and accepted for peers.
bool isMachineAction(EventAction action) {
    switch (action) {
        case EventAction::Reset:
        case EventAction::SurpriseRemove:
        case EventAction::RadioSwitchOff:
        case EventAction::RadioSwitchOn:
        case EventAction::Connect:
        case EventAction::Disconnect:
        case EventAction::Radar:
            return true;
        default:
            return false;
    }
}

Scenario parseScenarioText(std::string_view text, const std::string& origin) {
    if (text.size() > kMaxScenarioFileSize) fail(origin, "larger than 4 MiB");
    json doc;
    try {
        // The lambda holds this object by reference, so one stack of frames sees every event even
        // if the parser copies the callback it is given.
        DuplicateKeyCheck check;
        doc = json::parse(text.begin(), text.end(),
                          [&check](int depth, json::parse_event_t event, json& parsed) {
                              return check(depth, event, parsed);
                          });
    } catch (const json::exception& e) {
        // "[json.exception.parse_error.101] parse error at line 1, ..." -> the part after "] ".
        std::string what = e.what();
        // Without the marker the library's message is used whole, so the reason is not lost if its
        // format differs.
        auto close = what.find("] ");
        fail(origin, "not valid JSON: " + (close == std::string::npos ? what : what.substr(close + 2)));
    }
    // Runs after the try block, so the "not valid JSON" message is kept for errors from parsing.
    return readScenario(doc, origin);
}

Scenario loadScenarioFile(const std::string& path) {
    // A failed open is not bound to set errno. Clearing it first keeps a stale value from an
    // earlier call out of the message.
    errno = 0;
    std::ifstream in(path, std::ios::binary);
    if (!in) fail(path, std::string("cannot be opened") + (errno ? std::string(": ") + std::strerror(errno) : ""));
    std::string text;
    char buf[65536];
    // The last, partial read sets the stream's fail state but still delivers bytes, hence the
    // gcount test. A file of 70000 bytes comes in as 65536, then 4464, then 0, which ends the
    // loop.
    while (in.read(buf, sizeof buf) || in.gcount() > 0) {
        text.append(buf, static_cast<std::size_t>(in.gcount()));
        // Checked after each chunk, so an oversized or endless input stops at most one buffer past
        // the limit.
        if (text.size() > kMaxScenarioFileSize) fail(path, "larger than 4 MiB");
    }
    // Reaching the end of the file also leaves the stream failed, so only bad() tells a real read
    // error from a normal end.
    if (in.bad()) fail(path, "cannot be read");
    return parseScenarioText(text, path);
}

std::string formatMac(const MacAddress& mac) {
    // Six pairs of digits, five colons and the closing NUL make 18. The result has the form macOf
    // accepts, so it can be read back to the same address.
    char buf[18];
    std::snprintf(buf, sizeof buf, "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2], mac[3],
                  mac[4], mac[5]);
    return buf;
}

}  // namespace vx::lab
