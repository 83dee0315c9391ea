// ApplyAllSettings against a scripted driver: the order of the pushes, the
// defaults, the access point's name, the rate rules and the region table.
#include "utility/apply_settings.h"

#include <gtest/gtest.h>

#include "platform/vxwlan/fake_driver_link.h"
#include "utility/supplicant_supervisor.h"

namespace vx::utility {
namespace {

// The tests run ApplyAllSettings, the region setter and the supervisor against a fake driver that
// gives canned answers and logs each set request. ApplyRig joins an adapter, that driver and an
// in-memory store. A test puts stored texts, runs the code, then checks two sides: the logged OIDs
// and bytes, and what was written back to the store. Answers and stored texts have to be in place
// before the run, because the run reads both.
constexpr std::uint32_t kExt = 0xFF129901;

// The constructor gives the answers for a plain 2.4-GHz adapter. Tests override single entries
// afterwards, so a new case needs to state only what differs from this base.
struct ApplyRig {
    vxwlan::WlanAdapter rec;
    std::shared_ptr<vxwlan::test::FakeDriver> d;
    AdapterSettingsStore store{std::make_shared<MemoryProfile>(), u"GENERAL", "0001"};
    explicit ApplyRig(const std::string& name) {
        d = vxwlan::test::openFake(rec, name);
        d->answers[0x0D010211] = vxwlan::Bytes(32, 0);
        // Eight rates, while the list that goes out has 16 bytes. The tests below expect the rest
        // to be filled with zeros.
        d->answers[0x0D01020E] = {2, 4, 11, 22, 12, 18, 24, 36};  // supported rates
        d->extAnswers[121] = {3, 0, 0, 0};  // 2.4 GHz
        d->extAnswers[50] = {16, 0, 0, 0};  // the region
    }
    void put(const char16_t* name, const char16_t* text, int mode = kStationMode) {
        store.WriteStoredString(mode, name, text);
    }
    // The sets of one run: the OID, and for an extension record its code.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> apply() {
        ApplyContext ctx{store};
        // Clearing the log first lets one rig run several times, with each result holding the
        // pushes of its own run.
        d->sets.clear();
        EXPECT_EQ(ApplyAllSettings(rec, ctx), 0);
        std::vector<std::pair<std::uint32_t, std::uint32_t>> pushes;
        // An extension record carries its code as a little-endian number at offset 4, so bytes
        // 121, 0 give 121. The size test keeps a short record from being read past its end. Other
        // OIDs get code 0, which is why the expected lists pair them with 0.
        for (auto& s : d->sets)
            pushes.emplace_back(s.oid, s.oid == kExt && s.data.size() >= 8 ? s.data[4] | s.data[5] << 8 : 0);
        return pushes;
    }
    // Searches from the newest set backwards. The reference points into the driver's log, so it
    // must not be used after another apply(), which clears that log.
    const vxwlan::Bytes& lastSetOf(std::uint32_t oid) {
        for (auto it = d->sets.rbegin(); it != d->sets.rend(); ++it)
            if (it->oid == oid) return it->data;
        // Static, so that the returned reference outlives the call. An empty result means the OID
        // was not set.
        static const vxwlan::Bytes none;
        return none;
    }
};

// An infrastructure station with one WEP key: the pushes the library
// carries, in order (the multi-domain setting has no OID); no channel, no
// made-up SSID, the key that is stored.
TEST(ApplyAllSettings, StationPushesInOrder) {
    ApplyRig rig("apply-station");
    rig.put(u"SSID", u"wepnet");
    rig.put(u"NetworkType", u"1");
    rig.put(u"AuthenticationMode", u"0");
    rig.put(u"WEPStatus", u"0");
    rig.put(u"WEPKeyLength", u"64");
    rig.put(u"WEPKey64_0", u"31 41 59 26 53");
    rig.put(u"Channel", u"11");
    // The whole list is compared, so an extra, missing or swapped push fails the test. The stored
    // channel 11 has no entry here, and the single WEP key gives one key push, not four.
    const std::vector<std::pair<std::uint32_t, std::uint32_t>> expected = {
        {kExt, 121},       // band: 2.4 GHz
        {0xEE010204, 0},   // wireless mode 3
        {0xFF12FF08, 0},   // network type
        {0xFF12FF18, 0},   // authentication
        {0xFF12FF13, 0},   // the one stored key
        {0xFF12FF1B, 0},   // encryption
        {kExt, 48},        // preamble: a station's is automatic
        {0xEE010209, 0}, {0xEE01020A, 0},  // thresholds
        {kExt, 50},        // region
        {0xEE010210, 0},   // the supported rates
        {0x0D010115, 0},   // leave the network
        {0xFF12FF02, 0},   // the name
        {kExt, 133}, {kExt, 134},  // PSPX, WMM
    };
    EXPECT_EQ(rig.apply(), expected);
    // The name record starts with its length, and the text follows at offset 4. "wepnet" gives 6
    // and fills offsets 4 to 9.
    const auto& ssid = rig.lastSetOf(0xFF12FF02);
    EXPECT_EQ(ssid[0], 6);
    EXPECT_EQ(std::string(ssid.begin() + 4, ssid.begin() + 10), "wepnet");
    EXPECT_EQ(rig.store.ReadStoredString(kStationMode, u"SSID"), u"wepnet");
    EXPECT_EQ(rig.store.ReadStoredString(kStationMode, u"Channel"), u"11") << "an infrastructure station keeps it";
    // This value was never put into the store, so reading 2346 shows that a default is written
    // back as well as pushed.
    EXPECT_EQ(rig.store.ReadStoredString(kStationMode, u"FragmentationThreshold"), u"2346");
    // The adapter's rates 2, 4, 11, 22, 12, 18, 24, 36 in hexadecimal, followed by eight zero
    // bytes.
    EXPECT_EQ(rig.store.ReadStoredString(kStationMode, u"DesiredRate"),
              u"02 04 0B 16 0C 12 18 24 00 00 00 00 00 00 00 00");
}

TEST(ApplyAllSettings, DefaultsAndRules) {
    {
        SCOPED_TRACE("ad hoc: a channel of 15 on a 2.4-GHz adapter becomes 6");
        ApplyRig rig("apply-adhoc");
        rig.put(u"NetworkType", u"0");
        rig.put(u"Channel", u"15");
        rig.apply();
        EXPECT_EQ(rig.store.ReadStoredString(kStationMode, u"Channel"), u"6");
        EXPECT_EQ(rig.store.CurrentNetworkType, 0);
    }
    {
        SCOPED_TRACE("a rate list with more than one zero byte sends the supported rates");
        ApplyRig rig("apply-rates");
        // Twelve zero bytes, so the list is rejected. Byte 4 tells the two apart: 0 in the stored
        // text, 12 in the supported rates.
        rig.put(u"DesiredRate", u"02 04 0B 16 00 00 00 00 00 00 00 00 00 00 00 00");
        rig.apply();
        const auto& rates = rig.lastSetOf(0xEE010210);
        ASSERT_EQ(rates.size(), 16u);
        EXPECT_EQ(rates[4], 12);
        // One zero byte is still accepted, as are the blanks at both ends. Byte 12 is 1 here and
        // would be 0 had the supported rates been sent.
        rig.put(u"DesiredRate", u" 02 04 0B 16 0C 12 18 24 30 48 60 6C 01 01 01 00 ");
        rig.apply();
        EXPECT_EQ(rig.lastSetOf(0xEE010210)[12], 1);
    }
    {
        SCOPED_TRACE("a fixed rate goes out alone, first in the list, by the ad-hoc rules");
        // The rows show that the same text depends on band and ad-hoc mode: at 2.4 GHz "11" sends
        // 11 with no answer or with mode 0 or 1, but 96 with mode 2, and "12" sends 22 there but
        // 12 at 5 GHz.
        struct Case {
            int band;    // the adapter's answer: 3 2.4 GHz, 2 5 GHz
            int adhoc;   // its ad-hoc mode, -1 no answer
            const char16_t* rate;
            int sent;
        } cases[] = {
            {3, -1, u"11", 11}, {3, 0, u"12", 22}, {3, 0, u"11", 11}, {3, 2, u"11", 96},
            {3, 1, u"11", 11},  {2, -1, u"11", 96}, {2, 0, u"12", 12},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.sent);
            ApplyRig rig("apply-txrate");
            rig.d->extAnswers[121] = {static_cast<std::uint8_t>(c.band), 0, 0, 0};
            // Without an entry for code 117 the driver has no ad-hoc mode to give, which is the -1
            // case.
            if (c.adhoc >= 0) rig.d->extAnswers[117] = {static_cast<std::uint8_t>(c.adhoc), 0, 0, 0};
            rig.put(u"NetworkType", u"0");
            rig.put(u"STATxRate", c.rate);
            rig.apply();
            EXPECT_EQ(rig.lastSetOf(0xEE010210)[0], c.sent);
            // A zero in second place shows that the fixed rate was not merely moved to the front
            // of a longer list.
            EXPECT_EQ(rig.lastSetOf(0xEE010210)[1], 0);
        }
    }
    {
        SCOPED_TRACE("an access point with no stored name starts as WLAN_AP (or its translation)");
        ApplyRig rig("apply-ap");
        rig.store.CurrentOperationMode = kAccessPointMode;
        ApplyContext ctx{rig.store};
        // Translates this one key and returns the English text for others, so "Zugang" can appear
        // only if the right key was asked for.
        ctx.getText = [](const char16_t* key, const char16_t* english) -> std::u16string {
            return std::u16string(key) == u"MP_AP_Curr_Net_Setting_SSID_Default" ? u"Zugang" : english;
        };
        ApplyAllSettings(rig.rec, ctx);
        const auto& ssid = rig.lastSetOf(0xFF12FF02);
        EXPECT_EQ(std::string(ssid.begin() + 4, ssid.begin() + 4 + ssid[0]), "Zugang");
        EXPECT_EQ(rig.store.ReadStoredString(kAccessPointMode, u"SSID"), u"Zugang");
        for (auto& s : rig.d->sets) EXPECT_NE(s.oid, 0x0D010115u) << "an access point does not leave a network";
    }
    {
        SCOPED_TRACE("the adapter refused the band: band 0, no wireless mode pushed");
        ApplyRig rig("apply-band");
        // The status applies to the OID, so it covers every extension record of the run, not just
        // the band.
        rig.d->setStatus[kExt] = 0xC00000BB;
        ApplyContext ctx{rig.store};
        // Both fields start with values other than the expected 0, so the checks prove that a
        // refusal resets them.
        ctx.WirelessModeSettable = 1;
        ctx.AdapterBandMode = 2;
        ApplyAllSettings(rig.rec, ctx);
        EXPECT_EQ(ctx.WirelessModeSettable, 0);
        EXPECT_EQ(ctx.AdapterBandMode, 0);
        EXPECT_TRUE(rig.lastSetOf(0xEE010204).empty());
    }
}

TEST(ApplyAllSettings, RegionTable) {
    struct Case {
        int code;
        int mask;
    } cases[] = {{0, 0}, {16, 0x07FF}, {128, 0x07FF}, {48, 0x1FFF}, {90, 0x1FFF}, {50, 0x1E00},
                 {64, 0x3FFF}, {80, 0x01FC}, {81, 0x0200}, {17, -1}, {255, -1}, {300, -1}};
    // Bit i stands for channel i + 1: 0x07FF is channels 1 to 11, 0x1E00 is 10 to 13, 0x01FC is 3
    // to 9. Code 0 is in the table with an empty mask, which differs from the -1 of an unknown
    // code.
    for (const Case& c : cases) EXPECT_EQ(RegionChannelMask(c.code), c.mask) << c.code;
    ApplyRig rig("apply-region");
    ApplyContext ctx{rig.store};
    EXPECT_EQ(VXConfig_SetWL_RegionAndSupportChannel(rig.rec, ctx, 17), -1);
    EXPECT_TRUE(rig.d->sets.empty());
    // The family that takes channel lists gets the region's.
    ctx.AdapterFamily = 1;
    ASSERT_EQ(VXConfig_SetWL_RegionAndSupportChannel(rig.rec, ctx, 80), 0);
    ASSERT_EQ(rig.d->sets.size(), 2u);
    // Total length 12, code 50, region 80, each as four little-endian bytes.
    EXPECT_EQ(rig.d->sets[0].data, (vxwlan::Bytes{12, 0, 0, 0, 50, 0, 0, 0, 80, 0, 0, 0}));
    // Length 15 is the 8-byte head plus one byte for each of the seven channels 3 to 9 in mask
    // 0x01FC.
    EXPECT_EQ(rig.d->sets[1].data, (vxwlan::Bytes{15, 0, 0, 0, 51, 0, 0, 0, 3, 4, 5, 6, 7, 8, 9}));
    EXPECT_EQ(rig.store.ReadStoredString(kStationMode, u"OperationRegion"), u"80");
}

// The supervisor from the stored settings: no built-in passphrase, the
// 802.1X families not yet there, mode 1 without a runner.
TEST(SupplicantSupervisor, StoredSettingsThatStartNoRunner) {
    // The passphrase rows sit just outside the WPA limits: 7 characters where 8 are needed, and 63
    // hexadecimal digits where a raw key takes 64.
    struct Case {
        const char* what;
        const char16_t* auth;
        const char16_t* passphrase;
        const char16_t* format;
        int status;    // SupplicantStatus afterwards
        bool reported;
    } cases[] = {
        {"shared key", u"1", u"", u"0", 0, false},
        {"a 7-character passphrase", u"7", u"1234567", u"0", -1, true},
        {"no passphrase", u"4", u"", u"0", -1, true},
        {"63 hexadecimal digits", u"7", u"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcde", u"1", -1,
         true},
        {"WPA2 with EAP", u"6", u"", u"0", 0, true},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ApplyRig rig("supervisor-" + std::to_string(n++));
        rig.d->connected = true;
        rig.put(u"AuthenticationMode", c.auth);
        rig.put(u"Dot1xPassphrase", c.passphrase);
        rig.put(u"Dot1xPassphraseFormat", c.format);
        SupplicantSupervisor sup(rig.rec, rig.store);
        std::vector<std::string> reports;
        sup.setReport([&](const std::string& t) { reports.push_back(t); });
        sup.StartSupplicant();
        sup.StopSupplicant();
        // The result is 1 in every row, so status and report tell the cases apart: shared key ends
        // quietly with 0, a bad passphrase gives -1 and a report, EAP gives 0 with a report.
        EXPECT_EQ(sup.lastResult(), 1);
        EXPECT_EQ(sup.SupplicantStatus(), c.status);
        EXPECT_EQ(!reports.empty(), c.reported);
        EXPECT_EQ(sup.SupplicantRunFlag(), 0);
    }
}

}  // namespace
}  // namespace vx::utility
