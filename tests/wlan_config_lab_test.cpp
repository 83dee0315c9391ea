// The wireless configuration block end to end, in virtual time: a station
// given one block (its WEP key enciphered with OpenSSL's Blowfish under the
// block's key text) joins a scripted WEP access point with shared-key
// authentication, which succeeds only when the driver deciphered the key
// the access point holds.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "driver/crypto/oracle_test_support.h"
#include "lab/lab.h"
#include "platform/ndis/ndis_host.h"
#include "tests/tuning_hook.h"

namespace vx {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr NDIS_OID OID_MRD_WLAN_CONFIG = 0xFF300001;
constexpr NDIS_STATUS kMediaConnect = 0x4001000B;
const Bytes kKey = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C};
const UCHAR kBssid[6] = {0x02, 0x00, 0x00, 0x00, 0x02, 0x01};

const char* kScenario = R"({
  "machines": [ { "name": "sta", "role": "station", "profile": { "rf_type": 7 } } ],
  "peers": [ { "name": "ap1", "kind": "ap", "ssid": "attic", "bssid": "02:00:00:00:02:01", "channel": 11,
               "signal": -40, "security": "wep", "wep_key": "000102030405060708090a0b0c" } ]
})";

void put32(Bytes& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
}

// The driver's Blowfish reads each 32-bit half little-endian, OpenSSL's
// big-endian: the bytes go through OpenSSL swapped per half.
Bytes swapHalves(Bytes b) {
    for (std::size_t i = 0; i + 4 <= b.size(); i += 4) {
        std::swap(b[i], b[i + 3]);
        std::swap(b[i + 1], b[i + 2]);
    }
    return b;
}

// A version-6 block: infrastructure, continuously awake, shared-key
// authentication (security mode 2), one 13-byte WEP key as key 0,
// enciphered under `cipherText` while the block carries `blockText`.
Bytes configBlock(const std::string& blockText, const std::string& cipherText) {
    Bytes b(504, 0);
    put32(b, 0, 6);
    std::memcpy(b.data() + 4, blockText.data(), blockText.size());
    std::memcpy(b.data() + 41, "attic", 5);
    put32(b, 76, 5);
    put32(b, 80, 1);
    b[88] = 1;
    Bytes plain(16, 0);
    std::copy(kKey.begin(), kKey.end(), plain.begin());
    const Bytes blob =
        swapHalves(crypto_test::osslCipher("BF-ECB", Bytes(cipherText.begin(), cipherText.end()), swapHalves(plain)));
    std::copy(blob.begin(), blob.end(), b.begin() + 96);
    b[176] = 13;
    put32(b, 444, 2);
    put32(b, 496, 14);
    return b;
}

int count(ndis::MiniportHost& host, NDIS_STATUS status) {
    int n = 0;
    for (const ndis::StatusEvent& e : host.statusEvents())
        if (!e.complete && e.status == status) ++n;
    return n;
}

struct Case {
    const char* what;
    const char* cipherText;  // the text the key was enciphered under
    bool joins;
};

class WlanConfigLab : public ::testing::TestWithParam<Case> {};

TEST_P(WlanConfigLab, BlockWithEncipheredWepKeyJoinsOnlyWithItsKeyText) {
    const Case& c = GetParam();
    lab::LabSettings settings;
    settings.virtualTime = true;
    settings.runFor = 100 * kNanosPerMilli;
    lab::Lab lab(lab::parseScenarioText(kScenario), settings, [](std::string_view) {});
    lab.boot();
    lab.runUntilEnd();
    lab::MachineRuntime& m = lab.machine(0);
    ASSERT_NE(m.machine, nullptr);
    AdapterContext* a = test::adapterOf(*m.machine);
    ASSERT_NE(a, nullptr);
    ndis::MiniportHost& host = ndis::MiniportHost::of(*m.machine);

    const auto r = host.set(OID_MRD_WLAN_CONFIG, configBlock("blowfish text", c.cipherText));
    EXPECT_EQ(r.status, NDIS_STATUS_SUCCESS);
    auto joined = [&] {
        return a->MediaConnected == 1 && std::memcmp(a->CurrentBssid, kBssid, 6) == 0 && count(host, kMediaConnect) > 0;
    };
    for (int i = 0; i < 3000 && !joined(); ++i) lab.clock().sleepFor(10 * kNanosPerMilli);
    EXPECT_EQ(joined(), c.joins) << c.what;
    // The key the driver installed is the one enciphered into the block.
    if (c.joins) {
        EXPECT_EQ(Bytes(a->WepKeyTable, a->WepKeyTable + 13), kKey);
    } else {
        EXPECT_NE(Bytes(a->WepKeyTable, a->WepKeyTable + 13), kKey);
    }
    EXPECT_EQ(a->AuthMode, 1u);
    EXPECT_EQ(lab.halt(), 0);
}

INSTANTIATE_TEST_SUITE_P(KeyTexts, WlanConfigLab,
                         ::testing::Values(Case{"enciphered under the block's text", "blowfish text", true},
                                           Case{"enciphered under another text", "another text", false}),
                         [](const auto& info) { return info.param.joins ? "RightText" : "WrongText"; });

}  // namespace
}  // namespace vx
