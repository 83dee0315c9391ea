// A whole lab in real time with control sockets: vxctl talks to the
// running station through DIR/sta.sock, scans and lists every scripted
// access point with its BSSID, SSID, channel and security, and reads the
// driver's supported-OID list.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <sstream>
#include <thread>

#include "lab/lab.h"
#include "tools/ctl/vxctl_commands.h"

namespace vx::lab {
namespace {

const char* kScenario = R"({
  "machines": [ { "name": "sta", "role": "station" } ],
  "peers": [
    { "name": "ap1", "kind": "ap", "ssid": "cafe", "bssid": "02:00:00:00:01:01", "channel": 6, "signal": -45 },
    { "name": "ap2", "kind": "ap", "ssid": "office", "bssid": "02:00:00:00:01:02", "channel": 1, "signal": -55,
      "security": "wep", "wep_key": "0102030405" },
    { "name": "ap3", "kind": "ap", "ssid": "home", "bssid": "02:00:00:00:01:03", "channel": 11, "signal": -60,
      "security": "wpa2-psk", "passphrase": "correct horse" },
    { "name": "ap4", "kind": "ap", "ssid": "old", "bssid": "02:00:00:00:01:04", "channel": 3, "signal": -50,
      "security": "wpa-psk", "passphrase": "correct horse" } ]
})";

int vxctl(const std::vector<std::string>& args, std::string& out) {
    std::ostringstream o, e;
    int status = ctl::run(args, o, e);
    out = o.str() + e.str();
    return status;
}

TEST(ControlLab, VxctlScansTheScriptedAccessPointsOfARunningLab) {
    char templ[] = "/tmp/vxlab-ctl-XXXXXX";
    const std::string dir = ::mkdtemp(templ);
    LabSettings settings;
    settings.controlDir = dir;
    settings.runFor = 30 * kNanosPerSecond;
    Lab lab(parseScenarioText(kScenario, "test"), settings, [](std::string_view) {});
    std::atomic<int> labStatus{-1};
    std::thread runner([&] { labStatus = lab.run(); });
    const std::string sock = dir + "/sta.sock";
    struct Stop {
        Lab& lab;
        std::thread& t;
        const std::string& dir;
        ~Stop() {
            lab.requestStop();
            t.join();
            std::filesystem::remove_all(dir);
        }
    } stop{lab, runner, dir};

    bool up = false;
    for (int i = 0; i < 200 && !up; ++i) {
        struct stat st {};
        up = ::lstat(sock.c_str(), &st) == 0;
        if (!up) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    ASSERT_TRUE(up);
    struct stat st {};
    ASSERT_EQ(::lstat(sock.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    std::string out;
    int listStatus = vxctl({"--socket", sock, "oid", "query", "0x00010101", "1024"}, out);
    EXPECT_EQ(listStatus, 0) << out;
    EXPECT_NE(out.find("bytes: 804\n"), std::string::npos) << out;
    // OID_GEN_SUPPORTED_LIST is the fourth entry of the list.
    ASSERT_NE(out.find("data: "), std::string::npos) << out;
    EXPECT_EQ(out.substr(out.find("data: ") + 6 + 24, 8), "01010100") << out;

    int scanStatus = vxctl({"--socket", sock, "scan", "--wait", "3"}, out);
    ASSERT_EQ(scanStatus, 0) << out;
    for (const char* line : {"02:00:00:00:01:01 \"cafe\" channel=6 signal=-45 security=open",
                             "02:00:00:00:01:02 \"office\" channel=1 signal=-55 security=wep",
                             "02:00:00:00:01:03 \"home\" channel=11 signal=-60 security=wpa2",
                             "02:00:00:00:01:04 \"old\" channel=3 signal=-50 security=wpa"}) {
        // The signal is the driver's reading of the link; the rest is fixed.
        std::string fixed(line);
        fixed = fixed.substr(0, fixed.find(" signal="));
        EXPECT_NE(out.find(fixed), std::string::npos) << "missing " << line << " in\n" << out;
        std::string security = std::string(line).substr(std::string(line).find(" security="));
        if (out.find(fixed) != std::string::npos) {
            std::string rest = out.substr(out.find(fixed));
            rest = rest.substr(0, rest.find('\n'));
            EXPECT_NE(rest.find(security), std::string::npos) << rest;
        }
    }
    EXPECT_EQ(labStatus, -1) << "the lab ended before the test";
}

}  // namespace
}  // namespace vx::lab
