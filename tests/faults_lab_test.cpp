// Every fault the lab can inject, each on a station that is asked to join an
// open scripted access point, in virtual time. A fault the adapter must
// survive still ends in a join (a stalled transmitter once the adapter has
// been reset); a fault that takes what the start needs
// fails the machine's start within a minute of clock time; a device whose
// USB configuration cannot be selected comes up without hardware and never
// joins. In every case the machine halts with nothing held and the run
// exits 0.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "driver/oid/oid_80211_values.h"
#include "lab/faults.h"
#include "lab/lab.h"
#include "platform/ndis/ndis_host.h"
#include "tests/event_capture.h"
#include "tests/scripted_aps.h"
#include "tests/tuning_hook.h"

namespace vx {
namespace {

enum class Outcome {
    Joins,
    // The transmitter stays stalled (the stall watch serves WMM links
    // only) until a queue reset: no join until the adapter is reset, then
    // a join.
    JoinsAfterReset,
    StartFails,
    NoHardware,
};

// What each fault must lead to.
const std::map<std::string, Outcome>& expectedOutcomes() {
    static const std::map<std::string, Outcome> m = {
        {"select_fails", Outcome::NoHardware},
        {"confirm_bad", Outcome::StartFails},
        {"image_bad", Outcome::StartFails},
        {"answer_none", Outcome::StartFails},
        {"command_no_answer", Outcome::StartFails},
        {"tx_stuck", Outcome::JoinsAfterReset},
        {"tx_stuck_3a00", Outcome::JoinsAfterReset},
        // The beacon template serves ad-hoc and access-point beaconing only.
        {"template_never_ready", Outcome::Joins},
        {"template_busy", Outcome::Joins},
        // The external flash is used by engineering requests only.
        {"flash_busy_forever", Outcome::Joins},
        {"flash_program_timeout", Outcome::Joins},
        {"extension_image_missing", Outcome::Joins},
        {"main_image_wrong_size", Outcome::Joins},
        {"alloc_fail_rx_records", Outcome::StartFails},
        {"alloc_fail_rx_buffers", Outcome::StartFails},
        {"alloc_fail_tx_descriptors", Outcome::StartFails},
        {"alloc_fail_tx_areas", Outcome::StartFails},
    };
    return m;
}

constexpr char kSsid[] = "lab-fault";
constexpr test::ScriptedAp kAp = {kSsid, {0x02, 0x4A, 0x00, 0x00, 0x00, 0x21}, 6, test::Sec::Open};

// The scripted-access-point scenario with the fault on its station.
std::string scenario(const std::string& fault) {
    std::string text = test::scriptedApScenario(std::span(&kAp, 1), 7);
    const std::string machineEnd = R"("rf_type": 7 })";
    const std::size_t at = text.find(machineEnd);
    text.insert(at + machineEnd.size(), R"(, "faults": [ ")" + fault + R"(" ])");
    return text;
}

std::vector<std::uint8_t> ulong(ULONG v) {
    return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v >> 16),
            static_cast<std::uint8_t>(v >> 24)};
}

// Open infrastructure join of kSsid through the OIDs, as vxctl connect asks.
void connect(ndis::MiniportHost& host) {
    EXPECT_EQ(host.set(OID_802_11_INFRASTRUCTURE_MODE, ulong(1)).status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(host.set(OID_802_11_AUTHENTICATION_MODE, ulong(0)).status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(host.set(OID_802_11_ENCRYPTION_STATUS, ulong(1)).status, NDIS_STATUS_SUCCESS);
    std::vector<std::uint8_t> ssid = ulong(static_cast<ULONG>(std::strlen(kSsid)));
    ssid.resize(36);
    std::memcpy(ssid.data() + 4, kSsid, std::strlen(kSsid));
    EXPECT_EQ(host.set(OID_802_11_SSID, ssid).status, NDIS_STATUS_SUCCESS);
}

// The clock time and text (without the machine name) of sta's first line
// that starts with `event`.
struct Seen {
    double time = -1;
    std::string text;
};
Seen firstEvent(const std::vector<std::string>& lines, const std::string& event) {
    for (const std::string& line : lines) {
        std::istringstream in(line);
        Seen s;
        std::string source;
        in >> s.time >> source;
        std::getline(in >> std::ws, s.text);
        if (source == "sta" && s.text.rfind(event, 0) == 0) return s;
    }
    return {};
}

TEST(FaultsLab, EveryFaultIsCovered) {
    std::vector<std::string> known;
    for (const lab::FaultName& f : lab::knownFaults()) known.emplace_back(f.name);
    std::vector<std::string> covered;
    for (const auto& [name, outcome] : expectedOutcomes()) covered.push_back(name);
    std::sort(known.begin(), known.end());
    EXPECT_EQ(known, covered);
}

TEST(FaultsLab, EachFaultJoinsOrFailsTheStartAndHaltsClean) {
    for (const auto& [fault, outcome] : expectedOutcomes()) {
        SCOPED_TRACE(fault);
        test::EventCapture out;
        lab::LabSettings settings;
        settings.virtualTime = true;
        settings.runFor = 0;
        lab::Lab lab(lab::parseScenarioText(scenario(fault)), settings, out.sink());
        lab.boot();
        lab.runUntilEnd();
        Machine& machine = *lab.machine(0).machine;
        auto& host = ndis::MiniportHost::of(machine);
        AdapterContext* a = host.running() ? test::adapterOf(machine) : nullptr;
        const Seen ready = firstEvent(out.snapshot(), "ready");
        const Seen failed = firstEvent(out.snapshot(), "init-failed");

        if (outcome == Outcome::StartFails) {
            EXPECT_EQ(a, nullptr);
            EXPECT_EQ(failed.text, "init-failed status=0xC0000001");
            EXPECT_GE(failed.time, 0);
            EXPECT_LT(failed.time, 60.0);
            EXPECT_LT(ready.time, 0) << ready.text;
        } else {
            ASSERT_NE(a, nullptr);
            EXPECT_LT(ready.time, 60.0);
            connect(host);
            auto joinedWithin = [&](int seconds) {
                for (int i = 0; i < seconds * 10; ++i) {
                    if (a->MediaConnected == 1 && std::memcmp(a->CurrentBssid, kAp.bssid.data(), 6) == 0)
                        return true;
                    lab.clock().sleepFor(100 * kNanosPerMilli);
                }
                return false;
            };
            switch (outcome) {
            case Outcome::Joins:
                EXPECT_TRUE(joinedWithin(30));
                EXPECT_NE(ready.text, "ready mac=00:00:00:00:00:00");
                break;
            case Outcome::JoinsAfterReset:
                EXPECT_FALSE(joinedWithin(15));
                EXPECT_TRUE(host.startReset());
                EXPECT_TRUE(joinedWithin(30));
                break;
            default:
                // Without hardware nothing reaches the device.
                EXPECT_FALSE(joinedWithin(15));
                EXPECT_EQ(ready.text, "ready mac=00:00:00:00:00:00");
                EXPECT_EQ(a->StartFailed, 1);
                break;
            }
        }
        EXPECT_EQ(lab.halt(), 0);
        EXPECT_EQ(firstEvent(out.snapshot(), "halted").text, "halted leaks=0");
    }
}

}  // namespace
}  // namespace vx
