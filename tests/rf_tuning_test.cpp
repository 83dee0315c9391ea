// Tuning end to end: the driver's channel settings against the simulated
// adapter's decoding of the RF words, for every RF type and every channel
// of the region's lists, the radio switch rule, and a lab run with one
// station per RF type reporting its channels in `tuned` events.
#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "driver/phy/radio_switch.h"
#include "lab/lab.h"
#include "tests/event_capture.h"
#include "lab/machine_parts.h"
#include "tests/tuning_hook.h"

namespace vx {
namespace {

using test::BandChannel;
using test::kBandMode24;
using test::kBandMode5;

using Captured = test::EventCapture;

lab::LabSettings virtualTime() {
    lab::LabSettings s;
    s.virtualTime = true;
    s.runFor = 0;
    return s;
}

std::string stationScenario(const std::vector<int>& types, const std::string& extra = "",
                            const std::string& registry = "") {
    std::string s = R"({ "machines": [)";
    for (std::size_t i = 0; i < types.size(); ++i) {
        s += i ? ", " : " ";
        s += R"({ "name": "rf)" + std::to_string(types[i]) + R"(", "role": "station", "profile": { "rf_type": )" +
             std::to_string(types[i]) + extra + " }";
        if (!registry.empty()) s += R"(, "registry": { )" + registry + " }";
        s += " }";
    }
    return s + " ] }";
}

// The channel and band the device must report after tuning to `c`: type 2's
// 5-GHz channels 12 and 16 carry the words of 36 and 40.
sim::TunedChannel expected(int type, BandChannel c) {
    sim::TunedChannel t{static_cast<int>(c.channel), c.bandMode == kBandMode5 ? sim::RfBand::Band5 : sim::RfBand::Band24,
                        0};
    if (type == 2 && t.band == sim::RfBand::Band5) {
        if (t.channel == 12 || t.channel == 36) t = {36, t.band, 12};
        if (t.channel == 16 || t.channel == 40) t = {40, t.band, 16};
    }
    return t;
}

std::string describe(const sim::TunedChannel& t) {
    if (!t.known()) return "unknown";
    return std::to_string(t.channel) + "@" + sim::bandName(t.band) +
           (t.ambiguous ? " ambiguous " + std::to_string(t.ambiguous) : "");
}

bool dualBand(int type) { return type == 2 || type == 3 || type == 5 || type == 6; }

TEST(RfTuningSystem, EveryTypeTunesEveryChannelOfItsRegion) {
    // The device model's default region (0x10: channels 1-11 and thirteen
    // 5-GHz channels), then the world region of the image.
    for (int region : {0x10, 0x00})
    for (int type = 2; type <= 15; ++type) {
        SCOPED_TRACE("RF type " + std::to_string(type) + ", image region " + std::to_string(region));
        Captured out;
        lab::Lab lab(lab::parseScenarioText(stationScenario({type}, ", \"region\": " + std::to_string(region))),
                     virtualTime(), out.sink());
        lab.boot();
        lab::MachineRuntime& m = lab.machine(0);
        AdapterContext* adapter = m.machine ? test::adapterOf(*m.machine) : nullptr;
        ASSERT_NE(adapter, nullptr) << "the adapter did not come up";
        sim::SimAdapter& device = *lab::partsOf(m)->device;
        const std::vector<BandChannel> channels = test::allowedChannels(adapter);
        EXPECT_EQ(adapter->ChannelCount24, region == 0x10 ? 11u : 14u);
        if (dualBand(type)) {
            EXPECT_GT(adapter->ChannelCount5, 0u);
        }
        // Each channel in turn, then the list backwards, so every change
        // leaves another channel than the one it tunes.
        std::vector<BandChannel> order = channels;
        order.insert(order.end(), channels.rbegin(), channels.rend());
        for (const BandChannel& c : order) {
            test::tuneChannel(*m.machine, c.bandMode, c.channel);
            const sim::TunedChannel want = expected(type, c);
            const sim::TunedChannel got = device.tunedChannel();
            EXPECT_EQ(got, want) << "channel " << c.channel << " band mode " << c.bandMode << ": device reports "
                                 << describe(got);
            EXPECT_EQ(adapter->CurrentChannel, c.channel);
        }
        EXPECT_TRUE(device.violations().empty()) << device.violations().front();
        EXPECT_EQ(lab.halt(), 0);
    }
}

TEST(RfTuningSystem, HardwareSwitchOffWithRfSwitchSetWritesNoRfWords) {
    for (int type : {7, 12}) {
        SCOPED_TRACE("RF type " + std::to_string(type));
        Captured out;
        lab::Lab lab(lab::parseScenarioText(stationScenario({type}, R"(, "radio_switch": "off")", R"("RFSwitch": 1)")),
                     virtualTime(), out.sink());
        lab.boot();
        lab::MachineRuntime& m = lab.machine(0);
        AdapterContext* adapter = m.machine ? test::adapterOf(*m.machine) : nullptr;
        ASSERT_NE(adapter, nullptr);
        sim::SimAdapter& device = *lab::partsOf(m)->device;
        // The start tunes before it reads the switch; from then on the
        // front end is left alone.
        EXPECT_EQ(adapter->RadioSwitchOff, 1);
        const sim::TunedChannel before = device.tunedChannel();
        const std::size_t words = device.trace(sim::TraceKind::RfWord).size();
        for (ULONG channel : {6u, 11u}) {
            test::tuneChannel(*m.machine, kBandMode24, channel);
            EXPECT_EQ(device.trace(sim::TraceKind::RfWord).size(), words) << "RF words written with the switch off";
            EXPECT_EQ(device.tunedChannel(), before);
            EXPECT_EQ(adapter->CurrentChannel, channel);
        }
        EXPECT_EQ(lab.halt(), 0);
    }
}

TEST(RfTuningSystem, RadioSwitchedOffBySoftwareIsStillRetuned) {
    for (int type : {7, 12}) {
        SCOPED_TRACE("RF type " + std::to_string(type));
        Captured out;
        lab::Lab lab(lab::parseScenarioText(stationScenario({type}, "", R"("RFSwitch": 1)")), virtualTime(),
                     out.sink());
        lab.boot();
        lab::MachineRuntime& m = lab.machine(0);
        AdapterContext* adapter = m.machine ? test::adapterOf(*m.machine) : nullptr;
        ASSERT_NE(adapter, nullptr);
        sim::SimAdapter& device = *lab::partsOf(m)->device;
        EXPECT_EQ(adapter->RadioSwitchOff, 0);
        test::onMachineThread(*m.machine, [](AdapterContext* a) { Rf_RadioOff(a); });
        for (ULONG channel : {4u, 9u}) {
            test::tuneChannel(*m.machine, kBandMode24, channel);
            EXPECT_EQ(device.tunedChannel().channel, static_cast<int>(channel));
        }
        EXPECT_EQ(lab.halt(), 0);
    }
}

// The `tuned` events of one machine, in order, as (channel, band, ambiguous).
std::vector<sim::TunedChannel> tunedEvents(const std::vector<std::string>& lines, const std::string& name,
                                           std::size_t from, std::size_t to) {
    std::vector<sim::TunedChannel> out;
    const std::string marker = " " + name + " tuned ";
    for (std::size_t i = from; i < to && i < lines.size(); ++i) {
        const std::string& l = lines[i];
        const std::size_t at = l.find(marker);
        if (at == std::string::npos) continue;
        const std::string rest = l.substr(at + marker.size());
        sim::TunedChannel t;
        if (rest.rfind("channel=unknown", 0) != 0) {
            unsigned channel = 0, ambiguous = 0;
            char band[8] = {};
            int n = std::sscanf(rest.c_str(), "channel=%u band=%7s ambiguous=%u", &channel, band, &ambiguous);
            EXPECT_GE(n, 2) << l;
            t.channel = static_cast<int>(channel);
            t.band = std::string(band) == "5" ? sim::RfBand::Band5 : sim::RfBand::Band24;
            t.ambiguous = static_cast<int>(ambiguous);
        }
        out.push_back(t);
    }
    return out;
}

TEST(RfTuningSystem, StationsOfSevenTypesReportEveryChannelInTunedEvents) {
    const std::vector<int> types = {2, 4, 7, 8, 12, 13, 15};
    Captured out;
    lab::Lab lab(lab::parseScenarioText(stationScenario(types)), virtualTime(), out.sink());
    lab.boot();

    // A full initialisation alone: types 4 and 13 leave the channels their
    // fixed words imply.
    const std::vector<std::string> booted = out.snapshot();
    const std::map<int, int> afterInit = {{4, 2}, {13, 9}};
    for (auto [type, channel] : afterInit) {
        std::vector<sim::TunedChannel> ev = tunedEvents(booted, "rf" + std::to_string(type), 0, booted.size());
        ASSERT_FALSE(ev.empty()) << "no tuned event from rf" << type << " during boot";
        EXPECT_EQ(ev.front().channel, channel) << "rf" << type << " after its full initialisation";
    }

    for (std::size_t i = 0; i < types.size(); ++i) {
        const int type = types[i];
        const std::string name = "rf" + std::to_string(type);
        SCOPED_TRACE(name);
        lab::MachineRuntime& m = lab.machine(i);
        AdapterContext* adapter = m.machine ? test::adapterOf(*m.machine) : nullptr;
        ASSERT_NE(adapter, nullptr) << name << " did not come up";
        sim::TunedChannel state = lab::partsOf(m)->device->tunedChannel();
        for (const BandChannel& c : test::allowedChannels(adapter)) {
            const std::size_t before = out.snapshot().size();
            // The driver reads register 0xF4 1 ms after the RF words: the
            // device sees the channel settled then and reports it.
            test::tuneChannel(*m.machine, c.bandMode, c.channel);
            const std::vector<std::string> lines = out.snapshot();
            const std::vector<sim::TunedChannel> ev = tunedEvents(lines, name, before, lines.size());
            const sim::TunedChannel want = expected(type, c);
            if (!ev.empty()) state = ev.back();
            EXPECT_EQ(state, want) << name << " channel " << c.channel << ": last tuned event " << describe(state);
        }
    }
    EXPECT_EQ(lab.halt(), 0);
}

}  // namespace
}  // namespace vx
