// keyagent's calls over an adapter record: the PSK call refuses what is not
// a passphrase, the PMKID, and a negotiation step that waits for the next
// frame (so a caller without a pause of its own does not spin).
#include "platform/keyagent/keyagent.h"

#include <gtest/gtest.h>

#include "platform/keyagent/test_authenticator.h"
#include "platform/vxwlan/fake_driver_link.h"

namespace vx::keyagent {
namespace {

TEST(KeyAgent, PskAndPmkidCalls) {
    const std::string ssid = "ThisIsASSID";
    const auto* s = reinterpret_cast<const std::uint8_t*>(ssid.data());
    std::array<std::uint8_t, 32> out{};
    ASSERT_EQ(Get_PSK_Key_32byte("ThisIsAPassword", s, 11, 4096, out.data(), 32), 0);
    EXPECT_EQ(Bytes(out.begin(), out.end()), test::kPmk);
    const std::string longest(63, 'x'), tooLong(64, 'x');
    EXPECT_EQ(Get_PSK_Key_32byte(longest.c_str(), s, 11, 4096, out.data(), 32), 0);
    for (const char* bad : {"", "seven77", tooLong.c_str()}) {
        SCOPED_TRACE(bad);
        out.fill(0xEE);
        EXPECT_EQ(Get_PSK_Key_32byte(bad, s, 11, 4096, out.data(), 32), -1);
        EXPECT_EQ(out[0], 0xEE);
    }
    EXPECT_EQ(Get_PSK_Key_32byte("ThisIsAPassword", s, 33, 4096, out.data(), 32), -1);
    std::array<std::uint8_t, 16> id{};
    ASSERT_EQ(Get_PMKID(test::kPmk.data(), test::kAa.data(), test::kSpa.data(), id.data()), 0);
    EXPECT_EQ(test::toHex(id), "679ff005d2af45f99a91da10154e0e69");
}

TEST(KeyAgent, RunWaitsForTheNextFrameAndAnswersIt) {
    vxwlan::WlanAdapter rec;
    auto d = vxwlan::test::openFake(rec, "keyagent-run");
    ASSERT_TRUE(d);
    std::vector<Bytes> sent;
    d->onStationSend = [&](const Bytes& f) { sent.push_back(f); };
    KeyNegotiationContext ctx;
    std::copy(test::kPmk.begin(), test::kPmk.end(), ctx.pmk.begin());
    ctx.pairwiseCipher = kCipherCcmp;
    ctx.groupCipher = kCipherCcmp;
    KeyAgent agent;
    ASSERT_EQ(do_key_negotiation_init(agent, rec, ctx), 0);
    ASSERT_EQ(do_eapol_start(agent, test::kAa.data(), test::kSpa.data()), 0);
    // Nothing on the channel: one step takes the whole wait.
    EXPECT_EQ(do_key_negotiation_run(agent, ctx), 0);
    EXPECT_EQ(d->nowMs, kRunWaitMs);
    test::TestAuthenticator ap(true, false, false);
    d->toStation.push_back(ap.message1());
    EXPECT_EQ(do_key_negotiation_run(agent, ctx), 1);
    EXPECT_EQ(d->nowMs, kRunWaitMs);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_TRUE(ap.message2(sent[0]));
    Shutdown_Dot1x_Module(agent);
    EXPECT_EQ(do_key_negotiation_run(agent, ctx), 0);  // after shutdown: nothing taken
}

}  // namespace
}  // namespace vx::keyagent
