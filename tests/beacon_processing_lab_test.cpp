// Beacons of the joined network end to end: a scripted access point whose
// beacons announce non-ERP stations and protection; once the station holds
// a link to it, its receive path and management thread take protection on
// and the device's slot timing moves to the long slot.
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "lab/lab.h"
#include "lab/machine_parts.h"
#include "tests/event_capture.h"
#include "tests/link_hook.h"
#include "tests/scripted_aps.h"
#include "tests/tuning_hook.h"

namespace vx {
namespace {

constexpr std::array<std::uint8_t, 6> kBssid = {0x02, 0x5C, 0x00, 0x00, 0x00, 0x06};

TEST(BeaconProcessingLab, ErpOfTheJoinedNetworkSelectsProtectionAndTheLongSlot) {
    const std::string scenario =
        R"({ "machines": [ { "name": "sta", "role": "station", "profile": { "rf_type": 5 } } ],
             "peers": [ { "kind": "ap", "ssid": "lab-erp", "bssid": ")" +
        test::macText(kBssid.data()) + R"(", "channel": 6, "extra_elements": "2a0103" } ] })";
    test::EventCapture out;
    lab::LabSettings settings;
    settings.virtualTime = true;
    settings.runFor = 0;
    lab::Lab lab(lab::parseScenarioText(scenario), settings, out.sink());
    lab.boot();
    lab.runUntilEnd();
    lab::MachineRuntime& m = lab.machine(0);
    ASSERT_TRUE(m.machine);
    AdapterContext* a = test::adapterOf(*m.machine);
    ASSERT_NE(a, nullptr) << "the adapter did not come up";
    for (int i = 0; i < 1000 && a->ScanBusy; ++i) lab.clock().sleepFor(10 * kNanosPerMilli);
    ASSERT_EQ(a->ScanBusy, 0) << "the driver's scan did not end";

    test::tuneChannel(*m.machine, test::kBandMode24, 6);
    ASSERT_EQ(a->CurrentChannel, 6);
    test::onMachineThread(*m.machine, [](AdapterContext* adapter) { adapter->CapabilityInfo = 0x0401; });
    EXPECT_EQ(a->NonErpPresentSeen, 0);
    EXPECT_NE(lab::partsOf(m)->device->registerValue(0xB10), 0x00320032u);
    test::setLink(*m.machine, kBssid);
    lab.clock().sleepFor(450 * kNanosPerMilli);  // four beacon intervals

    EXPECT_EQ(a->UseProtection, 1);
    EXPECT_EQ(a->NonErpPresentSeen, 1);
    EXPECT_EQ(lab::partsOf(m)->device->registerValue(0xB10), 0x00320032u);
    EXPECT_EQ(lab.halt(), 0);
}

}  // namespace
}  // namespace vx
