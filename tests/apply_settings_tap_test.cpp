// End to end through the Linux stack with the utility's settings: vxlab
// runs, in a network namespace of its own, a station machine bound to a TAP
// interface and a scripted WEP access point with an IP host behind it. The
// test stores a profile for that network in the utility's settings (the
// user's registry file, keys protected), applies it and then the stored
// settings with ApplyAllSettings over the machine's control socket, and the
// kernel's ping reaches the host through the interface.
//
// Needs root (the namespace and the interface), ip and ping. Real clock.
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "platform/vxwlan/lab_adapters.h"
#include "platform/vxwlan/vxwlan.h"
#include "platform/win32/data_protection.h"
#include "platform/win32/win32_registry.h"
#include "tests/lab_process.h"
#include "utility/apply_settings.h"
#include "utility/connection_profiles.h"

namespace vx {
namespace {

namespace fs = std::filesystem;
using namespace proc;
using namespace vx::utility;

TEST(ApplySettingsTap, AStoredWepProfileAppliedJoinsAndPings) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root: it makes a network namespace and a TAP interface";
    for (const char* tool : {"ip", "ping"}) ASSERT_TRUE(have(tool)) << tool << " is not installed";
    const fs::path vxlab = binDir() / "vxlab";
    ASSERT_TRUE(fs::exists(vxlab));

    Stage stage("vxapply");
    ASSERT_FALSE(stage.dir.empty());
    const RunFiles files(stage.dir);
    const fs::path &controlDir = files.controlDir, &scenario = files.scenario, &log = files.log;
    std::ofstream(scenario) << R"({
  "machines": [ { "name": "sta", "role": "station", "tap": "vxapply0" } ],
  "peers": [ { "name": "ap1", "kind": "ap", "ssid": "wep-ping", "bssid": "02:00:00:00:0c:01", "channel": 3,
               "security": "wep", "wep_key": "0a1b2c3d4e5f60718293a4b5c6", "ip": "198.18.0.1/24" } ]
})";
    ASSERT_EQ(run({"ip", "netns", "add", stage.netns}).status, 0);
    stage.netnsMade = true;
    stage.lab = spawn(stage.inNetns({vxlab.string(), "run", scenario.string(), "--control-dir", controlDir.string(),
                                     "--for", "120", "--trace-oids", (stage.dir / "oids.txt").string()}),
                      log.string());
    ASSERT_GT(stage.lab, 0);
    const std::string socket = (controlDir / "sta.sock").string();
    ASSERT_TRUE(waitUntil([&] { return fs::exists(socket); }, std::chrono::seconds(20))) << fileText(log);
    ASSERT_TRUE(addressUp(stage, "vxapply0", "198.18.0.2/24"));

    // The utility's per-user files live in the stage's directory.
    win32::SetRegistryDirectory(stage.dir / "registry");
    win32::SetProtectionKeyFile(stage.dir / "user.key");
    // The lab's machine is the utility's adapter, with its own instance key.
    const auto adapters = vxwlan::RegisterLabAdapters(controlDir);
    ASSERT_EQ(adapters.size(), 1u);
    ASSERT_EQ(adapters[0].name, "sta");
    auto app = std::make_shared<RegistryProfile>(u"Software\\VX\\AirDesk");
    AdapterSettingsStore store(app, u"GENERAL", adapters[0].instanceKey);
    ProfileCursor cursor{app.get(), {}};
    ASSERT_EQ(AddNamedProfile(cursor, u"ping lab"), 0);
    ASSERT_EQ(FindNamedProfile(cursor, u"ping lab"), 0);
    ProfileRecord r;
    InitNamedProfileDefaults(r);
    r.SSID = u"wep-ping";
    r.Channel = 3;  // the network's, as a profile saved from the survey has it
    r.AuthenticationMode = 0;
    r.WEPStatus = 0;
    r.WEPKeyLength = 128;
    r.WEPKey[0] = u"0A 1B 2C 3D 4E 5F 60 71 82 93 A4 B5 C6";
    SaveNamedProfile(cursor, r);

    vxwlan::WlanAdapter rec;
    vxwlan::NICAdapte(rec);
    std::snprintf(rec.name, sizeof rec.name, "sta");
    ASSERT_EQ(vxwlan::VxOpenAdapter(rec), 1);
    ProfileRecord loaded;
    LoadNamedProfile(cursor, loaded);
    // The profile becomes the current settings (as loading it in the
    // station settings dialog leaves them), then the stored settings are
    // applied.
    ApplyProfileRecord(rec, store, nullptr, loaded);
    EXPECT_TRUE(waitUntil([&] { return vxwlan::QueryWL_ConnectState(rec) == 0; }, std::chrono::seconds(30)))
        << "the profile itself did not join\n" << fileText(log);
    ApplyContext ctx{store};
    EXPECT_EQ(ApplyAllSettings(rec, ctx), 0);
    EXPECT_TRUE(waitUntil([&] { return vxwlan::QueryWL_ConnectState(rec) == 0; }, std::chrono::seconds(30)))
        << fileText(log) << fileText(stage.dir / "oids.txt");

    const Ran ping = run(stage.inNetns({"ping", "-c", "3", "-W", "2", "198.18.0.1"}));
    EXPECT_EQ(ping.status, 0) << ping.out;
    EXPECT_NE(ping.out.find("3 packets transmitted, 3 received"), std::string::npos) << ping.out;

    vxwlan::VxCloseAdapter(rec);
    vxwlan::UnregisterAdapter("sta");
    // The key is in the registry file only in its protected form.
    const std::string hive = fileText(stage.dir / "registry" / "current_user.reg");
    EXPECT_NE(hive.find("WEPKey128_0"), std::string::npos);
    EXPECT_EQ(hive.find("0A 1B 2C 3D"), std::string::npos);
    win32::SetRegistryDirectory({});
    win32::SetProtectionKeyFile({});

    ASSERT_EQ(::kill(stage.lab, SIGTERM), 0);
    EXPECT_EQ(stage.waitLab(std::chrono::seconds(60)), 0) << fileText(log);
}

}  // namespace
}  // namespace vx
