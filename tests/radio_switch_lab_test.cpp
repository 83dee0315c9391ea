// The radio in whole machines: a station per RF type boots in virtual time
// with its profile's address in the device's receive filter, polls the
// hardware radio switch, switches its radio off when the switch goes off
// (the device reports it: the types without radio registers switch the PHY
// power word, as the profile's LED mode 1 asks), tunes without RF words
// while the switch is off, and halts clean.
#include <gtest/gtest.h>

#include <cstdio>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "lab/lab.h"
#include "tests/event_capture.h"
#include "lab/machine_parts.h"
#include "tests/tuning_hook.h"

namespace vx {
namespace {

using Captured = test::EventCapture;

struct Station {
    int rfType;
};

constexpr Station kStations[] = {{2}, {4}, {7}, {8}, {12}, {13}, {15}};
constexpr double kSwitchOffAt = 8.0;  // after the housekeeping thread's start delay

std::string macOf(int rfType) {
    char text[18];
    std::snprintf(text, sizeof text, "02:56:58:aa:00:%02x", rfType);
    return text;
}

std::string scenario() {
    std::string machines, events;
    for (const Station& s : kStations) {
        const std::string name = "rf" + std::to_string(s.rfType);
        machines += (machines.empty() ? "" : ", ") + std::string(R"({ "name": ")") + name +
                    R"(", "role": "station", "profile": { "rf_type": )" + std::to_string(s.rfType) +
                    R"(, "mac": ")" + macOf(s.rfType) + R"(" }, "registry": { "RFSwitch": 1 } })";
        events += (events.empty() ? "" : ", ") + std::string(R"({ "at": )") + std::to_string(kSwitchOffAt) +
                  R"(, "target": ")" + name + R"(", "do": "radio_switch_off" })";
    }
    return R"({ "machines": [ )" + machines + R"( ], "events": [ )" + events + " ] }";
}

// The event lines of one machine: "<seconds> <event> <fields>".
std::vector<std::pair<double, std::string>> linesOf(const std::vector<std::string>& lines, const std::string& name) {
    std::vector<std::pair<double, std::string>> out;
    for (const std::string& line : lines) {
        std::istringstream in(line);
        double time;
        std::string source;
        in >> time >> source;
        if (source != name) continue;
        std::string rest;
        std::getline(in, rest);
        out.emplace_back(time, rest.substr(1));
    }
    return out;
}

TEST(RadioSwitchLab, StationsPerRfTypeFollowTheHardwareSwitch) {
    Captured out;
    lab::LabSettings settings;
    settings.virtualTime = true;
    settings.runFor = static_cast<Nanos>(9 * kNanosPerSecond);
    lab::Lab lab(lab::parseScenarioText(scenario()), settings, out.sink());
    lab.boot();
    lab.runUntilEnd();

    for (std::size_t i = 0; i < lab.machineCount(); ++i) {
        const Station& s = kStations[i];
        const std::string name = "rf" + std::to_string(s.rfType);
        SCOPED_TRACE(name);
        lab::MachineRuntime& m = lab.machine(i);
        ASSERT_TRUE(m.machine);
        AdapterContext* a = test::adapterOf(*m.machine);
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a->RadioSwitchOff, 1);
        EXPECT_EQ(a->TxDisabled, 1);

        bool ready = false;
        int radioOffAfterSwitch = 0;
        for (const auto& [time, text] : linesOf(out.snapshot(), name)) {
            if (text == "ready mac=" + macOf(s.rfType)) ready = true;
            if (text == "radio state=off" && time >= kSwitchOffAt) ++radioOffAfterSwitch;
        }
        EXPECT_TRUE(ready);
        EXPECT_EQ(radioOffAfterSwitch, 1);
        EXPECT_FALSE(lab::partsOf(m)->device->radioOn());

        // The next channel setting records the channel but sends no RF word.
        auto& device = *lab::partsOf(m)->device;
        device.clearTrace();
        test::tuneChannel(*m.machine, test::kBandMode24, 6);
        EXPECT_EQ(a->CurrentChannel, 6);
        EXPECT_TRUE(device.trace(sim::TraceKind::RfWord).empty());
    }

    EXPECT_EQ(lab.halt(), 0);
    for (const Station& s : kStations) {
        const auto lines = linesOf(out.snapshot(), "rf" + std::to_string(s.rfType));
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back().second, "halted leaks=0") << s.rfType;
    }
}

}  // namespace
}  // namespace vx
