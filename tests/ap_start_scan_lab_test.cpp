// An access point started while its adapter's first scan is under way (the
// lab starts it as soon as the driver is up, as the demo does), end to end
// in virtual time: the scan ends on the access point's channel, so every
// beacon goes out on the channel its DS element names; a station that
// connects right after the start hears the network on that channel and
// joins on its first attempt.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "lab/demo_scenario.h"
#include "lab/lab.h"
#include "sim/air/air_test_support.h"
#include "tests/event_capture.h"

namespace vx {
namespace {

TEST(ApStartLab, AnAccessPointStartedDuringTheFirstScanBeaconsOnlyOnItsChannel) {
    if (!air::testing::haveTshark()) GTEST_SKIP() << "tshark is not installed";
    const std::string pcap = air::testing::tempPath("ap-start-scan.pcap");
    test::EventCapture events;
    lab::LabSettings s;
    s.virtualTime = true;
    s.runFor = 5 * kNanosPerSecond;
    s.pcapPath = pcap;
    // The demo's machines, and a connect right after the access point starts.
    std::string text(lab::demoScenarioText());
    text.replace(text.rfind('}'), 1,
                 R"(, "events": [ { "at": 1.5, "target": "sta", "do": "connect", "ssid": "vxdemo", "psk": ")" +
                     std::string(lab::demoPassphrase()) + R"(" } ] })");
    lab::Scenario scenario = lab::parseScenarioText(text, "demo");
    lab::Lab lab(std::move(scenario), s, events.sink());
    lab.boot();
    lab.runUntilEnd();
    EXPECT_EQ(lab.halt(), 0);

    const auto beacons = air::testing::tshark(
        pcap, "-Y 'wlan.fc.type_subtype == 0x08 && wlan.sa == 00:11:22:33:44:01' -T fields -e wlan_radio.channel "
              "-e wlan.ds.current_channel");
    ASSERT_GE(beacons.size(), 30u);
    for (const std::string& b : beacons) EXPECT_EQ(b, "6\t6") << "a beacon on channel (radio, DS element)";
    int authTimeouts = 0, linksUp = 0;
    for (const std::string& l : events.snapshot()) {
        authTimeouts += l.find("sta auth result=timeout") != std::string::npos;
        linksUp += l.find("sta link up bssid=00:11:22:33:44:01 ssid=vxdemo channel=6") != std::string::npos;
    }
    EXPECT_EQ(authTimeouts, 0);
    EXPECT_EQ(linksUp, 1);
    if (!std::getenv("VX_KEEP_PCAP")) std::remove(pcap.c_str());
}

}  // namespace
}  // namespace vx
