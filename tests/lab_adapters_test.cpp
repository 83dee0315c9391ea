// The lab's machines as the utility's adapter list: each machine socket gets
// its own network-class instance key, kept by the machine's name from one run
// to the next, and the utility's stored settings of two adapters stay apart.
// Real clock (the machines' sockets), no root.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "platform/vxwlan/lab_adapters.h"
#include "platform/vxwlan/vxwlan.h"
#include "platform/win32/win32_registry.h"
#include "tests/lab_process.h"
#include "utility/app_profile.h"
#include "utility/settings_store.h"

namespace vx {
namespace {

namespace fs = std::filesystem;
using namespace proc;

// The class key's NetworkAddress of an instance key ("020000000001").
std::string classKeyAddress(const std::string& instanceKey) {
    const std::string path = std::string(win32::kNetClassKey) + "\\" + instanceKey;
    const std::u16string wide(path.begin(), path.end());
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, reinterpret_cast<LPCWSTR>(wide.c_str()), 0, KEY_READ, &key) !=
        ERROR_SUCCESS)
        return {};
    WCHAR text[32] = {};
    DWORD size = sizeof text;
    DWORD type = 0;
    const LONG rc = RegQueryValueExW(key, u"NetworkAddress", nullptr, &type, reinterpret_cast<LPBYTE>(text), &size);
    RegCloseKey(key);
    if (rc != ERROR_SUCCESS) return {};
    std::string out;
    for (const WCHAR* p = text; *p; ++p) out += static_cast<char>(*p);
    return out;
}

std::string macText(const std::uint8_t* m) {
    char t[13];
    std::snprintf(t, sizeof t, "%02X%02X%02X%02X%02X%02X", m[0], m[1], m[2], m[3], m[4], m[5]);
    return t;
}

struct LabRun {
    Stage& stage;
    fs::path dir;
    LabRun(Stage& s, const std::string& name, const std::string& machines) : stage(s), dir(s.dir / name) {
        fs::create_directory(dir);
        const RunFiles files(dir);
        std::ofstream(files.scenario) << R"({ "machines": [ )" << machines << " ] }";
        stage.lab = spawn({(binDir() / "vxlab").string(), "run", files.scenario.string(), "--control-dir",
                           files.controlDir.string(), "--for", "120"},
                          files.log.string());
    }
    fs::path controlDir() const { return dir / "control"; }
    bool socketsUp(std::initializer_list<const char*> names) const {
        return waitUntil(
            [&] {
                for (const char* n : names)
                    if (!fs::exists(controlDir() / (std::string(n) + ".sock"))) return false;
                return true;
            },
            std::chrono::seconds(30));
    }
    void stop() {
        ::kill(stage.lab, SIGINT);
        EXPECT_EQ(stage.waitLab(std::chrono::seconds(30)), 0);
    }
};

TEST(LabAdapters, EachMachineHasItsOwnInstanceKeyAndKeepsIt) {
    Stage stage("vxlabadp");
    ASSERT_FALSE(stage.dir.empty());
    win32::SetRegistryDirectory(stage.dir / "registry");

    LabRun first(stage, "run1", R"({ "name": "sta2", "role": "station" }, { "name": "sta1", "role": "station" })");
    ASSERT_TRUE(first.socketsUp({"sta1", "sta2"})) << fileText(first.dir / "vxlab.log");
    const auto adapters = vxwlan::RegisterLabAdapters(first.controlDir());
    ASSERT_EQ(adapters.size(), 2u);
    EXPECT_EQ(adapters[0].name, "sta1");
    EXPECT_EQ(adapters[1].name, "sta2");
    EXPECT_NE(adapters[0].instanceKey, adapters[1].instanceKey);

    // The adapter list carries the keys; each open adapter is its own
    // machine, whose address its class key names.
    vxwlan::AdapterListEntry list[4];
    ASSERT_EQ(vxwlan::CreateAllNICAdapterList(list, 4), 2);
    auto settings = std::make_shared<utility::RegistryProfile>(u"Software\\VX\\AirDesk");
    std::set<std::string> macs;
    for (const auto& a : adapters) {
        vxwlan::WlanAdapter rec;
        vxwlan::NICAdapte(rec);
        std::snprintf(rec.name, sizeof rec.name, "%s", a.name.c_str());
        ASSERT_EQ(vxwlan::VxOpenAdapter(rec), 1) << a.name;
        EXPECT_EQ(rec.instanceKey, a.instanceKey);
        std::uint8_t mac[6] = {};
        ASSERT_EQ(vxwlan::GetNICAdapterMAC(rec, mac), 0);
        EXPECT_EQ(classKeyAddress(a.instanceKey), macText(mac)) << a.name;
        macs.insert(macText(mac));
        vxwlan::VxCloseAdapter(rec);
        // Each adapter's stored network is its own.
        utility::AdapterSettingsStore store(settings, u"GENERAL", a.instanceKey);
        store.WriteStoredString(utility::kStationMode, u"SSID", utility::AnsiToStoreText("net-of-" + a.name));
    }
    EXPECT_EQ(macs.size(), 2u);
    for (const auto& a : adapters) {
        utility::AdapterSettingsStore store(settings, u"GENERAL", a.instanceKey);
        EXPECT_EQ(store.ReadStoredString(utility::kStationMode, u"SSID"),
                  utility::AnsiToStoreText("net-of-" + a.name));
    }
    first.stop();

    // Another run: sta2 keeps its key, a new machine takes a free one, and
    // a socket that no machine answers is left out.
    LabRun second(stage, "run2", R"({ "name": "sta3", "role": "station" }, { "name": "sta2", "role": "station" })");
    ASSERT_TRUE(second.socketsUp({"sta2", "sta3"})) << fileText(second.dir / "vxlab.log");
    const auto again = vxwlan::RegisterLabAdapters(second.controlDir());
    ASSERT_EQ(again.size(), 2u);
    EXPECT_EQ(again[0].name, "sta2");
    EXPECT_EQ(again[0].instanceKey, adapters[1].instanceKey);
    EXPECT_EQ(again[1].name, "sta3");
    EXPECT_NE(again[1].instanceKey, adapters[0].instanceKey);
    EXPECT_NE(again[1].instanceKey, adapters[1].instanceKey);
    EXPECT_TRUE(vxwlan::RegisterLabAdapters(first.controlDir()).empty());
    second.stop();
    for (const auto& a : adapters) vxwlan::UnregisterAdapter(a.name);
    vxwlan::UnregisterAdapter("sta3");
    win32::SetRegistryDirectory({});
}

}  // namespace
}  // namespace vx
