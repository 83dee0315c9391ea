// Tests of the authenticator's key derivation: the generator and the key
// counter's carry, the counter's secret from the system's random source
// (two access points started at the same up-time must not share it), and
// the PTK and GTK against OpenSSL's HMAC-SHA1 as a second PRF.
#include <gtest/gtest.h>

#include <cstring>

#include "driver/auth/auth_keys.h"
#include "driver/auth/auth_test_support.h"
#include "driver/auth/wpa_elements.h"
#include "driver/crypto/oracle_test_support.h"

namespace {

using vx::crypto_test::Bytes;

// The 802.11i PRF over OpenSSL's HMAC-SHA1.
Bytes osslPrf(const Bytes& key, const std::string& label, const Bytes& data, size_t length) {
    Bytes out;
    for (UCHAR i = 0; out.size() < length; ++i) {
        Bytes input(label.begin(), label.end());
        input.push_back(0);
        input.insert(input.end(), data.begin(), data.end());
        input.push_back(i);
        const Bytes block = vx::crypto_test::osslHmac(EVP_sha1(), key, input);
        out.insert(out.end(), block.begin(), block.end());
    }
    out.resize(length);
    return out;
}

TEST(AuthKeys, GeneratorAndCounterCarry) {
    AuthRig rig;
    dot1xRandSeed(1);
    EXPECT_EQ(dot1xRand(), 41u);
    EXPECT_EQ(Auth_Globals().RandState, 2745024u);
    EXPECT_EQ(dot1xRand(), 18467u);

    struct Row {
        Bytes before, after;
    };
    Bytes allFF(32, 0xFF), zeros(32, 0);
    Bytes carry(32, 0), carried(32, 0);
    std::memset(carry.data(), 0xFF, 4);
    carry[4] = 5;
    carried[4] = 6;
    Bytes plain(32, 0), plainAfter(32, 0);
    plain[0] = 0x41;
    plainAfter[0] = 0x42;
    for (const Row& r : {Row{allFF, zeros}, Row{carry, carried}, Row{plain, plainAfter}}) {
        std::memcpy(rig.ctx->Group.KeyCounter, r.before.data(), 32);
        dot1xKeyCounterIncr(rig.ctx);
        EXPECT_EQ(Bytes(rig.ctx->Group.KeyCounter, rig.ctx->Group.KeyCounter + 32), r.after);
    }
}

// Before the counter took its key from the system's random source, two
// access points with the same address started at the same up-time derived
// the same counter, GMK and GTKs, and anyone who guessed the up-time could
// recompute them from the nonces sent in the clear.
TEST(AuthKeys, KeyCounterIsNotRecomputableFromTheUpTime) {
    Bytes counters[2];
    Bytes gtks[2];
    for (int i = 0; i < 2; ++i) {
        AuthRig rig;
        rig.advanceMs(12345);
        keyCounterInit(rig.ctx);
        counters[i].assign(rig.ctx->Group.KeyCounter, rig.ctx->Group.KeyCounter + 32);
        EXPECT_EQ(counters[i][31], 0);
        rig.ctx->GroupKeysDerived = 1;
        dot1xGNonceInit(rig.ctx);
        dot1xGmkInit(rig.ctx);
        gtks[i].resize(32);
        dot1xGetGroupKey(rig.ctx, 1, gtks[i].data(), 32);
    }
    EXPECT_NE(counters[0], counters[1]);
    EXPECT_NE(gtks[0], gtks[1]);
}

TEST(AuthKeys, PtkMatchesAnIndependentPrfWithAddressesAndNoncesOrdered) {
    AuthRig rig;
    Dot1xStation st{};
    st.Owner = rig.ctx;
    const UCHAR aa[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
    const UCHAR spa[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x54};  // smaller: goes first
    std::memcpy(st.AA, aa, 6);
    std::memcpy(st.SPA, spa, 6);
    for (int i = 0; i < 32; ++i) st.Pmk[i] = static_cast<UCHAR>(i * 7);
    UCHAR snonce[32];
    std::memset(st.ANonce, 0x5C, 32);
    std::memset(snonce, 0x5C, 32);
    snonce[31] = 0x5B;  // smaller: goes first

    Bytes data;
    data.reserve(76);
    data.insert(data.end(), spa, spa + 6);
    data.insert(data.end(), aa, aa + 6);
    data.insert(data.end(), snonce, snonce + 32);
    data.insert(data.end(), st.ANonce, st.ANonce + 32);
    const Bytes pmk(st.Pmk, st.Pmk + 32);
    const Bytes expected = osslPrf(pmk, "Pairwise key expansion", data, 64);

    dot1xPtkDerive(&st, snonce, 1);
    EXPECT_EQ(st.PtkLength, 64);
    EXPECT_EQ(Bytes(st.Ptk, st.Ptk + 64), expected);

    std::memset(st.Ptk, 0xEE, sizeof st.Ptk);
    dot1xPtkDerive(&st, snonce, 2);
    EXPECT_EQ(st.PtkLength, 48);
    EXPECT_EQ(Bytes(st.Ptk, st.Ptk + 48), Bytes(expected.begin(), expected.begin() + 48));
    EXPECT_EQ(Bytes(st.Ptk + 48, st.Ptk + 64), Bytes(16, 0xEE));
}

TEST(AuthKeys, GtkFollowsTheGroupCipherAndEachDerivationIsFresh) {
    for (ULONG cipher : {5ul, 3ul}) {
        AuthRig rig;
        rig.ctx->Security.Cipher = cipher;
        rig.ctx->Security.Wpa2Enabled = 1;
        rig.ctx->Config.AuthType = 7;
        rsnIeSetup(rig.ctx);
        const size_t length = cipher == 3 ? 16 : 32;

        UCHAR first[32] = {};
        dot1xGetGroupKey(rig.ctx, 1, first, 32);
        EXPECT_EQ(rig.ctx->Group.GtkLength, length);
        EXPECT_EQ(rig.ctx->Group.GroupCipherType, cipher == 3 ? 4 : 2);

        // The next GTK comes from the GMK, the own address and the GNonce
        // in place before the call.
        const Bytes gmk(rig.ctx->Group.Gmk, rig.ctx->Group.Gmk + 32);
        Bytes data(AuthRig::kOwnMac, AuthRig::kOwnMac + 6);
        data.insert(data.end(), rig.ctx->Group.GNonce, rig.ctx->Group.GNonce + 32);
        UCHAR second[32] = {};
        dot1xGetGroupKey(rig.ctx, 1, second, 32);
        EXPECT_EQ(Bytes(second, second + length), osslPrf(gmk, "Group key expansion", data, length));
        EXPECT_NE(Bytes(first, first + length), Bytes(second, second + length));
    }
}

}  // namespace
