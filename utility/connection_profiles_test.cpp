// Connection profiles: the chain, the record, and a profile applied.
#include "utility/connection_profiles.h"

#include <gtest/gtest.h>

#include "platform/vxwlan/fake_driver_link.h"

namespace vx::utility {
namespace {

std::vector<std::u16string> names(ProfileCursor& c) {
    std::vector<std::u16string> out;
    std::u16string n;
    for (int r = GetFirstProfileName(c, n); r == 0 && out.size() < 20; r = GetNextProfileName(c, n)) out.push_back(n);
    return out;
}

TEST(ConnectionProfiles, AddFindRemoveThroughTheChain) {
    MemoryProfile app;
    ProfileCursor c{&app, {}};
    std::u16string n;
    EXPECT_EQ(GetFirstProfileName(c, n), -1);
    EXPECT_EQ(AddNamedProfile(c, u"Home"), 0);
    EXPECT_EQ(AddNamedProfile(c, u" Office "), 0);
    EXPECT_EQ(AddNamedProfile(c, u"cafe"), 0);
    EXPECT_EQ(app.GetString(u"", u"ProfileLink"), u"Home");
    EXPECT_EQ(app.GetString(u"Profile\\Home", u"ProfileLink"), u" Office ");
    EXPECT_EQ((names(c)), (std::vector<std::u16string>{u"Home", u" Office ", u"cafe"}));

    // Names compare trimmed and upper-cased.
    for (const char16_t* same : {u"HOME", u"  home", u"office", u"CAFE\t"}) EXPECT_EQ(AddNamedProfile(c, same), -1);
    EXPECT_EQ(AddNamedProfile(c, u"   "), -1);
    EXPECT_EQ(FindNamedProfile(c, u"  OFFICE"), 0);
    EXPECT_EQ(c.current, u" Office ") << "the cursor names the profile as the chain spells it";
    EXPECT_EQ(FindNamedProfile(c, u"nowhere"), -1);
    EXPECT_EQ(c.current, u"");

    // The middle one: the first then links to the third.
    EXPECT_EQ(RemoveNamedProfile(c, u"office"), 0);
    EXPECT_EQ(app.GetString(u"", u"ProfileLink"), u"Home");
    EXPECT_EQ(app.GetString(u"Profile\\Home", u"ProfileLink"), u"cafe");
    EXPECT_EQ(RemoveNamedProfile(c, u"office"), -1);
    // The last: the one before it ends the chain; then the only one.
    EXPECT_EQ(RemoveNamedProfile(c, u"Cafe"), 0);
    EXPECT_EQ(app.GetString(u"Profile\\Home", u"ProfileLink"), u"");
    EXPECT_EQ(RemoveNamedProfile(c, u"home"), 0);
    EXPECT_EQ(app.GetString(u"", u"ProfileLink"), u"");
    EXPECT_TRUE(names(c).empty());
}

TEST(ConnectionProfiles, AChainEditedIntoALoopEnds) {
    MemoryProfile app;
    ProfileCursor c{&app, {}};
    AddNamedProfile(c, u"a");
    AddNamedProfile(c, u"b");
    app.WriteString(u"Profile\\b", u"ProfileLink", u"A");  // back to the first
    EXPECT_EQ(FindNamedProfile(c, u"zzz"), -1);
    EXPECT_EQ(AddNamedProfile(c, u"c"), 0);
    EXPECT_EQ(RemoveNamedProfile(c, u"zzz"), -1);
}

TEST(ConnectionProfiles, RecordRoundTripAndRefusedEmptyWrite) {
    MemoryProfile app;
    ProfileCursor c{&app, {}};
    AddNamedProfile(c, u"lab");
    ASSERT_EQ(FindNamedProfile(c, u"lab"), 0);
    ProfileRecord r;
    InitNamedProfileDefaults(r);
    for (const auto& k : r.WEPKey) EXPECT_EQ(k, u"") << "a new profile has no built-in key";
    r.SSID = u"labnet";
    r.WEPKeyLength = 128;
    r.WEPKey[1] = u"00 11 22 33 44 55 66 77 88 99 AA BB CC";
    r.Dot1xPassword = u"first";
    SaveNamedProfile(c, r);
    EXPECT_TRUE(app.GetString(u"Profile\\lab", u"WEPKey128_1").has_value());
    EXPECT_FALSE(app.GetString(u"Profile\\lab", u"WEPKey64_1").has_value());

    // An empty password leaves the one stored before.
    r.Dot1xPassword.clear();
    EXPECT_EQ(WriteProfileValueString(c, u"Dot1xPassword", u""), -1);
    SaveNamedProfile(c, r);
    ProfileRecord back;
    LoadNamedProfile(c, back);
    EXPECT_EQ(back.SSID, u"labnet");
    EXPECT_EQ(back.WEPKeyLength, 128);
    EXPECT_EQ(back.WEPKey[1], r.WEPKey[1]);
    EXPECT_EQ(back.Dot1xPassword, u"first");
    EXPECT_EQ(back.RTSThreshold, 2347);
    EXPECT_EQ(back.Dot1xRC4WEP, -1) << "never set: missing";
}

// A profile applied: the adapter leaves its network through
// OID_802_11_DISASSOCIATE, then gets the name with its byte length;
// nothing made up is sent or stored, and empty key texts push no key.
TEST(ConnectionProfiles, ApplyProfileRecordPushesAndStores) {
    vxwlan::WlanAdapter rec;
    auto d = vxwlan::test::openFake(rec, "profile-apply");
    d->answers[0x0D010211] = vxwlan::Bytes(32, 0);
    AdapterSettingsStore store(std::make_shared<MemoryProfile>(), u"GENERAL", "0001");
    ProfileRecord r;
    InitNamedProfileDefaults(r);
    r.SSID = u"  Caf\u00E9 ";
    r.WEPKey[0] = u"01 02 03 04 05";
    r.WEPStatus = 0;
    r.AuthenticationMode = 0;
    ApplyProfileRecord(rec, store, nullptr, r);

    std::vector<std::uint32_t> oids;
    for (auto& s : d->sets) oids.push_back(s.oid);
    const std::vector<std::uint32_t> expected = {
        0xEE010216, 0xEE010209, 0xEE01020A, 0xFF12FF18,  // power, thresholds, authentication
        0xFF12FF13,                                      // key 0 only
        0xFF12FF1B, 0xEE010204, 0xFF12FF11, 0xFF12FF08,  // encryption, wireless mode, channel, type
        0x0D010115, 0xFF12FF02};                         // leave, then the name
    EXPECT_EQ(oids, expected);
    const auto& ssid = d->sets.back().data;
    EXPECT_EQ(ssid[0], 4);
    EXPECT_EQ((std::vector<std::uint8_t>(ssid.begin() + 4, ssid.begin() + 8)),
              (std::vector<std::uint8_t>{'C', 'a', 'f', 0xE9}));
    EXPECT_EQ(store.ReadStoredString(kStationMode, u"SSID"), u"Caf\u00E9");
    EXPECT_EQ(store.ReadStoredString(kStationMode, u"WEPKey64_0"), u"01 02 03 04 05");
    EXPECT_EQ(store.ReadStoredString(kStationMode, u"WEPKey64_1"), u"");

    // Captured back from the store.
    ProfileRecord captured;
    CaptureCurrentSettings(store, captured);
    EXPECT_EQ(captured.SSID, u"Caf\u00E9");
    EXPECT_EQ(captured.WEPKey[0], u"01 02 03 04 05");
    EXPECT_EQ(captured.WEPKey[1], u"");
    EXPECT_EQ(captured.Channel, 6);
}

}  // namespace
}  // namespace vx::utility
