// A whole lab in real time with control sockets: vxctl talks to the
// running station through DIR/sta.sock, scans and lists every scripted
// access point with its BSSID, SSID, channel and security, and reads the
// driver's supported-OID list; joined to an open access point it installs
// and removes keys, and refuses to before the link is up.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <sstream>
#include <thread>

#include "driver/core/adapter_context.h"
#include "driver/mac/key_cache.h"
#include "lab/lab.h"
#include "tests/running_lab.h"
#include "lab/machine_parts.h"
#include "tests/tuning_hook.h"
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

// A lab running in real time on its own thread with its control sockets in
// a fresh directory, stopped and cleaned up whatever way the test ends.
TEST(ControlLab, VxctlScansTheScriptedAccessPointsOfARunningLab) {
    RunningLab run(kScenario, "vxlab-ctl", 30 * kNanosPerSecond);
    const std::string& sock = run.sock;
    std::atomic<int>& labStatus = run.status;
    ASSERT_TRUE(run.socketUp());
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
                             "02:00:00:00:01:03 \"home\" channel=11 signal=-60 security=wpa2-psk/ccmp",
                             "02:00:00:00:01:04 \"old\" channel=3 signal=-50 security=wpa-psk/tkip"}) {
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

const char* kOpenScenario = R"({
  "machines": [ { "name": "sta", "role": "station" } ],
  "peers": [
    { "name": "ap1", "kind": "ap", "ssid": "cafe", "bssid": "02:00:00:00:01:01", "channel": 6, "signal": -45 } ]
})";

TEST(ControlLab, VxctlAddsAndRemovesKeysOnceTheStationIsJoined) {
    RunningLab run(kOpenScenario, "vxlab-key", 60 * kNanosPerSecond);
    const std::string& sock = run.sock;
    std::atomic<int>& labStatus = run.status;
    Lab& lab = run.lab;
    ASSERT_TRUE(run.socketUp());

    const std::string tk = "000102030405060708090a0b0c0d0e0f";
    const std::string gtk = "f0e0d0c0b0a090807060504030201000";
    const std::vector<std::string> pairwise = {"--socket", sock, "key", "add", "--index", "0", "--bssid",
                                               "02:00:00:00:01:01", "--pairwise", tk};
    std::string out;
    EXPECT_EQ(vxctl(pairwise, out), 1) << out;
    EXPECT_NE(out.find("not connected"), std::string::npos) << out;
    EXPECT_EQ(vxctl({"--socket", sock, "key", "remove", "--index", "1", "--bssid", "ff:ff:ff:ff:ff:ff"}, out), 1)
        << out;

    // No network of that name: the wait ends with the reason.
    EXPECT_EQ(vxctl({"--socket", sock, "connect", "nowhere", "--wait", "1"}, out), 1) << out;
    EXPECT_NE(out.find("vxctl: connect: no network \"nowhere\" answered within 1 s"), std::string::npos) << out;
    EXPECT_EQ(vxctl({"--socket", sock, "status"}, out), 0) << out;
    EXPECT_NE(out.find("media: disconnected\n"), std::string::npos) << out;
    EXPECT_NE(out.find("rssi: none\nrate: none\n"), std::string::npos) << out;

    ASSERT_EQ(vxctl({"--socket", sock, "connect", "cafe", "--wait", "30"}, out), 0) << out;
    EXPECT_EQ(out, "media: connected\nbssid: 02:00:00:00:01:01\nchannel: 6\n");
    EXPECT_EQ(vxctl({"--socket", sock, "status"}, out), 0) << out;
    EXPECT_NE(out.find("media: connected\nssid: cafe\nbssid: 02:00:00:00:01:01\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("rssi: none"), std::string::npos) << out;

    MachineRuntime& m = lab.machine(0);
    ASSERT_NE(m.machine, nullptr);
    AdapterContext* a = test::adapterOf(*m.machine);
    sim::SimAdapter& device = *partsOf(m)->device;

    EXPECT_EQ(vxctl(pairwise, out), 0) << out;
    EXPECT_EQ(out, "status: 0x00000000 NDIS_STATUS_SUCCESS\n");
    EXPECT_EQ(a->PortOpen, 1);
    EXPECT_EQ(vxctl({"--socket", sock, "key", "add", "--index", "1", "--bssid", "ff:ff:ff:ff:ff:ff", gtk}, out), 0)
        << out;
    EXPECT_EQ(out, "status: 0x00000000 NDIS_STATUS_SUCCESS\n");
    EXPECT_EQ(a->GroupKeySet, 1);
    EXPECT_EQ(a->KeyType, kKeyCipherCcmp);
    // The group key is key-cache entry 8 (valid bit 8 of 0x704), the cache
    // in station mode.
    EXPECT_EQ(device.registerValue(0x704) & 0x100u, 0x100u);
    EXPECT_EQ(device.registerValue(0x700) & 0xFFu, 2u);
    // A key length the driver does not know is its refusal.
    EXPECT_EQ(vxctl({"--socket", sock, "key", "add", "--index", "1", "--bssid", "ff:ff:ff:ff:ff:ff", "0011"}, out), 1)
        << out;
    EXPECT_NE(out.find("status: 0xC0010015 NDIS_STATUS_INVALID_DATA"), std::string::npos) << out;

    EXPECT_EQ(vxctl({"--socket", sock, "key", "remove", "--index", "1", "--bssid", "ff:ff:ff:ff:ff:ff"}, out), 0)
        << out;
    EXPECT_EQ(device.registerValue(0x704) & 0x100u, 0u);
    EXPECT_EQ(vxctl({"--socket", sock, "key", "remove", "--pairwise", "--index", "0", "--bssid", "02:00:00:00:01:01"},
                    out),
              0)
        << out;
    EXPECT_EQ(device.registerValue(0x704) & 0x1u, 0u);
    EXPECT_EQ(labStatus, -1) << "the lab ended before the test";
}

}  // namespace
}  // namespace vx::lab
