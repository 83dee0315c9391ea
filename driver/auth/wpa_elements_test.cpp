// Tests of the WPA and RSN elements: the own elements' bytes, tshark's
// dissection of a beacon that carries what the builders write, and a table
// of malformed elements the parsers must refuse (with every output zero).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "driver/auth/auth_test_support.h"
#include "driver/auth/wpa_elements.h"
#include "sim/air/air_test_support.h"
#include "sim/air/frame_builder.h"
#include "sim/air/pcap_writer.h"

namespace {

using Bytes = std::vector<UCHAR>;

// Runs the real set-up on the rig's context and copies the element out. The copy's size comes from
// the element itself: length byte plus the 2 header bytes, so an unbuilt area (two zero bytes)
// comes back as exactly {0, 0}.
Bytes ownWpa(AuthRig& rig, ULONG cipher, ULONG authType) {
    rig.ctx->Security.Cipher = cipher;
    rig.ctx->Config.AuthType = authType;
    wpaIeSetup(rig.ctx);
    const UCHAR* e = rig.ctx->OwnSecurity->WpaElement;
    return Bytes(e, e + e[1] + 2);
}

// RSN counterpart of ownWpa. Both leave the cipher and authentication type set in the rig, so each
// call must give its own pair.
Bytes ownRsn(AuthRig& rig, ULONG cipher, ULONG authType) {
    rig.ctx->Security.Cipher = cipher;
    rig.ctx->Config.AuthType = authType;
    rsnIeSetup(rig.ctx);
    const UCHAR* e = rig.ctx->OwnSecurity->RsnElement;
    return Bytes(e, e + e[1] + 2);
}

TEST(WpaElements, OwnElementsAreTheAnnouncedBytes) {
    AuthRig rig;
    // Length 0x1A is 26: OUI and type 4, version 2, group 4, pairwise count 2, two suites 8, AKM
    // count 2, one AKM 4. With both ciphers the group suite is TKIP, and zero capabilities take no
    // bytes.
    EXPECT_EQ(ownWpa(rig, 6, 5), (Bytes{0xDD, 0x1A, 0x00, 0x50, 0xF2, 0x01, 0x01, 0x00, 0x00, 0x50,
                                        0xF2, 0x02, 0x02, 0x00, 0x00, 0x50, 0xF2, 0x02, 0x00, 0x50,
                                        0xF2, 0x04, 0x01, 0x00, 0x00, 0x50, 0xF2, 0x02}));
    // Length 0x14 is 20, and its last 2 bytes are the capabilities, which RSN carries even when 0.
    // With one pairwise suite the AKM suite sits at bytes 16 to 19, so index 19 is its type.
    EXPECT_EQ(ownRsn(rig, 3, 7), (Bytes{0x30, 0x14, 0x01, 0x00, 0x00, 0x0F, 0xAC, 0x04, 0x01, 0x00, 0x00, 0x0F,
                                        0xAC, 0x04, 0x01, 0x00, 0x00, 0x0F, 0xAC, 0x02, 0x00, 0x00}));
    // 802.1X key management when the authentication type is not PSK; no
    // element for a cipher without one.
    EXPECT_EQ(ownRsn(rig, 5, 6)[19], 0x01);
    // The same rig built a 28-byte WPA element above, so this also shows that the set-up clears an
    // earlier element.
    EXPECT_EQ(ownWpa(rig, 0, 5), (Bytes{0x00, 0x00}));
}

// A beacon with the own WPA element (TKIP+CCMP, PSK), an RSN element with
// capabilities and one PMKID, written to a capture and read back by tshark.
TEST(WpaElements, TsharkDissectsWhatTheBuildersWrite) {
    // The skip leaves the whole test, including the parser round trip at its end, which needs no
    // tshark.
    if (!vx::air::testing::haveTshark()) GTEST_SKIP() << "tshark not installed";
    AuthRig rig;
    const Bytes wpa = ownWpa(rig, 6, 9);
    RsnSuiteList pairwise{2, {kRsnSuiteCcmp, kRsnSuiteTkip}};
    RsnSuiteList akm{1, {kRsnAkmPsk}};
    RsnPmkidList pmkids{};
    pmkids.Count = 1;
    // Sixteen different bytes, A0 to AF, so that a shifted, repeated or truncated PMKID shows up
    // in the comparisons below.
    for (int i = 0; i < 16; ++i) pmkids.Pmkid[0][i] = static_cast<UCHAR>(0xA0 + i);
    UCHAR rsnArea[64];
    // Writes 44 bytes, which fit the 64-byte area: header 2, version 2, group 4, pairwise 2 + 8,
    // AKM 2 + 4, capabilities 2, PMKID count 2, PMKID 16.
    UCHAR* end = rsnIeBuild(&pairwise, kRsnSuiteTkip, &akm, 0x000C, &pmkids, rsnArea);
    const Bytes rsn(rsnArea, end);
    // The builder reports its size twice, by the returned address and by the length byte; the two
    // must agree or the next element in the frame would be misread.
    ASSERT_EQ(rsn.size(), size_t(rsn[1]) + 2);

    std::vector<std::uint8_t> frame = {0x80, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    frame.insert(frame.end(), AuthRig::kOwnMac, AuthRig::kOwnMac + 6);
    frame.insert(frame.end(), AuthRig::kOwnMac, AuthRig::kOwnMac + 6);
    // Sequence control, 8 timestamp bytes, interval 0x0064 (100 TU), capabilities 0x0411 (ESS,
    // privacy, short slot), then the SSID element "vx". The elements under test must follow these
    // fixed fields.
    frame.insert(frame.end(), {0x00, 0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0x64, 0x00, 0x11, 0x04, 0x00, 0x02, 'v', 'x'});
    frame.insert(frame.end(), rsn.begin(), rsn.end());
    frame.insert(frame.end(), wpa.begin(), wpa.end());
    // The FCS covers the whole frame, so it has to be appended after the last element.
    vx::air::appendFcs(frame);
    const std::string pcap = vx::air::testing::tempPath("wpa-elements.pcap");
    {
        // The enclosing scope destroys the writer before tshark opens the capture.
        vx::air::PcapWriter w(pcap);
        vx::air::CaptureRecord rec;
        rec.channel = 6;
        w.write(rec, frame);
    }
    // (tshark 4.0 calls the WPA element's AKM type wlan.wfa.ie.wpa.type.)
    const auto lines = vx::air::testing::tshark(
        pcap,
        "-T fields -E separator=';' -e wlan.rsn.version -e wlan.rsn.gcs.type -e wlan.rsn.pcs.count "
        "-e wlan.rsn.pcs.type -e wlan.rsn.akms.type -e wlan.rsn.capabilities -e wlan.rsn.pmkid.count "
        "-e wlan.pmkid.akms -e wlan.wfa.ie.wpa.version -e wlan.wfa.ie.wpa.mcs.type -e wlan.wfa.ie.wpa.ucs.count "
        "-e wlan.wfa.ie.wpa.ucs.type -e wlan.wfa.ie.wpa.akms.count -e wlan.wfa.ie.wpa.type");
    ASSERT_EQ(lines.size(), 1u);
    // Split at ';' because tshark joins repeated values of one field with commas, as in "4,2" for
    // the two pairwise suites.
    const auto f = vx::air::testing::splitFields(lines[0], ';');
    ASSERT_EQ(f.size(), 14u) << lines[0];
    EXPECT_EQ(f[0], "1");
    EXPECT_EQ(f[1], "2");
    EXPECT_EQ(f[2], "2");
    EXPECT_EQ(f[3], "4,2");
    EXPECT_EQ(f[4], "2");
    EXPECT_EQ(f[5], "0x000c");
    EXPECT_EQ(f[6], "1");
    EXPECT_EQ(f[7], "a0a1a2a3a4a5a6a7a8a9aaabacadaeaf");
    EXPECT_EQ(f[8], "1");
    EXPECT_EQ(f[9], "2");
    EXPECT_EQ(f[10], "2");
    EXPECT_EQ(f[11], "2,4");
    EXPECT_EQ(f[12], "1");
    EXPECT_EQ(f[13], "2");
    std::remove(pcap.c_str());

    // And the parsers read back what was built.
    ULONG group;
    RsnSuiteList p, a;
    RsnPmkidList k;
    USHORT caps;
    // The argument order differs between the parsers: RSN takes the group first, WPA the pairwise
    // list first.
    ASSERT_EQ(rsnIeParse(rsn.data(), &group, &p, &a, &k, &caps), 0);
    EXPECT_EQ(group, kRsnSuiteTkip);
    EXPECT_EQ(p.Count, 2);
    EXPECT_EQ(p.Suites[1], kRsnSuiteTkip);
    EXPECT_EQ(caps, 0x000C);
    EXPECT_EQ(k.Count, 1);
    EXPECT_EQ(k.Pmkid[0][15], 0xAF);
    WpaSuiteList wp, wa;
    ASSERT_EQ(wpaIeParse(wpa.data(), &wp, &group, &wa, &caps), 0);
    EXPECT_EQ(wp.Count, 2);
    EXPECT_EQ(wa.Suites[0], kWpaAkmPsk);
    // caps still held 0x000C from the RSN parse, so 0 proves that the WPA parser writes it even
    // when the element has no capabilities field.
    EXPECT_EQ(caps, 0);
}

// Each element is given with room for what its length byte claims (the
// caller's guarantee); the fault is inside the element.
struct Malformed {
    const char* what;
    Bytes element;
};

// Checks raw bytes, padding included. WpaSuiteList has 2 padding bytes after Count, so clearing
// only its members would not pass once the test has filled it with 0xEE.
bool allZero(const void* p, size_t n) {
    const auto* b = static_cast<const UCHAR*>(p);
    for (size_t i = 0; i < n; ++i)
        if (b[i]) return false;
    return true;
}

TEST(WpaElements, MalformedWpaElementsAreRefusedWithOutputsZero) {
    // Most cases alter a 24-byte element with one pairwise and one AKM suite. For example, a
    // pairwise count of 3 needs 12 bytes from offset 14, but only 10 remain.
    const std::vector<Malformed> cases = {
        {"version 2", {0xDD, 0x16, 0x00, 0x50, 0xF2, 0x01, 0x02, 0x00, 0x00, 0x50, 0xF2, 0x02, 0x01, 0x00, 0x00, 0x50,
                       0xF2, 0x02, 0x01, 0x00, 0x00, 0x50, 0xF2, 0x02}},
        {"OUI type 2", {0xDD, 0x16, 0x00, 0x50, 0xF2, 0x02, 0x01, 0x00, 0x00, 0x50, 0xF2, 0x02, 0x01, 0x00, 0x00, 0x50,
                        0xF2, 0x02, 0x01, 0x00, 0x00, 0x50, 0xF2, 0x02}},
        {"shorter than 22", {0xDD, 0x12, 0x00, 0x50, 0xF2, 0x01, 0x01, 0x00, 0x00, 0x50, 0xF2, 0x02, 0x01, 0x00, 0x00,
                             0x50, 0xF2, 0x02, 0x00, 0x00}},
        {"pairwise count 9", {0xDD, 0x16, 0x00, 0x50, 0xF2, 0x01, 0x01, 0x00, 0x00, 0x50, 0xF2, 0x02, 0x09, 0x00,
                              0x00, 0x50, 0xF2, 0x02, 0x01, 0x00, 0x00, 0x50, 0xF2, 0x02}},
        {"pairwise count past the end", {0xDD, 0x16, 0x00, 0x50, 0xF2, 0x01, 0x01, 0x00, 0x00, 0x50, 0xF2, 0x02, 0x03,
                                         0x00, 0x00, 0x50, 0xF2, 0x02, 0x01, 0x00, 0x00, 0x50, 0xF2, 0x02}},
        // Two pairwise suites fill the length; the AKM count claims one
        // suite the length no longer covers.
        {"AKM count past the end", {0xDD, 0x16, 0x00, 0x50, 0xF2, 0x01, 0x01, 0x00, 0x00, 0x50, 0xF2, 0x02, 0x02, 0x00,
                                    0x00, 0x50, 0xF2, 0x02, 0x00, 0x50, 0xF2, 0x04, 0x01, 0x00}},
        {"AKM count 9", {0xDD, 0x16, 0x00, 0x50, 0xF2, 0x01, 0x01, 0x00, 0x00, 0x50, 0xF2, 0x02, 0x01, 0x00, 0x00,
                         0x50, 0xF2, 0x02, 0x09, 0x00, 0x00, 0x50, 0xF2, 0x02}},
        {"wrong id", {0x30, 0x16, 0x00, 0x50, 0xF2, 0x01, 0x01, 0x00, 0x00, 0x50, 0xF2, 0x02, 0x01, 0x00, 0x00, 0x50,
                      0xF2, 0x02, 0x01, 0x00, 0x00, 0x50, 0xF2, 0x02}},
    };
    for (const Malformed& c : cases) {
        WpaSuiteList p, a;
        ULONG group = 0xFFFFFFFF;
        USHORT caps = 0xFFFF;
        // Non-zero fill makes an output the parser left untouched visible.
        std::memset(&p, 0xEE, sizeof p);
        std::memset(&a, 0xEE, sizeof a);
        EXPECT_EQ(wpaIeParse(c.element.data(), &p, &group, &a, &caps), -1) << c.what;
        EXPECT_TRUE(allZero(&p, sizeof p) && allZero(&a, sizeof a) && group == 0 && caps == 0) << c.what;
    }
}

TEST(WpaElements, MalformedRsnElementsAreRefusedWithOutputsZero) {
    // A good one: one pairwise, one AKM, capabilities, one PMKID.
    Bytes good = {0x30, 0x26, 0x01, 0x00, 0x00, 0x0F, 0xAC, 0x04, 0x01, 0x00, 0x00, 0x0F, 0xAC, 0x04,
                  0x01, 0x00, 0x00, 0x0F, 0xAC, 0x02, 0x00, 0x00, 0x01, 0x00};
    good.insert(good.end(), 16, 0x5A);
    ASSERT_EQ(good.size(), size_t(good[1]) + 2);
    // Changes one byte in a copy, leaving the good element intact. Offsets used: 2 version, 7
    // group type, 8 pairwise count, 14 AKM count, 22 PMKID count.
    auto with = [&](size_t at, UCHAR v) {
        Bytes b = good;
        b[at] = v;
        return b;
    };
    Bytes twoPmkids = with(22, 0x02);
    // 0x36 is 38 + 16, so both PMKIDs fit the length and only the limit of one PMKID is broken.
    twoPmkids[1] = 0x36;
    twoPmkids.insert(twoPmkids.end(), 16, 0x5B);
    Bytes pmkidCut = good;
    pmkidCut[1] = 0x25;  // the PMKID no longer fits
    // Keeps the buffer at the claimed size, 0x25 + 2 = 39 bytes, which leaves 15 for the PMKID.
    pmkidCut.pop_back();
    // A count of 4 is within the limit and shifts the later fields. Four pairwise suites fill
    // bytes 10 to 25, putting the AKM count at 26, where the PMKID filler reads 0x5A5A. Four AKM
    // suites likewise put the PMKID count at 34, on the same filler.
    const std::vector<Malformed> cases = {
        {"version 2", with(2, 0x02)},
        {"group type 0", with(7, 0x00)},
        {"group type 6", with(7, 0x06)},
        {"pairwise count 0", with(8, 0x00)},
        {"pairwise count 5", with(8, 0x05)},
        {"pairwise count past the end", with(8, 0x04)},
        {"AKM count 5", with(14, 0x05)},
        {"AKM count past the end", with(14, 0x04)},
        {"two PMKIDs", twoPmkids},
        {"PMKID past the end", pmkidCut},
        {"shorter than 18", Bytes{0x30, 0x10, 0x01, 0x00, 0x00, 0x0F, 0xAC, 0x04, 0x01, 0x00, 0x00, 0x0F, 0xAC, 0x04,
                                  0x01, 0x00, 0x00, 0x0F}},
    };
    ULONG group;
    RsnSuiteList p, a;
    RsnPmkidList k;
    USHORT caps;
    // The unchanged element must parse first; otherwise the refusals below would say nothing about
    // the altered bytes.
    ASSERT_EQ(rsnIeParse(good.data(), &group, &p, &a, &k, &caps), 0);
    EXPECT_EQ(k.Count, 1);
    for (const Malformed& c : cases) {
        std::memset(&p, 0xEE, sizeof p);
        std::memset(&k, 0xEE, sizeof k);
        group = 1;
        EXPECT_EQ(rsnIeParse(c.element.data(), &group, &p, &a, &k, &caps), -1) << c.what;
        EXPECT_TRUE(allZero(&p, sizeof p) && allZero(&a, sizeof a) && allZero(&k, sizeof k) && group == 0 &&
                    caps == 0)
            << c.what;
    }
}

}  // namespace
