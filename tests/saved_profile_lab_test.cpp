// A station machine with a state directory joins a scripted WEP network by
// OID and is stopped; the next run of the same scenario finds the saved
// connection profile in the kept registry file and joins the network from
// its first scan, with no OID sent. Without a state directory the second run
// starts blank. Virtual time.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "driver/oid/oid_80211_values.h"
#include "lab/lab.h"
#include "platform/ndis/ndis_host.h"
#include "tests/scripted_aps.h"
#include "tests/tuning_hook.h"

namespace vx {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr char kSsid[] = "lab-home";
constexpr UCHAR kBssid[6] = {0x02, 0x5E, 0x00, 0x00, 0x00, 0x07};
constexpr char kKeyHex[] = "0a1b2c3d4e5f60718293a4b5c6";  // WEP-104

Bytes le32(ULONG v) {
    return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v >> 16),
            static_cast<std::uint8_t>(v >> 24)};
}

Bytes keyBytes() {
    Bytes k;
    for (std::size_t i = 0; i + 1 < sizeof kKeyHex; i += 2) k.push_back(static_cast<std::uint8_t>(std::stoi(std::string(kKeyHex + i, 2), nullptr, 16)));
    return k;
}

std::string scenario(const std::string& stateDir) {
    std::string machine = R"({ "name": "sta", "role": "station")";
    if (!stateDir.empty()) machine += R"(, "state_dir": ")" + stateDir + "\"";
    machine += " }";
    return R"({ "machines": [ )" + machine + R"( ], "peers": [ { "kind": "ap", "ssid": ")" + kSsid +
           R"(", "bssid": ")" + test::macText(kBssid) + R"(", "channel": 6, "security": "wep", "wep_key": ")" +
           kKeyHex + R"(" } ] })";
}

// One run of the scenario: boot, an optional join by OID, then the wait for
// the link.
struct LabRun {
    std::unique_ptr<lab::Lab> lab;
    AdapterContext* a = nullptr;
    ndis::MiniportHost* host = nullptr;

    explicit LabRun(const std::string& stateDir) {
        lab::LabSettings s;
        s.virtualTime = true;
        s.runFor = 100 * kNanosPerMilli;
        lab = std::make_unique<lab::Lab>(lab::parseScenarioText(scenario(stateDir)), s, [](std::string_view) {});
        lab->boot();
        lab->runUntilEnd();
        lab::MachineRuntime& m = lab->machine(0);
        if (!m.machine) return;
        a = test::adapterOf(*m.machine);
        host = &ndis::MiniportHost::of(*m.machine);
    }
    ~LabRun() { EXPECT_EQ(lab->halt(), 0); }

    void set(ULONG oid, const Bytes& value) {
        EXPECT_EQ(host->set(oid, value).status, NDIS_STATUS_SUCCESS) << std::hex << "OID 0x" << oid;
    }
    void joinByOid() {
        set(OID_802_11_INFRASTRUCTURE_MODE, le32(1));
        set(OID_802_11_AUTHENTICATION_MODE, le32(0));
        set(OID_802_11_ENCRYPTION_STATUS, le32(0));
        const Bytes key = keyBytes();
        Bytes wep(12 + key.size(), 0);
        const Bytes len = le32(static_cast<ULONG>(wep.size())), index = le32(0x80000000),
                    keyLength = le32(static_cast<ULONG>(key.size()));
        std::copy(len.begin(), len.end(), wep.begin());
        std::copy(index.begin(), index.end(), wep.begin() + 4);
        std::copy(keyLength.begin(), keyLength.end(), wep.begin() + 8);
        std::copy(key.begin(), key.end(), wep.begin() + 12);
        set(OID_802_11_ADD_WEP, wep);
        Bytes ssid = le32(static_cast<ULONG>(std::strlen(kSsid)));
        ssid.resize(36);
        std::memcpy(ssid.data() + 4, kSsid, std::strlen(kSsid));
        set(OID_802_11_SSID, ssid);
    }
    bool connected() const { return a->MediaConnected == 1 && std::memcmp(a->CurrentBssid, kBssid, 6) == 0; }
    bool waitConnected(double seconds) {
        for (int i = 0; i < static_cast<int>(seconds * 100) && !connected(); ++i)
            lab->clock().sleepFor(10 * kNanosPerMilli);
        return connected();
    }
};

struct TempDir {
    std::filesystem::path path;
    TempDir() {
        char templ[] = "/tmp/vx-state-test-XXXXXX";
        path = ::mkdtemp(templ);
        path /= "sta";  // the lab creates it
    }
    ~TempDir() { std::filesystem::remove_all(path.parent_path()); }
};

TEST(SavedProfileLab, ASecondRunJoinsTheSavedNetworkWithoutAnyOid) {
    TempDir dir;
    {
        LabRun first(dir.path.string());
        ASSERT_NE(first.a, nullptr);
        first.joinByOid();
        ASSERT_TRUE(first.waitConnected(30)) << "the first run did not join " << kSsid;
    }
    // The kept registry file, owner-only.
    struct stat st {};
    ASSERT_EQ(::stat((dir.path / "registry.reg").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(::stat(dir.path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    LabRun second(dir.path.string());
    ASSERT_NE(second.a, nullptr);
    // Applied before the first scan: the saved SSID, WEP-104 and its key.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(second.a->DesiredSsid + 2), second.a->DesiredSsid[1]), kSsid);
    EXPECT_EQ(second.a->EncryptionMode, 3);
    const Bytes key = keyBytes();
    EXPECT_EQ(0, std::memcmp(second.a->WepKeyTable, key.data(), key.size()));
    // The link supervision asks for the join once the network its first scan
    // reported is the saved one (from its 16th two-second check on).
    EXPECT_TRUE(second.waitConnected(60)) << "the second run did not join " << kSsid << " by itself";
    EXPECT_EQ(second.a->ReportedListCount, 1u);
}

TEST(SavedProfileLab, WithoutAStateDirectoryNothingIsKept) {
    {
        LabRun first("");
        ASSERT_NE(first.a, nullptr);
        first.joinByOid();
        ASSERT_TRUE(first.waitConnected(30));
    }
    LabRun second("");
    ASSERT_NE(second.a, nullptr);
    EXPECT_EQ(second.a->DesiredSsid[1], 0);
    EXPECT_FALSE(second.waitConnected(60));
}

}  // namespace
}  // namespace vx
