// The station's authentication, association and deauthentication frames
// against a scripted access point over the medium: the access point takes
// the station into its list with an association id, which the station
// keeps; shared key is refused by this access point (status 13), which the
// exchange reports after its 0.5-s wait; the deauthentication removes the
// station again. The management thread is held at its transfer pause, so
// the exchanges run on a test thread of the machine, as the join runs them.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "driver/core/register_access.h"
#include "driver/mac/auth_assoc.h"
#include "driver/mac/mac_mode_registers.h"
#include "lab/lab.h"
#include "sim/air/scripted_ap.h"
#include "tests/tuning_hook.h"

namespace vx {
namespace {

constexpr air::Mac kBssid = {0x02, 0x4A, 0x00, 0x00, 0x00, 0x11};
constexpr char kScenario[] = R"({ "machines": [ { "name": "sta", "role": "station",
    "profile": { "rf_type": 7 } } ] })";

TEST(AuthAssocLab, ExchangesWithAScriptedAccessPoint) {
    lab::LabSettings settings;
    settings.virtualTime = true;
    settings.runFor = 100 * kNanosPerMilli;
    lab::Lab lab(lab::parseScenarioText(kScenario), settings, [](std::string_view) {});
    lab.boot();
    lab.runUntilEnd();
    Machine& machine = *lab.machine(0).machine;
    AdapterContext* a = test::adapterOf(machine);
    ASSERT_NE(a, nullptr);

    air::ApConfig config;
    config.name = "ap";
    config.ssid = "lab-auth";
    config.bssid = kBssid;
    config.channel = 6;
    config.signalDbm = -45;
    auto ap = std::make_unique<air::ScriptedAp>(*lab.medium(), config, 7);
    ap->start();

    // Let the start-up scan end, then hold the management thread.
    for (int i = 0; i < 300 && a->ScanBusy; ++i) lab.clock().sleepFor(100 * kNanosPerMilli);
    a->TransferPause = 1;
    lab.clock().sleepFor(50 * kNanosPerMilli);

    auto known = [&]() -> std::uint16_t {
        for (const air::ApStation& s : ap->stations())
            if (std::memcmp(s.mac.data(), a->PermanentAddress, 6) == 0) return s.aid ? s.aid : 0xFFFF;
        return 0;
    };

    BOOLEAN shared = TRUE, open = FALSE, associated = FALSE;
    double sharedMs = 0;
    ULONG cipherControl = 0xFFFFFFFF;
    test::onMachineThread(machine, [&](AdapterContext* ad) {
        ad->BandMode = test::kBandMode24;
        Rf_SetChannel(ad, 6, static_cast<UCHAR>(ad->RfType), 1);
        Mgt_SetBssid(ad, kBssid.data());
        ad->ListenInterval = 5;
        ad->DesiredSsid[0] = 0;
        ad->DesiredSsid[1] = 8;
        std::memcpy(ad->DesiredSsid + 2, "lab-auth", 8);
        ad->ConnectIndicationSuppressed = 0;
        const Nanos before = lab.clock().now();
        shared = Mgt_AuthenticateSharedKey(ad);
        sharedMs = static_cast<double>(lab.clock().now() - before) / kNanosPerMilli;
        open = Mgt_Authenticate(ad);
        associated = Mgt_Associate(ad);
        Hw_ReadRegister(ad, 0x678, &cipherControl);
    });
    EXPECT_FALSE(shared);
    EXPECT_NEAR(sharedMs, 500, 5);
    EXPECT_TRUE(open);
    ASSERT_TRUE(associated);
    const std::uint16_t aid = known();
    EXPECT_GE(aid, 1);
    EXPECT_LE(aid, 2007);
    EXPECT_EQ(a->Aid, aid);
    EXPECT_EQ(a->AssocInProgress, 0);
    EXPECT_EQ(cipherControl & 0x8, 0u);
    EXPECT_EQ(a->SendReassociation, 1);

    // A reassociation keeps the association id; the deauthentication
    // removes the station.
    BOOLEAN reassociated = FALSE;
    test::onMachineThread(machine, [&](AdapterContext* ad) {
        reassociated = Mgt_Associate(ad);
        ad->DeauthReason = 3;
        Mgt_Deauthenticate(ad, FALSE);
    });
    EXPECT_TRUE(reassociated);
    EXPECT_EQ(a->Aid, aid);
    for (int i = 0; i < 20 && known() != 0; ++i) lab.clock().sleepFor(10 * kNanosPerMilli);
    EXPECT_EQ(known(), 0);

    a->TransferPause = 0;
    ap->shutdown();
    EXPECT_EQ(lab.halt(), 0);
}

}  // namespace
}  // namespace vx
