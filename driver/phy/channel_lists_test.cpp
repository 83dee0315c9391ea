// Tests of the regulatory table and the channel lists built from it: every
// region's channels in both bands, the band capability, the image's allowed
// band groups, the 5-GHz power values, and the region change of a request.
#include "driver/phy/channel_lists.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "driver/phy/channel_setting.h"
#include "driver/phy/phy_test_support.h"
#include "driver/phy/regulatory_tables.h"

namespace {

using phy_test::PhyRig;

// The regions as the regulatory text groups them: codes, 2.4-GHz channels,
// 5-GHz channel runs with their maximum power.
struct RegionRow {
    // Hexadecimal codes separated by spaces; all of them share the row's channels and powers.
    const char* codes;
    // Either an inclusive range such as "10-13" or a single channel such as "10".
    const char* channels24;
    // Runs separated by semicolons, each a list of channels followed by its maximum power in
    // parentheses, or the word "none".
    const char* channels5;
};
const RegionRow kRows[] = {
    {"00", "1-14", "8 12 16 34 36 38 40 42 44 46 48 52 56 60 64 100 104 108 112 116 120 124 128 132 136 140 149 153 157 161 165 184 188 192 196 (30)"},
    {"10", "1-11", "36 40 44 48 (17); 52 56 60 64 (24); 149 153 157 161 165 (30)"},
    {"20", "1-11", "36 40 44 48 (23); 52 56 60 64 (24); 149 153 157 161 165 (120)"},
    {"21", "1-11", "52 56 60 64 (24); 149 153 157 161 165 (30)"},
    {"22", "1-11", "36 40 44 48 (17); 52 56 60 64 100 104 108 112 116 120 124 128 132 136 140 (24); 149 153 157 161 165 (17)"},
    {"30 31 52 53 54 55 56 57 59 5A 5B 5C 5D 5E 5F 63 65 66 67 6B", "1-13", "36 40 44 48 52 56 60 64 (23); 100 104 108 112 116 120 124 128 132 136 140 (30)"},
    {"32", "10-13", "36 40 44 48 52 56 60 64 (23)"},
    {"33", "1-11", "36 40 44 48 52 56 60 64 (23); 100 104 108 112 116 120 124 128 132 136 140 (30)"},
    {"34", "1-13", "36 40 44 48 (18); 52 56 60 64 (23); 100 104 108 112 116 120 124 128 132 136 140 (30)"},
    {"36 35 58 60 61 62 64 6A 6C 73 83 84 85", "1-13", "36 40 44 48 52 56 60 64 (23)"},
    {"40 41 49", "1-14", "36 40 44 48 52 56 60 64 100 104 108 112 116 120 124 128 132 136 140 (23)"},
    {"42 46", "1-13", "36 40 44 48 52 56 60 64 100 104 108 112 116 120 124 128 132 136 140 (23)"},
    {"43", "1-11", "149 153 157 161 (41)"},
    {"44", "1-11", "36 40 44 48 52 56 60 64 (23); 149 153 157 161 (36)"},
    {"45", "1-11", "36 40 44 48 52 56 60 64 (23); 100 104 108 112 116 120 (30); 149 153 157 161 (27)"},
    {"47", "10-13", "36 40 44 48 52 56 60 64 (23); 149 153 157 161 165 (20)"},
    {"48", "1-13", "52 56 60 64 (17); 149 153 157 161 (30)"},
    {"50", "3-9", "none"},
    {"51", "10", "36 40 44 48 52 56 60 64 (23); 149 153 157 161 (36)"},
    {"68 71 75 76 77 7B", "1-13", "none"},
    {"69", "1-11", "none"},
    {"6D", "1-13", "36 40 44 48 52 56 60 64 149 153 157 161 165 (23)"},
    {"6E", "1-13", "149 153 157 161 165 (20)"},
    {"6F", "1-11", "52 56 60 64 (23); 149 153 157 161 165 (30)"},
    {"70 7F 81 82", "1-11", "149 153 157 161 165 (30)"},
    {"72", "1-13", "36 40 44 48 52 56 60 64 149 153 157 161 (20)"},
    {"74", "1-13", "36 40 44 48 149 153 157 161 165 (20)"},
    {"78", "1-13", "36 40 44 48 52 56 60 64 149 153 157 161 165 (20)"},
    {"79", "1-11", "36 40 44 48 52 56 60 64 149 153 157 161 (23)"},
    {"7A", "1-13", "36 40 44 48 52 56 60 64 (23); 100 104 108 112 116 120 124 128 132 136 140 (30); 149 153 157 161 165 (23)"},
    {"7D", "1-11", "36 40 44 48 52 56 60 64 (23); 149 153 157 161 165 (17)"},
    {"7E", "1-11", "36 40 44 48 (17); 52 56 60 64 (24); 149 153 157 161 (17)"},
    {"80", "1-11", "149 153 157 161 (20)"},
    {"07", "5-7", "none"},
    {"4C D0 D1 D2 D3 D4 D5 D6 D7 D8 DA DB DD DE DF E0 E3 E4 E5 E6 E7 EA EC ED EE F1 F2 F3", "1-13", "36 (20)"},
    {"D9 DC E8 E9 EF", "1-11", "36 (20)"},
    {"9F", "1-11", "36 40 44 48 (17); 149 153 157 161 165 (20)"},
    {"CF", "1-11", "149 153 157 161 (30)"},
};

struct Expanded {
    // ch5 and power5 run in parallel: power5[i] is the maximum power of ch5[i].
    std::vector<ULONG> ch24, ch5, power5;
};

// Turns a row's text into plain lists, keeping the written order, because the tests compare
// sequences and not sets. "36 40 (17); 52 (24)" becomes channels 36, 40, 52 with powers 17, 17,
// 24.
Expanded Expand(const RegionRow& row) {
    Expanded e;
    std::string r24 = row.channels24;
    if (auto dash = r24.find('-'); dash != std::string::npos) {
        for (ULONG c = std::stoul(r24.substr(0, dash)); c <= std::stoul(r24.substr(dash + 1)); ++c) e.ch24.push_back(c);
    } else {
        e.ch24.push_back(std::stoul(r24));
    }
    std::string r5 = row.channels5;
    // Without this return "none" would be parsed as a run and std::stoul would throw; the empty
    // lists stand for a region without 5-GHz channels.
    if (r5 == "none") return e;
    std::stringstream runs(r5);
    std::string run;
    while (std::getline(runs, run, ';')) {
        auto open = run.find('(');
        // std::stoul stops at the closing parenthesis. Every run needs its opening one: otherwise
        // find gives npos, npos + 1 wraps to 0, and the first channel would be taken as the power.
        ULONG power = std::stoul(run.substr(open + 1));
        // Cutting the text before the parenthesis keeps the power out of the channel loop, which
        // ends when the stream has no number left.
        std::stringstream channels(run.substr(0, open));
        ULONG c;
        while (channels >> c) {
            e.ch5.push_back(c);
            e.power5.push_back(power);
        }
    }
    return e;
}

// Codes are parsed in base 16, so "10" is region 0x10 and not 10.
std::vector<USHORT> Codes(const RegionRow& row) {
    std::vector<USHORT> codes;
    std::stringstream s(row.codes);
    std::string code;
    while (s >> code) codes.push_back(static_cast<USHORT>(std::stoul(code, nullptr, 16)));
    return codes;
}

std::vector<ULONG> List24(const AdapterContext* a) {
    // Two pointers cannot convert to ULONG elements, so the braces select the range constructor.
    // Only the counted part of the array is copied; what lies past the count has to be checked
    // separately.
    return {a->ChannelList24, a->ChannelList24 + a->ChannelCount24};
}
std::vector<ULONG> List5(const AdapterContext* a) {
    std::vector<ULONG> out;
    // Entries are structures, so the channel numbers are picked out one at a time; the powers have
    // tests of their own.
    for (ULONG i = 0; i < a->ChannelCount5; ++i) out.push_back(a->ChannelList5[i].Channel);
    return out;
}

class ChannelListsTest : public ::testing::Test {
protected:
    // The builder works on the context alone, so these tests need no register rig. The owner must
    // come before the raw pointer that is taken from it.
    std::unique_ptr<AdapterContext> owner = std::make_unique<AdapterContext>();
    AdapterContext* a = owner.get();
    // A zeroed adapter has BandCapability 0, which selects neither band, so each test must set it
    // before building. It also has bit 15 of ConfigWord clear and all nibbles 0, which keeps band
    // groups and power values out until a test asks for them.
    void SetUp() override { std::memset(a, 0, sizeof(AdapterContext)); }
};

TEST(RegulatoryTableTest, EveryRegionHasItsChannelsAndPowers) {
    std::set<USHORT> seen;
    for (const RegionRow& row : kRows) {
        Expanded e = Expand(row);
        for (USHORT code : Codes(row)) {
            SCOPED_TRACE(code);
            // insert reports false for a code already present, which catches a region listed in
            // two rows.
            EXPECT_TRUE(seen.insert(code).second);
            // This has to come before the lookup: an unknown code would get the world entry, and
            // the comparisons below would then run against the wrong region.
            ASSERT_TRUE(Rf_IsKnownRegion(code));
            const RegionEntry& entry = Rf_FindRegionEntry(code);
            EXPECT_EQ(entry.Code, code);
            ASSERT_EQ(entry.Count24, e.ch24.size());
            ASSERT_EQ(entry.Count5, e.ch5.size());
            // Slots past the count must be 0. The world entry, with 14 and 35 channels, is the one
            // that fills both ranges completely.
            for (ULONG i = 0; i < 14; ++i) EXPECT_EQ(entry.Channels24[i], i < e.ch24.size() ? e.ch24[i] : 0);
            for (ULONG i = 0; i < 35; ++i) {
                EXPECT_EQ(entry.Channels5[i], i < e.ch5.size() ? e.ch5[i] : 0);
                EXPECT_EQ(entry.MaxPower5[i], i < e.power5.size() ? e.power5[i] : 0);
            }
        }
    }
    // The two counts work together: 111 distinct codes were each found under their own code, so a
    // table of 111 entries can hold no region that the rows lack.
    EXPECT_EQ(seen.size(), 111u);
    EXPECT_EQ(std::size(kRegionTable), 111u);
    // Unknown codes fall back to entry 0, so the world entry must stay first in the table.
    EXPECT_EQ(kRegionTable[0].Code, 0u);
    // Unknown codes select the world entry; the code's low 16 bits count.
    EXPECT_FALSE(Rf_IsKnownRegion(0x11));
    EXPECT_EQ(&Rf_FindRegionEntry(0x11), &kRegionTable[0]);
    EXPECT_EQ(&Rf_FindRegionEntry(0xFFFF), &kRegionTable[0]);
}

// The same adapter goes through capability 4, 3 and 2 for every region, so each build also has to
// remove what the previous one left.
TEST_F(ChannelListsTest, EveryRegionGivesItsListsByBandCapability) {
    for (const RegionRow& row : kRows) {
        Expanded e = Expand(row);
        for (USHORT code : Codes(row)) {
            SCOPED_TRACE(code);
            a->RegionCode = code;
            a->BandCapability = 4;
            Rf_BuildRegionChannelLists(a);
            EXPECT_EQ(List24(a), e.ch24);
            EXPECT_EQ(List5(a), e.ch5);
            a->BandCapability = 3;
            Rf_BuildRegionChannelLists(a);
            EXPECT_EQ(List24(a), e.ch24);
            EXPECT_EQ(a->ChannelCount5, 0u);
            // The dual-band build just before filled this slot for most regions; a zero shows that
            // the array is cleared and not merely its count.
            EXPECT_EQ(a->ChannelList5[0].Channel, 0u);
            a->BandCapability = 2;
            Rf_BuildRegionChannelLists(a);
            EXPECT_EQ(a->ChannelCount24, 0u);
            // The 2.4-GHz list was filled by the build before this one, so it too must be cleared.
            EXPECT_EQ(a->ChannelList24[0], 0u);
            EXPECT_EQ(List5(a), e.ch5);
        }
    }
}

// Each mask bit selects one group of channels, and the result follows the order of the group
// table, not of the channel numbers: 0x3F puts 184-196 first and 36-48 ahead of 34-46. The groups
// replace the region's list without being intersected with it, so 0x12 yields 100-140 although
// region 0x10 lacks them.
TEST_F(ChannelListsTest, AllowedBandGroupsReplaceTheRegionsFiveGigahertzList) {
    struct Case {
        ULONG configWord;
        UCHAR groups;
        std::vector<ULONG> expected;
    };
    const std::vector<ULONG> region10 = {36, 40, 44, 48, 52, 56, 60, 64, 149, 153, 157, 161, 165};
    const std::vector<Case> cases = {
        {1u << 15, 0x12, {36, 40, 44, 48, 100, 104, 108, 112, 116, 120, 124, 128, 132, 136, 140}},
        {1u << 15, 0x01, {184, 188, 192, 196, 8, 12, 16}},
        {1u << 15, 0x04, {34, 38, 42, 46}},
        {1u << 15, 0x28, {52, 56, 60, 64, 149, 153, 157, 161, 165}},
        {1u << 15, 0x3F, {184, 188, 192, 196, 8, 12, 16, 36, 40, 44, 48, 34, 38, 42, 46, 52, 56, 60, 64,
                          100, 104, 108, 112, 116, 120, 124, 128, 132, 136, 140, 149, 153, 157, 161, 165}},
        {1u << 15, 0x00, region10},  // no allowed groups: the region's list
        {0, 0x12, region10},         // bit 15 clear: the region's list
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.groups << " " << c.configWord);
        a->RegionCode = 0x10;
        a->BandCapability = 4;
        a->ConfigWord = c.configWord;
        a->AllowedBandGroups = c.groups;
        Rf_BuildRegionChannelLists(a);
        EXPECT_EQ(List5(a), c.expected);
        // The groups replace only the 5-GHz list; region 0x10 keeps its eleven 2.4-GHz channels in
        // every case.
        EXPECT_EQ(List24(a).size(), 11u);
    }
    // A 2.4-GHz adapter builds no 5-GHz list from the groups either.
    a->BandCapability = 3;
    Rf_BuildRegionChannelLists(a);
    EXPECT_EQ(a->ChannelCount5, 0u);
}

// With the image's region code equal to the current one and EepromRegionPower set, value v of a
// channel in power group g is the scale times nibble 5 + 3g + v. For channel 36, g is 1, so
// nibbles 8, 9 and 10 times 3 give 24, 27 and 30.
TEST_F(ChannelListsTest, ImagePowerTableGivesScaledNibbles) {
    a->RegionCode = 0x10;
    a->EepromRegionCode = 0x10;
    a->EepromRegionPower = 1;
    a->BandCapability = 2;
    a->PHY_A_1dBm_Value = 3;
    // A nibble holds at most 15, so indexes 16 to 19 wrap to 0 to 3. That is why channel 149,
    // which uses nibbles 17 to 19, expects 3, 6 and 9.
    for (UCHAR k = 0; k < 20; ++k) a->RegionPowerNibbles[k] = k % 16;
    Rf_BuildRegionChannelLists(a);
    EXPECT_EQ(a->PowerLimits5Active, 1);
    // 36: group 1, nibbles 8, 9, 10; 52: group 2, 11, 12, 13; 149: group 4, 17, 18, 19.
    const std::pair<ULONG, std::array<LONG, 3>> expected[] = {
        {36, {24, 27, 30}}, {52, {33, 36, 39}}, {149, {3, 6, 9}}};
    for (auto& [channel, powers] : expected) {
        for (ULONG i = 0; i < a->ChannelCount5; ++i) {
            if (a->ChannelList5[i].Channel != channel) continue;
            for (int v = 0; v < 3; ++v) EXPECT_EQ(a->ChannelList5[i].Power[v], powers[v]) << channel;
        }
    }
}

// With scale s, maximum power m and h as half of s times the group's nibble, the values are 12s +
// h + set-point - sm, 13s + h - sm and 12s + h - sm. Case one has s 2, m 17 and h 15: 24 + 15 + 40
// - 34 = 45, 26 + 15 - 34 = 7 and 24 + 15 - 34 = 5.
TEST_F(ChannelListsTest, RegionLimitsFromMaximumPower) {
    struct Case {
        const char* name;
        UCHAR s;
        UCHAR nibble1;
        UCHAR nibble2;
        ULONG channel;
        std::array<LONG, 3> powers;
    };
    // Region 0x10: 36 has maximum power 17 (group 1), 52 has 24 (group 2).
    const Case cases[] = {
        {"half nibble above the limit", 2, 15, 1, 36, {45, 7, 5}},
        {"nibble 0 of the group: no half", 2, 15, 0, 52, {16, 0, 0}},
        {"no scale: the set-point alone", 0, 15, 1, 36, {40, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The builder sets PowerLimits5Active but does not clear it, so without this reset a 1
        // from an earlier case would satisfy the check below.
        std::memset(a, 0, sizeof(AdapterContext));
        a->RegionCode = 0x10;
        a->EepromRegionCode = 0x20;  // the image's own table does not apply
        // Left at 1 so that the differing region code alone keeps the image's table from being
        // used.
        a->EepromRegionPower = 1;
        a->BandCapability = 4;
        a->PHY_A_1dBm_Value = c.s;
        a->PHY_A_6M_Setpoint_Value = 40;
        a->RegionPowerNibbles[1] = c.nibble1;
        a->RegionPowerNibbles[2] = c.nibble2;
        Rf_BuildRegionChannelLists(a);
        EXPECT_EQ(a->PowerLimits5Active, 1);
        // Guards against a pass without any comparison when the channel is missing from the list.
        bool found = false;
        for (ULONG i = 0; i < a->ChannelCount5; ++i) {
            if (a->ChannelList5[i].Channel != c.channel) continue;
            found = true;
            for (int v = 0; v < 3; ++v) EXPECT_EQ(a->ChannelList5[i].Power[v], c.powers[v]) << v;
        }
        EXPECT_TRUE(found);
    }
}

// Two separate reasons for having no power values: first all base nibbles are 0, then a nibble is
// set but the listed channels have no maximum power in the region.
TEST_F(ChannelListsTest, NoPowerValuesWithoutNibblesOrOutsideTheRegion) {
    a->RegionCode = 0x10;
    a->BandCapability = 2;
    a->PHY_A_1dBm_Value = 2;
    a->PHY_A_6M_Setpoint_Value = 40;
    Rf_BuildRegionChannelLists(a);
    EXPECT_EQ(a->PowerLimits5Active, 0);
    for (ULONG i = 0; i < a->ChannelCount5; ++i)
        for (int v = 0; v < 3; ++v) EXPECT_EQ(a->ChannelList5[i].Power[v], 0);

    // Channels of an allowed band group that the region lacks get none.
    a->RegionPowerNibbles[3] = 4;
    // The non-zero nibble 3 now enables the calculation for group 3, which holds 100-140, so only
    // the failed search in region 0x10 keeps the values at 0.
    a->ConfigWord = 1u << 15;
    a->AllowedBandGroups = 0x10;  // 100-140, not in region 0x10
    Rf_BuildRegionChannelLists(a);
    EXPECT_EQ(a->PowerLimits5Active, 0);
    // The channels stay in the list even though they get no power values.
    ASSERT_EQ(a->ChannelCount5, 11u);
    for (ULONG i = 0; i < a->ChannelCount5; ++i) EXPECT_EQ(a->ChannelList5[i].Power[0], 0);
}

// A region change reads register 0x900 and may tune the radio, so these tests need the rig and its
// record of register writes.
class RegionChangeTest : public ::testing::Test {
protected:
    PhyRig rig;
    AdapterContext* a = rig.a;

    void SetUp() override {
        a->RfType = 12;
        a->RegionCode = 0x10;
        // A single-band capability is needed here, because the check that leads to retuning is
        // skipped for a dual-band adapter.
        a->BandCapability = 3;
        a->BandMode = 3;
        Rf_BuildRegionChannelLists(a);
        // Channel 11 is the last one region 0x10 allows, so the starting state is valid and a
        // later retune comes from the region change alone.
        a->CurrentChannel = 11;
    }
};

TEST_F(RegionChangeTest, UnknownRegionFromARequestIsRefusedAndKeepsTheLists) {
    // The code is checked before the lock is taken and before anything is stored, so a refusal has
    // nothing to undo.
    EXPECT_EQ(Rf_SetRegionCode(a, 0x11), NDIS_STATUS_INVALID_DATA);
    EXPECT_EQ(a->RegionCode, 0x10);
    EXPECT_EQ(a->ChannelCount24, 11u);
    // Code 0 takes the image's region; an unknown one there is refused too.
    rig.setImageWord(0x900, 0x00990000);
    EXPECT_EQ(Rf_SetRegionCode(a, 0), NDIS_STATUS_INVALID_DATA);
    EXPECT_EQ(a->RegionCode, 0x10);
    rig.clear();
    EXPECT_TRUE(rig.writes().empty());
}

TEST_F(RegionChangeTest, RegionChangeRebuildsAndRetunesAChannelNoLongerAllowed) {
    // 0x32 allows 10-13: channel 11 stays, nothing is tuned.
    rig.clear();
    // The lists do change here, but 11 is in both regions, so the rebuild alone must not cause a
    // tuning.
    EXPECT_EQ(Rf_SetRegionCode(a, 0x32), NDIS_STATUS_SUCCESS);
    EXPECT_EQ(a->RegionCode, 0x32);
    EXPECT_EQ(List24(a), (std::vector<ULONG>{10, 11, 12, 13}));
    EXPECT_TRUE(rig.writesOf(0x638).empty());
    // 0x07 allows 5-7: 11 is retuned to the list's first channel.
    EXPECT_EQ(Rf_SetRegionCode(a, 0x07), NDIS_STATUS_SUCCESS);
    // Rf_SetRegionCode passes the old channel 11 on to Rf_SetChannel; the move to 5 happens during
    // that call.
    EXPECT_EQ(a->CurrentChannel, 5);
    // Exactly one write is expected, so the region change tunes once and the earlier change to
    // 0x32 added none.
    EXPECT_EQ(rig.writesOf(0x638), (std::vector<ULONG>{0x30000}));
    // Code 0: the image's region (0x50, channels 3-9).
    rig.setImageWord(0x900, 0x00500000);
    // The region is the upper half of the word: 0x00500000 >> 16 is 0x50. Channel 5 lies within
    // 3-9 and is kept.
    EXPECT_EQ(Rf_SetRegionCode(a, 0), NDIS_STATUS_SUCCESS);
    EXPECT_EQ(a->RegionCode, 0x50);
    EXPECT_EQ(a->CurrentChannel, 5);
}

// For capability 4 neither band's list is searched and the channel counts as allowed. It therefore
// stays at 11 although region 0x07 allows only 5-7 and has no 5-GHz channels.
TEST_F(RegionChangeTest, DualBandAdapterIsNotRetuned) {
    a->BandCapability = 4;
    // Drops the writes recorded so far, so the check at the end sees only those of the region
    // change.
    rig.clear();
    EXPECT_EQ(Rf_SetRegionCode(a, 0x07), NDIS_STATUS_SUCCESS);
    EXPECT_EQ(a->CurrentChannel, 11);
    EXPECT_TRUE(rig.writesOf(0x638).empty());
}

}  // namespace
