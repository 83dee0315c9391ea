// vxctl: reading a BSSID list built by hand from the NDIS_WLAN_BSSID_EX
// layout, the scan lines it prints, and the verbs' output and exit
// statuses against a machine whose driver is the NDIS stand-in's test
// miniport.
#include "tools/ctl/vxctl_commands.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <sstream>
#include <thread>

#include "lab/control_socket.h"
#include "platform/ndis/ndis_rig_test.h"
#include "driver/oid/oid_supported_list.h"
#include "tools/client/bssid_list.h"
#include "tools/ctl/ndis_names.h"

namespace vx::ctl {
namespace {

// Writes `v` little-endian at `at`, growing the vector if the word would not fit. 2437000 is
// 0x00252F88 and is stored as 88 2F 25 00.
void put32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
    if (b.size() < at + 4) b.resize(at + 4);
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// What a test varies in one network; entry() fills in the rest with fixed values. The SSID must be
// at most 32 bytes, since the record's SSID field ends where the privacy word begins.
struct Bss {
    std::array<std::uint8_t, 6> bssid;
    std::string ssid;
    std::uint32_t kHz;
    std::int32_t rssi;
    bool privacy;
    std::vector<std::uint8_t> extra;  // elements after SSID, rates, DS and TIM
};

// One NDIS_WLAN_BSSID_EX as the driver writes it: the variable elements are
// SSID, four supported rates, DS parameter set, TIM, then `extra`.
std::vector<std::uint8_t> entry(const Bss& b) {
    std::vector<std::uint8_t> ies(12, 0);  // timestamp, beacon interval, capability
    // The beacon interval is 100, little-endian at offset 8. In the capability word at offset 10,
    // bit 0 marks an access point's network and 0x10 is the privacy bit, which must agree with the
    // privacy word at offset 48.
    ies[8] = 100;
    ies[10] = static_cast<std::uint8_t>(0x01 | (b.privacy ? 0x10 : 0));
    ies.push_back(0);
    ies.push_back(static_cast<std::uint8_t>(b.ssid.size()));
    ies.insert(ies.end(), b.ssid.begin(), b.ssid.end());
    // Supported rates in units of 500 kb/s with the high bit marking basic rates: 1, 2, 5.5 and 11
    // Mb/s.
    for (std::uint8_t x : {1, 4, 0x82, 0x84, 0x8B, 0x96}) ies.push_back(x);
    // The DS element says channel 6 whatever `kHz` is. The scan lines are expected to follow the
    // frequency instead, so an entry at 2412000 must still show channel 1.
    for (std::uint8_t x : {3, 1, 6}) ies.push_back(x);
    for (std::uint8_t x : {5, 4, 0, 1, 0, 0}) ies.push_back(x);
    ies.insert(ies.end(), b.extra.begin(), b.extra.end());
    const std::uint32_t ieLength = static_cast<std::uint32_t>(ies.size());
    // The elements start at offset 116, and the sum is rounded down to a multiple of 4 after
    // adding 122, which leaves 3 to 6 bytes of padding. With 36 bytes of elements, 158 becomes
    // 156, although the elements end at 152. A reader must therefore step by Length and not by
    // where the elements end.
    const std::uint32_t length = (ieLength + 122) & ~3u;
    std::vector<std::uint8_t> e(length, 0);
    put32(e, 0, length);
    std::copy(b.bssid.begin(), b.bssid.end(), e.begin() + 4);
    // The SSID's length is at 12 and its text in the 32-byte field from 16 to 47. The same SSID
    // also appears as the first variable element.
    put32(e, 12, static_cast<std::uint32_t>(b.ssid.size()));
    std::copy(b.ssid.begin(), b.ssid.end(), e.begin() + 16);
    put32(e, 48, b.privacy ? 1 : 0);
    // A negative signal is stored as its two's complement: -45 becomes 0xFFFFFFD3.
    put32(e, 52, static_cast<std::uint32_t>(b.rssi));
    put32(e, 56, 3);
    put32(e, 60, 32);
    // The configuration record starts at 60 with its own length, 32; its beacon period is at 64
    // and its frequency in kHz at 72. The infrastructure mode follows the record at 92.
    put32(e, 64, 100);
    put32(e, 72, b.kHz);
    put32(e, 92, 1);
    e[96] = 0x82;
    put32(e, 112, ieLength);
    std::copy(ies.begin(), ies.end(), e.begin() + 116);
    return e;
}

// A count word, then the entries back to back with nothing between them. The first entry begins at
// byte 4, which is why tests that edit a field write to 4 plus its offset in the entry.
std::vector<std::uint8_t> list(const std::vector<Bss>& all) {
    std::vector<std::uint8_t> b(4, 0);
    put32(b, 0, static_cast<std::uint32_t>(all.size()));
    for (const Bss& x : all) {
        auto e = entry(x);
        b.insert(b.end(), e.begin(), e.end());
    }
    return b;
}

// Version 1, group cipher CCMP, a list of one pairwise cipher (CCMP), a list of one key management
// suite (PSK), and zero capabilities: 20 bytes after the two-byte head.
const std::vector<std::uint8_t> kRsn = {48, 20, 1, 0, 0x00, 0x0F, 0xAC, 4, 1, 0, 0x00, 0x0F, 0xAC, 4,
                                        1, 0, 0x00, 0x0F, 0xAC, 2, 0, 0};
// The WPA element is a vendor element: 00 50 F2 with type 1 comes before version 1, group TKIP,
// one pairwise suite (TKIP) and one key management suite (PSK). Its length of 22 includes the four
// bytes of OUI and type.
const std::vector<std::uint8_t> kWpa = {221, 22, 0x00, 0x50, 0xF2, 1, 1, 0, 0x00, 0x50, 0xF2, 2, 1, 0,
                                        0x00, 0x50, 0xF2, 2, 1, 0, 0x00, 0x50, 0xF2, 2};
// A vendor element that is not WPA (a WMM element).
const std::vector<std::uint8_t> kWmm = {221, 7, 0x00, 0x50, 0xF2, 2, 0, 1, 0};

TEST(Vxctl, ScanLinesComeFromTheListEntriesAndTheirElements) {
    // The frequencies cover the different channel rules: 2437000 is 6, 2484000 is 14 and off the 5
    // MHz grid, 5180000 is 36 counted from 5000 MHz, and 4920000 is 184 counted from 4000 MHz. The
    // WMM element in the first entry must not make it look like WPA.
    const std::vector<Bss> all = {
        {{2, 0, 0, 0, 1, 1}, "cafe", 2437000, -45, false, kWmm},
        {{2, 0, 0, 0, 1, 2}, "home net", 2412000, -60, true, kRsn},
        {{2, 0, 0, 0, 1, 3}, "old", 2462000, -70, true, kWpa},
        {{2, 0, 0, 0, 1, 4}, "wep", 2484000, -80, true, {}},
        {{2, 0, 0, 0, 1, 5}, "", 5180000, -10, false, {}},
        {{2, 0, 0, 0, 1, 6}, "q\"\\", 4920000, -50, false, {}},
    };
    auto bytes = list(all);
    auto entries = client::parseBssidList(bytes, bytes.size());
    // Stops the test on a wrong count, because the checks below index `lines` by position.
    ASSERT_EQ(entries.size(), all.size());
    std::vector<std::string> lines;
    for (auto& e : entries) lines.push_back(scanLine(e));
    EXPECT_EQ(lines[0], "02:00:00:00:01:01 \"cafe\" channel=6 signal=-45 security=open");
    EXPECT_EQ(lines[1], "02:00:00:00:01:02 \"home net\" channel=1 signal=-60 security=wpa2-psk/ccmp");
    EXPECT_EQ(lines[2], "02:00:00:00:01:03 \"old\" channel=11 signal=-70 security=wpa-psk/tkip");
    EXPECT_EQ(lines[3], "02:00:00:00:01:04 \"wep\" channel=14 signal=-80 security=wep");
    EXPECT_EQ(lines[4], "02:00:00:00:01:05 \"\" channel=36 signal=-10 security=open");
    EXPECT_EQ(lines[5], "02:00:00:00:01:06 \"q\\\"\\\\\" channel=184 signal=-50 security=open");
}

TEST(Vxctl, SecurityNamesTheKeyManagementAndPairwiseCipherOfTheElements) {
    // RSN: version 1, group, pairwise list, key management list.
    auto rsn = [](std::vector<std::uint8_t> body) {
        std::vector<std::uint8_t> e(2 + body.size());
        e[0] = 48;
        e[1] = static_cast<std::uint8_t>(body.size());
        std::copy(body.begin(), body.end(), e.begin() + 2);
        return e;
    };
    // Unlike in the RSN element, the length byte also counts the OUI and type, hence the body's
    // size plus 4.
    auto wpa = [](std::vector<std::uint8_t> body) {
        std::vector<std::uint8_t> e(6 + body.size());
        const std::uint8_t head[6] = {221, static_cast<std::uint8_t>(body.size() + 4), 0x00, 0x50, 0xF2, 1};
        std::copy(head, head + 6, e.begin());
        std::copy(body.begin(), body.end(), e.begin() + 6);
        return e;
    };
    auto cat = [](std::vector<std::uint8_t> a, const std::vector<std::uint8_t>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    // The same four bytes can mean different things by position: 00 0F AC 2 is TKIP in a cipher
    // list and PSK in a key management list. `tkip` and `psk` are therefore equal and named for
    // where they are used.
    const std::vector<std::uint8_t> ccmp = {0x00, 0x0F, 0xAC, 4}, tkip = {0x00, 0x0F, 0xAC, 2},
                                    useGroup = {0x00, 0x0F, 0xAC, 0}, psk = {0x00, 0x0F, 0xAC, 2},
                                    eap = {0x00, 0x0F, 0xAC, 1};
    // Suite lists begin with a two-byte little-endian count, 1 here and 2 in `two`. A test can
    // make a broken list by writing a count that its suites do not match.
    auto one = [&](const std::vector<std::uint8_t>& suite) { return cat({1, 0}, suite); };
    auto two = [&](const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
        return cat(cat({2, 0}, a), b);
    };
    const std::vector<std::uint8_t> v1 = {1, 0};
    struct Case {
        const char* what;
        std::vector<std::uint8_t> elements;
        bool privacy;
        const char* expected;
    };
    // Results read protocol, key managements joined by '+', a slash, then the pairwise ciphers
    // joined by '+'. RSN is named before WPA even when its element comes second. The cut RSN
    // announces two pairwise suites but holds one, so only "wpa2" remains. An element whose length
    // passes the end of the bytes is ignored, which leaves the privacy flag to give "wep".
    const Case cases[] = {
        {"open", {}, false, "open"},
        {"privacy only", kWmm, true, "wep"},
        {"WPA2 with PSK and CCMP", kRsn, true, "wpa2-psk/ccmp"},
        {"WPA with PSK and TKIP", kWpa, true, "wpa-psk/tkip"},
        {"WPA2 offering two ciphers and two key managements",
         rsn(cat(cat(cat(v1, tkip), two(ccmp, tkip)), two(psk, eap))), true, "wpa2-psk+eap/ccmp+tkip"},
        {"pairwise 'use the group suite'", rsn(cat(cat(cat(v1, tkip), one(useGroup)), one(psk))), true,
         "wpa2-psk/tkip"},
        {"RSN of only a version takes the defaults", rsn(v1), true, "wpa2-eap/ccmp"},
        {"RSN without key management takes 802.1X", rsn(cat(cat(v1, ccmp), one(ccmp))), true, "wpa2-eap/ccmp"},
        {"RSN cut inside its pairwise list", rsn(cat(cat(v1, ccmp), {2, 0, 0x00, 0x0F, 0xAC, 4})), true, "wpa2"},
        {"RSN key management of another kind", rsn(cat(cat(cat(v1, ccmp), one(ccmp)), one({0x00, 0x0F, 0xAC, 8}))),
         true, "wpa2-akm8/ccmp"},
        {"both elements, RSN first", cat(kWpa, kRsn), true, "wpa2-psk/ccmp,wpa-psk/tkip"},
        {"WPA of only a version takes TKIP and 802.1X", wpa(v1), true, "wpa-eap/tkip"},
        {"an element cut by the list's end counts for nothing", {48, 20, 1, 0}, true, "wep"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(client::securityDescription(c.privacy, c.elements), c.expected) << c.what;
}

TEST(Vxctl, SsidsOfWellFormedUtf8AreTextAndOtherBytesEscaped) {
    struct Case {
        const char* what;
        std::string ssid;
        const char* shown;  // inside the scan line's quotes
    };
    // Bytes that break UTF-8 are escaped one by one while the valid text before them is kept. C0
    // AF would be an overlong '/', ED A0 80 the surrogate U+D800, and F4 90 80 80 the value
    // U+110000. C2 85 is well formed but is the control U+0085, so both its bytes are escaped. The
    // string with a NUL is given its length explicitly, since a plain literal would end at the
    // NUL.
    const Case cases[] = {
        {"two-byte characters", "caf\xC3\xA9", "caf\xC3\xA9"},
        {"three- and four-byte characters", "\xE2\x82\xAC \xF0\x9F\x93\xB6", "\xE2\x82\xAC \xF0\x9F\x93\xB6"},
        {"C0 control and DEL", std::string("a\x01\x7F", 3), "a\\x01\\x7f"},
        {"NUL", std::string("a\0b", 3), "a\\x00b"},
        {"C1 control", "a\xC2\x85", "a\\xc2\\x85"},
        {"byte that starts nothing", "a\xFF", "a\\xff"},
        {"lone continuation byte", "\x80z", "\\x80z"},
        {"overlong slash", "\xC0\xAF", "\\xc0\\xaf"},
        {"overlong three-byte form", "\xE0\x80\xAF", "\\xe0\\x80\\xaf"},
        {"surrogate", "\xED\xA0\x80", "\\xed\\xa0\\x80"},
        {"above U+10FFFF", "\xF4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},
        {"cut at the end", "ok\xE2\x82", "ok\\xe2\\x82"},
        {"quote and backslash", "q\"\\", "q\\\"\\\\"},
    };
    for (const Case& c : cases) {
        // The SSID goes through the whole binary list and the parser, so the NUL case also shows
        // that its length comes from the record and not from a terminator.
        auto bytes = list({{{2, 0, 0, 0, 0, 1}, c.ssid, 2437000, -40, false, {}}});
        auto entries = client::parseBssidList(bytes, bytes.size());
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_EQ(scanLine(entries[0]),
                  std::string("02:00:00:00:00:01 \"") + c.shown + "\" channel=6 signal=-40 security=open")
            << c.what;
    }
}

TEST(Vxctl, EventLinesNameTheStatusAndWhatAMediaSpecificIndicationCarries) {
    // Lays out the words little-endian and then appends `tail` as it is, so that addresses can be
    // written in their usual byte order.
    auto bytes = [](std::initializer_list<std::uint32_t> words, std::vector<std::uint8_t> tail = {}) {
        std::vector<std::uint8_t> b;
        for (std::uint32_t w : words)
            for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(w >> (8 * i)));
        b.insert(b.end(), tail.begin(), tail.end());
        return b;
    };
    // Status type 0, then one authentication request: Length 16, BSSID, 2 bytes, Flags.
    std::vector<std::uint8_t> auth = bytes({0, 16}, {2, 0, 0, 0, 1, 1, 0, 0, 0x0E, 0, 0, 0});
    // Status type 2, version 1, two candidates.
    std::vector<std::uint8_t> pmkid =
        bytes({2, 1, 2}, {2, 0, 0, 0, 1, 2, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 1, 3, 0, 0, 0, 0, 0, 0});
    struct Case {
        std::uint32_t status;
        std::vector<std::uint8_t> data;
        const char* line;
    };
    // Type 0 and type 2 are decoded, with a candidate's flag 1 shown as "/preauth". Another type
    // keeps its number and dumps all of its data, type word included, in hex. A status without a
    // name prints the number alone, then its data.
    const Case cases[] = {
        {0x4001000B, {}, "0x4001000B NDIS_STATUS_MEDIA_CONNECT"},
        {0x4001000C, {}, "0x4001000C NDIS_STATUS_MEDIA_DISCONNECT"},
        {0x40010012, auth,
         "0x40010012 NDIS_STATUS_MEDIA_SPECIFIC_INDICATION type=authentication bssid=02:00:00:00:01:01 "
         "flags=0x0000000E (group-mic-failure)"},
        {0x40010012, pmkid,
         "0x40010012 NDIS_STATUS_MEDIA_SPECIFIC_INDICATION type=pmkid-candidates candidates=2 "
         "bssids=02:00:00:00:01:02/preauth,02:00:00:00:01:03"},
        {0x40010012, bytes({1, 5}), "0x40010012 NDIS_STATUS_MEDIA_SPECIFIC_INDICATION type=1 data=0100000005000000"},
        {0x40012345, {0xAB}, "0x40012345 data=ab"},
    };
    for (const Case& c : cases) EXPECT_EQ(eventLine(c.status, c.data), c.line);
    // A request whose Length runs past the data stops the reading.
    auto cut = auth;
    // Byte 4 is the low byte of the request's Length. It now claims 200 bytes where 16 are left
    // after the status type, so the line stops after the type and shows no BSSID or flags.
    cut[4] = 200;
    EXPECT_EQ(eventLine(0x40010012, cut), "0x40010012 NDIS_STATUS_MEDIA_SPECIFIC_INDICATION type=authentication");
}

TEST(Vxctl, EveryNamedOidOfTheSupportedListHasItsName) {
    // OIDs without a name are counted rather than failed, and the count is pinned below. Adding an
    // unnamed OID to the driver's list, or naming one of those eight, means changing that number.
    std::size_t unnamed = 0;
    for (std::uint32_t oid : SupportedOidList) {
        const char* name = oidName(oid);
        if (!name) {
            ++unnamed;
            continue;
        }
        // Names must lead back to the number they came from, so two OIDs sharing one name would
        // fail here.
        EXPECT_EQ(oidByName(name), oid) << name;
    }
    // The list's eight OIDs without a name of their own, given as numbers.
    EXPECT_EQ(unnamed, 8u);
    EXPECT_EQ(oidByName("OID_802_11_SSID"), OID_802_11_SSID);
    // The lookup ignores case but needs the full name: the next line drops the last letter and
    // must find nothing.
    EXPECT_EQ(oidByName("oid_mrd_nt4_ndis_request"), OID_MRD_NT4_NDIS_REQUEST);
    EXPECT_FALSE(oidByName("OID_802_11_SSI"));
    EXPECT_EQ(statusText(0xC00000BB), "0xC00000BB NDIS_STATUS_NOT_SUPPORTED");
    // A status without a known name is printed as its number, with no trailing space.
    EXPECT_EQ(statusText(0xC0012345), "0xC0012345");
}

TEST(Vxctl, AnEntryIsReadAtItsOwnLength) {
    // A 7-byte SSID, four rates and no other elements: IELength 36, Length 156.
    auto bytes = list({{{2, 0, 0, 0, 0, 7}, "seven77", 2437000, -40, false, {}},
                       {{2, 0, 0, 0, 0, 8}, "x", 2442000, -41, false, {}}});
    // These two checks pin the layout the test depends on: 4 skips the count word, and 112 is the
    // offset of IELength.
    ASSERT_EQ(bytes[4 + 112], 36);
    ASSERT_EQ(bytes[4], 156);
    auto entries = client::parseBssidList(bytes, bytes.size());
    ASSERT_EQ(entries.size(), 2u);
    // The second entry is found only by stepping 156 bytes. Stepping to the end of the first
    // entry's elements, 152, would land in its padding.
    EXPECT_EQ(entries[1].ssid, "x");
    EXPECT_EQ(entries[1].channel, 7);
}

TEST(Vxctl, AListThatDoesNotHoldItsEntriesIsRefused) {
    auto bytes = list({{{2, 0, 0, 0, 0, 1}, "cafe", 2437000, -40, false, {}}});
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
        std::size_t written;
    };
    // Starting from a valid list of one entry, the copies below each break a single field, so a
    // refusal can be traced to that field.
    auto withCount = bytes;
    put32(withCount, 0, 2);
    auto longLength = bytes;
    put32(longLength, 4, 4096);
    auto longIes = bytes;
    put32(longIes, 4 + 112, 4096);
    auto longSsid = bytes;
    // One more than the 32 bytes of the SSID field, the smallest length that must be refused.
    put32(longSsid, 4 + 12, 33);
    // The first two cases pass the intact bytes with a smaller `written`. The parser must
    // therefore stop at the count the driver reported and not at the size of the buffer.
    const Case cases[] = {
        {"fewer than four bytes", bytes, 3},
        {"written stops inside the entry", bytes, bytes.size() - 8},
        {"count beyond the entries", withCount, withCount.size()},
        {"Length beyond the bytes", longLength, longLength.size()},
        {"IELength beyond the entry", longIes, longIes.size()},
        {"SSID of 33 bytes", longSsid, longSsid.size()},
    };
    for (const Case& c : cases) EXPECT_THROW(client::parseBssidList(c.bytes, c.written), client::BadBssidList) << c.what;
}

// The sets the driver saw, in order, and the link state its media query
// answers.
struct SeenSets {
    // Guards the fields below, which the miniport handlers and the test body both use. A test must
    // not hold it while it runs a vxctl command, because the handlers lock it to answer.
    std::mutex mutex;
    std::vector<std::pair<NDIS_OID, std::vector<std::uint8_t>>> sets;
    // Set by RecordingSet when the joinable SSID arrives, or directly by a test. The handlers
    // never clear it, not even on a disconnect, so a test that wants the link down must do so
    // itself.
    bool connected = false;
    std::string joinable;               // an SSID set of this one brings the link up
    std::string linkSsid;
    std::vector<std::uint8_t> bssList;  // the BSSID list answer, when not empty
};

constexpr NDIS_OID kMediaConnectStatus = 0x00010114;

// Media state, SSID, BSSID, configuration and BSSID list as a station's
// driver answers them; other queries as the test miniport does.
NDIS_STATUS AnsweringQuery(NDIS_HANDLE context, NDIS_OID oid, void* buffer, ULONG length, ULONG* written,
                           ULONG* needed) {
    // The state belongs to the machine that is running the handler. Tests reach the same object
    // through the rig with `r.rig.m.state<SeenSets>()`.
    auto& seen = Kx_Machine().state<SeenSets>();
    std::lock_guard<std::mutex> g(seen.mutex);
    auto* p = static_cast<std::uint8_t*>(buffer);
    // Follows the NDIS query contract: a short buffer gets nothing copied and `*needed` set to the
    // full size, and success sets `*written`. A four-byte answer to a two-byte buffer reports 4
    // needed.
    auto answer = [&](const std::vector<std::uint8_t>& bytes) {
        if (length < bytes.size()) {
            *needed = static_cast<ULONG>(bytes.size());
            return NDIS_STATUS_BUFFER_TOO_SHORT;
        }
        std::copy(bytes.begin(), bytes.end(), p);
        *written = static_cast<ULONG>(bytes.size());
        return NDIS_STATUS_SUCCESS;
    };
    // The media state is inverted from what one may expect: 0 is connected and 1 is disconnected.
    if (oid == kMediaConnectStatus) return answer({static_cast<std::uint8_t>(seen.connected ? 0 : 1), 0, 0, 0});
    if (oid == OID_802_11_SSID) {
        // A length word and then the text. Writing only its low byte is enough for an SSID of up
        // to 32 bytes; without a link the length stays 0.
        std::vector<std::uint8_t> b(4, 0);
        if (seen.connected) {
            b[0] = static_cast<std::uint8_t>(seen.linkSsid.size());
            b.insert(b.end(), seen.linkSsid.begin(), seen.linkSsid.end());
        }
        return answer(b);
    }
    if (oid == OID_802_11_BSSID) {
        // With no link there is no BSSID to give, and this failure is what the `status` verb shows
        // as "bssid: none".
        if (!seen.connected) return NDIS_STATUS_ADAPTER_NOT_READY;
        return answer({2, 0, 0, 0, 1, 1});
    }
    if (oid == OID_802_11_CONFIGURATION) {
        std::vector<std::uint8_t> b(32, 0);
        put32(b, 0, 32);
        // The frequency is answered with or without a link, so `status` shows channel 6 even while
        // disconnected.
        put32(b, 12, 2437000);
        return answer(b);
    }
    // An empty `bssList` lets the query fall through to the test miniport.
    if (oid == OID_802_11_BSSID_LIST && !seen.bssList.empty()) return answer(seen.bssList);
    if (oid == OID_802_11_INFRASTRUCTURE_MODE) return answer({1, 0, 0, 0});
    return testminiport::Query(context, oid, buffer, length, written, needed);
}

// Keeps a copy of the bytes, since the buffer belongs to the caller, then passes the set on to the
// test miniport, whose status is the one returned. The inner block releases the lock before that
// call.
NDIS_STATUS RecordingSet(NDIS_HANDLE context, NDIS_OID oid, void* buffer, ULONG length, ULONG* read,
                         ULONG* needed) {
    auto& seen = Kx_Machine().state<SeenSets>();
    {
        std::lock_guard<std::mutex> g(seen.mutex);
        auto* p = static_cast<const std::uint8_t*>(buffer);
        seen.sets.emplace_back(oid, std::vector<std::uint8_t>(p, p + length));
        // The length test comes first so that `length - 4` cannot wrap below zero. A two-byte set,
        // as `oid set` sends in the tests below, is recorded but not read as an SSID.
        if (oid == OID_802_11_SSID && length >= 4 && p[0] <= length - 4) {
            const std::string ssid(p + 4, p + 4 + p[0]);
            // An empty `joinable` means that no SSID brings the link up, not even an empty one.
            if (!seen.joinable.empty() && ssid == seen.joinable) {
                seen.connected = true;
                seen.linkSsid = ssid;
            }
        }
    }
    return testminiport::Set(context, oid, buffer, length, read, needed);
}

// A started test miniport with the two handlers above in place and a control socket in a directory
// of its own, so that rigs do not share a path. run() calls the real command code in this process
// against that socket.
struct CtlRig {
    testminiport::Rig rig;
    std::string dir;
    std::string path;
    std::unique_ptr<lab::ControlSocket> socket;
    CtlRig() {
        // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
        // pointer to a literal.
        char templ[] = "/tmp/vxctl-test-XXXXXX";
        dir = ::mkdtemp(templ);
        path = dir + "/sta.sock";
        // The handlers are replaced before start(), while the characteristics can still be edited.
        // The control socket comes last because it serves the started rig's host.
        rig.d.editCharacteristics = [](NDIS_MINIPORT_CHARACTERISTICS& ch) {
            ch.SetInformationHandler = RecordingSet;
            ch.QueryInformationHandler = AnsweringQuery;
        };
        EXPECT_EQ(rig.start().status, NDIS_STATUS_SUCCESS);
        socket = std::make_unique<lab::ControlSocket>(path, "sta", rig.host);
    }
    ~CtlRig() {
        // The socket is stopped before the directory that holds its file is removed.
        socket->stop();
        std::filesystem::remove_all(dir);
    }
    // Puts the rig's socket in front of the arguments and returns vxctl's exit status. Unlike a
    // joined output, `out` and `err` stay apart, so tests can check that a failure printed nothing
    // as its result.
    int run(std::vector<std::string> args, std::string& out, std::string& err) {
        args.insert(args.begin(), {"--socket", path});
        std::ostringstream o, e;
        int status = ctl::run(args, o, e);
        out = o.str();
        err = e.str();
        return status;
    }
};

TEST(Vxctl, OidVerbsPrintTheAnswerAndExitByItsStatus) {
    CtlRig r;
    std::string out, err;
    // The test miniport answers with the OID's number, so 0x00010101 comes back as 01010100 in
    // little-endian order. The five input bytes fit in the buffer of 8.
    EXPECT_EQ(r.run({"oid", "query", "0x00010101", "8", "aabbccddee"}, out, err), 0) << err;
    EXPECT_EQ(out, "status: 0x00000000 NDIS_STATUS_SUCCESS\nbytes: 4\nneeded: 0\ndata: 01010100\n");
    // The command reached the driver and was refused there, which is exit 1 and still prints the
    // status. Errors in the command itself, or a refusal by the lab as for the last OID of this
    // test, exit 2.
    EXPECT_EQ(r.run({"oid", "query", "0x00010101", "2"}, out, err), 1);
    EXPECT_EQ(out, "status: 0xC0010016 NDIS_STATUS_BUFFER_TOO_SHORT\nbytes: 0\nneeded: 4\ndata: \n");
    EXPECT_EQ(r.run({"oid", "set", "0x0D010102", "0102"}, out, err), 0);
    EXPECT_EQ(out, "status: 0x00000000 NDIS_STATUS_SUCCESS\nbytes: 2\nneeded: 0\ndata: 0102\n");
    EXPECT_EQ(r.run({"oid", "query", "0xFF0201C0"}, out, err), 2);
    EXPECT_NE(err.find("--engineering"), std::string::npos) << err;
}

TEST(Vxctl, UsageAndConnectionErrorsExitTwo) {
    CtlRig r;
    struct Case {
        const char* what;
        std::vector<std::string> args;
    };
    // Several cases sit one step past a limit: an SSID of 33 bytes, a buffer of 65537, index 256,
    // and a receive counter of 17 hex digits where 16 fill its eight bytes. 65793 is 0x00010101 in
    // decimal, a good number in a form the verb does not take.
    const Case cases[] = {
        {"no verb", {}},
        {"unknown verb", {"frobnicate"}},
        {"OID without 0x", {"oid", "query", "65793"}},
        {"odd hex", {"oid", "set", "0x0D010102", "abc"}},
        {"input longer than the buffer", {"oid", "query", "0x00010101", "1", "aabb"}},
        {"buffer above the limit", {"oid", "query", "0x00010101", "65537"}},
        {"SSID of 33 bytes", {"connect", std::string(33, 's')}},
        {"bad WEP key length", {"connect", "cafe", "--wep", "0011"}},
        {"bad --bssid", {"connect", "cafe", "--bssid", "02:00:00"}},
        {"--channel without --adhoc", {"connect", "cafe", "--channel", "6"}},
        {"--channel 15", {"connect", "cafe", "--adhoc", "--channel", "15"}},
        {"--channel not a number", {"connect", "cafe", "--adhoc", "--channel", "six"}},
        {"key without add or remove", {"key"}},
        {"key with another word", {"key", "list"}},
        {"key add without --index", {"key", "add", "--bssid", "02:00:00:00:01:01", "00112233445566778899aabbccddeeff"}},
        {"key add without --bssid", {"key", "add", "--index", "1", "00112233445566778899aabbccddeeff"}},
        {"key add without key", {"key", "add", "--index", "1", "--bssid", "02:00:00:00:01:01"}},
        {"key add with an empty key", {"key", "add", "--index", "1", "--bssid", "02:00:00:00:01:01", ""}},
        {"key add with odd hex", {"key", "add", "--index", "1", "--bssid", "02:00:00:00:01:01", "00112"}},
        {"key add with bad hex", {"key", "add", "--index", "1", "--bssid", "02:00:00:00:01:01", "0011zz"}},
        {"key add with two keys", {"key", "add", "--index", "1", "--bssid", "02:00:00:00:01:01", "0011", "2233"}},
        {"index 256", {"key", "add", "--index", "256", "--bssid", "02:00:00:00:01:01", "0011223344"}},
        {"negative index", {"key", "add", "--index", "-1", "--bssid", "02:00:00:00:01:01", "0011223344"}},
        {"index not a number", {"key", "add", "--index", "one", "--bssid", "02:00:00:00:01:01", "0011223344"}},
        {"--index without a value", {"key", "add", "--bssid", "02:00:00:00:01:01", "0011223344", "--index"}},
        {"short --bssid", {"key", "add", "--index", "1", "--bssid", "02:00:00:00:01", "0011223344"}},
        {"--rsc not hex", {"key", "add", "--index", "1", "--bssid", "02:00:00:00:01:01", "--rsc", "xyz", "0011223344"}},
        {"--rsc of 17 digits",
         {"key", "add", "--index", "1", "--bssid", "02:00:00:00:01:01", "--rsc", "11112222333344445", "0011223344"}},
        {"unknown key option", {"key", "add", "--index", "1", "--bssid", "02:00:00:00:01:01", "--group", "0011223344"}},
        {"key remove without --bssid", {"key", "remove", "--index", "1"}},
        {"key remove without --index", {"key", "remove", "--bssid", "02:00:00:00:01:01"}},
        {"key remove with key bytes", {"key", "remove", "--index", "1", "--bssid", "02:00:00:00:01:01", "0011"}},
        {"key remove with --tx", {"key", "remove", "--index", "1", "--bssid", "02:00:00:00:01:01", "--tx"}},
    };
    {
        // The link is marked up so that the key cases fail for their arguments: without it, a
        // correct key command also fails, with exit 1. Clearing the records lets the check after
        // the loop prove that no set was sent.
        auto& seen = r.rig.m.state<SeenSets>();
        std::lock_guard<std::mutex> g(seen.mutex);
        seen.connected = true;
        seen.sets.clear();
    }
    std::string out, err;
    for (const Case& c : cases) {
        EXPECT_EQ(r.run(c.args, out, err), 2) << c.what;
        EXPECT_NE(err.find("usage:"), std::string::npos) << c.what << ": " << err;
    }
    {
        auto& seen = r.rig.m.state<SeenSets>();
        std::lock_guard<std::mutex> g(seen.mutex);
        EXPECT_TRUE(seen.sets.empty()) << "a usage error sent " << seen.sets.size() << " sets";
    }
    // A key command is checked before the socket is opened.
    {
        std::ostringstream o, e;
        // No socket exists at this path. The error must name --index, which shows that the
        // arguments were checked before any connection was tried.
        EXPECT_EQ(ctl::run({"--socket", r.dir + "/nobody.sock", "key", "add", "--index", "300", "--bssid",
                            "02:00:00:00:01:01", "0011223344"},
                           o, e),
                  2);
        EXPECT_NE(e.str().find("--index"), std::string::npos) << e.str();
    }
    std::ostringstream o, e;
    // A socket that cannot be opened and a missing --socket both exit 2, like a usage error.
    EXPECT_EQ(ctl::run({"--socket", r.dir + "/nobody.sock", "status"}, o, e), 2);
    EXPECT_EQ(ctl::run({"status"}, o, e), 2);
}

TEST(Vxctl, AdHocConnectSetsTheIbssModeThenTheChannelThenTheSsid) {
    CtlRig r;
    auto& seen = r.rig.m.state<SeenSets>();
    std::string out, err;
    struct Case {
        std::vector<std::string> args;
        std::vector<NDIS_OID> order;
        std::uint32_t kHz;
    };
    // The order is mode, authentication, encryption, then the configuration if a channel was
    // given, and the SSID last. The SSID is the set that starts the join, so settings sent after
    // it would come too late for that join.
    const Case cases[] = {
        {{"connect", "cafe", "--adhoc", "--channel", "11"}, {0x0D010108, 0x0D010118, 0x0D01011B, 0x0D010211, 0x0D010102}, 2462000},
        {{"connect", "cafe", "--adhoc", "--channel", "36"}, {0x0D010108, 0x0D010118, 0x0D01011B, 0x0D010211, 0x0D010102}, 5180000},
        {{"connect", "cafe", "--adhoc"}, {0x0D010108, 0x0D010118, 0x0D01011B, 0x0D010102}, 0},
    };
    for (const Case& c : cases) {
        {
            std::lock_guard<std::mutex> g(seen.mutex);
            seen.sets.clear();
        }
        EXPECT_EQ(r.run(c.args, out, err), 0) << err;
        // Taken after the command has returned, since the handlers need this mutex while it runs.
        std::lock_guard<std::mutex> g(seen.mutex);
        ASSERT_EQ(seen.sets.size(), c.order.size());
        for (std::size_t i = 0; i < c.order.size(); ++i) EXPECT_EQ(seen.sets[i].first, c.order[i]) << i;
        EXPECT_EQ(seen.sets[0].second, (std::vector<std::uint8_t>{0, 0, 0, 0}));  // Ndis802_11IBSS
        // Zero marks the case without --channel, which sends four sets and no configuration; its
        // set 3 is the SSID.
        if (c.kHz == 0) continue;
        const auto& conf = seen.sets[3].second;
        ASSERT_EQ(conf.size(), 32u);
        // Reads a little-endian word of the configuration. At 12 stands the channel's centre
        // frequency: channel 11 is 2407 + 5 * 11 = 2462 MHz, and channel 36 is 5000 + 5 * 36 =
        // 5180 MHz.
        auto word = [&](std::size_t at) {
            return static_cast<std::uint32_t>(conf[at] | conf[at + 1] << 8 | conf[at + 2] << 16 | conf[at + 3] << 24);
        };
        EXPECT_EQ(word(0), 32u);
        EXPECT_EQ(word(4), 100u);  // beacon period
        EXPECT_EQ(word(8), 0u);    // ATIM window
        EXPECT_EQ(word(12), c.kHz);
    }
}

TEST(Vxctl, ConnectAndDisconnectSendTheirSetsInOrder) {
    CtlRig r;
    auto& seen = r.rig.m.state<SeenSets>();
    std::string out, err;
    {
        std::lock_guard<std::mutex> g(seen.mutex);
        seen.sets.clear();
    }
    EXPECT_EQ(r.run({"connect", "cafe", "--bssid", "02:00:00:00:01:01", "--auth", "shared", "--wep", "0102030405"},
                    out, err),
              0)
        << err;
    EXPECT_EQ(r.run({"disconnect"}, out, err), 0) << err;
    std::lock_guard<std::mutex> g(seen.mutex);
    ASSERT_EQ(seen.sets.size(), 7u);
    // Six sets from connect and one from disconnect. The WEP key and the BSSID go before the SSID
    // so that they are in place when the join starts.
    const NDIS_OID order[] = {0x0D010108, 0x0D010118, 0x0D01011B, 0x0D010113, 0x0D010101, 0x0D010102, 0x0D010115};
    for (std::size_t i = 0; i < 7; ++i) EXPECT_EQ(seen.sets[i].first, order[i]) << i;
    EXPECT_EQ(seen.sets[0].second, (std::vector<std::uint8_t>{1, 0, 0, 0}));
    EXPECT_EQ(seen.sets[1].second, (std::vector<std::uint8_t>{1, 0, 0, 0}));     // shared
    EXPECT_EQ(seen.sets[2].second, (std::vector<std::uint8_t>{0, 0, 0, 0}));     // WEP enabled
    // Length 17 is a 12-byte head plus the 5 key bytes. The index word 0x80000000 is key 0 with
    // the transmit bit set, and the key's own length, 5, follows it.
    EXPECT_EQ(seen.sets[3].second, (std::vector<std::uint8_t>{17, 0, 0, 0, 0, 0, 0, 0x80, 5, 0, 0, 0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(seen.sets[4].second, (std::vector<std::uint8_t>{2, 0, 0, 0, 1, 1}));
    // The SSID record has a fixed size, a length word and a 32-byte field, however short the name;
    // the length word says that 4 of those bytes count.
    ASSERT_EQ(seen.sets[5].second.size(), 36u);
    EXPECT_EQ(seen.sets[5].second[0], 4);
    EXPECT_EQ(std::string(seen.sets[5].second.begin() + 4, seen.sets[5].second.begin() + 8), "cafe");
    // Disconnecting carries no data, so its record is an empty buffer.
    EXPECT_TRUE(seen.sets[6].second.empty());
}

// Turns two hex digits into one byte, so "0e00" gives 0E 00. An odd last digit would be dropped
// without notice, so the records below must have an even number of digits.
std::vector<std::uint8_t> bytesOf(const std::string& hex) {
    std::vector<std::uint8_t> b;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        b.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return b;
}

TEST(Vxctl, KeyVerbsSendTheKeyRecords) {
    CtlRig r;
    auto& seen = r.rig.m.state<SeenSets>();
    {
        std::lock_guard<std::mutex> g(seen.mutex);
        // Key verbs are refused without a link, as the next test shows, so the link must be up
        // before these run.
        seen.connected = true;
    }
    const std::string tk = "000102030405060708090a0b0c0d0e0f";
    // 32 bytes of key for the TKIP case, twice the length of `tk`, so the record must take its
    // lengths from the material.
    const std::string tkip = tk + "101112131415161718191a1b1c1d1e1f";
    struct Case {
        const char* what;
        std::vector<std::string> args;
        NDIS_OID oid;
        // The add record has a 32-byte head, so Length is 48 (0x30) for 16 key bytes and 37 (0x25)
        // for 5. The index word carries flags: bit 31 transmit, bit 30 pairwise, bit 29 a receive
        // counter, so a pairwise key 0 is 0xC0000000. The counter 0x0102030405 is stored as 05 04
        // 03 02 01 and three zeros. A remove record is just Length 14, index and BSSID.
        std::string record;  // hex
    };
    // NDIS_802_11_KEY: Length, KeyIndex, KeyLength, BSSID, 6 padding, KeyRSC, material.
    const Case cases[] = {
        {"pairwise implies transmit",
         {"key", "add", "--index", "0", "--bssid", "02:00:00:00:01:01", "--pairwise", tk},
         0x0D01011D,
         "30000000" "000000c0" "10000000" "020000000101" "000000000000" "0000000000000000" + tk},
        {"group key with a receive counter",
         {"key", "add", "--rsc", "0x0102030405", "--index", "1", "--bssid", "ff:ff:ff:ff:ff:ff", tkip},
         0x0D01011D,
         "40000000" "01000020" "20000000" "ffffffffffff" "000000000000" "0504030201000000" + tkip},
        {"transmit WEP key, index in hex",
         {"key", "add", "--index", "0x3", "--tx", "--bssid", "02:00:00:00:01:01", "0102030405"},
         0x0D01011D,
         "25000000" "03000080" "05000000" "020000000101" "000000000000" "0000000000000000" "0102030405"},
        {"index 255", {"key", "add", "--index", "255", "--bssid", "02:00:00:00:01:01", "0102030405"}, 0x0D01011D,
         "25000000" "ff000000" "05000000" "020000000101" "000000000000" "0000000000000000" "0102030405"},
        {"remove pairwise", {"key", "remove", "--pairwise", "--index", "0", "--bssid", "02:00:00:00:01:01"},
         0x0D01011E, "0e000000" "00000040" "020000000101"},
        {"remove group", {"key", "remove", "--index", "2", "--bssid", "ff:ff:ff:ff:ff:ff"}, 0x0D01011E,
         "0e000000" "02000000" "ffffffffffff"},
    };
    for (const Case& c : cases) {
        {
            std::lock_guard<std::mutex> g(seen.mutex);
            seen.sets.clear();
        }
        std::string out, err;
        EXPECT_EQ(r.run(c.args, out, err), 0) << c.what << ": " << err;
        EXPECT_EQ(out, "status: 0x00000000 NDIS_STATUS_SUCCESS\n") << c.what;
        std::lock_guard<std::mutex> g(seen.mutex);
        // One command must be exactly one set; an extra one would also mean that the first record
        // below is not the whole story.
        ASSERT_EQ(seen.sets.size(), 1u) << c.what;
        EXPECT_EQ(seen.sets[0].first, c.oid) << c.what;
        EXPECT_EQ(seen.sets[0].second, bytesOf(c.record)) << c.what;
    }
}

TEST(Vxctl, KeyVerbsAreRefusedBeforeMediaConnect) {
    CtlRig r;
    auto& seen = r.rig.m.state<SeenSets>();
    {
        std::lock_guard<std::mutex> g(seen.mutex);
        seen.connected = false;
        seen.sets.clear();
    }
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"key", "add", "--index", "0", "--pairwise", "--bssid", "02:00:00:00:01:01",
                                   "000102030405060708090a0b0c0d0e0f"},
          std::vector<std::string>{"key", "remove", "--index", "1", "--bssid", "02:00:00:00:01:01"}}) {
        std::string out, err;
        // The arguments are valid, so this is exit 1 and not the 2 of a usage error. The empty
        // record list after the loop shows that vxctl refuses by itself, before it sends a set to
        // the driver.
        EXPECT_EQ(r.run(args, out, err), 1) << args[1];
        EXPECT_NE(err.find("not connected"), std::string::npos) << err;
        EXPECT_EQ(out, "");
    }
    std::lock_guard<std::mutex> g(seen.mutex);
    EXPECT_TRUE(seen.sets.empty());
}

TEST(Vxctl, ConnectWaitReportsTheLinkOrWhatItCanKnowOfWhyNot) {
    CtlRig r;
    auto& seen = r.rig.m.state<SeenSets>();
    {
        std::lock_guard<std::mutex> g(seen.mutex);
        // From here an SSID set of "cafe" brings the link up at once, so the first connect
        // succeeds. The list serves the later failures, where vxctl looks up what it can say about
        // the network.
        seen.joinable = "cafe";
        seen.bssList = list({{{2, 0, 0, 0, 1, 1}, "cafe", 2437000, -45, true, kRsn},
                             {{2, 0, 0, 0, 1, 2}, "other", 2412000, -60, false, {}}});
    }
    std::string out, err;
    // --wait is followed by another option, so it is taken without a number of seconds.
    EXPECT_EQ(r.run({"connect", "cafe", "--wait", "--auth", "wpa2-psk", "--cipher", "ccmp"}, out, err), 0) << err;
    EXPECT_EQ(out, "media: connected\nbssid: 02:00:00:00:01:01\nchannel: 6\n");
    {
        std::lock_guard<std::mutex> g(seen.mutex);
        // Both are needed: the handlers leave an existing link up, and a joinable "cafe" would
        // connect again on the next set.
        seen.connected = false;
        seen.joinable.clear();
    }
    // The network is in the list but the link stays down, so the message gives its entry and sets
    // the listed security beside what was asked for. No --auth or --cipher was passed here, hence
    // "open". A fraction of a second is accepted.
    EXPECT_EQ(r.run({"connect", "cafe", "--wait", "0.3"}, out, err), 1);
    EXPECT_EQ(out, "");
    EXPECT_EQ(err,
              "vxctl: connect: timed out after 0.3 s: \"cafe\" is in the scan list (02:00:00:00:01:01 channel=6 "
              "security=wpa2-psk/ccmp) but the link did not come up; connect asked for open\n");
    // This name is not in the list, so the message says that no network answered and offers no
    // security to compare.
    EXPECT_EQ(r.run({"connect", "nowhere", "--wait", "0.3"}, out, err), 1);
    EXPECT_EQ(err, "vxctl: connect: no network \"nowhere\" answered within 0.3 s\n");
    // Without --wait the sets are all there is.
    EXPECT_EQ(r.run({"connect", "nowhere"}, out, err), 0) << err;
    // 3601 seconds is over the limit and is refused as a usage error, without waiting.
    EXPECT_EQ(r.run({"connect", "cafe", "--wait", "3601"}, out, err), 2);
}

TEST(Vxctl, StatusWhileDisconnectedShowsNoSignalOrRate) {
    CtlRig r;
    auto& seen = r.rig.m.state<SeenSets>();
    std::string out, err;
    EXPECT_EQ(r.run({"status"}, out, err), 0) << err;
    // The channel and mode come from the driver even without a link. The test miniport would
    // answer the signal query with a number, so "rssi: none" shows that vxctl does not print a
    // signal for a link that is down.
    EXPECT_EQ(out,
              "media: disconnected\nssid: \nbssid: none\nchannel: 6\nmode: station\nrssi: none\nrate: none\n");
    {
        std::lock_guard<std::mutex> g(seen.mutex);
        seen.connected = true;
        seen.linkSsid = "caf\xC3\xA9";
    }
    EXPECT_EQ(r.run({"status"}, out, err), 0) << err;
    // The test miniport answers every other query with the OID's number.
    EXPECT_NE(out.find("media: connected\nssid: caf\xC3\xA9\nbssid: 02:00:00:00:01:01\n"), std::string::npos) << out;
    // 218169862 is 0x0D010206, the signal OID's own number, which the test miniport returned as
    // the value. It is printed unsigned-looking because its top bit is clear.
    EXPECT_NE(out.find("rssi: 218169862\nrate: "), std::string::npos) << out;
}

TEST(Vxctl, OidsByNameStatusNamesAndHelp) {
    CtlRig r;
    std::string out, err;
    EXPECT_EQ(r.run({"oid", "query", "OID_GEN_SUPPORTED_LIST", "4"}, out, err), 0) << err;
    EXPECT_EQ(out, "status: 0x00000000 NDIS_STATUS_SUCCESS\nbytes: 4\nneeded: 0\ndata: 01010100\n");
    // The name is given in lower case and still resolves; the two-byte value is passed to the
    // driver as it is.
    EXPECT_EQ(r.run({"oid", "set", "oid_802_11_ssid", "0102"}, out, err), 0) << err;
    EXPECT_EQ(r.run({"oid", "query", "OID_NO_SUCH_THING"}, out, err), 2);
    EXPECT_NE(err.find("OID_NO_SUCH_THING"), std::string::npos) << err;

    // Help needs no socket.
    std::ostringstream o, e;
    // `run` is called directly here because the rig's helper would add a --socket of its own.
    EXPECT_EQ(ctl::run({"help", "connect"}, o, e), 0);
    EXPECT_NE(o.str().find("usage: vxctl --socket PATH connect SSID"), std::string::npos) << o.str();
    EXPECT_NE(o.str().find("[--wait [SECONDS]]"), std::string::npos) << o.str();
    EXPECT_NE(o.str().find("no network answered"), std::string::npos) << o.str();
    EXPECT_EQ(r.run({"help", "events"}, out, err), 0);
    EXPECT_NE(out.find("events [--for SECONDS]"), std::string::npos) << out;
    EXPECT_EQ(ctl::run({"help", "frobnicate"}, o, e), 2);
    // New streams, because `o` already holds the text of the earlier help and the next check
    // compares the whole output with usageText().
    std::ostringstream all, none;
    EXPECT_EQ(ctl::run({"help"}, all, none), 0);
    EXPECT_EQ(all.str(), usageText());
    for (const char* verb : {"status", "scan", "connect", "disconnect", "events", "key add", "key remove",
                             "oid query", "oid set", "help"})
        EXPECT_NE(all.str().find(std::string(" ") + verb), std::string::npos) << verb;
}

TEST(Vxctl, EventsPrintsEachIndicationAsALine) {
    CtlRig r;
    // Written by the test's thread and read by the indicating one, so it has to be atomic.
    std::atomic<bool> done{false};
    // Indications keep coming until vxctl has listened for a while.
    std::thread indicator([&] {
        // The new thread has to enter the rig's machine before it calls into NDIS on its behalf.
        PlatformThreadScope scope(r.rig.m);
        while (!done) {
            NdisMIndicateStatus(r.rig.adapterHandle, NDIS_STATUS_MEDIA_CONNECT, nullptr, 0);
            NdisMIndicateStatusComplete(r.rig.adapterHandle);
            // The test cannot tell when vxctl has begun to listen, so the indication is repeated
            // every 50 ms; many of them fall within the 1.5 seconds.
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    });
    std::string out, err;
    const int status = r.run({"events", "--for", "1.5"}, out, err);
    // The thread is stopped and joined before any check that can leave the test. Returning with it
    // still joinable would end the process, and it uses the rig, which must outlive it.
    done = true;
    indicator.join();
    EXPECT_EQ(status, 0) << err;
    ASSERT_FALSE(out.empty());
    // Only the indications, none of their completes.
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) EXPECT_EQ(line, "0x4001000B NDIS_STATUS_MEDIA_CONNECT");
    // --for without its value is a usage error.
    EXPECT_EQ(r.run({"events", "--for"}, out, err), 2);
}

}  // namespace
}  // namespace vx::ctl
