// The OID trace: what a line shows of a request, that no key, passphrase or
// PMKID reaches the file, and a lab run that writes it.
#include "lab/oid_trace.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

#include "lab/lab.h"

namespace vx::lab {
namespace {

std::string field(const std::vector<EventField>& f, const std::string& key) {
    for (const EventField& e : f)
        if (e.key == key) return e.value;
    return "<none>";
}

// Builds a finished request without any driver. `done` is separate from the buffer's size, so a
// query can have written less than its buffer holds.
ndis::RequestResult request(ndis::RequestKind kind, std::uint32_t oid, std::vector<std::uint8_t> buffer,
                            ULONG done) {
    ndis::RequestResult r;
    r.kind = kind;
    r.oid = oid;
    r.status = 0;
    r.buffer = std::move(buffer);
    r.bytesDone = done;
    return r;
}

TEST(OidTrace, LineShowsThePayloadAndHidesSecrets) {
    using K = ndis::RequestKind;
    // Were a row not redacted, its data would be "a5" repeated 32 times and differ from the
    // expected text.
    const std::vector<std::uint8_t> key(32, 0xA5);  // stands for key material
    // Two little-endian words, then the data: length 20 is the 8-byte header plus 12 bytes, and
    // command 147 is 0x93. The header therefore prints as 1400000093000000, and only the 12 bytes
    // after it are hidden.
    std::vector<std::uint8_t> ext147 = {20, 0, 0, 0, 147, 0, 0, 0};
    ext147.insert(ext147.end(), 12, 0xA5);
    // Same layout with 8 + 4 = 12 bytes, but command 50 (0x32) is not a secret one, so the record
    // is shown whole.
    std::vector<std::uint8_t> ext50 = {12, 0, 0, 0, 50, 0, 0, 0, 16, 0, 0, 0};
    struct Case {
        const char* what;
        ndis::RequestResult r;
        const char* data;
    } cases[] = {
        {"an SSID set shows its bytes", request(K::Set, 0xFF12FF02, {2, 0, 0, 0, 'h', 'i'}, 6), "020000006869"},
        {"a query shows what it wrote, not its whole buffer", request(K::Query, 0x00010114, {1, 0, 0, 0, 0, 0}, 4),
         "01000000"},
        {"OID_802_11_ADD_KEY", request(K::Set, 0x0D01011D, key, 32), "redacted"},
        {"OID_802_11_ADD_WEP", request(K::Set, 0x0D010113, key, 32), "redacted"},
        {"the key mirror", request(K::Set, 0xFF12FF1D, key, 32), "redacted"},
        {"the WEP mirror", request(K::Set, 0xFF12FF13, key, 32), "redacted"},
        {"a PMKID query's answer", request(K::Query, 0x0D010123, key, 32), "redacted"},
        {"the PMKID mirror", request(K::Set, 0xFF12FF23, key, 32), "redacted"},
        {"the wireless configuration block", request(K::Set, 0xFF300001, key, 32), "redacted"},
        {"the access point's start", request(K::Set, 0xFFA30001, key, 32), "redacted"},
        {"the request tunnel", request(K::Query, 0xFF220000, key, 32), "redacted"},
        {"an extension passphrase", request(K::Set, 0xFF129901, ext147, 20), "1400000093000000+redacted"},
        {"another extension command", request(K::Set, 0xFF129901, ext50, 12), "0c0000003200000010000000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto f = oidTraceFields(c.r);
        EXPECT_EQ(field(f, "data"), c.data);
        // Redacted rows must still report the real buffer size, and the query row reports 6
        // although only 4 bytes were written.
        EXPECT_EQ(field(f, "length"), std::to_string(c.r.buffer.size()));
        EXPECT_EQ(field(f, "status"), "0x00000000");
    }
    auto f = oidTraceFields(request(K::Set, 0xFF12FF02, {2, 0, 0, 0, 'h', 'i'}, 6));
    EXPECT_EQ(field(f, "kind"), "set");
    EXPECT_EQ(field(f, "oid"), "0xFF12FF02");
    EXPECT_EQ(field(f, "name"), "OID_VX_802_11_SSID");

    // A long answer is cut, and says how much was left out.
    auto longer = oidTraceFields(request(K::Query, 0x0D010217, std::vector<std::uint8_t>(1000, 7), 300));
    // The buffer has 1000 bytes but the query wrote 300, so 300 is the payload. 256 of them are
    // shown as 512 hex digits, and cut is 300 - 256 = 44.
    EXPECT_EQ(field(longer, "data").size(), 2 * kTraceDataBytes);
    EXPECT_EQ(field(longer, "cut"), std::to_string(300 - kTraceDataBytes));
}

// A WEP join in virtual time: the trace names the connect's sets in order
// with their answers, and the key is nowhere in the file.
TEST(OidTrace, LabRunWritesTheTraceWithoutTheKey) {
    // The process id keeps test processes running at the same time from sharing a file.
    const std::string path = std::filesystem::temp_directory_path() / ("oid-trace-" + std::to_string(::getpid()));
    {
        LabSettings s;
        s.virtualTime = true;
        // The connect comes at second 1, which leaves five seconds of virtual time for the join.
        s.runFor = 6 * kNanosPerSecond;
        s.traceOidsPath = path;
        Lab lab(parseScenarioText(R"({
          "machines": [ { "name": "sta", "role": "station" } ],
          "peers": [ { "name": "ap1", "kind": "ap", "ssid": "wepnet", "bssid": "02:00:00:00:02:01", "channel": 1,
                       "signal": -50, "security": "wep", "wep_key": "3141592653", "wep_key_id": 0 } ],
          "events": [ { "at": 1, "target": "sta", "do": "connect", "ssid": "wepnet", "auth": "open",
                        "wep": "3141592653" } ] })",
                                  "test"),
                s, [](std::string_view) {});
        ASSERT_EQ(lab.run(), 0);
    }
    std::ifstream in(path);
    std::stringstream all;
    all << in.rdbuf();
    // Removed as soon as it is read, so a failed check below leaves no file behind.
    std::filesystem::remove(path);
    const std::string text = all.str();
    // Ten hex digits spell five key bytes, and the trace prints bytes as hex, so an unredacted key
    // would appear as this same text.
    EXPECT_EQ(text.find("3141592653"), std::string::npos) << "the WEP key reached the trace";

    std::vector<std::string> sets;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        // The scenario has one machine, so each line must be an OID line of sta; anything else
        // ends the test before it is parsed.
        ASSERT_NE(line.find(" sta oid kind="), std::string::npos) << line;
        if (line.find("kind=set") == std::string::npos) continue;
        auto at = line.find("name=");
        // Skips the 5 characters of "name=" and takes the text up to the next space: with name= at
        // 40 and the space at 60, that is 60 - 40 - 5 = 15 characters, the length of
        // OID_802_11_SSID.
        sets.push_back(line.substr(at + 5, line.find(' ', at) - at - 5));
        if (sets.back() == "OID_802_11_ADD_WEP") {
            // Matching both fields in one string also checks that the driver accepted the key and
            // that data directly follows status.
            EXPECT_NE(line.find("status=0x00000000 data=redacted"), std::string::npos) << line;
        }
        if (sets.back() == "OID_802_11_SSID") {
            // Length 6, then "wepnet".
            EXPECT_NE(line.find("data=060000007765706e6574"), std::string::npos) << line;
        }
    }
    // Comparing whole lists catches a missing, extra or reordered set. The SSID comes last because
    // setting it starts the association, which needs the modes and the key already in place.
    const std::vector<std::string> expected = {"OID_802_11_INFRASTRUCTURE_MODE", "OID_802_11_AUTHENTICATION_MODE",
                                               "OID_802_11_ENCRYPTION_STATUS", "OID_802_11_ADD_WEP",
                                               "OID_802_11_SSID"};
    EXPECT_EQ(sets, expected);
}

}  // namespace
}  // namespace vx::lab
