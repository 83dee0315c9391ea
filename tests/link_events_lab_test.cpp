// The link's event lines of a lab run in virtual time, with the scenario's
// connect and disconnect events going through the driver's OIDs: the
// exchanges' outcomes, link up with what the driver reports, the static
// keys, link down with the driver's reason, and an access point taken off
// the air.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "lab/lab.h"
#include "tests/event_capture.h"

namespace vx::lab {
namespace {

// The lines of one machine or peer without their clock time, in order.
std::vector<std::string> run(const char* scenario, double seconds) {
    test::EventCapture out;
    LabSettings settings;
    settings.virtualTime = true;
    settings.runFor = static_cast<Nanos>(seconds * 1e9);
    {
        Lab lab(parseScenarioText(scenario), settings, out.sink());
        EXPECT_EQ(lab.run(), 0);
    }
    std::vector<std::string> lines;
    for (const std::string& l : out.snapshot()) {
        std::string rest = l.substr(l.find(' ') + 1);
        if (rest.find(" tuned ") != std::string::npos || rest.find(" radio ") != std::string::npos) continue;
        lines.push_back(rest);
    }
    return lines;
}

// Each of `expected` appears, in this order (other lines may come between).
void expectInOrder(const std::vector<std::string>& lines, const std::vector<std::string>& expected) {
    auto at = lines.begin();
    for (const std::string& e : expected) {
        auto found = std::find(at, lines.end(), e);
        if (found == lines.end()) {
            std::string all;
            for (const std::string& l : lines) all += l + "\n";
            ADD_FAILURE() << "missing, or out of order: " << e << "\nlines:\n" << all;
            return;
        }
        at = found + 1;
    }
}

std::size_t countOf(const std::vector<std::string>& lines, const std::string& line) {
    return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), line));
}

TEST(LinkEvents, StaticKeyJoinThenDisconnect) {
    const char* scenario = R"({
      "machines": [ { "name": "sta", "role": "station" } ],
      "peers": [ { "name": "ap1", "kind": "ap", "ssid": "secure net", "bssid": "02:00:00:00:03:01", "channel": 11,
                   "security": "wpa2-psk", "pairwise_tk": "000102030405060708090a0b0c0d0e0f",
                   "group_tk": "f0e0d0c0b0a090807060504030201000" } ],
      "events": [
        { "at": 1, "target": "sta", "do": "connect", "ssid": "secure net", "auth": "wpa2-psk",
          "keys": [ { "index": 0, "pairwise": true, "key": "000102030405060708090a0b0c0d0e0f" },
                    { "index": 1, "key": "f0e0d0c0b0a090807060504030201000" } ] },
        { "at": 5, "target": "sta", "do": "disconnect" } ]
    })";
    const std::vector<std::string> lines = run(scenario, 6);
    expectInOrder(lines, {"sta event do=connect", "sta auth result=ok",
                          "sta link up bssid=02:00:00:00:03:01 ssid=\"secure net\" channel=11",
                          "sta keys result=ok key=pairwise index=0", "sta keys result=ok key=group index=1",
                          "sta event do=disconnect", "sta link down reason=request"});
    expectInOrder(lines, {"sta auth result=ok", "sta assoc result=ok", "sta event do=disconnect"});
    EXPECT_EQ(countOf(lines, "sta link down reason=request"), 1u);
    // No error line: every OID of the events was taken.
    for (const std::string& l : lines) EXPECT_EQ(l.find(" error "), std::string::npos) << l;
}

TEST(LinkEvents, AccessPointsLeavingAndRefusing) {
    // ap1 deauthenticates and disassociates its station; ap2, off the air,
    // answers nothing; ap3 refuses a shared key it does not hold.
    const char* scenario = R"({
      "machines": [ { "name": "sta", "role": "station" } ],
      "peers": [
        { "name": "ap1", "kind": "ap", "ssid": "one", "bssid": "02:00:00:00:06:01", "channel": 6 },
        { "name": "ap2", "kind": "ap", "ssid": "two", "bssid": "02:00:00:00:06:02", "channel": 1 },
        { "name": "ap3", "kind": "ap", "ssid": "three", "bssid": "02:00:00:00:06:03", "channel": 11,
          "security": "wep", "wep_key": "0102030405" } ],
      "events": [
        { "at": 1, "target": "sta", "do": "connect", "ssid": "one" },
        { "at": 4, "target": "ap1", "do": "deauth", "reason": 2 },
        { "at": 8, "target": "ap1", "do": "disassoc" },
        { "at": 12, "target": "ap2", "do": "off_air" },
        { "at": 13, "target": "sta", "do": "connect", "ssid": "two" },
        { "at": 20, "target": "sta", "do": "connect", "ssid": "three", "auth": "shared", "wep": "0a0b0c0d0e" } ]
    })";
    const std::vector<std::string> lines = run(scenario, 30);
    expectInOrder(lines, {"sta link up bssid=02:00:00:00:06:01 ssid=one channel=6", "ap1 event do=deauth",
                          "sta link down reason=deauth code=2",
                          "sta link up bssid=02:00:00:00:06:01 ssid=one channel=6", "ap1 event do=disassoc",
                          "sta link down reason=disassoc code=8", "ap2 event do=off_air",
                          "sta event do=connect", "sta auth result=timeout", "sta keys result=ok key=wep index=0",
                          "sta auth result=refused status=15"});
    // Off the air, ap2 never joined.
    for (const std::string& l : lines) EXPECT_EQ(l.find("bssid=02:00:00:00:06:02"), std::string::npos) << l;
}

}  // namespace
}  // namespace vx::lab
