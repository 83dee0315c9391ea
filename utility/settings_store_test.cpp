// The settings store: wrappers store only what the adapter accepted, WEP
// keys under their value names, no built-in key, and the secrets at rest.
#include "utility/settings_store.h"

#include <gtest/gtest.h>

#include <functional>

#include "platform/vxwlan/fake_driver_link.h"
#include "platform/win32/data_protection.h"
#include "platform/win32/win32_registry.h"
#include "platform/win32/win32_test_dir.h"

namespace vx::utility {
namespace {

using vxwlan::test::FakeDriver;

// Drives the set-and-store wrappers and the WEP key functions against a fake driver, then compares
// the text left in the profile with the requests the fake recorded. A refusal is arranged by
// entering a status for an OID in the fake's setStatus before the call. The last two tests need no
// adapter: one reads and writes a store in memory, the other uses a registry profile inside a
// temporary directory. That last test redirects the registry directory and the key file through
// free functions, so it has to reset both before it ends.
constexpr std::uint32_t kRefused = 0xC0010015;  // NDIS_STATUS_INVALID_DATA

// An adapter opened on its own fake driver, with its own store in memory. Nothing stored or
// refused in one rig shows up in another, provided the names given to openFake differ, as they do
// throughout these tests.
struct StoreRig {
    vxwlan::WlanAdapter rec;
    std::shared_ptr<FakeDriver> driver;
    AdapterSettingsStore store{std::make_shared<MemoryProfile>(), u"GENERAL", "0001"};
    explicit StoreRig(const std::string& name) {
        driver = vxwlan::test::openFake(rec, name);
        // SetWL_Channel reads the configuration first.
        driver->answers[0x0D010211] = vxwlan::Bytes(32, 0);
        // NDIS_802_11_CONFIGURATION starts with its length as a little-endian number and is 32
        // bytes long, so this one byte fills in the length field and the rest stays zero.
        driver->answers[0x0D010211][0] = 32;
    }
    // Reads the section the wrappers write by default, because CurrentOperationMode starts as
    // kStationMode. A missing value comes back as empty text.
    std::u16string station(const char16_t* name) { return store.ReadStoredString(kStationMode, name); }
};

// Each case runs once on a rig that accepts everything and once on a fresh rig that refuses just
// the OID of that case.
TEST(SettingsStore, WrappersStoreOnlyWhatTheAdapterTook) {
    // Twelve rates are given and the last four entries are zero, which is why the expected text
    // ends in four 00 pairs. The entry 108 is 54 Mb/s in units of 500 kb/s and is stored as 6C.
    const std::uint8_t rates[16] = {2, 4, 11, 22, 12, 18, 24, 36, 48, 72, 96, 108};
    // The last byte lies outside ASCII: 0xE9 must be stored as the single unit U+00E9. There is no
    // terminating zero, so the length 4 has to go with it.
    const std::uint8_t ssid[] = {'c', 'a', 'f', 0xE9};
    // The oid serves twice: it is expected as the last set of the accepted call, and it is the
    // request the second rig refuses.
    struct Case {
        const char* what;
        std::uint32_t oid;  // the set that carries it
        std::function<int(vxwlan::WlanAdapter&, AdapterSettingsStore&)> call;
        const char16_t* value;
        const char16_t* text;
    } cases[] = {
        {"SSID", 0xFF12FF02, [&](auto& r, auto& s) { return SetSsidAndStore(r, s, ssid, 4); }, u"SSID", u"caf\u00E9"},
        {"wireless mode", 0xEE010204, [](auto& r, auto& s) { return SetWirelessModeAndStore(r, s, 3); },
         u"WirelessMode", u"3"},
        {"channel", 0xFF12FF11, [](auto& r, auto& s) { return SetChannelAndStore(r, s, 11); }, u"Channel", u"11"},
        {"network type", 0xFF12FF08, [](auto& r, auto& s) { return SetNetworkTypeAndStore(r, s, 0); },
         u"NetworkType", u"0"},
        {"rates", 0xEE010210, [&](auto& r, auto& s) { return SetDesiredRateAndStore(r, s, rates); }, u"DesiredRate",
         u"02 04 0B 16 0C 12 18 24 30 48 60 6C 00 00 00 00"},
        {"encryption", 0xFF12FF1B, [](auto& r, auto& s) { return SetWepStatusAndStore(r, s, 0); }, u"WEPStatus",
         u"0"},
        {"authentication", 0xFF12FF18, [](auto& r, auto& s) { return SetAuthenticationModeAndStore(r, s, 7); },
         u"AuthenticationMode", u"7"},
        {"power saving", 0xEE010216, [](auto& r, auto& s) { return SetPowerSaveModeAndStore(r, s, 2); },
         u"PowerSaveMode", u"2"},
        {"fragmentation", 0xEE010209, [](auto& r, auto& s) { return SetFragmentationThresholdAndStore(r, s, 1500); },
         u"FragmentationThreshold", u"1500"},
        {"RTS", 0xEE01020A, [](auto& r, auto& s) { return SetRtsThresholdAndStore(r, s, 500); }, u"RTSThreshold",
         u"500"},
    };
    // Numbers the rigs. It goes up only when the refused rig is named, so both rigs of a case
    // carry the same number.
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StoreRig accepted("store-ok-" + std::to_string(n));
        EXPECT_EQ(c.call(accepted.rec, accepted.store), 0);
        EXPECT_EQ(accepted.station(c.value), c.text);
        ASSERT_FALSE(accepted.driver->sets.empty());
        // Just the last set is compared, which leaves a wrapper free to send other requests before
        // the one that carries the setting.
        EXPECT_EQ(accepted.driver->sets.back().oid, c.oid);

        StoreRig refused("store-refused-" + std::to_string(n++));
        refused.driver->setStatus[c.oid] = kRefused;
        EXPECT_EQ(c.call(refused.rec, refused.store), -1);
        EXPECT_EQ(refused.station(c.value), u"") << "stored although the adapter refused it";
    }
    // The wrapper also has to update the value kept in memory. CurrentNetworkType starts at 1, so
    // reading 0 afterwards shows that the call changed it.
    StoreRig rig("store-network-type");
    SetNetworkTypeAndStore(rig.rec, rig.store, 0);
    EXPECT_EQ(rig.store.CurrentNetworkType, 0);
}

// Setters the adapter refuses (here every extension command) or the
// library cannot carry (the multi-domain setting) fail, and so nothing is
// stored: also the transmit power level, which used to be stored regardless.
TEST(SettingsStore, FailingSettersStoreNothing) {
    StoreRig rig("store-uncarried");
    rig.driver->setStatus[0xFF129901] = kRefused;
    // With access point mode selected the wrappers would write to the AccessPoint section, and the
    // region would go to both. The loop below therefore looks for each name in both sections.
    rig.store.CurrentOperationMode = kAccessPointMode;
    std::uint8_t list[192] = {};
    EXPECT_EQ(SetMultiDomainCapabilityAndStore(rig.rec, rig.store, 1), -1);
    EXPECT_EQ(SetTxPowerLevelAndStore(rig.rec, rig.store, 2), -1);
    EXPECT_EQ(SetHideSsidAndStore(rig.rec, rig.store, 1), -1);
    EXPECT_EQ(SetMacFilterListAndStore(rig.rec, rig.store, list, 192), -1);
    EXPECT_EQ(SetOperationRegionAndStore(rig.rec, rig.store, 16), -1);
    for (const char16_t* name :
         {u"MultiDomainCapability", u"TxPowerLevel", u"HideSSID", u"MACFilterAddr0", u"OperationRegion"}) {
        EXPECT_EQ(rig.store.ReadStoredString(kAccessPointMode, name), u"");
        EXPECT_EQ(rig.store.ReadStoredString(kStationMode, name), u"");
    }
}

TEST(SettingsStore, WepKeysUnderTheirValueNamesAndNoBuiltInKey) {
    StoreRig rig("store-wep");
    // Thirteen bytes go with length code 1, and 8 * 13 + 24 = 128 gives the name WEPKey128_2. The
    // values below 16 check that each byte is written as two digits.
    const std::uint8_t key13[13] = {0xA0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 0xFF};
    EXPECT_EQ(SetWepKeyAndStore(rig.rec, rig.store, 2, 1, 1, key13), 0);
    EXPECT_EQ(rig.station(u"WEPKey128_2"), u"A0 01 02 03 04 05 06 07 08 09 0A 0B FF");
    EXPECT_EQ(rig.station(u"WEPKeyLength"), u"128");
    EXPECT_EQ(rig.station(u"WEPDefaultKeyId"), u"2");

    std::uint8_t buffer[29];
    // The filler is neither zero nor a byte of the key, so an untouched buffer can be told from a
    // cleared one.
    std::fill(std::begin(buffer), std::end(buffer), 0x55);
    EXPECT_EQ(ReadStoredWepKey(rig.store, 100, 0, buffer, sizeof buffer), -1);
    EXPECT_EQ(buffer[0], 0x55) << "a refused read must leave the buffer alone";
    EXPECT_EQ(ReadStoredWepKey(rig.store, 128, 2, buffer, sizeof buffer), 0);
    EXPECT_TRUE(std::equal(key13, key13 + 13, buffer));
    // The buffer still holds the key from the read before, so the zeros checked next prove that it
    // is cleared even when nothing is stored.
    EXPECT_EQ(ReadStoredWepKey(rig.store, 128, 0, buffer, sizeof buffer), kNoStoredKey);
    EXPECT_TRUE(std::all_of(std::begin(buffer), std::end(buffer), [](std::uint8_t b) { return b == 0; }));

    // Pushing the stored keys sends the one that is stored and no made-up
    // key for the other three; then the encryption status.
    rig.driver->sets.clear();
    // The index -1 takes the stored WEPDefaultKeyId, which the call at the top of this test set to
    // 2.
    EXPECT_EQ(PushStoredWepKeys(rig.rec, rig.store, 1, -1), 0);
    ASSERT_EQ(rig.driver->sets.size(), 2u);
    EXPECT_EQ(rig.driver->sets[0].oid, 0xFF12FF13u);
    EXPECT_EQ(rig.driver->sets[0].data[4], 2) << "key 2 as the transmit key";
    // Bytes 4 to 7 hold the key index in little-endian order, so 0x80 in the last one is bit 31,
    // the transmit flag: the index reads 0x80000002.
    EXPECT_EQ(rig.driver->sets[0].data[7], 0x80);
    EXPECT_EQ(rig.driver->sets[1].oid, 0xFF12FF1Bu);

    StoreRig empty("store-wep-none");
    EXPECT_EQ(PushStoredWepKeys(empty.rec, empty.store, 0, -1), 0);
    ASSERT_EQ(empty.driver->sets.size(), 1u) << "no WEP key may be pushed when none is stored";
    EXPECT_EQ(empty.driver->sets[0].oid, 0xFF12FF1Bu);
}

TEST(SettingsStore, ReadersAndSections) {
    AdapterSettingsStore s(std::make_shared<MemoryProfile>(), u"GENERAL", "0003");
    EXPECT_EQ(s.SectionOf(kStationMode), u"LastSetting\\GENERAL\\0003\\Station\\");
    EXPECT_EQ(s.SectionOf(kAccessPointMode), u"LastSetting\\GENERAL\\0003\\AccessPoint\\");
    EXPECT_EQ(s.WriteStoredString(2, u"SSID", u"x"), -1);
    // The number is read after the leading blanks and ends at the first letter, so this text
    // counts as 12.
    s.WriteStoredString(kStationMode, u"Channel", u"  12abc");
    s.WriteStoredString(kStationMode, u"Empty", u"");
    s.WriteStoredString(kStationMode, u"Negative", u"-30");
    EXPECT_EQ(s.ReadStoredTextAsInt(kStationMode, u"Channel"), 12);
    EXPECT_EQ(s.ReadStoredTextAsInt(kStationMode, u"Empty"), -1);
    // A missing value reads as empty text, so it gives the same -1 as a value stored empty.
    EXPECT_EQ(s.ReadStoredTextAsInt(kStationMode, u"Missing"), -1);
    EXPECT_EQ(s.ReadStoredTextAsInt(kStationMode, u"Negative"), -30);
    EXPECT_EQ(s.ReadStoredString(kAccessPointMode, u"Channel"), u"");
    // Another adapter starts from nothing.
    s.SelectAdapter(u"GENERAL", "0004");
    // The instance key is part of the section name. The value written for 0003 stays in the
    // profile, but reads now go to the section of 0004.
    EXPECT_EQ(s.ReadStoredString(kStationMode, u"Channel"), u"");
}

// Secrets at rest in the user's registry file: neither the text nor its
// hex or base64 form is there, a changed value reads as empty, and a value
// an older version stored in plain text still reads.
TEST(SettingsStore, SecretsAtRest) {
    // Both paths are redirected before the profile is created, so the values and the protection
    // key stay inside the temporary directory.
    win32::test::TempDir dir;
    win32::SetRegistryDirectory(dir.path());
    win32::SetProtectionKeyFile(dir.path() / "user.key");
    auto profile = std::make_shared<RegistryProfile>(u"Software\\VX\\AirDesk");
    AdapterSettingsStore s(profile, u"GENERAL", "0001");
    ASSERT_EQ(s.WriteStoredString(kStationMode, u"Dot1xPassphrase", u"correct horse battery"), 0);
    ASSERT_EQ(s.WriteStoredString(kStationMode, u"WEPKey64_0", u"31 41 59 26 53"), 0);
    EXPECT_EQ(s.ReadStoredString(kStationMode, u"Dot1xPassphrase"), u"correct horse battery");
    EXPECT_EQ(s.ReadStoredString(kStationMode, u"WEPKey64_0"), u"31 41 59 26 53");

    const std::string file = win32::test::readBytes(dir.path() / "current_user.reg");
    // An empty file would let every search below succeed without showing anything.
    ASSERT_FALSE(file.empty());
    for (const char* clear : {"correct horse", "636F727265637420686F727365", "636f727265637420686f727365",
                              "Y29ycmVjdCBob3JzZ", "31 41 59 26 53", "3141592653"})
        EXPECT_EQ(file.find(clear), std::string::npos) << clear;

    // A changed blob: one digit of the stored text altered.
    const std::u16string section = s.SectionOf(kStationMode);
    // Reading through the profile goes past the store, so this is the protected text and not the
    // passphrase.
    std::u16string stored = *profile->GetString(section, u"Dot1xPassphrase");
    // The replacement is still a hex digit. The mark and the hex therefore parse, and the empty
    // result has to come from CryptUnprotectData refusing the blob.
    stored.back() = stored.back() == u'0' ? u'1' : u'0';
    profile->WriteString(section, u"Dot1xPassphrase", stored);
    EXPECT_EQ(s.ReadStoredString(kStationMode, u"Dot1xPassphrase"), u"");

    // Written past the store, the value has no mark, as an older plain value would.
    profile->WriteString(section, u"Dot1xPassword", u"old plain");
    EXPECT_EQ(s.ReadStoredString(kStationMode, u"Dot1xPassword"), u"old plain");
    win32::SetRegistryDirectory({});
    win32::SetProtectionKeyFile({});
}

}  // namespace
}  // namespace vx::utility
