// The supplicant's handshakes against the tests' authenticator (its own
// PRF and MICs on OpenSSL): WPA2 with CCMP (and a TKIP group key), WPA with
// TKIP and its group handshake; no key installed twice; a table of frames
// that must be dropped without an answer or a key.
#include "platform/keyagent/supplicant.h"

#include <gtest/gtest.h>

#include <functional>

#include "platform/keyagent/test_authenticator.h"

namespace vx::keyagent {
namespace {

using test::TestAuthenticator;

struct Installed {
    std::uint32_t kind, keyId;
    Bytes key;
    Bytes rsc;
};

struct Station {
    std::vector<Bytes> sent;
    std::vector<Installed> keys;
    // Sent frames counted at each install: message 4 must be out first.
    std::vector<std::size_t> sentAtInstall;
    Bytes ownElement;
    std::optional<Bytes> beacon;
    std::unique_ptr<Supplicant> s;

    Station(const TestAuthenticator& ap, std::uint32_t pairwise, std::uint32_t group) {
        ownElement = ap.element();
        beacon = ap.element();
        SupplicantConfig c;
        c.ownMac = test::kSpa;
        c.bssid = test::kAa;
        std::copy(test::kPmk.begin(), test::kPmk.end(), c.pmk.begin());
        c.pairwiseCipher = pairwise;
        c.groupCipher = group;
        c.send = [this](const Bytes& f) { sent.push_back(f); };
        c.setKey = [this](const std::uint8_t* rsc, const std::uint8_t* k, std::uint32_t n, std::uint32_t id,
                          std::uint32_t kind) {
            keys.push_back({kind, id, Bytes(k, k + n), Bytes(rsc, rsc + 8)});
            sentAtInstall.push_back(sent.size());
        };
        c.readElement = [this](std::uint8_t id, std::uint8_t* out) {
            if (!ownElement.empty() && ownElement[0] == id) {
                std::copy(ownElement.begin(), ownElement.end(), out);
                out[ownElement.size()] = 0;
            }
        };
        c.beaconElement = [this](std::uint8_t) { return beacon; };
        s = std::make_unique<Supplicant>(std::move(c));
    }
};

// Runs messages 1 to 4; returns false (with a failure) when a step fails.
void fourWay(TestAuthenticator& ap, Station& st) {
    ASSERT_TRUE(st.s->receive(ap.message1())) << dropName(st.s->lastDrop());
    ASSERT_EQ(st.sent.size(), 1u);
    Bytes element;
    ASSERT_TRUE(ap.message2(st.sent.back(), &element)) << "message 2's MIC";
    EXPECT_EQ(element, ap.element());
    auto m2 = parseEapolKey(st.sent.back());
    ASSERT_TRUE(m2);
    EXPECT_EQ(m2->replayCounter, ap.replay());
    EXPECT_EQ(m2->info, ap.version() | kInfoPairwise | kInfoMic);
    EXPECT_EQ(m2->destination, test::kAa);
    ASSERT_TRUE(st.s->receive(ap.message3())) << dropName(st.s->lastDrop());
    ASSERT_EQ(st.sent.size(), 2u);
    EXPECT_TRUE(test::micValid(ap.version(), std::span(ap.ptk()).first(16), st.sent.back())) << "message 4's MIC";
    auto m4 = parseEapolKey(st.sent.back());
    EXPECT_EQ(m4->replayCounter, ap.replay());
    EXPECT_TRUE(m4->keyData.empty());
}

TEST(Supplicant, Wpa2CcmpInstallsPairwiseAndGroupAfterMessage4) {
    TestAuthenticator ap(true, false, false);
    Station st(ap, kCipherCcmp, kCipherCcmp);
    fourWay(ap, st);
    ASSERT_EQ(st.keys.size(), 2u);
    EXPECT_EQ(st.keys[0].kind, 0u);
    EXPECT_EQ(st.keys[0].key, Bytes(ap.ptk().begin() + 32, ap.ptk().begin() + 48));
    EXPECT_EQ(st.keys[0].rsc, Bytes(8, 0));
    EXPECT_EQ(st.keys[1].kind, 1u);
    EXPECT_EQ(st.keys[1].keyId, 1u);
    EXPECT_EQ(st.keys[1].key, ap.gtk());
    EXPECT_EQ(st.keys[1].rsc, Bytes({5, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(st.sentAtInstall, (std::vector<std::size_t>{2, 2}));
    EXPECT_EQ(parseEapolKey(st.sent[1])->info, 2 | kInfoPairwise | kInfoMic | kInfoSecure);
}

TEST(Supplicant, Wpa2TkipGroupKeyUnderCcmp) {
    TestAuthenticator ap(true, false, true);
    Station st(ap, kCipherCcmp, kCipherTkip);
    fourWay(ap, st);
    ASSERT_EQ(st.keys.size(), 2u);
    EXPECT_EQ(st.keys[1].key.size(), 32u);
    EXPECT_EQ(st.keys[1].key, ap.gtk());
}

TEST(Supplicant, WpaTkipFourWayThenGroupHandshake) {
    TestAuthenticator ap(false, true, true);
    Station st(ap, kCipherTkip, kCipherTkip);
    fourWay(ap, st);
    ASSERT_EQ(st.keys.size(), 1u);
    // The 32-byte TKIP key in IEEE order: TK, then the MIC keys.
    EXPECT_EQ(st.keys[0].key, Bytes(ap.ptk().begin() + 32, ap.ptk().end()));
    EXPECT_EQ(parseEapolKey(st.sent[1])->info, 1 | kInfoPairwise | kInfoMic);
    ap.newGtk(2, 0x5C);
    ASSERT_TRUE(st.s->receive(ap.groupMessage1())) << dropName(st.s->lastDrop());
    ASSERT_EQ(st.sent.size(), 3u);
    EXPECT_TRUE(test::micValid(1, std::span(ap.ptk()).first(16), st.sent.back()));
    EXPECT_EQ(parseEapolKey(st.sent.back())->info, 1 | kInfoMic | kInfoSecure | (2 << 4));
    ASSERT_EQ(st.keys.size(), 2u);
    EXPECT_EQ(st.keys[1].kind, 1u);
    EXPECT_EQ(st.keys[1].keyId, 2u);
    EXPECT_EQ(st.keys[1].key, ap.gtk());
    EXPECT_EQ(st.keys[1].rsc, Bytes({9, 0, 0, 0, 0, 0, 0, 0}));
}

// A retransmitted message 3 and a repeated group message 1 are answered
// but install nothing again; the same frame again (same counter) is
// ignored; a new group key is installed.
TEST(Supplicant, NoReinstallAndReplaysIgnored) {
    TestAuthenticator ap(true, false, false);
    Station st(ap, kCipherCcmp, kCipherCcmp);
    fourWay(ap, st);
    const Bytes m3again = ap.message3();
    EXPECT_TRUE(st.s->receive(m3again));
    EXPECT_EQ(st.sent.size(), 3u);
    EXPECT_EQ(st.keys.size(), 2u);
    EXPECT_FALSE(st.s->receive(m3again));
    EXPECT_EQ(st.s->lastDrop(), Drop::Replayed);
    EXPECT_EQ(st.sent.size(), 3u);

    const Bytes g1 = ap.groupMessage1();
    EXPECT_TRUE(st.s->receive(g1));
    EXPECT_EQ(st.sent.size(), 4u);
    EXPECT_EQ(st.keys.size(), 2u);  // the same GTK under the same id
    EXPECT_FALSE(st.s->receive(g1));
    EXPECT_EQ(st.s->lastDrop(), Drop::Replayed);
    ap.newGtk(2, 0x77);
    EXPECT_TRUE(st.s->receive(ap.groupMessage1()));
    ASSERT_EQ(st.keys.size(), 3u);
    EXPECT_EQ(st.keys[2].keyId, 2u);
    // A lower counter is ignored too.
    ap.setReplay(1);
    ap.newGtk(1, 0x11);
    EXPECT_FALSE(st.s->receive(ap.groupMessage1()));
    EXPECT_EQ(st.s->lastDrop(), Drop::Replayed);
    EXPECT_EQ(st.keys.size(), 3u);
}

// The access point starts again after a quick new association (its
// counter from 1, a new ANonce, the same GTK): the handshake completes and
// both keys are installed again. A message 1 alone (unprotected) moves no
// counter a group message is checked against: a replayed group message
// stays dropped.
TEST(Supplicant, NewAssociationHandshakeStartsItsOwnCounter) {
    TestAuthenticator ap(true, false, false);
    Station st(ap, kCipherCcmp, kCipherCcmp);
    fourWay(ap, st);
    const Bytes oldGroup = ap.groupMessage1();
    ASSERT_TRUE(st.s->receive(oldGroup));
    ASSERT_EQ(st.keys.size(), 2u);

    ap.anonce()[0] ^= 0xFF;
    ap.setReplay(0);
    ASSERT_TRUE(st.s->receive(ap.message1())) << dropName(st.s->lastDrop());
    EXPECT_FALSE(st.s->receive(oldGroup));
    EXPECT_EQ(st.s->lastDrop(), Drop::Replayed);
    ASSERT_TRUE(ap.message2(st.sent.back()));
    ASSERT_TRUE(st.s->receive(ap.message3())) << dropName(st.s->lastDrop());
    ASSERT_EQ(st.keys.size(), 4u);
    EXPECT_EQ(st.keys[2].kind, 0u);
    EXPECT_EQ(st.keys[2].key, Bytes(ap.ptk().begin() + 32, ap.ptk().begin() + 48));
    EXPECT_NE(st.keys[2].key, st.keys[0].key);
    EXPECT_EQ(st.keys[3].key, ap.gtk());
}

TEST(Supplicant, BadFramesAreDroppedWithoutAnswerOrKey) {
    using Mutate = std::function<Bytes(TestAuthenticator&, Station&)>;
    struct Case {
        const char* name;
        Mutate frame;  // after message 1 and 2 have passed
        Drop why;
    };
    auto m3 = [](TestAuthenticator& ap, Station&) { return ap.message3(); };
    auto patch = [m3](std::size_t at, std::uint8_t x) {
        return [m3, at, x](TestAuthenticator& ap, Station& st) {
            Bytes f = m3(ap, st);
            f[at] ^= x;
            return f;
        };
    };
    const std::size_t e = kEthernetHeader;
    const Case cases[] = {
        {"message 3 from another sender", patch(6 + 5, 1), Drop::WrongPeer},
        {"message 3 to another station", patch(5, 1), Drop::WrongPeer},
        {"bad MIC", patch(e + kMicOffset + 3, 0x40), Drop::BadMic},
        {"tampered key data", patch(e + kEapolKeyHeader + 2, 1), Drop::BadMic},
        {"body length past the frame",
         [m3](TestAuthenticator& ap, Station& st) {
             Bytes f = m3(ap, st);
             f[e + 2] = 0x7F;
             return f;
         },
         Drop::NotEapolKey},
        {"key data length past the body",
         [m3](TestAuthenticator& ap, Station& st) {
             Bytes f = m3(ap, st);
             f[e + 97] = 0x7F;
             return f;
         },
         Drop::NotEapolKey},
        {"cut short",
         [m3](TestAuthenticator& ap, Station& st) {
             Bytes f = m3(ap, st);
             f.resize(60);
             return f;
         },
         Drop::NotEapolKey},
        {"other EtherType", patch(13, 1), Drop::NotEapolKey},
        {"unknown descriptor", patch(e + 4, 0x10), Drop::BadDescriptor},
        {"version 1 under CCMP", patch(e + 6, 3), Drop::BadVersion},
        {"request bit", patch(e + 5, kInfoRequest >> 8), Drop::NotFromAuthenticator},
        {"no ack bit", patch(e + 6, kInfoAck), Drop::NotFromAuthenticator},
        {"another ANonce",
         [](TestAuthenticator& ap, Station&) {
             ap.anonce()[0] ^= 1;
             return ap.message3();
         },
         Drop::NonceMismatch},
        {"access point element not the beacon's",
         [](TestAuthenticator& ap, Station&) { return ap.message3(test::rsnElement(2, 2)); }, Drop::ElementMismatch},
        {"no element in key data", [](TestAuthenticator& ap, Station&) { return ap.message3(Bytes{}); },
         Drop::BadKeyData},
        {"group message before the pairwise keys", [](TestAuthenticator& ap, Station&) { return ap.groupMessage1(); },
         Drop::NoPairwiseState},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestAuthenticator ap(true, false, false);
        Station st(ap, kCipherCcmp, kCipherCcmp);
        ASSERT_TRUE(st.s->receive(ap.message1()));
        ASSERT_TRUE(ap.message2(st.sent.back()));
        const Bytes bad = c.frame(ap, st);
        EXPECT_FALSE(st.s->receive(bad));
        EXPECT_EQ(st.s->lastDrop(), c.why) << dropName(st.s->lastDrop());
        EXPECT_EQ(st.sent.size(), 1u);
        EXPECT_TRUE(st.keys.empty());
        // The handshake still completes with a good message 3 after it.
        if (c.why != Drop::NonceMismatch) {
            EXPECT_TRUE(st.s->receive(ap.message3())) << dropName(st.s->lastDrop());
            EXPECT_EQ(st.keys.size(), 2u);
        }
    }
}

// A wrong passphrase: the access point's PTK differs, message 3 fails the
// MIC, and no key is installed.
TEST(Supplicant, WrongPmkInstallsNothing) {
    TestAuthenticator ap(true, false, false);
    Station st(ap, kCipherCcmp, kCipherCcmp);
    ASSERT_TRUE(st.s->receive(ap.message1()));
    // The access point's view of message 2 with its PMK verifies (same
    // PMK here); a station with another PMK is simulated by a forged KCK.
    ASSERT_TRUE(ap.message2(st.sent.back()));
    Bytes f = ap.message3();
    auto parsed = parseEapolKey(f);
    Bytes forged = test::referencePtk(Bytes(32, 0x42), test::kAa, test::kSpa, ap.anonce(), parsed->nonce, 48);
    Bytes eapol(f.begin() + kEthernetHeader, f.end());
    std::fill_n(eapol.begin() + kMicOffset, 16, 0);
    Bytes mic = test::referenceMic(2, std::span(forged).first(16), eapol);
    std::copy(mic.begin(), mic.end(), f.begin() + kEthernetHeader + kMicOffset);
    EXPECT_FALSE(st.s->receive(f));
    EXPECT_EQ(st.s->lastDrop(), Drop::BadMic);
    EXPECT_TRUE(st.keys.empty());
}

}  // namespace
}  // namespace vx::keyagent
