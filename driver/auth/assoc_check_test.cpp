// Tests of the association element check: the status code for each kind of
// station element against the access point's own elements, as a table,
// and what an accepted station's entry then holds.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "driver/auth/assoc_check.h"
#include "driver/auth/auth_test_support.h"
#include "driver/auth/sib.h"

namespace {

using Bytes = std::vector<UCHAR>;

// Builds station elements with the driver's own builders and runs them through
// assocReassocReqApWpaProcess on a real context and station entry. The first test walks a table of
// elements and access point modes, comparing status codes and checking that a refusal stores
// nothing; the second looks at what an accepted station's entry holds. wpaIe and rsnIe make the
// input, and elements the builders would not produce, such as another version or a second PMKID,
// are made by patching the finished bytes.
Bytes wpaIe(std::vector<ULONG> pairwise, ULONG group, std::vector<ULONG> akm) {
    WpaSuiteList p{}, a{};
    p.Count = static_cast<USHORT>(pairwise.size());
    for (size_t i = 0; i < pairwise.size(); ++i) p.Suites[i] = pairwise[i];
    a.Count = static_cast<USHORT>(akm.size());
    for (size_t i = 0; i < akm.size(); ++i) a.Suites[i] = akm[i];
    UCHAR out[96];
    return Bytes(out, wpaIeBuild(&p, group, &a, 0, out));
}

// A negative pmkids passes a null list to the builder, whereas 0 passes a list whose count is
// zero.
Bytes rsnIe(std::vector<ULONG> pairwise, ULONG group, std::vector<ULONG> akm, int pmkids = -1) {
    RsnSuiteList p{}, a{};
    p.Count = static_cast<USHORT>(pairwise.size());
    for (size_t i = 0; i < pairwise.size(); ++i) p.Suites[i] = pairwise[i];
    a.Count = static_cast<USHORT>(akm.size());
    for (size_t i = 0; i < akm.size(); ++i) a.Suites[i] = akm[i];
    RsnPmkidList k{};
    k.Count = static_cast<USHORT>(pmkids < 0 ? 0 : pmkids);
    UCHAR out[96];
    Bytes e(out, rsnIeBuild(&p, group, &a, 0, pmkids < 0 ? nullptr : &k, out));
    if (pmkids > 1) {  // the builder writes one; make the count claim more
        // The element ends with a two-byte PMKID count and one 16-byte PMKID, so the count's low
        // byte sits 18 bytes from the end: index 22 of a 40-byte element. For two PMKIDs, 16 bytes
        // are appended and the length byte becomes 54, since it leaves out the id and itself.
        e[e.size() - 18] = static_cast<UCHAR>(pmkids);
        for (int i = 1; i < pmkids; ++i) e.insert(e.end(), 16, 0x11);
        e[1] = static_cast<UCHAR>(e.size() - 2);
    }
    return e;
}

enum class Ap { WpaAndWpa2, Wpa2Only, WpaOnly, Open };

// One row of the table; an empty wpa or rsn means the request lacks that element.
struct Case {
    const char* what;
    Ap ap;
    Bytes wpa;
    Bytes rsn;
    USHORT status;
};

TEST(AssocCheck, StatusCodesByStationElement) {
    const Bytes wpaGood = wpaIe({kWpaSuiteCcmp}, kWpaSuiteTkip, {kWpaAkmPsk});
    const Bytes rsnGood = rsnIe({kRsnSuiteCcmp}, kRsnSuiteTkip, {kRsnAkmPsk});
    Bytes wpaVersion2 = wpaGood;
    // The WPA version follows the id, the length and a four-byte vendor type, hence index 6; in an
    // RSN element it comes straight after the length, at index 2.
    wpaVersion2[6] = 2;
    Bytes rsnVersion2 = rsnGood;
    rsnVersion2[2] = 2;
    // The same mistake can carry different codes: two pairwise suites give 13 in a WPA element but
    // 12 in an RSN one. In the row with two AKM suites PSK alone would pass, yet the count is
    // tested before the suites, so the answer is 12 and not 43.
    const std::vector<Case> cases = {
        {"WPA CCMP pairwise, TKIP group", Ap::WpaAndWpa2, wpaGood, {}, 0},
        {"WPA TKIP pairwise", Ap::WpaAndWpa2, wpaIe({kWpaSuiteTkip}, kWpaSuiteTkip, {kWpaAkmPsk}), {}, 0},
        {"WPA two pairwise suites", Ap::WpaAndWpa2, wpaIe({kWpaSuiteTkip, kWpaSuiteCcmp}, kWpaSuiteTkip, {kWpaAkmPsk}), {}, 13},
        {"WPA CCMP group", Ap::WpaAndWpa2, wpaIe({kWpaSuiteCcmp}, kWpaSuiteCcmp, {kWpaAkmPsk}), {}, 13},
        {"WPA 802.1X key management", Ap::WpaAndWpa2, wpaIe({kWpaSuiteCcmp}, kWpaSuiteTkip, {kWpaAkm8021X}), {}, 13},
        {"WPA version 2", Ap::WpaAndWpa2, wpaVersion2, {}, 1},
        {"RSN CCMP pairwise, TKIP group", Ap::WpaAndWpa2, {}, rsnGood, 0},
        {"RSN with one PMKID", Ap::WpaAndWpa2, {}, rsnIe({kRsnSuiteCcmp}, kRsnSuiteTkip, {kRsnAkmPsk}, 1), 0},
        {"RSN with two PMKIDs", Ap::WpaAndWpa2, {}, rsnIe({kRsnSuiteCcmp}, kRsnSuiteTkip, {kRsnAkmPsk}, 2), 12},
        {"RSN CCMP group", Ap::WpaAndWpa2, {}, rsnIe({kRsnSuiteCcmp}, kRsnSuiteCcmp, {kRsnAkmPsk}), 41},
        {"RSN WEP-104 pairwise", Ap::WpaAndWpa2, {}, rsnIe({wpaSuite(0, 0x0F, 0xAC, 5)}, kRsnSuiteTkip, {kRsnAkmPsk}), 42},
        {"RSN two pairwise suites", Ap::WpaAndWpa2, {}, rsnIe({kRsnSuiteCcmp, kRsnSuiteTkip}, kRsnSuiteTkip, {kRsnAkmPsk}), 12},
        {"RSN 802.1X key management", Ap::WpaAndWpa2, {}, rsnIe({kRsnSuiteCcmp}, kRsnSuiteTkip, {kRsnAkm8021X}), 43},
        {"RSN two AKM suites", Ap::WpaAndWpa2, {}, rsnIe({kRsnSuiteCcmp}, kRsnSuiteTkip, {kRsnAkmPsk, kRsnAkm8021X}), 12},
        {"RSN version 2", Ap::WpaAndWpa2, {}, rsnVersion2, 12},
        {"both elements", Ap::WpaAndWpa2, wpaGood, rsnGood, 12},
        {"no element", Ap::WpaAndWpa2, {}, {}, 12},
        {"WPA element to a WPA2-only access point", Ap::Wpa2Only, wpaGood, {}, 12},
        {"RSN element to a WPA-only access point", Ap::WpaOnly, {}, rsnGood, 12},
        {"no element to an open access point", Ap::Open, {}, {}, 0},
        {"WPA element to an open access point", Ap::Open, wpaGood, {}, 12},
    };
    for (const Case& c : cases) {
        // A new rig for each row keeps one case's stored suites and elements out of the next.
        AuthRig rig;
        rig.ctx->Security.Cipher = 6;
        rig.ctx->Config.AuthType = 9;
        wpaIeSetup(rig.ctx);
        rsnIeSetup(rig.ctx);
        // Both own elements are set up whatever the mode, so these two flags alone separate the
        // access point kinds.
        rig.ctx->Security.WpaEnabled = c.ap == Ap::WpaAndWpa2 || c.ap == Ap::WpaOnly;
        rig.ctx->Security.Wpa2Enabled = c.ap == Ap::WpaAndWpa2 || c.ap == Ap::Wpa2Only;
        const UCHAR mac[6] = {0x02, 0x56, 0x58, 0, 0, 9};
        sibEntry* station = sibEntryAlloc(rig.ctx, mac, rig.ctx->Bss);
        ASSERT_NE(station, nullptr);
        // The check tells an absent element by a null pointer, and data() of an empty vector need
        // not be null.
        const AssocSecurityElements e{c.rsn.empty() ? nullptr : c.rsn.data(), c.wpa.empty() ? nullptr : c.wpa.data()};
        EXPECT_EQ(assocReassocReqApWpaProcess(rig.ctx, 0, &e, station), c.status) << c.what;
        if (c.status != 0) {
            // Nothing of a refused element is kept.
            EXPECT_EQ(station->WpaElement[0] | station->RsnElement[0], 0) << c.what;
            EXPECT_EQ(station->WpaPairwiseSuite | station->RsnPairwiseSuite, 0u) << c.what;
        }
    }
}

TEST(AssocCheck, AcceptedStationKeepsItsChoiceAndElement) {
    AuthRig rig;
    rig.ctx->Security.Cipher = 6;
    rig.ctx->Config.AuthType = 7;
    rsnIeSetup(rig.ctx);
    rig.ctx->Security.Wpa2Enabled = 1;
    const UCHAR mac[6] = {0x02, 0x56, 0x58, 0, 0, 9};
    sibEntry* station = sibEntryAlloc(rig.ctx, mac, rig.ctx->Bss);
    // The filler makes stale bytes visible: without the zeroing before the copy, the byte after
    // the element would still read 0x77.
    std::memset(station->RsnElement, 0x77, kSibElementBytes);
    const Bytes rsn = rsnIe({kRsnSuiteCcmp}, kRsnSuiteTkip, {kRsnAkmPsk});
    const AssocSecurityElements e{rsn.data(), nullptr};
    ASSERT_EQ(assocReassocReqApWpaProcess(rig.ctx, 0, &e, station), 0);
    EXPECT_EQ(station->RsnPairwiseSuite, kRsnSuiteCcmp);
    EXPECT_EQ(station->RsnGroupSuite, kRsnSuiteTkip);
    EXPECT_EQ(station->RsnAkmSuite, kRsnAkmPsk);
    EXPECT_EQ(std::memcmp(station->RsnElement, rsn.data(), rsn.size()), 0);
    EXPECT_EQ(station->RsnElement[rsn.size()], 0);  // zero-filled after the element
}

}  // namespace
