// vxctl's command line and verbs over the control-socket client.
#include "tools/ctl/vxctl_commands.h"

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <thread>

#include "tools/client/vx_client.h"
#include "tools/ctl/ap_records.h"
#include "tools/ctl/ndis_names.h"
#include "tools/ctl/psk_connect.h"

namespace vx::ctl {

namespace {

using client::Connection;
using client::OidResult;

// Carries out one vxctl command line: run picks the verb, opens a control-socket connection and
// hands both to a verb function, which sends OID queries and sets and prints what comes back.
// Records are built and read as little-endian bytes at fixed offsets. The key and ap commands are
// parsed whole before the connection is opened; the other verbs check their own arguments once it
// is open. Problems travel as exceptions: Usage ends with the usage text and status 2, Refused
// with one line and status 1, and a connection failure with status 2.
constexpr std::uint32_t OID_GEN_LINK_SPEED = 0x00010107;
constexpr std::uint32_t OID_GEN_MEDIA_CONNECT_STATUS = 0x00010114;
constexpr std::uint32_t OID_802_11_BSSID = 0x0D010101;
constexpr std::uint32_t OID_802_11_SSID = 0x0D010102;
constexpr std::uint32_t OID_802_11_INFRASTRUCTURE_MODE = 0x0D010108;
constexpr std::uint32_t OID_802_11_ADD_WEP = 0x0D010113;
constexpr std::uint32_t OID_802_11_DISASSOCIATE = 0x0D010115;
constexpr std::uint32_t OID_802_11_AUTHENTICATION_MODE = 0x0D010118;
constexpr std::uint32_t OID_802_11_BSSID_LIST_SCAN = 0x0D01011A;
constexpr std::uint32_t OID_802_11_ENCRYPTION_STATUS = 0x0D01011B;
constexpr std::uint32_t OID_802_11_ADD_KEY = 0x0D01011D;
constexpr std::uint32_t OID_802_11_REMOVE_KEY = 0x0D01011E;
constexpr std::uint32_t OID_802_11_RSSI = 0x0D010206;
constexpr std::uint32_t OID_802_11_CONFIGURATION = 0x0D010211;
constexpr std::uint32_t OID_802_11_BSSID_LIST = 0x0D010217;

constexpr std::uint32_t kMediaConnect = 0x4001000B;
constexpr std::uint32_t kMediaDisconnect = 0x4001000C;
constexpr std::uint32_t kMediaSpecific = 0x40010012;

constexpr std::uint32_t kSuccess = 0x00000000;
// Read in two ways below: verbScan takes it as a scan still running and asks again, verbStatus as
// an adapter without a BSSID.
constexpr std::uint32_t kAdapterNotReady = 0xC0010011;
// This status and the next one make queryList repeat its query with a larger buffer.
constexpr std::uint32_t kInvalidLength = 0xC0010014;
constexpr std::uint32_t kBufferTooShort = 0xC0010016;

// How long `connect --wait` waits for the link when no time is given.
constexpr double kDefaultConnectWait = 10.0;

// A command line that cannot be carried out: run prints the message with the whole usage text and
// returns 2. verbApFilter also throws it after its queries, when the options do not fit the access
// point that is running.
class Usage : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The driver refused a request: the line to print and exit status 1.
class Refused : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

std::string hex32(std::uint32_t v) {
    char b[16];
    std::snprintf(b, sizeof b, "0x%08X", v);
    return b;
}

// Two lower-case digits for a byte, high half first, without separators: the bytes 0x0A 0xFF give
// "0aff", and an empty span gives an empty string.
std::string hexBytes(std::span<const std::uint8_t> b) {
    static const char* digits = "0123456789abcdef";
    std::string s;
    for (std::uint8_t c : b) {
        s += digits[c >> 4];
        s += digits[c & 15];
    }
    return s;
}

// Reads m[0] to m[5] without a check, so the caller has to hand over at least six bytes. The
// buffer holds 17 characters and the terminator.
std::string macText(std::span<const std::uint8_t> m) {
    char b[18];
    std::snprintf(b, sizeof b, "%02x:%02x:%02x:%02x:%02x:%02x", m[0], m[1], m[2], m[3], m[4], m[5]);
    return b;
}

// Reads a little-endian word: 2C 01 00 00 gives 300. A buffer that ends before at + 4 gives 0
// instead of failing, so a result of 0 does not tell a real zero from a missing field.
std::uint32_t get32(const std::vector<std::uint8_t>& b, std::size_t at) {
    if (b.size() < at + 4) return 0;
    return static_cast<std::uint32_t>(b[at]) | (static_cast<std::uint32_t>(b[at + 1]) << 8) |
           (static_cast<std::uint32_t>(b[at + 2]) << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

// Appends the word, for records built from front to back; store32 writes into a record that
// already has its full size.
void put32(std::vector<std::uint8_t>& b, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// Overwrites four existing bytes. The size is not checked, so the vector must already reach at +
// 4.
void store32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
}

std::vector<std::uint8_t> u32Bytes(std::uint32_t v) {
    std::vector<std::uint8_t> b;
    put32(b, v);
    return b;
}

// The length of the well-formed UTF-8 sequence at `at` (shortest form, no
// surrogates, at most U+10FFFF), or 0.
std::size_t utf8Length(const std::string& s, std::size_t at, std::uint32_t& code) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned char c = byte(at);
    std::size_t n = 0;
    if (c < 0x80) {
        code = c;
        return 1;
    }
    // 0xC0 and 0xC1 could start only overlong forms, and bytes above 0xF4 only codes beyond
    // U+10FFFF, so neither is accepted as a first byte. The mask keeps the code bits of the first
    // byte.
    if (c >= 0xC2 && c <= 0xDF) n = 2, code = c & 0x1F;
    else if (c >= 0xE0 && c <= 0xEF) n = 3, code = c & 0x0F;
    else if (c >= 0xF0 && c <= 0xF4) n = 4, code = c & 0x07;
    else return 0;
    // A sequence cut off by the end of the string is not well formed; returning here also keeps
    // the loop below inside the string.
    if (at + n > s.size()) return 0;
    for (std::size_t i = 1; i < n; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80) return 0;
        // Each continuation byte adds six bits: E2 82 AC starts at 0x2, becomes 0x82 and ends as
        // 0x20AC.
        code = (code << 6) | (byte(at + i) & 0x3F);
    }
    // Rejects longer forms of smaller codes, such as E0 80 80 for 0, and surrogates, such as ED A0
    // 80 for U+D800. Two-byte sequences need no test of their own, since the smallest first byte,
    // 0xC2, already gives 0x80.
    if ((n == 3 && code < 0x800) || (n == 4 && (code < 0x10000 || code > 0x10FFFF)) ||
        (code >= 0xD800 && code <= 0xDFFF))
        return 0;
    return n;
}

// SSID bytes as text: well-formed UTF-8 as it is, `"` and `\` escaped (in
// quotes), control characters (C0, DEL, C1) and bytes that are not UTF-8
// as \xHH.
std::string ssidText(const std::string& ssid, bool quoteEscapes) {
    std::string s;
    auto escape = [&](unsigned char c) {
        // Four characters, as in \x0a, and the terminator.
        char b[5];
        std::snprintf(b, sizeof b, "\\x%02x", c);
        s += b;
    };
    for (std::size_t at = 0; at < ssid.size();) {
        const unsigned char c = static_cast<unsigned char>(ssid[at]);
        std::uint32_t code = 0;
        const std::size_t n = utf8Length(ssid, at, code);
        // Only the one byte is escaped and passed over, so decoding starts afresh at the next: C3
        // 41 comes out as \xc3A, and the letter is not lost with the broken sequence.
        if (n == 0) {
            escape(c);
            ++at;
        } else if (code < 0x20 || (code >= 0x7F && code <= 0x9F)) {
            // A control character from the C1 range takes two bytes in UTF-8, and both are
            // escaped: U+0085 comes out as \xc2\x85.
            for (std::size_t i = 0; i < n; ++i) escape(static_cast<unsigned char>(ssid[at + i]));
            at += n;
        } else {
            // c is the first byte of the sequence, so it can equal a quote or a backslash only
            // when the character is that one byte.
            if (quoteEscapes && (c == '"' || c == '\\')) s += '\\';
            s.append(ssid, at, n);
            at += n;
        }
    }
    return s;
}

// Two digits make a byte, high half first, in either case: "0aFF" gives 0x0A 0xFF. Empty text
// gives an empty vector, so callers that need bytes check for that themselves; what names the
// argument in the error.
std::vector<std::uint8_t> parseHex(const std::string& text, const std::string& what) {
    if (text.size() % 2 != 0) throw Usage(what + ": needs an even number of hex digits");
    std::vector<std::uint8_t> out;
    auto digit = [&](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        throw Usage(what + ": " + text + " is not hex");
    };
    for (std::size_t i = 0; i < text.size(); i += 2)
        out.push_back(static_cast<std::uint8_t>(digit(text[i]) * 16 + digit(text[i + 1])));
    return out;
}

// Reads a whole number no larger than max, which has to fit 32 bits because the result is narrowed
// at the end. At most 12 characters are accepted, too few to overflow the 64-bit value.
std::uint32_t parseNumber(const std::string& text, const std::string& what, std::uint64_t max) {
    if (text.empty() || text.size() > 12) throw Usage(what + ": not a number: " + text);
    std::size_t used = 0;
    unsigned long long v = 0;
    try {
        // Base 0 lets the prefix choose the base: 0x10 is 16, 010 is octal 8 and 10 is ten.
        v = std::stoull(text, &used, 0);
    } catch (const std::exception&) {
        throw Usage(what + ": not a number: " + text);
    }
    // stoull stops quietly at the first character it cannot use and accepts a sign, turning -1
    // into a huge number. So the text must be used up entirely and must not start with a sign.
    if (used != text.size() || text[0] == '-' || text[0] == '+') throw Usage(what + ": not a number: " + text);
    if (v > max) throw Usage(what + ": " + text + " is larger than " + std::to_string(max));
    return static_cast<std::uint32_t>(v);
}

// An OID as 0xHEX or by its name (OID_802_11_SSID).
std::uint32_t parseOid(const std::string& text) {
    // Names are tried first. Anything else has to start with 0x, so a decimal number is refused
    // here although parseNumber would read it.
    if (auto named = oidByName(text)) return *named;
    if (text.size() < 3 || text[0] != '0' || (text[1] != 'x' && text[1] != 'X'))
        throw Usage("an OID is written 0xHEX or by its name (OID_802_11_SSID): " + text);
    return parseNumber(text, "OID", 0xFFFFFFFFull);
}

// Seconds from 0 to 3600.
double parseSeconds(const std::string& t, const std::string& what) {
    char* end = nullptr;
    const double v = std::strtod(t.c_str(), &end);
    // Written as !(v >= 0) so that a NaN, which strtod accepts as text, fails too; infinity fails
    // the upper bound.
    if (t.empty() || end != t.c_str() + t.size() || !(v >= 0) || v > 3600)
        throw Usage(what + ": needs seconds from 0 to 3600");
    return v;
}

// Tells whether the word after a bare --wait is its value or the next option. It looks at the form
// only: 9999 is taken as the value and then refused by parseSeconds for its range. The first
// character must be a digit, so words such as "inf" are left alone.
bool isSeconds(const std::string& t) {
    if (t.empty()) return false;
    char* end = nullptr;
    std::strtod(t.c_str(), &end);
    return end == t.c_str() + t.size() && (t[0] >= '0' && t[0] <= '9');
}

std::array<std::uint8_t, 6> parseMac(const std::string& text) {
    std::array<std::uint8_t, 6> mac{};
    if (text.size() != 17) throw Usage("--bssid: needs xx:xx:xx:xx:xx:xx");
    for (int i = 0; i < 6; ++i) {
        // Pair i starts at 3 * i, which puts the colons at 2, 5, 8, 11 and 14. With the length
        // fixed at 17, each substr below yields exactly two characters.
        if (i > 0 && text[3 * i - 1] != ':') throw Usage("--bssid: needs xx:xx:xx:xx:xx:xx");
        auto b = parseHex(text.substr(3 * i, 2), "--bssid");
        mac[i] = b[0];
    }
    return mac;
}

void printResult(std::ostream& out, bool isQuery, const OidResult& r) {
    out << "status: " << statusText(r.status) << "\n";
    out << "bytes: " << r.bytesDone << "\n";
    out << "needed: " << r.bytesNeeded << "\n";
    std::span<const std::uint8_t> data(r.buffer);
    // A query shows what the driver wrote; a set the buffer as it came back.
    if (isQuery) data = data.first(std::min<std::size_t>(r.bytesDone, data.size()));
    out << "data: " << hexBytes(data) << "\n";
}

// Turns a driver status other than success into Refused, so the caller's remaining steps are
// skipped. The name serves the message only; the number is printed beside it.
void requireSuccess(const OidResult& r, const char* name, std::uint32_t oid) {
    if (r.status != kSuccess)
        throw Refused(std::string(name) + " (" + hex32(oid) + "): status: " + statusText(r.status));
}

// ---- verbs ------------------------------------------------------------------

int verbOid(Connection& c, const std::vector<std::string>& a, std::ostream& out) {
    // a[0] is the verb itself, so the sizes tested here count it: a query with an OID alone has
    // three words.
    if (a.size() < 2) throw Usage("oid: needs query or set");
    if (a[1] == "query") {
        if (a.size() < 3 || a.size() > 5) throw Usage("oid query 0xOID [LENGTH] [HEXBYTES]");
        std::uint32_t oid = parseOid(a[2]);
        std::uint32_t length = a.size() >= 4 ? parseNumber(a[3], "LENGTH", control::kMaxOidBuffer) : 4096;
        std::vector<std::uint8_t> input = a.size() == 5 ? parseHex(a[4], "HEXBYTES") : std::vector<std::uint8_t>{};
        // The input bytes occupy the start of a buffer of LENGTH bytes, so they cannot be longer
        // than it.
        if (input.size() > length) throw Usage("HEXBYTES are longer than LENGTH");
        OidResult r = c.query(oid, length, std::move(input));
        printResult(out, true, r);
        // The status has already been printed with the result, so a failure becomes exit status 1
        // directly instead of a second line through Refused.
        return r.status == kSuccess ? 0 : 1;
    }
    if (a[1] == "set") {
        if (a.size() != 4) throw Usage("oid set 0xOID HEXBYTES");
        std::uint32_t oid = parseOid(a[2]);
        std::vector<std::uint8_t> data = parseHex(a[3], "HEXBYTES");
        if (data.size() > control::kMaxOidBuffer) throw Usage("HEXBYTES are longer than the buffer limit");
        OidResult r = c.set(oid, std::move(data));
        printResult(out, false, r);
        return r.status == kSuccess ? 0 : 1;
    }
    throw Usage("oid: needs query or set, not " + a[1]);
}

// Queries the BSSID list with a buffer that grows as the driver asks.
OidResult queryList(Connection& c) {
    std::uint32_t length = 4096;
    for (int attempt = 0; attempt < 8; ++attempt) {
        OidResult r = c.query(OID_802_11_BSSID_LIST, length);
        // Any other status, success or not, is final and goes to the caller, who judges it.
        if (r.status != kBufferTooShort && r.status != kInvalidLength) return r;
        if (length >= control::kMaxOidBuffer) return r;
        // At least doubles, so the buffer grows even when the driver reports no useful size: 4096,
        // 8192, 16384 and so on. The sum is done in 64 bits and then held to kMaxOidBuffer, so it
        // cannot wrap.
        std::uint64_t next = std::max<std::uint64_t>(r.bytesNeeded, std::uint64_t{length} * 2);
        length = static_cast<std::uint32_t>(std::min<std::uint64_t>(next, control::kMaxOidBuffer));
    }
    // Reached when eight attempts were all too short: the length worked out last is tried once
    // more, and that answer stands whatever its status.
    return c.query(OID_802_11_BSSID_LIST, length);
}

int verbScan(Connection& c, const std::vector<std::string>& a, std::ostream& out) {
    double wait = 4.0;
    for (std::size_t i = 1; i < a.size(); ++i) {
        if (a[i] == "--wait" && i + 1 < a.size()) {
            wait = parseSeconds(a[++i], "--wait");
        } else {
            throw Usage("scan [--wait SECONDS]");
        }
    }
    // Only starts the scan. The results are fetched by a separate query after the wait.
    OidResult s = c.set(OID_802_11_BSSID_LIST_SCAN, {});
    requireSuccess(s, "OID_802_11_BSSID_LIST_SCAN", OID_802_11_BSSID_LIST_SCAN);
    std::this_thread::sleep_for(std::chrono::duration<double>(wait));
    // A scan that is still running answers "not ready"; give it as long again.
    OidResult r = queryList(c);
    // The extra time is at least one second, so --wait 0 still gives a running scan some time to
    // finish.
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(std::max(wait, 1.0));
    while (r.status == kAdapterNotReady && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        r = queryList(c);
    }
    // Also catches a scan that was still not ready when the extra time ran out, and reports that
    // status.
    requireSuccess(r, "OID_802_11_BSSID_LIST", OID_802_11_BSSID_LIST);
    std::vector<client::BssidEntry> entries;
    try {
        // Parsed whole before anything is printed, so an unreadable list gives one error and no
        // partial output.
        entries = client::parseBssidList(r.buffer, r.bytesDone);
    } catch (const client::BadBssidList& e) {
        throw Refused(std::string("OID_802_11_BSSID_LIST: unreadable answer: ") + e.what());
    }
    for (const auto& e : entries) out << scanLine(e) << "\n";
    return 0;
}

int verbStatus(Connection& c, const std::vector<std::string>& a, std::ostream& out, std::ostream& err) {
    if (a.size() != 1) throw Usage("status takes no arguments");
    // A query that fails does not stop the verb: its line reads unknown and the exit status
    // becomes 1, so the remaining lines are still printed.
    int exit = 0;
    auto ask = [&](const char* name, std::uint32_t oid, std::uint32_t length) -> std::optional<OidResult> {
        OidResult r = c.query(oid, length);
        if (r.status == kSuccess) return r;
        err << "vxctl: " << name << " (" << hex32(oid) << "): status: " << statusText(r.status) << "\n";
        exit = 1;
        return std::nullopt;
    };
    // Two flags, because a failed query is not the same as a disconnected adapter: only a known
    // disconnect leaves out the signal and rate queries further down.
    bool connected = false, mediaKnown = false;
    if (auto r = ask("OID_GEN_MEDIA_CONNECT_STATUS", OID_GEN_MEDIA_CONNECT_STATUS, 4)) {
        mediaKnown = true;
        // The media status counts from 0 for connected and 1 for disconnected.
        connected = get32(r->buffer, 0) == 0;
        out << "media: " << (connected ? "connected" : "disconnected") << "\n";
    } else {
        out << "media: unknown\n";
    }
    if (auto r = ask("OID_802_11_SSID", OID_802_11_SSID, 36)) {
        // Two limits on the length word: the 32 bytes an SSID may have, and below that the bytes
        // that really arrived after the word. A length of 40 in a 20-byte answer becomes 32 and
        // then 16.
        std::uint32_t n = std::min<std::uint32_t>(get32(r->buffer, 0), 32);
        n = std::min<std::uint32_t>(n, r->bytesDone >= 4 ? r->bytesDone - 4 : 0);
        out << "ssid: " << ssidText(std::string(r->buffer.begin() + 4, r->buffer.begin() + 4 + n), false) << "\n";
    } else {
        out << "ssid: unknown\n";
    }
    {
        // Asked without the helper, because "not ready" is an ordinary answer here, meaning no
        // BSSID, and must neither print an error nor change the exit status.
        OidResult r = c.query(OID_802_11_BSSID, 6);
        if (r.status == kSuccess && r.bytesDone >= 6 && connected)
            out << "bssid: " << macText(r.buffer) << "\n";
        else if (r.status == kSuccess || r.status == kAdapterNotReady)
            out << "bssid: none\n";
        else {
            err << "vxctl: OID_802_11_BSSID (" << hex32(OID_802_11_BSSID) << "): status: " << statusText(r.status)
                << "\n";
            out << "bssid: unknown\n";
            exit = 1;
        }
    }
    if (auto r = ask("OID_802_11_CONFIGURATION", OID_802_11_CONFIGURATION, 32)) {
        // The word at offset 12 of the configuration record is DSConfig, the centre frequency in
        // kHz.
        int ch = client::channelFromKHz(get32(r->buffer, 12));
        out << "channel: " << (ch > 0 ? std::to_string(ch) : std::string("none")) << "\n";
    } else {
        out << "channel: unknown\n";
    }
    // A running access point answers the operation-mode query with 0; a
    // driver without the query is a station or ad-hoc machine.
    const OidResult opMode = c.query(kOidApOperationMode, 4);
    // A refusal of this query is not reported and leaves the exit status alone; the infrastructure
    // mode is asked instead. The count is tested because a short answer would otherwise read as 0,
    // an access point.
    if (opMode.status == kSuccess && opMode.bytesDone >= 4 && get32(opMode.buffer, 0) == 0) {
        out << "mode: ap\n";
    } else if (auto r = ask("OID_802_11_INFRASTRUCTURE_MODE", OID_802_11_INFRASTRUCTURE_MODE, 4)) {
        std::uint32_t m = get32(r->buffer, 0);
        out << "mode: " << (m == 0 ? "adhoc" : m == 1 ? "station" : std::to_string(m)) << "\n";
    } else {
        out << "mode: unknown\n";
    }
    // Signal and rate belong to a link: without one there are none.
    if (mediaKnown && !connected) {
        out << "rssi: none\nrate: none\n";
        return exit;
    }
    if (auto r = ask("OID_802_11_RSSI", OID_802_11_RSSI, 4))
        out << "rssi: " << static_cast<std::int32_t>(get32(r->buffer, 0)) << "\n";
    else
        out << "rssi: unknown\n";
    if (auto r = ask("OID_GEN_LINK_SPEED", OID_GEN_LINK_SPEED, 4)) {
        // Units of 100 b/s.
        std::uint32_t v = get32(r->buffer, 0);
        char b[32];
        // Dividing by 10000 turns the units into Mb/s: 540000 prints as 54 and 55000 as 5.5.
        if (v % 10000 == 0)
            std::snprintf(b, sizeof b, "%u", v / 10000);
        else
            std::snprintf(b, sizeof b, "%.1f", v / 10000.0);
        out << "rate: " << b << "\n";
    } else {
        out << "rate: unknown\n";
    }
    return exit;
}

// The SSID the driver reports as its link's, when the media is connected.
std::optional<std::string> linkSsid(Connection& c) {
    OidResult media = c.query(OID_GEN_MEDIA_CONNECT_STATUS, 4);
    // A failed query and a short answer both count as no link, so awaitLink simply looks again
    // later.
    if (media.status != kSuccess || media.bytesDone < 4 || get32(media.buffer, 0) != 0) return std::nullopt;
    OidResult r = c.query(OID_802_11_SSID, 36);
    if (r.status != kSuccess || r.bytesDone < 4) return std::nullopt;
    std::uint32_t n = std::min<std::uint32_t>(get32(r.buffer, 0), 32);
    // The count was found to be at least 4 above, so the subtraction cannot wrap.
    n = std::min<std::uint32_t>(n, r.bytesDone - 4);
    return std::string(r.buffer.begin() + 4, r.buffer.begin() + 4 + n);
}

// What the connect asked for, in the terms of the scan's security names.
client::Security askedFamily(std::uint32_t auth, std::uint32_t cipher) {
    // 7 and 4 are the values verbConnect sets for wpa2-psk and wpa-psk. For the other modes the
    // cipher decides: 0 is WEP and the rest counts as open.
    if (auth == 7) return client::Security::Wpa2;
    if (auth == 4) return client::Security::Wpa;
    return cipher == 0 ? client::Security::Wep : client::Security::Open;
}

// Why the link did not come up, as far as vxctl can know: the driver
// indicates only a link that came up, so the adapter's scan list is all
// there is to tell a network that is absent from one that did not let the
// station in.
std::string joinFailure(Connection& c, const std::string& ssid, double seconds, std::uint32_t auth,
                        std::uint32_t cipher) {
    char waited[32];
    std::snprintf(waited, sizeof waited, "%g s", seconds);
    std::vector<client::BssidEntry> seen;
    OidResult r = queryList(c);
    if (r.status == kSuccess) {
        // The list is used only to explain a failure, so one that cannot be read is treated as
        // empty and does not replace the reason by another error.
        try {
            for (auto& e : client::parseBssidList(r.buffer, r.bytesDone))
                if (e.ssid == ssid) seen.push_back(std::move(e));
        } catch (const client::BadBssidList&) {
        }
    }
    const std::string quoted = "\"" + ssidText(ssid, true) + "\"";
    if (seen.empty()) return "no network " + quoted + " answered within " + waited;
    // Several access points may share the SSID; the message describes the first one in the
    // driver's order.
    const client::BssidEntry& e = seen.front();
    std::string why = "timed out after " + std::string(waited) + ": " + quoted + " is in the scan list (" +
                      macText(e.bssid) + " channel=" + std::to_string(e.channel) + " security=" + e.securityText +
                      ") but the link did not come up";
    // Adds the likely cause when the two sides differ, for example when the network is WPA2 and
    // the connect asked for open.
    if (askedFamily(auth, cipher) != e.security)
        why += std::string("; connect asked for ") + client::securityName(askedFamily(auth, cipher));
    return why;
}

// After the sets: the link's BSSID and channel once it is up to `ssid`.
// An indication of media connect wakes the check at once; a link that was
// already up to the same network is found by the check each second.
int awaitLink(Connection& c, const std::string& ssid, double seconds, std::uint32_t auth, std::uint32_t cipher,
              std::ostream& out) {
    using Clock = std::chrono::steady_clock;
    const auto until =
        Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    for (;;) {
        // The SSID is compared because the adapter may still be linked to its former network,
        // which must not pass for success.
        if (auto up = linkSsid(c); up && *up == ssid) {
            // Asked only after the link is known to be up, so a failure here prints unknown and
            // still returns 0.
            OidResult b = c.query(OID_802_11_BSSID, 6);
            OidResult conf = c.query(OID_802_11_CONFIGURATION, 32);
            out << "media: connected\n";
            out << "bssid: " << (b.status == kSuccess && b.bytesDone >= 6 ? macText(b.buffer) : std::string("unknown"))
                << "\n";
            const int ch = conf.status == kSuccess ? client::channelFromKHz(get32(conf.buffer, 12)) : 0;
            out << "channel: " << (ch > 0 ? std::to_string(ch) : std::string("unknown")) << "\n";
            return 0;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
        // Tested after the look at the link, so even --wait 0 checks once before it gives up.
        if (left <= 0) break;
        // An indication (or a second without one) sends the loop round to look again.
        c.nextStatus(static_cast<int>(std::min<long long>(left, 1000)));
    }
    // Leaves by exception, so a timeout reaches run as Refused and ends with exit status 1; this
    // function returns nothing but 0.
    throw Refused("connect: " + joinFailure(c, ssid, seconds, auth, cipher));
}

// The beacon period an ad-hoc network started with `connect --adhoc
// --channel` gets (the configuration record carries one with the channel).
constexpr std::uint32_t kAdHocBeaconPeriod = 100;

// Centre frequency in kHz of a 2.4-GHz (1 to 14) or 5-GHz (34 to 196)
// channel; 0 for any other number.
std::uint32_t channelKHz(long channel) {
    // Channels are 5 MHz apart: channel 6 is 2407 + 30 = 2437 MHz, or 2437000 kHz. Channel 14 lies
    // off that grid and has its own line.
    if (channel >= 1 && channel <= 13) return static_cast<std::uint32_t>(2407 + 5 * channel) * 1000;
    if (channel == 14) return 2484000;
    // Computed for any number in the range, not looked up in a list: channel 36 gives 5180000.
    if (channel >= 34 && channel <= 196) return static_cast<std::uint32_t>(5000 + 5 * channel) * 1000;
    return 0;
}

// Works in stages: read the options, check how they go together, open the PSK session if a
// passphrase was given, send the sets, wait for the link, then run the key handshake. Nothing is
// set on the driver until the options are known to agree. The session pointer lives to the end of
// the function, so its deleter closes the adapter on each way out after it is opened.
int verbConnect(Connection& c, const std::vector<std::string>& a, std::ostream& out, std::ostream& err,
                const std::string& socketPath) {
    if (a.size() < 2)
        throw Usage(
            "connect SSID [--adhoc [--channel N]] [--bssid B] [--auth MODE] [--cipher KIND] [--wep HEX] "
            "[--wait [SECONDS]] [--psk PASSPHRASE | --psk-file F|-] [--wpa] [--for SECONDS]");
    const std::string& ssid = a[1];
    if (ssid.size() > 32) throw Usage("connect: an SSID has at most 32 bytes");
    std::optional<std::array<std::uint8_t, 6>> bssid;
    std::uint32_t auth = 0;
    std::optional<std::uint32_t> cipher;
    std::optional<std::vector<std::uint8_t>> wep;
    std::optional<double> wait;
    bool adhoc = false;
    std::optional<int> channel;
    std::optional<std::string> psk;
    bool wpa = false;
    std::optional<double> forSeconds;
    for (std::size_t i = 2; i < a.size(); ++i) {
        // Moves i on to the value, so the loop continues behind it. The error is made before that
        // step, while a[i] is still the option's name.
        auto value = [&]() -> const std::string& {
            if (i + 1 >= a.size()) throw Usage(a[i] + ": needs a value");
            return a[++i];
        };
        if (a[i] == "--bssid") {
            bssid = parseMac(value());
        } else if (a[i] == "--auth") {
            const std::string& v = value();
            if (v == "open") auth = 0;
            else if (v == "shared") auth = 1;
            else if (v == "auto") auth = 2;
            else if (v == "wpa-psk") auth = 4;
            else if (v == "wpa2-psk") auth = 7;
            else throw Usage("--auth: open, shared, auto, wpa-psk or wpa2-psk");
        } else if (a[i] == "--cipher") {
            const std::string& v = value();
            // These are the numbers OID_802_11_ENCRYPTION_STATUS takes. WEP is 0, so an optional
            // is needed to tell --cipher wep from no --cipher.
            if (v == "none") cipher = 1;
            else if (v == "wep") cipher = 0;
            else if (v == "tkip") cipher = 4;
            else if (v == "ccmp") cipher = 6;
            else throw Usage("--cipher: none, wep, tkip or ccmp");
        } else if (a[i] == "--wep") {
            wep = parseHex(value(), "--wep");
            if (wep->size() != 5 && wep->size() != 13 && wep->size() != 29)
                throw Usage("--wep: a key has 5, 13 or 29 bytes");
        } else if (a[i] == "--adhoc") {
            adhoc = true;
        } else if (a[i] == "--channel") {
            const std::string& v = value();
            char* end = nullptr;
            const long n = std::strtol(v.c_str(), &end, 10);
            // channelKHz doubles as the range check: it gives 0 for a number outside both bands,
            // which also covers what strtol returns on overflow. The cast below therefore loses
            // nothing.
            if (v.empty() || *end != 0 || channelKHz(n) == 0)
                throw Usage("--channel: a channel of 2.4 GHz (1 to 14) or 5 GHz (34 to 196)");
            channel = static_cast<int>(n);
        } else if (a[i] == "--wait") {
            wait = kDefaultConnectWait;
            // The number is optional, so the next word is taken only if it looks like seconds;
            // otherwise it is left for the loop as an option.
            if (i + 1 < a.size() && isSeconds(a[i + 1])) wait = parseSeconds(a[++i], "--wait");
        } else if (a[i] == "--psk") {
            psk = value();
        } else if (a[i] == "--psk-file") {
            try {
                // Calls the function declared in psk_connect.h: the one of the same name in the
                // unnamed namespace is declared further down and is not visible yet. This one
                // throws std::runtime_error, which would escape run's handlers, so it is turned
                // into Usage.
                psk = readPassphraseFile(value());
            } catch (const std::runtime_error& e) {
                throw Usage(e.what());
            }
        } else if (a[i] == "--wpa") {
            wpa = true;
        } else if (a[i] == "--for") {
            forSeconds = parseSeconds(value(), "--for");
        } else {
            throw Usage("connect: unknown option " + a[i]);
        }
    }
    if (channel && !adhoc) throw Usage("connect: --channel needs --adhoc (an access point chooses its channel)");
    if ((wpa || forSeconds) && !psk) throw Usage("connect: --wpa and --for go with --psk or --psk-file");
    PskSessionPtr session;
    if (psk) {
        if (auto why = passphraseProblem(*psk)) throw Usage("connect: " + *why);
        if (adhoc || wep) throw Usage("connect: --psk joins an access point: not with --adhoc or --wep");
        // WPA2-PSK with CCMP, or WPA-PSK with TKIP, unless --auth/--cipher say otherwise.
        if (auth == 0) auth = wpa ? 4 : 7;
        if (!cipher) cipher = wpa ? 4u : 6u;
        // A passphrase implies waiting, because the key handshake is run only after awaitLink has
        // seen the link.
        if (!wait) wait = kDefaultConnectWait;
        PskJoin join;
        join.socketPath = socketPath;
        join.ssid = ssid;
        join.passphrase = *psk;
        join.wpa = wpa;
        join.authMode = auth;
        join.wepStatus = *cipher;
        join.forSeconds = forSeconds;
        std::fill(psk->begin(), psk->end(), '\0');
        try {
            // Done before the first set, so its EAPOL channel and status subscription are in place
            // when the join begins. A failure becomes Refused, and nothing has been set on the
            // driver.
            session = openPskSession(join);
        } catch (const std::exception& e) {
            throw Refused(e.what());
        }
    }
    // Comes after the passphrase part, which has chosen its own cipher by now: a WEP key implies
    // WEP (0), otherwise there is no encryption (1).
    if (!cipher) cipher = wep ? 0u : 1u;
    // Throws on the first refusal, so the sets that follow are not sent and the message names the
    // one that failed.
    auto set = [&](const char* name, std::uint32_t oid, std::vector<std::uint8_t> data) {
        requireSuccess(c.set(oid, std::move(data)), name, oid);
    };
    // Listening before the first set, so no indication of this join is missed.
    if (wait) c.subscribeStatus(true);
    // Ndis802_11IBSS (0) or Ndis802_11Infrastructure (1).
    set("OID_802_11_INFRASTRUCTURE_MODE", OID_802_11_INFRASTRUCTURE_MODE, u32Bytes(adhoc ? 0 : 1));
    set("OID_802_11_AUTHENTICATION_MODE", OID_802_11_AUTHENTICATION_MODE, u32Bytes(auth));
    set("OID_802_11_ENCRYPTION_STATUS", OID_802_11_ENCRYPTION_STATUS, u32Bytes(*cipher));
    if (wep) {
        // NDIS_802_11_WEP: Length, KeyIndex (bit 31: the transmit key, index 0), KeyLength, material.
        std::vector<std::uint8_t> rec(12 + wep->size(), 0);
        // Length covers the whole record and KeyLength the key alone: a 13-byte key gives 25 and
        // 13.
        store32(rec, 0, static_cast<std::uint32_t>(rec.size()));
        store32(rec, 4, 0x80000000u);
        store32(rec, 8, static_cast<std::uint32_t>(wep->size()));
        std::copy(wep->begin(), wep->end(), rec.begin() + 12);
        set("OID_802_11_ADD_WEP", OID_802_11_ADD_WEP, std::move(rec));
    }
    if (channel) {
        // NDIS_802_11_CONFIGURATION: Length, BeaconPeriod (TU), ATIMWindow
        // (TU), DSConfig (kHz), then the frequency-hopping record (zero).
        std::vector<std::uint8_t> rec(32, 0);
        store32(rec, 0, 32);
        store32(rec, 4, kAdHocBeaconPeriod);
        // Offset 8, the ATIM window, is skipped and stays 0 like the rest of the record.
        store32(rec, 12, channelKHz(*channel));
        set("OID_802_11_CONFIGURATION", OID_802_11_CONFIGURATION, std::move(rec));
    }
    if (bssid) set("OID_802_11_BSSID", OID_802_11_BSSID, std::vector<std::uint8_t>(bssid->begin(), bssid->end()));
    // NDIS_802_11_SSID: SsidLength, then 32 bytes.
    std::vector<std::uint8_t> rec(36, 0);
    // The SSID goes last, since setting OID_802_11_SSID is what makes an NDIS wireless driver look
    // for the network and join it: modes, key, channel and BSSID must be in place by then.
    store32(rec, 0, static_cast<std::uint32_t>(ssid.size()));
    std::copy(ssid.begin(), ssid.end(), rec.begin() + 4);
    set("OID_802_11_SSID", OID_802_11_SSID, std::move(rec));
    // Without --wait, 0 means that the driver accepted the sets, not that a link came up.
    if (!wait) return 0;
    const int linked = awaitLink(c, ssid, *wait, auth, *cipher, out);
    if (!session || linked != 0) return linked;
    out << std::flush;
    return runPskSession(*session, out, err);
}

// `key add` and `key remove` as parsed, before anything is sent.
struct KeyCommand {
    bool add = false;
    std::uint32_t index = 0;
    std::array<std::uint8_t, 6> bssid{};
    bool pairwise = false;
    bool transmit = false;
    // Optional because a counter of 0 given on the command line differs from none: its presence
    // sets the valid bit in the key index.
    std::optional<std::uint64_t> rsc;
    std::vector<std::uint8_t> material;
};

// The three flags share one word with the key index. parseKey holds the index to 255, so it cannot
// reach into these bits.
constexpr std::uint32_t kKeyTransmit = 0x80000000u;
constexpr std::uint32_t kKeyPairwise = 0x40000000u;
constexpr std::uint32_t kKeyRscValid = 0x20000000u;
// Three words, the 6-byte BSSID, 6 bytes of padding and the 8-byte counter: 12 + 6 + 6 + 8.
constexpr std::size_t kKeyHeaderBytes = 32;  // NDIS_802_11_KEY up to KeyMaterial
// Two words and the BSSID: 4 + 4 + 6, with no padding at the end.
constexpr std::size_t kRemoveKeyBytes = 14;  // NDIS_802_11_REMOVE_KEY

constexpr const char* kKeyAddUsage = "key add --index I --bssid B [--pairwise] [--tx] [--rsc HEX] HEX";
constexpr const char* kKeyRemoveUsage = "key remove --index I --bssid B [--pairwise]";

// The receive sequence counter as a hexadecimal number of up to 16 digits.
std::uint64_t parseRsc(const std::string& text) {
    std::string digits = text;
    // The prefix is dropped only if something follows it. A bare "0x" is kept and then fails at
    // its x.
    if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) digits = digits.substr(2);
    // Sixteen digits fill 64 bits exactly, so the shifts below push nothing out.
    if (digits.empty() || digits.size() > 16) throw Usage("--rsc: needs a hex number of 1 to 16 digits");
    std::uint64_t v = 0;
    for (char c : digits) {
        int d = -1;
        if (c >= '0' && c <= '9') d = c - '0';
        else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
        if (d < 0) throw Usage("--rsc: " + text + " is not hex");
        v = (v << 4) | static_cast<std::uint64_t>(d);
    }
    return v;
}

// Checks a key command without touching the adapter and returns it ready to be encoded. Options
// may come in any order, so what is required is tested after the loop.
KeyCommand parseKey(const std::vector<std::string>& a) {
    if (a.size() < 2 || (a[1] != "add" && a[1] != "remove"))
        throw Usage(std::string("key: needs add or remove: ") + kKeyAddUsage + " | " + kKeyRemoveUsage);
    KeyCommand k;
    k.add = a[1] == "add";
    const char* usage = k.add ? kKeyAddUsage : kKeyRemoveUsage;
    bool haveIndex = false, haveBssid = false;
    std::optional<std::string> hex;
    for (std::size_t i = 2; i < a.size(); ++i) {
        auto value = [&]() -> const std::string& {
            if (i + 1 >= a.size()) throw Usage(a[i] + ": needs a value");
            return a[++i];
        };
        if (a[i] == "--index") {
            // An index above 255 is refused, which keeps it clear of the flag bits that are added
            // to the same word.
            k.index = parseNumber(value(), "--index", 255);
            haveIndex = true;
        } else if (a[i] == "--bssid") {
            k.bssid = parseMac(value());
            haveBssid = true;
        } else if (a[i] == "--pairwise") {
            k.pairwise = true;
        } else if (k.add && a[i] == "--tx") {
            k.transmit = true;
        } else if (k.add && a[i] == "--rsc") {
            k.rsc = parseRsc(value());
        } else if (k.add && !hex && (a[i].empty() || a[i][0] != '-')) {
            // The first word without a leading dash is the key, and a second one is refused as
            // unexpected. An empty word is let in so that it gets the clearer message about the
            // missing key below.
            hex = a[i];
        } else {
            throw Usage("key " + a[1] + ": unexpected " + a[i] + " (" + usage + ")");
        }
    }
    if (!haveIndex) throw Usage(std::string("key ") + a[1] + ": needs --index I (" + usage + ")");
    if (!haveBssid) throw Usage(std::string("key ") + a[1] + ": needs --bssid B (" + usage + ")");
    if (k.add) {
        if (!hex || hex->empty()) throw Usage(std::string("key add: needs the key as HEX (") + usage + ")");
        k.material = parseHex(*hex, "key");
        // Measures the record as it will be sent: the 32 bytes in front of the key count towards
        // the limit.
        if (kKeyHeaderBytes + k.material.size() > control::kMaxOidBuffer)
            throw Usage("key: longer than the buffer limit");
    }
    // A pairwise key is always a transmit key.
    if (k.pairwise) k.transmit = true;
    return k;
}

// NDIS_802_11_KEY: Length, KeyIndex, KeyLength, BSSID, 6 bytes padding,
// KeyRSC (u64 at 24), KeyMaterial from 32.
std::vector<std::uint8_t> addKeyRecord(const KeyCommand& k) {
    // With index 0, a pairwise key gives 0xC0000000, and 0xE0000000 when a counter was given too.
    std::uint32_t keyIndex = k.index;
    if (k.transmit) keyIndex |= kKeyTransmit;
    if (k.pairwise) keyIndex |= kKeyPairwise;
    if (k.rsc) keyIndex |= kKeyRscValid;
    std::vector<std::uint8_t> rec;
    put32(rec, static_cast<std::uint32_t>(kKeyHeaderBytes + k.material.size()));
    put32(rec, keyIndex);
    put32(rec, static_cast<std::uint32_t>(k.material.size()));
    rec.insert(rec.end(), k.bssid.begin(), k.bssid.end());
    // The fields so far end at byte 18. Padding to 24 puts the 64-bit counter at its offset, and
    // the key then starts at 32.
    rec.resize(24, 0);
    // The field is present even without a counter; it is then zero and the valid bit stays clear.
    const std::uint64_t rsc = k.rsc.value_or(0);
    for (int i = 0; i < 8; ++i) rec.push_back(static_cast<std::uint8_t>(rsc >> (8 * i)));
    rec.insert(rec.end(), k.material.begin(), k.material.end());
    return rec;
}

// NDIS_802_11_REMOVE_KEY: Length, KeyIndex, BSSID.
std::vector<std::uint8_t> removeKeyRecord(const KeyCommand& k) {
    std::vector<std::uint8_t> rec;
    put32(rec, static_cast<std::uint32_t>(kRemoveKeyBytes));
    put32(rec, k.index | (k.pairwise ? kKeyPairwise : 0));
    rec.insert(rec.end(), k.bssid.begin(), k.bssid.end());
    return rec;
}

int verbKey(Connection& c, const KeyCommand& k, std::ostream& out) {
    const char* verb = k.add ? "key add" : "key remove";
    // Keys belong to a link: refuse before the adapter reports it up.
    OidResult media = c.query(OID_GEN_MEDIA_CONNECT_STATUS, 4);
    requireSuccess(media, "OID_GEN_MEDIA_CONNECT_STATUS", OID_GEN_MEDIA_CONNECT_STATUS);
    // 0 is connected. The count is tested as well, so a short answer is not taken for a link.
    if (media.bytesDone < 4 || get32(media.buffer, 0) != 0)
        throw Refused(std::string(verb) + ": refused: the adapter is not connected (media: disconnected)");
    const std::uint32_t oid = k.add ? OID_802_11_ADD_KEY : OID_802_11_REMOVE_KEY;
    const char* name = k.add ? "OID_802_11_ADD_KEY" : "OID_802_11_REMOVE_KEY";
    std::vector<std::uint8_t> record = k.add ? addKeyRecord(k) : removeKeyRecord(k);
    OidResult r = c.set(oid, std::move(record));
    // Printed before the check, so the status appears on the output for a refused key too, with
    // the reason following on the error stream.
    out << "status: " << statusText(r.status) << "\n";
    requireSuccess(r, name, oid);
    return 0;
}

int verbDisconnect(Connection& c, const std::vector<std::string>& a, std::ostream&) {
    if (a.size() != 1) throw Usage("disconnect takes no arguments");
    requireSuccess(c.set(OID_802_11_DISASSOCIATE, {}), "OID_802_11_DISASSOCIATE", OID_802_11_DISASSOCIATE);
    return 0;
}

// ---- ap ----------------------------------------------------------------------

constexpr const char* kApStartUsage =
    "ap start SSID [--channel N] [--hidden] [--wep HEX [--auth open|shared] | --wpa2 PASS | --wpa PASS] "
    "[--passphrase-file F|-]";
constexpr const char* kApFilterUsage =
    "ap filter allow|deny|off [MAC...] [--hidden] [--wep HEX [--auth open|shared] | --wpa2 PASS | --wpa PASS] "
    "[--passphrase-file F|-]";

// One `ap` command, checked whole before the socket is opened.
struct ApCommand {
    enum class Kind { Start, Stop, Stations, Filter } kind = Kind::Start;
    ApSettings settings;
    // The three flags record that an option was seen. The values cannot tell: an empty wepKey
    // means an open access point, and an empty passphrase could have come from a file.
    bool wepGiven = false;
    bool authGiven = false;
    bool passphraseGiven = false;
    // Keeps its default, Off with no addresses, for the other kinds of command.
    ApFilter filter;
};

// The first line of a file, or of standard input for "-", without its line
// end: a passphrase need not appear on a command line.
std::string readPassphraseFile(const std::string& path) {
    // Functions below this point get this version, which throws Usage directly and also refuses an
    // empty file. A last line without a newline still counts as read.
    std::string line;
    if (path == "-") {
        if (!std::getline(std::cin, line)) throw Usage("--passphrase-file -: nothing on standard input");
    } else {
        std::ifstream in(path);
        if (!in) throw Usage("--passphrase-file: cannot read " + path);
        if (!std::getline(in, line)) throw Usage("--passphrase-file: " + path + " is empty");
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

std::array<std::uint8_t, 6> parseFilterMac(const std::string& text) {
    std::array<std::uint8_t, 6> mac{};
    const std::string form = "ap filter: an address is xx:xx:xx:xx:xx:xx, not " + text;
    if (text.size() != 17) throw Usage(form);
    for (int i = 0; i < 6; ++i) {
        if (i > 0 && text[3 * i - 1] != ':') throw Usage(form);
        const std::string pair = text.substr(3 * i, 2);
        // Tested here so that a wrong digit gets the message that shows the whole address, not
        // parseHex's about a single pair. The casts are needed because isxdigit is undefined for
        // negative values.
        if (!std::isxdigit(static_cast<unsigned char>(pair[0])) || !std::isxdigit(static_cast<unsigned char>(pair[1])))
            throw Usage(form);
        mac[i] = parseHex(pair, "ap filter")[0];
    }
    return mac;
}

// Turns the words into an ApCommand and checks all that can be known without the driver. For a
// filter command the SSID and channel stay unset; verbApFilter reads them from the running access
// point.
ApCommand parseAp(const std::vector<std::string>& a) {
    const std::string all = std::string(kApStartUsage) + " | ap stop | ap stations | " + kApFilterUsage;
    if (a.size() < 2) throw Usage("ap: needs start, stop, stations or filter: " + all);
    ApCommand cmd;
    const std::string& sub = a[1];
    std::size_t i = 2;
    // These two take no options, so they return before the option loop and its checks.
    if (sub == "stop" || sub == "stations") {
        if (a.size() != 2) throw Usage("ap " + sub + " takes no arguments");
        cmd.kind = sub == "stop" ? ApCommand::Kind::Stop : ApCommand::Kind::Stations;
        return cmd;
    }
    const char* usage = nullptr;
    if (sub == "start") {
        cmd.kind = ApCommand::Kind::Start;
        usage = kApStartUsage;
        // A word starting with two dashes is taken as an option the user put too early, not as an
        // SSID.
        if (a.size() < 3 || a[2].starts_with("--")) throw Usage(std::string("ap start: needs an SSID (") + usage + ")");
        cmd.settings.ssid = a[2];
        i = 3;
    } else if (sub == "filter") {
        cmd.kind = ApCommand::Kind::Filter;
        usage = kApFilterUsage;
        if (a.size() < 3) throw Usage(std::string("ap filter: needs allow, deny or off (") + usage + ")");
        if (a[2] == "allow") cmd.filter.mode = ApFilterMode::Allow;
        else if (a[2] == "deny") cmd.filter.mode = ApFilterMode::Deny;
        else if (a[2] == "off") cmd.filter.mode = ApFilterMode::Off;
        else throw Usage("ap filter: allow, deny or off, not " + a[2]);
        i = 3;
    } else {
        throw Usage("ap: needs start, stop, stations or filter, not " + sub);
    }
    bool shared = false;
    for (; i < a.size(); ++i) {
        auto value = [&]() -> const std::string& {
            if (i + 1 >= a.size()) throw Usage(a[i] + ": needs a value");
            return a[++i];
        };
        // Tied to start: a filter command takes the channel from the driver, so --channel there
        // ends as an unexpected word.
        if (cmd.kind == ApCommand::Kind::Start && a[i] == "--channel") {
            cmd.settings.channel = static_cast<int>(parseNumber(value(), "--channel", 14));
            // parseNumber has only an upper bound, so 0 is caught here.
            if (cmd.settings.channel < 1) throw Usage("--channel: 1 to 14");
        } else if (a[i] == "--hidden") {
            cmd.settings.hidden = true;
        } else if (a[i] == "--wep") {
            cmd.settings.wepKey = parseHex(value(), "--wep");
            cmd.wepGiven = true;
        } else if (a[i] == "--auth") {
            const std::string& v = value();
            if (v == "open") shared = false;
            else if (v == "shared") shared = true;
            else throw Usage("--auth: open or shared");
            cmd.authGiven = true;
        } else if (a[i] == "--wpa2" || a[i] == "--wpa") {
            // wpa leaves None at the first of the two options, so this also refuses the same
            // option given twice.
            if (cmd.settings.wpa != ApWpa::None) throw Usage("ap " + sub + ": one of --wpa2 and --wpa");
            cmd.settings.wpa = a[i] == "--wpa2" ? ApWpa::Wpa2 : ApWpa::Wpa;
            // The passphrase follows, unless it comes from --passphrase-file.
            if (i + 1 < a.size() && !a[i + 1].starts_with("--")) {
                // Any word that does not begin with two dashes is taken as the passphrase. In a
                // filter command an address right behind a bare --wpa2 would be read that way, so
                // addresses belong before it or after another option.
                cmd.settings.passphrase = a[++i];
                cmd.passphraseGiven = true;
            }
        } else if (a[i] == "--passphrase-file") {
            if (cmd.passphraseGiven) throw Usage("ap " + sub + ": the passphrase is given twice");
            cmd.settings.passphrase = readPassphraseFile(value());
            cmd.passphraseGiven = true;
        } else if (cmd.kind == ApCommand::Kind::Filter && !a[i].starts_with("-")) {
            // Plain words are addresses and may stand between the options. Their number is checked
            // at the end by apFilterError.
            cmd.filter.macs.push_back(parseFilterMac(a[i]));
        } else {
            throw Usage("ap " + sub + ": unexpected " + a[i] + " (" + usage + ")");
        }
    }
    // The combinations are tested after the loop, because the options may come in any order.
    if (cmd.authGiven && !cmd.wepGiven) throw Usage(std::string("ap ") + sub + ": --auth goes with --wep (" + usage + ")");
    cmd.settings.sharedKey = shared;
    // An empty key means an open access point in ApSettings, so an explicitly empty --wep has to
    // be stopped here.
    if (cmd.wepGiven && cmd.settings.wepKey.empty()) throw Usage("--wep: a WEP key has 5, 13 or 16 bytes");
    if (cmd.settings.wpa != ApWpa::None && cmd.wepGiven)
        throw Usage(std::string("ap ") + sub + ": --wep or --wpa2/--wpa, not both (" + usage + ")");
    if (cmd.settings.wpa != ApWpa::None && !cmd.passphraseGiven)
        throw Usage(std::string("ap ") + sub + ": --wpa2/--wpa needs a passphrase (" + usage + ")");
    if (cmd.settings.wpa == ApWpa::None && cmd.passphraseGiven)
        throw Usage(std::string("ap ") + sub + ": --passphrase-file goes with --wpa2 or --wpa (" + usage + ")");
    if (cmd.settings.wpa != ApWpa::None)
        if (auto why = apPassphraseError(cmd.settings.passphrase)) throw Usage("ap " + sub + ": " + *why);
    if (cmd.kind == ApCommand::Kind::Start) {
        if (auto why = apSettingsError(cmd.settings)) throw Usage("ap start: " + *why);
    } else {
        const std::size_t k = cmd.settings.wepKey.size();
        // apSettingsError cannot be used for a filter command, whose SSID is not known yet, so the
        // key length is tested alone. 0 stands for no --wep at all.
        if (k != 0 && k != 5 && k != 13 && k != 16) throw Usage("ap filter: a WEP key has 5, 13 or 16 bytes");
        if (auto why = apFilterError(cmd.filter)) throw Usage("ap filter: " + *why);
    }
    return cmd;
}

// The filter travels in a start record, which restates the whole access
// point: the SSID, channel and security are read back from the driver; the
// WEP key cannot be, so a WEP access point needs it again (and the hidden
// flag is given again, as it cannot be read back either).
int verbApFilter(Connection& c, ApCommand cmd, std::ostream&) {
    // cmd is a copy, because the answers below complete its settings. The queries come first and
    // the single set last, so a refusal on the way leaves the access point as it was.
    OidResult mode = c.query(kOidApOperationMode, 4);
    requireSuccess(mode, "OID_QRW_OPERATION_MODE", kOidApOperationMode);
    if (mode.bytesDone < 4 || get32(mode.buffer, 0) != 0)
        throw Refused("ap filter: refused: the access point is not running (start it with ap start)");
    OidResult ssid = c.query(OID_802_11_SSID, 36);
    requireSuccess(ssid, "OID_802_11_SSID", OID_802_11_SSID);
    const std::uint32_t n = std::min<std::uint32_t>(get32(ssid.buffer, 0), 32);
    // The SSID must have arrived whole: restarting with a shortened or empty one would change the
    // network's name.
    if (ssid.bytesDone < 4 + n || n == 0)
        throw Refused("ap filter: refused: the access point reports no SSID (OID_802_11_SSID)");
    cmd.settings.ssid.assign(ssid.buffer.begin() + 4, ssid.buffer.begin() + 4 + n);
    OidResult conf = c.query(OID_802_11_CONFIGURATION, 32);
    requireSuccess(conf, "OID_802_11_CONFIGURATION", OID_802_11_CONFIGURATION);
    const int channel = client::channelFromKHz(get32(conf.buffer, 12));
    // The start record describes a 2.4-GHz access point, so a channel from another band or an
    // unknown frequency is refused.
    if (channel < 1 || channel > 14)
        throw Refused("ap filter: refused: the access point reports no 2.4-GHz channel (OID_802_11_CONFIGURATION)");
    cmd.settings.channel = channel;
    OidResult enc = c.query(OID_802_11_ENCRYPTION_STATUS, 4);
    requireSuccess(enc, "OID_802_11_ENCRYPTION_STATUS", OID_802_11_ENCRYPTION_STATUS);
    const std::uint32_t status = get32(enc.buffer, 0);
    const bool runsWep = status == 0;  // Encryption1Enabled
    // A WPA access point is restated with its passphrase (which cannot be
    // read back), under the same kind of WPA.
    const ApWpa runsWpa = status == 6 ? ApWpa::Wpa2 : status == 4 ? ApWpa::Wpa : ApWpa::None;
    // The start record replaces the security as well, so the option must match what is running.
    // Status 6 asks for --wpa2 and status 4 for --wpa.
    if (runsWpa != ApWpa::None && cmd.settings.wpa != runsWpa)
        throw Usage(std::string("ap filter: the access point runs ") + (runsWpa == ApWpa::Wpa2 ? "WPA2" : "WPA") +
                    ": give its passphrase again with " + (runsWpa == ApWpa::Wpa2 ? "--wpa2" : "--wpa"));
    if (runsWpa == ApWpa::None && cmd.settings.wpa != ApWpa::None)
        throw Usage("ap filter: the access point runs no WPA: --wpa2/--wpa would change its security");
    if (runsWep && !cmd.wepGiven)
        throw Usage("ap filter: the access point runs WEP: give its key again with --wep HEX");
    // The opposite case is refused too, since the record would otherwise turn WEP on for clients
    // that use none.
    if (!runsWep && cmd.wepGiven)
        throw Usage("ap filter: the access point runs no WEP: --wep would change its security");
    // Unlike the key, the authentication mode can be read back, so it is taken from the driver
    // unless --auth was given: 1 is shared key, the rest counts as open.
    if (runsWep && !cmd.authGiven) {
        OidResult auth = c.query(OID_802_11_AUTHENTICATION_MODE, 4);
        requireSuccess(auth, "OID_802_11_AUTHENTICATION_MODE", OID_802_11_AUTHENTICATION_MODE);
        cmd.settings.sharedKey = get32(auth.buffer, 0) == 1;
    }
    requireSuccess(c.set(kOidApStart, apStartRecord(cmd.settings, cmd.filter)), "OID_AP_START", kOidApStart);
    return 0;
}

int verbAp(Connection& c, const ApCommand& cmd, std::ostream& out) {
    switch (cmd.kind) {
        case ApCommand::Kind::Start:
            // Sent even for a hidden access point; the second set comes only after this one
            // succeeded.
            requireSuccess(c.set(kOidApConfig, apConfigStartRecord(cmd.settings)), "OID_QRW_AP_CONFIG", kOidApConfig);
            // OID_QRW_AP_CONFIG always starts with the SSID shown: the start
            // record sets the hidden flag.
            if (cmd.settings.hidden)
                requireSuccess(c.set(kOidApStart, apStartRecord(cmd.settings, {})), "OID_AP_START", kOidApStart);
            return 0;
        case ApCommand::Kind::Stop:
            requireSuccess(c.set(kOidApConfig, apConfigStopRecord()), "OID_QRW_AP_CONFIG", kOidApConfig);
            return 0;
        case ApCommand::Kind::Stations: {
            // Room for the count and 16 records of 36 bytes, 580 bytes in all.
            OidResult r = c.query(kOidApStationList, static_cast<std::uint32_t>(kApStationListSize));
            requireSuccess(r, "OID_QRW_AP_STATION_LIST", kOidApStationList);
            for (const ApStation& s : parseApStationList(r.buffer))
                out << macText(s.mac) << " aid=" << s.aid << " assoc_time=" << s.associatedAt
                    << " up_time=" << s.upTime << "\n";
            return 0;
        }
        case ApCommand::Kind::Filter:
            return verbApFilter(c, cmd, out);
    }
    return 0;
}

// Compares whole values, not bits: 0x06 has a name, while 0x03 gives an empty string, and
// eventLine then prints the number alone.
std::string authFlagsName(std::uint32_t flags) {
    switch (flags) {
        case 0x01: return "reauthenticate";
        case 0x02: return "key-update";
        case 0x06: return "pairwise-mic-failure";
        case 0x0E: return "group-mic-failure";
        default: return "";
    }
}

}  // namespace

// One line for one status indication: the status and its name, then what
// a media-specific indication carries (its status type and records).
std::string eventLine(std::uint32_t status, std::span<const std::uint8_t> data) {
    std::string line = statusText(status);
    // Does not check its offset; the conditions around each use make sure that four bytes are
    // there.
    auto le32 = [&](std::size_t at) {
        return static_cast<std::uint32_t>(data[at]) | (static_cast<std::uint32_t>(data[at + 1]) << 8) |
               (static_cast<std::uint32_t>(data[at + 2]) << 16) | (static_cast<std::uint32_t>(data[at + 3]) << 24);
    };
    if (status == kMediaSpecific && data.size() >= 4) {
        const std::uint32_t type = le32(0);
        if (type == 0) {
            // Authentication requests: Length, BSSID, two bytes, Flags; one after another.
            line += " type=authentication";
            std::size_t at = 4;
            // at starts at 4 and grows by lengths that were found to fit, so it cannot pass the
            // size and the subtraction cannot wrap.
            while (data.size() - at >= 16) {
                const std::uint32_t length = le32(at);
                // A length below 16 would step into the middle of a record, or not at all with 0,
                // and loop forever. A length beyond the data ends the list, keeping what was
                // printed so far.
                if (length < 16 || length > data.size() - at) break;
                const std::uint32_t flags = le32(at + 12);
                line += " bssid=" + macText(data.subspan(at + 4, 6)) + " flags=" + hex32(flags);
                if (std::string name = authFlagsName(flags); !name.empty()) line += " (" + name + ")";
                at += length;
            }
            return line;
        }
        if (type == 2 && data.size() >= 12) {
            // PMKID candidates: version, count, then BSSID, two bytes, flags (bit 0: pre-authentication).
            const std::uint32_t count = le32(8);
            line += " type=pmkid-candidates candidates=" + std::to_string(count);
            std::string list;
            // count comes from the indication, so the bytes present limit the loop as well: 36
            // bytes hold two candidates, whatever count says. The candidates= field still shows
            // the count as received.
            for (std::uint32_t i = 0; i < count && 12 + 12 * (i + 1) <= data.size(); ++i) {
                const std::size_t at = 12 + 12 * i;
                list += (list.empty() ? "" : ",") + macText(data.subspan(at, 6));
                if (le32(at + 8) & 1) list += "/preauth";
            }
            if (!list.empty()) line += " bssids=" + list;
            return line;
        }
        // Other types arrive here, and also a type 2 too short for its header; their bytes are
        // then shown raw below.
        line += " type=" + std::to_string(type);
    }
    if (!data.empty()) line += " data=" + hexBytes(data);
    return line;
}

namespace {

// Prints status indications as they come, until `--for` passes (forever
// without it) or the machine stops.
int verbEvents(Connection& c, const std::vector<std::string>& a, std::ostream& out, std::ostream& err) {
    std::optional<double> limit;
    for (std::size_t i = 1; i < a.size(); ++i) {
        if (a[i] == "--for" && i + 1 < a.size())
            limit = parseSeconds(a[++i], "--for");
        else
            throw Usage("events [--for SECONDS]");
    }
    c.subscribeStatus(true);
    using Clock = std::chrono::steady_clock;
    const auto until =
        limit ? Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(*limit))
              : Clock::time_point::max();
    for (;;) {
        // Waits at most a second at a time, so the limit is looked at regularly; without a limit
        // the loop just starts another wait.
        long long wait = 1000;
        if (limit) {
            wait = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
            if (wait <= 0) return 0;
            wait = std::min<long long>(wait, 1000);
        }
        std::optional<client::StatusIndication> st;
        try {
            st = c.nextStatus(static_cast<int>(wait));
        } catch (const client::ConnectionError& e) {
            // The machine stopping ends the events as --for would.
            if (e.code != control::ErrorCode::Stopping) throw;
            err << "vxctl: " << e.what() << "\n";
            return 0;
        }
        // A status-complete carries nothing of its own.
        if (!st || st->complete) continue;
        // endl flushes, so a program reading the output through a pipe gets the event when it
        // happens.
        out << eventLine(st->status, st->data) << std::endl;
    }
}

}  // namespace

// The SSID stands in quotes with quotes and backslashes escaped, so a name with spaces or quotes
// still has a clear end on the line.
std::string scanLine(const client::BssidEntry& e) {
    return macText(e.bssid) + " \"" + ssidText(e.ssid, true) + "\" channel=" + std::to_string(e.channel) +
           " signal=" + std::to_string(e.rssi) + " security=" + e.securityText;
}

namespace {

struct VerbHelp {
    const char* verb;
    const char* usage;  // after `vxctl --socket PATH `
    const char* text;
};

// Serves the help texts and also decides which verbs exist: run refuses a word without an entry
// here. A new verb needs both an entry and a branch in run, where whatever is left over goes to
// verbOid.
constexpr VerbHelp kHelp[] = {
    {"status", "status",
     "Prints media, ssid, bssid, channel, mode, rssi (dBm) and rate (Mb/s), one `key: value` line each;\n"
     "bssid, rssi and rate are `none` while disconnected.\n"},
    {"scan", "scan [--wait SECONDS]",
     "Starts a scan, waits (default 4 s) and prints one line per network:\n"
     "BSSID \"SSID\" channel=N signal=DBM security=open|wep|wpa2-psk/ccmp|wpa-psk/tkip|...\n"},
    {"connect",
     "connect SSID [--adhoc [--channel N]] [--bssid B] [--auth open|shared|auto|wpa-psk|wpa2-psk]\n"
     "        [--cipher none|wep|tkip|ccmp] [--wep HEX] [--wait [SECONDS]]\n"
     "        [--psk PASSPHRASE | --psk-file F|-] [--wpa] [--for SECONDS]",
     "Sets the infrastructure mode, authentication mode, encryption status, WEP key, BSSID and SSID.\n"
     "--adhoc joins or starts an ad-hoc network (mode IBSS); --channel N then also sets the channel\n"
     "(OID_802_11_CONFIGURATION, beacon period 100) before the SSID.\n"
     "With --wait (default 10 s) it returns when the link is up, printing media, bssid and channel,\n"
     "or exits 1 with the reason it can know (no network answered, or timed out).\n"
     "--psk PASSPHRASE (or --psk-file F, - for standard input: its first line) joins a WPA2-PSK\n"
     "network (CCMP; --wpa: WPA-PSK with TKIP) and runs the station's key handshakes in vxctl,\n"
     "staying in the foreground while the association lasts (--for SECONDS: at most that long):\n"
     "`keys installed pairwise=C group=C index=N` once the keys are in, `keys rekey group=C index=N`\n"
     "for each new group key. Exit 1 when the association is lost before any pairwise key.\n"},
    {"disconnect", "disconnect", "Sends OID_802_11_DISASSOCIATE.\n"},
    {"events", "events [--for SECONDS]",
     "Prints the machine's status indications, one line each, as they come: the status and its name,\n"
     "then what a media-specific indication carries. Runs until --for passes or the machine stops.\n"},
    {"key",
     "key add --index I --bssid B [--pairwise] [--tx] [--rsc HEX] HEX\n"
     "key remove --index I --bssid B [--pairwise]",
     "Adds or removes a key (OID_802_11_ADD_KEY, OID_802_11_REMOVE_KEY); --pairwise implies --tx.\n"
     "Refused before media connect.\n"},
    {"ap",
     "ap start SSID [--channel N] [--hidden] [--wep HEX [--auth open|shared] | --wpa2 PASS | --wpa PASS]\n"
     "         [--passphrase-file F|-]\n"
     "ap stop\n"
     "ap stations\n"
     "ap filter allow|deny|off [MAC...] [--hidden] [--wep HEX [--auth open|shared] | --wpa2 PASS | --wpa PASS]\n"
     "         [--passphrase-file F|-]",
     "Starts the access point (OID_QRW_AP_CONFIG; with --hidden also the start record OID_AP_START)\n"
     "on channel N (default 6), open, with WEP key 1 (5, 13 or 16 bytes) and open or shared-key\n"
     "authentication, or with WPA2-PSK and AES-CCMP (--wpa2) or WPA-PSK and TKIP (--wpa) and a\n"
     "passphrase of 8 to 63 characters or 64 hexadecimal digits; --passphrase-file takes it from the\n"
     "first line of a file (- for standard input) in place of the command line. Stops it; lists its\n"
     "stations (at most 16), one line each: MAC aid=N assoc_time=SECONDS up_time=SECONDS; or sets its\n"
     "MAC filter (at most 9 addresses) through a start record that restates the running access point:\n"
     "a WEP one needs --wep again, a WPA one its passphrase again.\n"},
    {"oid",
     "oid query OID [LENGTH] [HEXBYTES]\n"
     "oid set OID HEXBYTES",
     "A raw request; OID is 0xHEX or a name (OID_802_11_SSID). LENGTH defaults to 4096; the query\n"
     "buffer starts with HEXBYTES. Prints status (with its name), bytes, needed and data.\n"},
    {"help", "help [VERB]", "Prints the usage of every verb, or what one verb does.\n"},
};

const VerbHelp* helpOf(const std::string& verb) {
    for (const VerbHelp& h : kHelp)
        if (verb == h.verb) return &h;
    return nullptr;
}

// A usage that may span lines, each line prefixed.
std::string usageLines(const char* usage, const std::string& first, const std::string& next) {
    std::string out;
    std::string u(usage);
    std::size_t at = 0;
    bool firstLine = true;
    // at reaches size + 1 after the last line, which ends the loop. With <= an empty usage still
    // gives one line.
    while (at <= u.size()) {
        std::size_t nl = u.find('\n', at);
        if (nl == std::string::npos) nl = u.size();
        const std::string line = u.substr(at, nl - at);
        // A line that starts with blanks goes on the one before.
        const std::string prefix = firstLine ? first : line.starts_with(" ") ? std::string(next.size() - 8, ' ') : next;
        // The blanks put in front of a continued line are 8 fewer than next is long, because the
        // line brings its own: 19 and 8 align with the 27 characters of the prefix in use. next
        // must therefore have at least 8 characters.
        out += prefix + line + "\n";
        firstLine = false;
        at = nl + 1;
    }
    return out;
}

int verbHelp(const std::vector<std::string>& a, std::ostream& out) {
    if (a.size() == 1) {
        out << usageText();
        return 0;
    }
    if (a.size() != 2) throw Usage("help [VERB]");
    const VerbHelp* h = helpOf(a[1]);
    // An unknown verb is a usage error, so the full usage goes to the error stream and the exit
    // status is 2.
    if (!h) throw Usage("help: no verb " + a[1]);
    out << usageLines(h->usage, "usage: vxctl --socket PATH ", "       vxctl --socket PATH ") << "\n" << h->text;
    return 0;
}

}  // namespace

std::string usageText() {
    std::string s;
    bool first = true;
    for (const VerbHelp& h : kHelp) {
        // Written by hand, because help is the one verb that works without --socket.
        if (std::string(h.verb) == "help") {
            s += "       vxctl help [VERB]\n";
            continue;
        }
        // Only the first entry carries the word "usage:"; the others get blanks of the same width,
        // so the commands line up.
        s += usageLines(h.usage, first ? "usage: vxctl --socket PATH " : "       vxctl --socket PATH ",
                        "       vxctl --socket PATH ");
        first = false;
    }
    return s;
}

// Returns 0 when the verb succeeded, 1 when the driver refused or the verb failed, and 2 for a
// wrong command line or a connection problem.
int run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    try {
        std::string socket;
        std::size_t i = 0;
        if (i < args.size() && (args[i] == "--help" || args[i] == "-h")) {
            out << usageText();
            return 0;
        }
        // Help needs no socket.
        if (i < args.size() && args[i] == "help")
            return verbHelp(std::vector<std::string>(args.begin() + static_cast<std::ptrdiff_t>(i), args.end()), out);
        // Requires a word after --socket. Without one the path stays empty and the next check
        // reports it.
        if (i + 1 < args.size() && args[i] == "--socket") {
            socket = args[i + 1];
            i += 2;
        }
        if (socket.empty()) throw Usage("needs --socket PATH first");
        if (i >= args.size()) throw Usage("needs a verb");
        std::vector<std::string> verb(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
        const std::string& v = verb[0];
        // Help after --socket is answered here too, before any connection is made.
        if (v == "help") return verbHelp(verb, out);
        // Refused before connecting, so a mistyped verb is reported as such even when the socket
        // cannot be reached.
        if (!helpOf(v)) throw Usage("unknown verb " + v);
        // The key verbs are checked whole before the socket is opened.
        std::optional<KeyCommand> key;
        if (v == "key") key = parseKey(verb);
        std::optional<ApCommand> ap;
        if (v == "ap") ap = parseAp(verb);
        // Stands outside the inner try, so a failure to connect goes to the outer handlers and
        // gives 2, not 1.
        Connection c(socket);
        try {
            if (key) return verbKey(c, *key, out);
            if (ap) return verbAp(c, *ap, out);
            if (v == "status") return verbStatus(c, verb, out, err);
            if (v == "scan") return verbScan(c, verb, out);
            if (v == "connect") return verbConnect(c, verb, out, err, socket);
            if (v == "disconnect") return verbDisconnect(c, verb, out);
            if (v == "events") return verbEvents(c, verb, out, err);
            // No test for the name is needed: helpOf let the verb through, and the other entries
            // were dealt with above.
            return verbOid(c, verb, out);
        } catch (const Refused& e) {
            err << "vxctl: " << e.what() << "\n";
            return 1;
        }
    } catch (const Usage& e) {
        err << "vxctl: " << e.what() << "\n" << usageText();
        return 2;
    } catch (const client::RequestRefused& e) {
        err << "vxctl: refused by the lab: " << e.what() << "\n";
        return 2;
    } catch (const client::ConnectionError& e) {
        err << "vxctl: " << e.what() << "\n";
        return 2;
    }
}

}  // namespace vx::ctl
