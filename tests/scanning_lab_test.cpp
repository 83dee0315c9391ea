// Scanning end to end: a dual-band station machine among scripted access
// points on both bands runs its own scans (the quick scan after start-up,
// then a full scan); every access point ends up in the scan list and the
// reported list with its SSID, channel, band and security. Packets sent
// through a test binding on a test-only link follow. The run's capture is
// then read by tshark with FCS checking on: the station's probe requests,
// null frames and data frames are all there, each with a good FCS, and no
// frame is malformed.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "driver/mac/scan.h"
#include "lab/lab.h"
#include "lab/machine_parts.h"
#include "platform/ndis/ndis_host.h"
#include "tests/link_hook.h"
#include "tests/tuning_hook.h"

namespace vx {
namespace {

enum class Sec { Open, Wep, Wpa, Wpa2 };

struct Ap {
    const char* ssid;
    std::array<UCHAR, 6> bssid;
    int channel;
    Sec security;
};

constexpr Ap kAps[] = {
    {"scan-open", {0x02, 0x5D, 0x00, 0x00, 0x00, 0x01}, 1, Sec::Open},
    {"scan-wep", {0x02, 0x5D, 0x00, 0x00, 0x00, 0x06}, 6, Sec::Wep},
    {"scan-wpa", {0x02, 0x5D, 0x00, 0x00, 0x00, 0x0B}, 11, Sec::Wpa},
    {"scan-five", {0x02, 0x5D, 0x00, 0x00, 0x00, 0x24}, 36, Sec::Wpa2},
};

std::string macText(const UCHAR* m) {
    char text[18];
    std::snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", m[0], m[1], m[2], m[3], m[4], m[5]);
    return text;
}

std::string scenario() {
    std::string peers;
    for (const Ap& ap : kAps) {
        std::string p = std::string(R"({ "kind": "ap", "ssid": ")") + ap.ssid + R"(", "bssid": ")" +
                        macText(ap.bssid.data()) + R"(", "channel": )" + std::to_string(ap.channel);
        switch (ap.security) {
        case Sec::Open: break;
        case Sec::Wep: p += R"(, "security": "wep", "wep_key": "0102030405")"; break;
        case Sec::Wpa: p += R"(, "security": "wpa-psk", "passphrase": "lab passphrase")"; break;
        case Sec::Wpa2: p += R"(, "security": "wpa2-psk", "passphrase": "lab passphrase")"; break;
        }
        peers += (peers.empty() ? "" : ", ") + p + " }";
    }
    return R"({ "machines": [ { "name": "sta", "role": "station", "profile": { "rf_type": 5 } } ], "peers": [ )" +
           peers + " ] }";
}

bool isFive(int channel) { return channel > 14; }

std::string run(const std::string& command, int* status) {
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (!p) {
        *status = -1;
        return out;
    }
    std::array<char, 4096> buffer;
    std::size_t n;
    while ((n = std::fread(buffer.data(), 1, buffer.size(), p)) > 0) out.append(buffer.data(), n);
    const int rc = pclose(p);
    *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    return out;
}

int lineCount(const std::string& text) {
    int n = 0;
    for (char c : text) n += c == '\n';
    return n;
}

const BssEntry* findEntry(const BssEntry* list, ULONG count, const std::array<UCHAR, 6>& bssid) {
    for (ULONG i = 0; i < count; ++i)
        if (std::memcmp(list[i].Bssid, bssid.data(), 6) == 0) return &list[i];
    return nullptr;
}

void expectListed(const BssEntry* e, const Ap& ap) {
    ASSERT_NE(e, nullptr) << "not listed";
    EXPECT_EQ(e->Channel, ap.channel);
    EXPECT_EQ(e->NetworkType, isFive(ap.channel) ? test::kBandMode5 : test::kBandMode24);
    ASSERT_EQ(e->Ssid[1], std::strlen(ap.ssid));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(e->Ssid + 2), e->Ssid[1]), ap.ssid);
    const bool privacy = (e->Capability & 0x0010) != 0;
    switch (ap.security) {
    case Sec::Open: EXPECT_FALSE(privacy); EXPECT_EQ(e->SecurityElementPresent, 0); break;
    case Sec::Wep: EXPECT_TRUE(privacy); EXPECT_EQ(e->SecurityElementPresent, 0); break;
    case Sec::Wpa:
        EXPECT_TRUE(privacy);
        EXPECT_GE(e->WpaElementAreaLength, 8);
        EXPECT_EQ(e->RsnElement[0], 0);
        break;
    case Sec::Wpa2: EXPECT_TRUE(privacy); EXPECT_EQ(e->RsnElement[0], 48); break;
    }
}

TEST(ScanningLab, TheStationsScansFindEveryAccessPointAndItsFramesDissectWithGoodFcs) {
    const std::filesystem::path pcap =
        std::filesystem::temp_directory_path() / ("vx-scanning-" + std::to_string(::getpid()) + ".pcap");
    std::string station;
    lab::LabSettings settings;
    settings.virtualTime = true;
    settings.runFor = static_cast<Nanos>(kNanosPerSecond);
    settings.pcapPath = pcap.string();
    {
        lab::Lab lab(lab::parseScenarioText(scenario()), settings, [](std::string_view l) { std::fprintf(stderr, "%.*s\n", static_cast<int>(l.size()), l.data()); });
        lab.boot();
        lab.runUntilEnd();
        lab::MachineRuntime& m = lab.machine(0);
        ASSERT_TRUE(m.machine);
        AdapterContext* a = test::adapterOf(*m.machine);
        ASSERT_NE(a, nullptr) << "the adapter did not come up";
        ASSERT_EQ(a->BandCapability, 4u);
        station = macText(a->PermanentAddress);

        // The quick scan after start-up visits every allowed channel of both
        // bands; the management thread then waits at its transfer pause, so
        // the full scan below is the only one.
        for (int i = 0; i < 2000 && (a->ScanBusy || a->ShortDwellScans); ++i)
            lab.clock().sleepFor(10 * kNanosPerMilli);
        a->TransferPause = 1;
        for (int i = 0; i < 2000 && a->ScanBusy; ++i) lab.clock().sleepFor(10 * kNanosPerMilli);
        ASSERT_EQ(a->ScanBusy, 0) << "the driver's scan did not end";
        lab.clock().sleepFor(20 * kNanosPerMilli);
        for (const Ap& ap : kAps) {
            SCOPED_TRACE(std::string("after the quick scan: ") + ap.ssid);
            expectListed(findEntry(a->ScanList, a->ScanListCount, ap.bssid), ap);
        }

        // A full scan: the channels of the networks known, the current one
        // and a window of the others; the reported list is rebuilt.
        test::onMachineThread(*m.machine, [](AdapterContext* x) {
            x->ScanDwellTime = x->ScanTimePerChannel;
            Mgt_ScanAllChannels(x, kScanFull);
        });
        EXPECT_EQ(a->ScanBusy, 0);
        EXPECT_EQ(a->ReportedListCount, std::size(kAps));
        for (const Ap& ap : kAps) {
            SCOPED_TRACE(std::string("after the full scan: ") + ap.ssid);
            expectListed(findEntry(a->ScanList, a->ScanListCount, ap.bssid), ap);
            expectListed(findEntry(a->ReportedList, a->ReportedListCount, ap.bssid), ap);
        }

        // Data through a test binding on a test-only link to the open
        // access point.
        test::tuneChannel(*m.machine, test::kBandMode24, 1);
        test::setLink(*m.machine, kAps[0].bssid);
        ndis::MiniportHost& host = ndis::MiniportHost::of(*m.machine);
        ndis::TestBinding binding(host);
        host.bind(binding);
        std::vector<std::uint8_t> packet(100, 0x5A);
        std::memcpy(packet.data(), kAps[0].bssid.data(), 6);
        std::memcpy(packet.data() + 6, a->PermanentAddress, 6);
        packet[12] = 0x08;  // IPv4
        packet[13] = 0x00;
        test::onMachineThread(*m.machine, [&](AdapterContext*) {
            for (int i = 0; i < 3; ++i) binding.send(packet);
        });
        lab.clock().sleepFor(100 * kNanosPerMilli);
        a->TransferPause = 0;
        test::setLink(*m.machine, kAps[0].bssid, test::kOperatingModeInfrastructure, false);
        host.unbind(binding);
        EXPECT_EQ(lab.halt(), 0);
    }

    // The capture, read with FCS checking by a dissector nobody here wrote.
    int status = 0;
    const std::string tshark = "tshark -n -o wlan.check_fcs:TRUE -r '" + pcap.string() + "'";
    const std::string malformed = run(tshark + " -Y _ws.malformed -T fields -e frame.number 2>&1", &status);
    EXPECT_EQ(status, 0) << malformed;
    EXPECT_EQ(malformed, "") << "malformed frames: " << malformed;
    const std::string from = "wlan.ta == " + station;
    const std::string bad = run(tshark + " -Y '" + from + " && wlan.fcs.status != 1' -T fields -e frame.number", &status);
    EXPECT_EQ(bad, "") << "frames of the station with a bad or unchecked FCS: " << bad;
    struct Kind {
        const char* what;
        const char* filter;
        int atLeast;
    };
    // Two probe requests per active visit (the quick scan visits every
    // allowed channel, the full scan at least the four of the networks).
    const Kind kinds[] = {
        {"probe requests", "wlan.fc.type_subtype == 4 && wlan.da == ff:ff:ff:ff:ff:ff", 2 * 8},
        {"null frames", "wlan.fc.type_subtype == 0x24", 2},
        {"data frames", "(wlan.fc.type_subtype == 0x20 || wlan.fc.type_subtype == 0x28) && wlan.da == 02:5d:00:00:00:01", 3},
    };
    for (const Kind& k : kinds) {
        const std::string out =
            run(tshark + " -Y '" + from + " && " + k.filter + "' -T fields -e frame.number", &status);
        EXPECT_EQ(status, 0);
        EXPECT_GE(lineCount(out), k.atLeast) << k.what;
    }
    std::filesystem::remove(pcap);
}

}  // namespace
}  // namespace vx
