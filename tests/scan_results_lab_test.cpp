// Scan results end to end: scripted access points beacon on several
// channels and both bands; the station is tuned to each access point's
// channel in turn, the beacons its receive path queues for the management
// thread are parsed into the scan list, and the list then holds every
// access point with its SSID, channel, band and security. The run's
// capture must dissect in tshark without a malformed frame and show the
// same networks.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "driver/core/rx_pools.h"
#include "driver/core/rx_records.h"
#include "driver/mac/mgmt_requests.h"
#include "driver/mac/scan_parse.h"
#include "lab/lab.h"
#include "lab/machine_parts.h"
#include "tests/scripted_aps.h"
#include "tests/tuning_hook.h"

namespace vx {
namespace {

using test::Sec;
using test::macText;
using Ap = test::ScriptedAp;

constexpr Ap kAps[] = {
    {"lab-open", {0x02, 0x5C, 0x00, 0x00, 0x00, 0x01}, 1, Sec::Open, false},
    {"lab-wep", {0x02, 0x5C, 0x00, 0x00, 0x00, 0x04}, 4, Sec::Wep, false},
    {"lab-wpa", {0x02, 0x5C, 0x00, 0x00, 0x00, 0x06}, 6, Sec::Wpa, false},
    {"lab-hidden", {0x02, 0x5C, 0x00, 0x00, 0x00, 0x09}, 9, Sec::Wpa2, true},
    {"lab-wpa2", {0x02, 0x5C, 0x00, 0x00, 0x00, 0x0B}, 11, Sec::Wpa2, false},
    {"lab-five", {0x02, 0x5C, 0x00, 0x00, 0x00, 0x24}, 36, Sec::Wpa2, false},
};

std::string scenario() { return test::scriptedApScenario(kAps, 5); }

bool isFive(int channel) { return test::isFiveGhzChannel(channel); }

// Runs `command` and returns its standard output (its standard error goes
// to the test's); *status gets its exit status.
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

// Hands back every frame queued for the management thread; with `parse`
// each goes through the scan-result parsing first, as the scan does.
int takeQueuedFrames(Machine& machine, bool parse) {
    int n = 0;
    test::onMachineThread(machine, [&](AdapterContext* a) {
        RxPacketRecord* record = nullptr;
        while (Mgt_DequeueRxFrame(a, &record)) {
            if (parse) Mgt_ParseScanFrame(a, record);
            Rx_ReturnRecord(a, record);
            ++n;
        }
    });
    return n;
}

const BssEntry* findEntry(const AdapterContext* a, const std::array<UCHAR, 6>& bssid) {
    for (ULONG i = 0; i < a->ScanListCount; ++i)
        if (std::memcmp(a->ScanList[i].Bssid, bssid.data(), 6) == 0) return &a->ScanList[i];
    return nullptr;
}

TEST(ScanResultsLab, ScriptedAccessPointsOnEveryChannelAreListedAndTheCaptureDissects) {
    const std::filesystem::path pcap =
        std::filesystem::temp_directory_path() / ("vx-scan-results-" + std::to_string(::getpid()) + ".pcap");
    lab::LabSettings settings;
    settings.virtualTime = true;
    settings.runFor = static_cast<Nanos>(kNanosPerSecond);
    settings.pcapPath = pcap.string();
    {
        lab::Lab lab(lab::parseScenarioText(scenario()), settings, [](std::string_view) {});
        lab.boot();
        lab.runUntilEnd();
        lab::MachineRuntime& m = lab.machine(0);
        ASSERT_TRUE(m.machine);
        AdapterContext* a = test::adapterOf(*m.machine);
        ASSERT_NE(a, nullptr) << "the adapter did not come up";

        // The management thread waits at its transfer pause once the scan it
        // may be running has ended, so that the queued frames stay for the
        // test to take and no scan of its own retunes the station.
        a->TransferPause = 1;
        for (int i = 0; i < 1000 && a->ScanBusy; ++i) lab.clock().sleepFor(10 * kNanosPerMilli);
        ASSERT_EQ(a->ScanBusy, 0) << "the driver's scan did not end";
        lab.clock().sleepFor(20 * kNanosPerMilli);
        a->ScanFillCount = 0;
        a->ScanListCount = 0;

        for (const Ap& ap : kAps) {
            SCOPED_TRACE(ap.ssid);
            test::tuneChannel(*m.machine, isFive(ap.channel) ? test::kBandMode5 : test::kBandMode24,
                              static_cast<ULONG>(ap.channel));
            ASSERT_EQ(a->CurrentChannel, ap.channel);
            takeQueuedFrames(*m.machine, false);  // heard before or during the retune
            lab.clock().sleepFor(450 * kNanosPerMilli);  // four beacon intervals
            EXPECT_GT(takeQueuedFrames(*m.machine, true), 0) << "no frame queued on channel " << ap.channel;
        }
        a->TransferPause = 0;

        EXPECT_EQ(a->ScanListCount, std::size(kAps));
        for (const Ap& ap : kAps) {
            SCOPED_TRACE(ap.ssid);
            const BssEntry* e = findEntry(a, ap.bssid);
            ASSERT_NE(e, nullptr) << "not listed";
            EXPECT_EQ(std::memcmp(e->TransmitterAddress, ap.bssid.data(), 6), 0);
            EXPECT_EQ(e->Channel, ap.channel);
            EXPECT_EQ(e->NetworkType, isFive(ap.channel) ? test::kBandMode5 : test::kBandMode24);
            EXPECT_EQ(e->Capability & 0x0001, 0x0001);  // ESS
            if (ap.hidden) {
                // Beacons of a hidden network teach no SSID.
                EXPECT_EQ(e->Ssid[1], 0);
            } else {
                EXPECT_EQ(e->Ssid[0], 0);
                ASSERT_EQ(e->Ssid[1], std::strlen(ap.ssid));
                EXPECT_EQ(std::string(reinterpret_cast<const char*>(e->Ssid + 2), e->Ssid[1]), ap.ssid);
            }
            const bool privacy = (e->Capability & 0x0010) != 0;
            switch (ap.security) {
            case Sec::Open:
                EXPECT_FALSE(privacy);
                EXPECT_EQ(e->SecurityElementPresent, 0);
                break;
            case Sec::Wep:
                EXPECT_TRUE(privacy);
                EXPECT_EQ(e->SecurityElementPresent, 0);
                EXPECT_EQ(e->RsnElement[0], 0);
                EXPECT_EQ(e->WpaElementAreaLength, 0);
                break;
            case Sec::Wpa: {
                EXPECT_TRUE(privacy);
                EXPECT_EQ(e->SecurityElementPresent, 1);
                ASSERT_GE(e->WpaElementAreaLength, 8);
                const UCHAR* wpa = e->WpaElementArea + e->WpaElementOffset;
                EXPECT_EQ(wpa[0], 221);
                EXPECT_EQ(std::memcmp(wpa + 2, "\x00\x50\xF2\x01", 4), 0);
                EXPECT_EQ(e->RsnElement[0], 0);
                break;
            }
            case Sec::Wpa2:
                EXPECT_TRUE(privacy);
                EXPECT_EQ(e->SecurityElementPresent, 1);
                EXPECT_EQ(e->RsnElement[0], 48);
                EXPECT_GE(e->RsnElement[1], 2);
                break;
            }
        }
        EXPECT_EQ(lab.halt(), 0);
    }

    // The capture, read by a dissector nobody here wrote.
    int status = 0;
    const std::string quoted = "'" + pcap.string() + "'";
    const std::string malformed = run("tshark -n -r " + quoted + " -Y _ws.malformed -T fields -e frame.number", &status);
    EXPECT_EQ(status, 0) << malformed;
    EXPECT_EQ(malformed, "") << "malformed frames: " << malformed;
    const std::string ssids =
        run("tshark -n -r " + quoted + " -Y 'wlan.fc.type_subtype == 8' -T fields -e wlan.bssid -e wlan.ssid",
            &status);
    EXPECT_EQ(status, 0) << ssids;
    // tshark prints the SSID as text or as hex bytes, depending on its version;
    // an empty one (the hidden network) as whatever it calls missing.
    for (const Ap& ap : kAps) {
        const std::string prefix = macText(ap.bssid.data()) + "\t";
        if (ap.hidden) {
            EXPECT_NE(ssids.find(prefix), std::string::npos) << "no beacon of " << prefix;
            continue;
        }
        std::string hex;
        for (const char* c = ap.ssid; *c; ++c) {
            char byte[3];
            std::snprintf(byte, sizeof byte, "%02x", static_cast<unsigned char>(*c));
            hex += byte;
        }
        EXPECT_TRUE(ssids.find(prefix + ap.ssid + "\n") != std::string::npos ||
                    ssids.find(prefix + hex + "\n") != std::string::npos)
            << "no beacon " << prefix << ap.ssid;
    }
    std::filesystem::remove(pcap);
}

}  // namespace
}  // namespace vx
