// The utility's stored settings applied to a lab machine through VXWLAN, in
// virtual time: the pushes in order, read back from the lab's OID trace, and
// the machine joins the network the settings name. A WEP network of a
// scripted access point, stored as a named profile and applied; a stored
// WPA2-PSK setting against an access-point machine, where the supervisor
// starts the PSK runner and the keys are installed; and the machine made an
// access point by the utility, its stored access-point settings applied,
// which a station of the lab then joins with shared-key authentication and
// the stored WEP key.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "lab/lab.h"
#include "lab/machine_supplicant.h"
#include "platform/vxwlan/vxwlan.h"
#include "tests/event_capture.h"
#include "utility/apply_settings.h"
#include "utility/connection_profiles.h"
#include "utility/supplicant_supervisor.h"

namespace vx::lab {
namespace {

using namespace vx::utility;

struct TraceFile {
    std::string path = std::filesystem::temp_directory_path() /
                       ("apply-trace-" + std::to_string(::getpid()) + "-" +
                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    ~TraceFile() { std::filesystem::remove(path); }
    // The OIDs `machine` was set, in order; an extension record's with its
    // command code ("0xFF129901/121").
    std::vector<std::string> sets(const std::string& machine) const {
        std::ifstream in(path);
        std::vector<std::string> out;
        for (std::string line; std::getline(in, line);) {
            if (line.find(" " + machine + " oid kind=set ") == std::string::npos) continue;
            auto at = line.find(" oid=");
            std::string oid = line.substr(at + 5, 10);
            const auto data = line.find(" data=");
            if (oid == "0xFF129901" && data != std::string::npos && line.size() >= data + 6 + 16) {
                std::uint32_t code = 0;
                for (int k = 3; k >= 0; --k)
                    code = code << 8 | static_cast<std::uint32_t>(std::stoul(line.substr(data + 6 + 8 + 2 * k, 2), nullptr, 16));
                oid += "/" + std::to_string(code);
            }
            out.push_back(oid);
        }
        return out;
    }
    std::string text() const {
        std::ifstream in(path);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
};

bool saw(const std::vector<std::string>& lines, const std::string& part) {
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(part) != std::string::npos; });
}

// The machine's adapter as the utility opens it.
struct UtilityAdapter {
    vxwlan::WlanAdapter rec;
    std::string name;
    UtilityAdapter(MachineRuntime& runtime, const std::string& adapterName) : name(adapterName) {
        vxwlan::RegisterAdapter({name, "VX7100BU", "0000", [&runtime] { return utilityLinkOf(runtime); }});
        vxwlan::NICAdapte(rec);
        std::snprintf(rec.name, sizeof rec.name, "%s", name.c_str());
    }
    ~UtilityAdapter() {
        vxwlan::VxCloseAdapter(rec);
        vxwlan::UnregisterAdapter(name);
    }
};

TEST(ApplySettingsLab, AStoredWepProfileIsPushedInOrderAndJoins) {
    TraceFile trace;
    test::EventCapture events;
    LabSettings s;
    s.virtualTime = true;
    s.runFor = 8 * kNanosPerSecond;
    s.traceOidsPath = trace.path;
    Lab lab(parseScenarioText(R"({
      "machines": [ { "name": "sta", "role": "station" } ],
      "peers": [ { "name": "ap1", "kind": "ap", "ssid": "wepnet", "bssid": "02:00:00:00:02:01", "channel": 1,
                   "signal": -50, "security": "wep", "wep_key": "3141592653", "wep_key_id": 0 } ] })",
                              "test"),
            s, events.sink());
    lab.boot();
    {
        UtilityAdapter adapter(lab.machine(0), "lab-apply-wep");
        ASSERT_EQ(vxwlan::VxOpenAdapter(adapter.rec), 1);
        auto app = std::make_shared<MemoryProfile>();
        AdapterSettingsStore store(app, u"GENERAL", "0000");

        // A profile for the network, kept and then applied, as the station
        // settings dialog does it; then everything stored, applied again.
        ProfileCursor cursor{app.get(), {}};
        ASSERT_EQ(AddNamedProfile(cursor, u"wep lab"), 0);
        ASSERT_EQ(FindNamedProfile(cursor, u"WEP LAB"), 0);
        ProfileRecord r;
        InitNamedProfileDefaults(r);
        r.SSID = u"wepnet";
        r.AuthenticationMode = 0;
        r.WEPStatus = 0;
        r.WEPKey[0] = u"31 41 59 26 53";
        SaveNamedProfile(cursor, r);
        ProfileRecord loaded;
        LoadNamedProfile(cursor, loaded);
        ApplyProfileRecord(adapter.rec, store, nullptr, loaded);
        const std::size_t afterProfile = trace.sets("sta").size();

        ApplyContext ctx{store};
        EXPECT_EQ(ApplyAllSettings(adapter.rec, ctx), 0);
        lab.runUntilEnd();
        EXPECT_EQ(store.ReadStoredString(kStationMode, u"SSID"), u"wepnet");
        EXPECT_EQ(vxwlan::QueryWL_ConnectState(adapter.rec), 0);

        // The pushes of ApplyAllSettings that reach the driver, in order. A
        // station takes no channel (5) and no access-point settings (8-10,
        // 22); 15, the multi-domain setting, has no driver OID; 14 (power
        // saving off), 18 (no fixed rate) and 19-20 (no 802.1X) send nothing
        // for these settings; and this adapter family takes no channel list
        // in 16.
        std::vector<std::string> all = trace.sets("sta");
        ASSERT_GE(all.size(), afterProfile);
        const std::vector<std::string> applied(all.begin() + static_cast<long>(afterProfile), all.end());
        const std::vector<std::string> expected = {
            "0xFF129901/121",  // 1. the band
            "0xEE010204",      // 2. the wireless mode (802.11b/g)
            "0xFF12FF08",      // 3. network type (infrastructure)
            "0xFF12FF18",      // 4. authentication (open)
            "0xFF12FF13",      // 6. the one stored WEP key
            "0xFF12FF1B",      // 7. encryption (WEP)
            "0xFF129901/48",   // 11. preamble (automatic)
            "0xEE010209",      // 12. fragmentation threshold
            "0xEE01020A",      // 13. RTS threshold
            "0xFF129901/50",   // 16. the region
            "0xEE010210",      // 17. the rate list
            "0x0D010115",      // 21. leave the network,
            "0xFF12FF02",      //     then the stored name
            "0xFF129901/133",  // 23. PSPX
            "0xFF129901/134",  //     and WMM
        };
        EXPECT_EQ(applied, expected);
        EXPECT_EQ(ctx.WirelessModeSettable, 1);
        EXPECT_EQ(ctx.AdapterBandMode, 0) << "a 2.4-GHz adapter";
        EXPECT_EQ(store.ReadStoredString(kStationMode, u"OperationRegion"), u"0");
    }
    const auto lines = events.snapshot();
    EXPECT_TRUE(saw(lines, "sta link up bssid=02:00:00:00:02:01 ssid=wepnet channel=1"));
    EXPECT_EQ(lab.halt(), 0);
    const std::string text = trace.text();
    EXPECT_EQ(text.find("3141592653"), std::string::npos) << "the key reached the trace";
    // The name went out with its byte length, the key redacted.
    EXPECT_NE(text.find("oid=0xFF12FF02 name=OID_VX_802_11_SSID length=36 done=36 needed=0 status=0x00000000 "
                        "data=060000007765706e6574"),
              std::string::npos);
    bool keyLine = false;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (line.find("oid=0xFF12FF13 name=OID_VX_802_11_ADD_WEP length=17 ") != std::string::npos) {
            keyLine = true;
            EXPECT_NE(line.find("status=0x00000000 data=redacted"), std::string::npos) << line;
        }
    EXPECT_TRUE(keyLine);
}

TEST(ApplySettingsLab, AStoredWpa2PskSettingStartsTheRunnerAndTheKeysAreInstalled) {
    TraceFile trace;
    test::EventCapture events;
    LabSettings s;
    s.virtualTime = true;
    s.runFor = 10 * kNanosPerSecond;
    s.traceOidsPath = trace.path;
    Lab lab(parseScenarioText(R"({
      "machines": [ { "name": "hub", "role": "ap",
                      "ap": { "ssid": "home", "channel": 6, "security": "wpa2", "passphrase": "correct horse battery" } },
                    { "name": "sta", "role": "station" } ] })",
                              "test"),
            s, events.sink());
    lab.boot();
    MachineRuntime& sta = lab.machine(1);
    {
        UtilityAdapter adapter(sta, "lab-apply-psk");
        ASSERT_EQ(vxwlan::VxOpenAdapter(adapter.rec), 1);
        AdapterSettingsStore store(std::make_shared<MemoryProfile>(), u"GENERAL", "0000");
        store.WriteStoredString(kStationMode, u"SSID", u"home");
        store.WriteStoredString(kStationMode, u"AuthenticationMode", u"7");
        store.WriteStoredString(kStationMode, u"WEPStatus", u"6");
        store.WriteStoredString(kStationMode, u"Dot1xPassphrase", u"correct horse battery");
        store.WriteStoredString(kStationMode, u"Dot1xPassphraseFormat", u"0");
        Machine& machine = *sta.machine;
        SupplicantSupervisor supervisor(adapter.rec, store, [&machine](std::function<void()> body) {
            const int id = machine.startThread("supervisor", std::move(body));
            return std::function<void()>([&machine, id] { machine.joinThread(id); });
        });
        ApplyContext ctx{store, &supervisor};
        EXPECT_EQ(ApplyAllSettings(adapter.rec, ctx), 0);
        EXPECT_EQ(supervisor.SupplicantRunFlag(), 1);
        lab.runUntilEnd();
        EXPECT_EQ(supervisor.SupplicantStatus(), 0);
        supervisor.StopSupplicant();
        EXPECT_EQ(supervisor.lastResult(), 0) << "the runner ran and returned";
    }
    const auto lines = events.snapshot();
    EXPECT_TRUE(saw(lines, "sta link up bssid="));
    EXPECT_TRUE(saw(lines, "sta keys result=ok key=pairwise index=0"));
    EXPECT_TRUE(saw(lines, "sta keys result=ok key=group index=1"));
    EXPECT_EQ(lab.halt(), 0);
    EXPECT_EQ(trace.text().find("correct horse"), std::string::npos);
}

TEST(ApplySettingsLab, TheUtilityStartsAnAccessPointFromItsStoredSettingsAndAStationJoins) {
    TraceFile trace;
    test::EventCapture events;
    LabSettings s;
    s.virtualTime = true;
    s.runFor = 8 * kNanosPerSecond;
    s.traceOidsPath = trace.path;
    Lab lab(parseScenarioText(R"({
      "machines": [ { "name": "hub", "role": "station" }, { "name": "sta", "role": "station" } ],
      "events": [ { "at": 4, "target": "sta", "do": "connect", "ssid": "applied-ap", "auth": "shared",
                    "wep": "2718281828" } ] })",
                              "test"),
            s, events.sink());
    lab.boot();
    {
        UtilityAdapter adapter(lab.machine(0), "lab-apply-ap");
        ASSERT_EQ(vxwlan::VxOpenAdapter(adapter.rec), 1);
        AdapterSettingsStore store(std::make_shared<MemoryProfile>(), u"GENERAL", "0000");
        for (auto [name, text] : std::initializer_list<std::pair<const char16_t*, const char16_t*>>{
                 {u"SSID", u"applied-ap"},
                 {u"Channel", u"11"},
                 {u"AuthenticationMode", u"1"},  // shared key
                 {u"WEPStatus", u"0"},
                 {u"WEPKeyLength", u"64"},
                 {u"WEPKey64_0", u"27 18 28 18 28"},
                 {u"MACFilterMode", u"0"},
                 {u"TxPowerLevel", u"1"},
                 {u"PreambleMode", u"1"},
                 {u"RTSThreshold", u"1000"}})
            store.WriteStoredString(kAccessPointMode, name, text);

        // As the main window switches the mode: the access point first, a
        // second, then the stored settings.
        ASSERT_EQ(vxwlan::SetWL_OperationMode_STA_AP(adapter.rec, 1), 0);
        EXPECT_EQ(vxwlan::QueryWL_OperationMode_STA_AP(adapter.rec), 1);
        vxwlan::SleepMs(adapter.rec, 1000);
        const std::size_t afterStart = trace.sets("hub").size();
        store.CurrentOperationMode = kAccessPointMode;
        ApplyContext ctx{store};
        EXPECT_EQ(ApplyAllSettings(adapter.rec, ctx), 0);
        lab.runUntilEnd();
        EXPECT_EQ(store.ReadStoredString(kAccessPointMode, u"SSID"), u"applied-ap");
        EXPECT_EQ(store.ReadStoredString(kAccessPointMode, u"TxPowerLevel"), u"1");

        // The access point's settings wait in the shadow (4-7: the
        // authentication, channel, key and encryption send nothing) until
        // the name restarts it with all of them (21).
        std::vector<std::string> all = trace.sets("hub");
        ASSERT_GE(all.size(), afterStart);
        const std::vector<std::string> applied(all.begin() + static_cast<long>(afterStart), all.end());
        const std::vector<std::string> expected = {
            "0xFF129901/121",  // 1. the band
            "0xEE010204",      // 2. the wireless mode
            "0xFF129901/82",   // 8. the MAC filter list
            "0xFF129901/81",   // 9. and its mode
            "0xFF129901/116",  // 10. transmit power (the wireless mode sends nothing),
            "0xFF129901/136",  //     protection
            "0xFF129901/48",   // 11. preamble
            "0xEE010209",      // 12. fragmentation threshold
            "0xEE01020A",      // 13. RTS threshold
            "0xFF129901/50",   // 16. the region
            "0xFFA30001",      // 21. the name: the access point restarts
            "0xFFF50004",      //     with its start record,
            "0xFF129901/82",   //     then what that resets: the filter list,
            "0xFF129901/48",   //     the preamble
            "0xEE010209",      //     and the thresholds
            "0xEE01020A",
            "0xFF129901/83",   // 22. hidden name (unchanged: no restart)
            "0xFF129901/133",  // 23. PSPX
            "0xFF129901/134",  //     and WMM
        };
        EXPECT_EQ(applied, expected);
    }
    const auto lines = events.snapshot();
    EXPECT_TRUE(saw(lines, "hub ap-start ssid=applied-ap channel=11"));
    // Shared-key authentication passes only with the key the settings hold.
    EXPECT_TRUE(saw(lines, "sta auth result=ok"));
    EXPECT_TRUE(saw(lines, "sta link up bssid=")) << "the station joined with the stored key";
    EXPECT_TRUE(saw(lines, "ssid=applied-ap channel=11"));
    EXPECT_EQ(lab.halt(), 0);
    EXPECT_EQ(trace.text().find("2718281828"), std::string::npos) << "the key reached the trace";
}

}  // namespace
}  // namespace vx::lab
