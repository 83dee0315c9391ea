// The PSK runners and their records to the driver: the key and PMKID
// records as the driver reads them, the cipher table, a runner that never
// sees an association, and a whole WPA2 join through keyagent against the
// tests' authenticator on a fake driver (status reset when the pairwise key
// is installed; association lost).
#include "utility/supplicant_runners.h"

#include <gtest/gtest.h>

#include "platform/keyagent/test_authenticator.h"
#include "platform/vxwlan/fake_driver_link.h"

namespace vx::utility {
namespace {

using keyagent::Bytes;

// Reads four bytes from `at` as a little-endian number, whatever the host's byte order: 47 00 00
// 00 (hex) gives 71. There is no bounds check, so callers confirm the record's size first.
std::uint32_t u32(const Bytes& b, std::size_t at) {
    return static_cast<std::uint32_t>(b[at]) | static_cast<std::uint32_t>(b[at + 1]) << 8 |
           static_cast<std::uint32_t>(b[at + 2]) << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

TEST(SupplicantRecords, KeyAndPmkidRecords) {
    const std::uint8_t bssid[6] = {2, 0, 0, 0, 3, 1};
    const std::uint8_t rsc[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    Bytes key(32);
    for (int k = 0; k < 32; ++k) key[k] = static_cast<std::uint8_t>(0x30 + k);
    // Each length is the n key bytes plus 39: 32 bytes before the key and 7 after it, so 32 gives
    // 71 and 16 gives 55. The index 0x20000002 is bit 29 with key id 2, and 0xE0000000 is bits 31,
    // 30 and 29 with no id.
    struct Case {
        std::uint32_t n, keyId, kind, length, index;
    } cases[] = {
        {32, 2, 1, 71, 0x20000002},
        {16, 0, 0, 55, 0xE0000000},
        {32, 3, 0, 71, 0xE0000000},  // a pairwise key always has index 0
        {16, 1, 7, 55, 0x20000000},  // another kind: bit 29 alone
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        const Bytes r = keyRecord(rsc, key.data(), c.n, c.keyId, c.kind, bssid);
        // Must be an ASSERT: the checks below index into the record and would run past the end of
        // a short one.
        ASSERT_EQ(r.size(), c.length);
        EXPECT_EQ(u32(r, 0), c.length);
        EXPECT_EQ(u32(r, 4), c.index);
        EXPECT_EQ(u32(r, 8), c.n);
        EXPECT_EQ(Bytes(r.begin() + 12, r.begin() + 18), Bytes(bssid, bssid + 6));
        // Six zero bytes after the BSSID bring the 8-byte RSC to offset 24, a multiple of 8.
        EXPECT_EQ(Bytes(r.begin() + 18, r.begin() + 24), Bytes(6, 0));
        EXPECT_EQ(Bytes(r.begin() + 24, r.begin() + 32), Bytes(rsc, rsc + 8));
        EXPECT_EQ(Bytes(r.begin() + 32, r.begin() + 32 + c.n), Bytes(key.begin(), key.begin() + c.n));
        // The seven bytes after the key are zero and count in the length field: 32 + 16 + 7 = 55
        // for a 16-byte key.
        EXPECT_EQ(Bytes(r.begin() + 32 + c.n, r.end()), Bytes(7, 0));
    }
    std::uint8_t id[16];
    for (int k = 0; k < 16; ++k) id[k] = static_cast<std::uint8_t>(0xC0 + k);
    const Bytes p = pmkidRecord(bssid, id);
    ASSERT_EQ(p.size(), 32u);
    EXPECT_EQ(u32(p, 0), 32u);
    EXPECT_EQ(u32(p, 4), 1u);
    EXPECT_EQ(Bytes(p.begin() + 8, p.begin() + 14), Bytes(bssid, bssid + 6));
    EXPECT_EQ(Bytes(p.begin() + 14, p.begin() + 30), Bytes(id, id + 16));
    // Length, count, BSSID and PMKID take 4 + 4 + 6 + 16 = 30 bytes; two zero bytes round the
    // record up to 32.
    EXPECT_EQ(Bytes(p.begin() + 30, p.end()), Bytes(2, 0));
}

// An association-information block (1000 bytes) with the request's
// elements at 100 and the response's after them.
Bytes associationInfo(const std::vector<Bytes>& elements) {
    // All header bytes other than the two offsets set below stay zero, so the cases depend on
    // those offsets alone. The elements must fit in the 900 bytes after offset 100, since the copy
    // does not check.
    Bytes b(kAssociationInformationBytes, 0);
    std::size_t at = 100;
    for (const Bytes& e : elements) {
        std::copy(e.begin(), e.end(), b.begin() + static_cast<std::ptrdiff_t>(at));
        at += e.size();
    }
    b[20] = 100;
    // The response begins where the request's elements end, which bounds the walk. With only the
    // 5-byte ssid element this is 105, so byte 36 is 105 and byte 37 is 0.
    b[36] = static_cast<std::uint8_t>(at);
    b[37] = static_cast<std::uint8_t>(at >> 8);
    return b;
}

TEST(SupplicantRecords, AssociationCipherTable) {
    using keyagent::test::rsnElement;
    using keyagent::test::wpaElement;
    const Bytes ssid = {0, 3, 'l', 'a', 'b'};
    const Bytes wmm = {221, 7, 0x00, 0x50, 0xF2, 0x02, 0x00, 0x01, 0x00};
    // The element's length 8 covers the version (2), the group suite (4) and a pairwise count of
    // zero (2). The group is still expected as 8, while pairwise keeps its old value.
    Bytes rsnNoPairwise = {48, 8, 1, 0, 0x00, 0x0F, 0xAC, 2, 0, 0};
    Bytes wpaOdd = wpaElement(2, 2);
    // Byte 11 is the type of the group suite; the pairwise suite keeps type 2. An unknown WPA type
    // is expected to give 8, whereas unknown RSN types give 16.
    wpaOdd[11] = 7;  // group type 7, pairwise CCMP later
    struct Case {
        const char* name;
        std::uint8_t id;
        std::vector<Bytes> elements;
        std::uint32_t pairwise, group;  // 99: left unchanged
    } cases[] = {
        {"RSN CCMP/CCMP", 48, {ssid, rsnElement(4, 4)}, 16, 16},
        {"RSN group CCMP, pairwise use-group", 48, {rsnElement(4, 0)}, 16, 16},
        {"RSN TKIP group, CCMP pairwise", 48, {rsnElement(2, 4)}, 16, 8},
        {"RSN WEP-40 and WEP-104", 48, {rsnElement(1, 5)}, 4, 2},
        {"RSN type 3 and unknown types", 48, {rsnElement(3, 9)}, 16, 16},
        {"RSN with no pairwise suite", 48, {rsnNoPairwise}, 99, 8},
        {"WPA TKIP", 221, {wpaElement(2, 2)}, 8, 8},
        {"WPA pairwise none", 221, {wpaElement(4, 0)}, 1, 16},
        {"WPA type 3 and unknown", 221, {wpaOdd}, 8, 8},
        {"two WPA elements: the later", 221, {wpaElement(2, 2), wpaElement(4, 4)}, 16, 16},
        {"WMM after WPA is not the WPA element", 221, {wpaElement(2, 2), wmm}, 8, 8},
        {"no element", 48, {ssid}, 99, 99},
        {"element running past the request", 48, {Bytes{48, 200, 1, 0}}, 99, 99},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The walk may write 258 bytes: a 2-byte header, up to 255 of content and the final zero.
        // Starting from zeros makes "no match" visible, because out is then left untouched.
        std::uint8_t out[260] = {};
        associationElementFrom(associationInfo(c.elements), c.id, out);
        std::uint32_t pairwise = 99, group = 99;
        // A first byte other than the id means nothing was found. Skipping the table then leaves
        // both values at 99, which is what the last two cases expect.
        if (out[0] == c.id) cipherFromElement(out, c.id, &pairwise, &group);
        EXPECT_EQ(pairwise, c.pairwise);
        EXPECT_EQ(group, c.group);
    }
}

// A session with its own store on a fake driver. The order of members matters: the session keeps a
// reference to rec, so rec must be built before it and destroyed after it.
struct RunnerRig {
    vxwlan::WlanAdapter rec;
    std::shared_ptr<vxwlan::test::FakeDriver> d;
    SupplicantSession s{rec};
    explicit RunnerRig(const std::string& name) {
        d = vxwlan::test::openFake(rec, name);
        // The driver takes the station and access point addresses of the test authenticator. Both
        // enter the key derivation, so other addresses would make the two sides' keys differ.
        d->mac = keyagent::test::kSpa;
        d->bssid = keyagent::test::kAa;
        s.settings.WriteStoredString(kStationMode, u"SSID", u"ThisIsASSID");
        s.settings.WriteStoredString(kStationMode, u"AuthenticationMode", u"7");
        s.settings.WriteStoredString(kStationMode, u"WEPStatus", u"6");
        // Has to be set before a runner is called, because a cleared flag is what ends it.
        s.SupplicantRunFlag = 1;
    }
    // Copies the writes to one OID in the order the driver received them, so index 0 is the
    // earliest.
    std::vector<vxwlan::test::FakeDriver::Set> setsOf(std::uint32_t oid) {
        std::vector<vxwlan::test::FakeDriver::Set> out;
        for (auto& e : d->sets)
            if (e.oid == oid) out.push_back(e);
        return out;
    }
};

TEST(SupplicantRunner, NeverAssociatedReassociatesEvery5Seconds) {
    RunnerRig rig("never");
    // The runner works on the test's own thread, so only this callback can end it. Stopping at
    // 16000 ms falls between the third re-association at 15000 and a fourth at 20000.
    rig.d->onWait = [&](long long now) {
        if (now >= 16000) rig.s.SupplicantRunFlag = 0;
    };
    doWPA2_PSK(rig.s, "ThisIsASSID", "ThisIsAPassword", 0);
    const auto dis = rig.setsOf(0x0D010115);
    ASSERT_EQ(dis.size(), 3u);
    for (std::size_t k = 0; k < 3; ++k) EXPECT_EQ(dis[k].atMs, 5000 * static_cast<long long>(k + 1));
    const auto ssid = rig.setsOf(0xFF12FF02);
    ASSERT_EQ(ssid.size(), 3u);
    // The SSID record is a four-byte length followed by the text: 11 characters in bytes 4 to 14.
    EXPECT_EQ(u32(ssid[0].data, 0), 11u);
    EXPECT_EQ(std::string(ssid[0].data.begin() + 4, ssid[0].data.begin() + 15), "ThisIsASSID");
    EXPECT_EQ(u32(rig.setsOf(0xFF12FF18).at(0).data, 0), 7u);
    EXPECT_EQ(u32(rig.setsOf(0xFF12FF1B).at(0).data, 0), 6u);
    // The library was never called: no PMKID, no key.
    EXPECT_TRUE(rig.setsOf(OID_VX_802_11_PMKID).empty());
    EXPECT_TRUE(rig.setsOf(OID_VX_802_11_ADD_KEY).empty());
}

TEST(SupplicantRunner, Wpa2JoinInstallsKeysResetsStatusThenLosesAssociation) {
    RunnerRig rig("join");
    keyagent::test::TestAuthenticator ap(true, false, false);
    rig.d->connected = true;
    rig.d->answers[OID_802_11_ASSOCIATION_INFORMATION] = associationInfo({ap.element()});
    rig.s.SupplicantStatus = -1;  // a failure shown from before
    // Queued before the runner starts, so the handshake can begin as soon as the association is
    // seen.
    rig.d->toStation.push_back(ap.message1());
    bool message2Ok = false;
    rig.d->onStationSend = [&](const Bytes& f) {
        auto k = keyagent::parseEapolKey(f);
        if (!k) return;
        // A nonzero nonce tells message 2 from message 4, whose nonce is zero. Without this test
        // message 4 would be answered with another message 3.
        if (k->nonce != std::array<std::uint8_t, 32>{}) {  // message 2
            message2Ok = ap.message2(f);
            rig.d->toStation.push_back(ap.message3());
        }
    };
    std::vector<RunnerEvent> events;
    // Neither 0 nor -1, so the check below fails if no pairwise key is ever written.
    int statusAtPairwise = -2;
    // The observer also drives the test. It samples the status at the pairwise key, since the
    // later loss overwrites it, and drops the association only after the group key, so that both
    // keys get installed.
    rig.s.observer = [&](const RunnerEvent& e) {
        events.push_back(e);
        if (e.kind == RunnerEvent::Kind::KeyWritten && e.keyKind == 0) statusAtPairwise = rig.s.SupplicantStatus;
        if (e.kind == RunnerEvent::Kind::KeyWritten && e.keyKind == 1) rig.d->connected = false;  // then lost
        if (e.kind == RunnerEvent::Kind::AssociationLost) rig.s.SupplicantRunFlag = 0;
    };
    doWPA2_PSK(rig.s, "ThisIsASSID", "ThisIsAPassword", 0);
    EXPECT_TRUE(message2Ok);
    EXPECT_EQ(statusAtPairwise, 0);
    EXPECT_EQ(rig.s.SupplicantStatus.load(), -1);
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].cipherFlags, 16u);
    EXPECT_EQ(events[1].keyId, 1u);
    EXPECT_EQ(events[2].kind, RunnerEvent::Kind::AssociationLost);

    const auto pmkid = rig.setsOf(OID_VX_802_11_PMKID);
    ASSERT_EQ(pmkid.size(), 1u);
    // The runner was given only the passphrase and SSID, so a match with kPmk's PMKID also proves
    // its PSK derivation.
    EXPECT_EQ(Bytes(pmkid[0].data.begin() + 14, pmkid[0].data.begin() + 30),
              keyagent::pmkid(keyagent::test::kPmk, keyagent::test::kAa, keyagent::test::kSpa));
    const auto keys = rig.setsOf(OID_VX_802_11_ADD_KEY);
    ASSERT_EQ(keys.size(), 2u);
    EXPECT_EQ(u32(keys[0].data, 0), 55u);
    EXPECT_EQ(u32(keys[0].data, 4), 0xE0000000u);
    EXPECT_EQ(Bytes(keys[0].data.begin() + 12, keys[0].data.begin() + 18),
              Bytes(keyagent::test::kAa.begin(), keyagent::test::kAa.end()));
    // Bytes 32 to 47 of the PTK are the temporal key; the two 16-byte keys before it protect the
    // handshake and do not go to the driver.
    EXPECT_EQ(Bytes(keys[0].data.begin() + 32, keys[0].data.begin() + 48),
              Bytes(ap.ptk().begin() + 32, ap.ptk().begin() + 48));
    EXPECT_EQ(u32(keys[1].data, 4), 0x20000001u);
    EXPECT_EQ(keys[1].data[24], 5);  // the group RSC from message 3
    // The lost association forces a new one.
    EXPECT_EQ(rig.setsOf(0x0D010115).size(), 1u);
}

}  // namespace
}  // namespace vx::utility
