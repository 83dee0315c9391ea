// The test link hook on a booted station: the driver's link fields take the
// values given, and the machine still halts clean.
#include <gtest/gtest.h>

#include "lab/lab.h"
#include "tests/event_capture.h"
#include "tests/link_hook.h"

namespace vx {
namespace {

TEST(LinkHook, SetsTheLinkFieldsOfARunningStation) {
    test::EventCapture out;
    lab::LabSettings settings;
    settings.virtualTime = true;
    settings.runFor = 0;
    lab::Lab lab(lab::parseScenarioText(R"({ "machines": [ { "name": "sta", "role": "station" } ] })"), settings,
                 out.sink());
    lab.boot();
    lab::MachineRuntime& m = lab.machine(0);
    ASSERT_NE(m.machine, nullptr);
    AdapterContext* adapter = test::adapterOf(*m.machine);
    ASSERT_NE(adapter, nullptr);
    const std::array<std::uint8_t, 6> bssid = {0x02, 0x00, 0x00, 0x00, 0x01, 0x01};
    test::setLink(*m.machine, bssid);
    EXPECT_EQ(adapter->MediaConnected, 1);
    EXPECT_EQ(adapter->OperatingMode, test::kOperatingModeInfrastructure);
    EXPECT_TRUE(std::equal(bssid.begin(), bssid.end(), adapter->CurrentBssid));
    test::setLink(*m.machine, bssid, test::kOperatingModeAdHoc, false);
    EXPECT_EQ(adapter->MediaConnected, 0);
    EXPECT_EQ(adapter->OperatingMode, test::kOperatingModeAdHoc);
    EXPECT_EQ(lab.halt(), 0);
}

}  // namespace
}  // namespace vx
