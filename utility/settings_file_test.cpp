// The settings file: defaults, the swapped scales, the device-id list and
// its limits, and the file the release ships.
#include "utility/settings_file.h"

#include <gtest/gtest.h>

#include "platform/win32/utf16_text.h"
#include "platform/win32/win32_test_dir.h"

namespace vx::utility {
namespace {

// Checks LoadIniSettings with small INI files written to a temporary directory. write stores the
// text as AirDesk.INI and hands back the stem, to which the loader itself adds the extension. The
// tests cover defaults, ordering of the scales, the end of the device-id list and string length,
// and finish with the settings file in the source tree.
class SettingsFileTest : public ::testing::Test {
protected:
    // Writes <dir>/AirDesk.INI and returns the stem "<dir>/AirDesk.".
    std::u16string write(std::u16string_view text) {
        win32::test::writeUtf16File(dir_.path() / "AirDesk.INI", text);
        return stem();
    }
    // Keeps the final dot, as the loader appends only "INI".
    std::u16string stem() const { return win32::utf8ToUtf16((dir_.path() / "AirDesk.").string()); }
    win32::test::TempDir dir_;
};

TEST_F(SettingsFileTest, MissingFileGivesTheDefaults) {
    // The object is filled with values that differ from the defaults first; a loader that skipped
    // missing keys would leave them in place.
    IniSettings s;
    s.Main_Page_Update_Time_ms = 5;  // replaced, not merged
    s.MatchingDeviceIdList[3] = u"left over";
    // Nothing was written in this test, so the stem points to a file that does not exist.
    LoadIniSettings(stem(), s);
    EXPECT_EQ(s.Main_Page_Update_Time_ms, 1000);
    EXPECT_EQ(s.Company_Abbrev, u"Tavex");
    EXPECT_EQ(s.ReleaseChipMode, u"GENERAL");
    EXPECT_EQ(s.ML_Unicode_File, u"VXMLu.INI");
    EXPECT_EQ(s.VXStrengthMin_dB, -105);
    EXPECT_EQ(s.VXStrengthMax_dB, -40);
    EXPECT_EQ(s.PseudoIBSSSupport, 1);
    EXPECT_EQ(s.Enable_802_11d, 1);
    for (const auto& id : s.MatchingDeviceIdList) EXPECT_TRUE(id.empty());
}

TEST_F(SettingsFileTest, InvertedScalesAreSwapped) {
    // Each row gives the file text and the four limits expected afterwards. The pair a row does
    // not mention must keep its defaults, which shows that the two scales are ordered
    // independently.
    struct Case {
        const char16_t* text;
        int strengthMin, strengthMax, qualityMin, qualityMax;
    } cases[] = {
        {u"[MAIN_INFO]\r\nVXStrengthMin_dB=-30\r\nVXStrengthMax_dB=-90\r\n", -90, -30, 0, 100},
        {u"[MAIN_INFO]\r\nVXQualityMin=80\r\nVXQualityMax=20\r\n", -105, -40, 20, 80},
        // Only the minimum given, above the default maximum: swapped too.
        {u"[MAIN_INFO]\r\nVXStrengthMin_dB=-10\r\n", -40, -10, 0, 100},
        {u"[MAIN_INFO]\r\nVXQualityMin=50\r\nVXQualityMax=50\r\n", -105, -40, 50, 50},
    };
    for (const Case& c : cases) {
        IniSettings s;
        LoadIniSettings(write(c.text), s);
        EXPECT_EQ(s.VXStrengthMin_dB, c.strengthMin) << win32::utf16ToUtf8(c.text);
        EXPECT_EQ(s.VXStrengthMax_dB, c.strengthMax);
        EXPECT_EQ(s.VXQualityMin, c.qualityMin);
        EXPECT_EQ(s.VXQualityMax, c.qualityMax);
    }
}

TEST_F(SettingsFileTest, DeviceIdsStopAtTheFirstGapAndTheListAlwaysEndsEmpty) {
    IniSettings s;
    // Id 1 is missing, so the loop ends there and the id under key 2 is not taken over.
    LoadIniSettings(write(u"[ADAPTER_INFORMATION]\r\nMatchingDeviceId0=USB\\VID_FFFF&PID_7100\r\n"
                          u"MatchingDeviceId2=PCI\\VEN_1\r\n"),
                    s);
    EXPECT_EQ(s.MatchingDeviceIdList[0], u"USB\\VID_FFFF&PID_7100");
    EXPECT_TRUE(s.MatchingDeviceIdList[1].empty());
    EXPECT_TRUE(s.MatchingDeviceIdList[2].empty());

    std::u16string all = u"[ADAPTER_INFORMATION]\r\n";
    // Writes 21 keys, 0 to 20, one more than the loader reads, to reach the upper limit of the
    // list.
    for (int i = 0; i <= 20; ++i) {
        const std::u16string n = win32::utf8ToUtf16(std::to_string(i));
        all += u"MatchingDeviceId" + n + u"=ID" + n + u"\r\n";
    }
    // Loads into the object already used above, whose entry 1 was empty; the full list must
    // replace it.
    LoadIniSettings(write(all), s);
    EXPECT_EQ(s.MatchingDeviceIdList[0], u"ID0");
    EXPECT_EQ(s.MatchingDeviceIdList[19], u"ID19");
    EXPECT_TRUE(s.MatchingDeviceIdList[20].empty());  // key 20 is never read
}

TEST_F(SettingsFileTest, StringsAreCutAt255AndOtherKeysIgnored) {
    // 300 characters are more than the 255 that fit beside the terminator.
    const std::u16string longName(300, u'x');
    IniSettings s;
    // The unknown key must not disturb its neighbours, and the lower-case releasechipmode must
    // still be found, since profile key names ignore case.
    LoadIniSettings(write(u"[MAIN_INFO]\r\nCompany_Abbrev=" + longName + u"\r\nUnknown_Key=7\r\n"
                          u"[ADAPTER_INFORMATION]\r\nreleasechipmode=VX7100\r\n"),
                    s);
    EXPECT_EQ(s.Company_Abbrev, longName.substr(0, 255));
    EXPECT_EQ(s.ReleaseChipMode, u"VX7100");
}

// Fails when an edit of the resource file turns off a feature. The four switches default to 0 in
// the struct, so a 1 here can only come from the file, which also shows that the file was found.
TEST(ShippedSettingsFile, EnablesWhatTheLabAdaptersCanDo) {
    IniSettings s;
    LoadIniSettings(win32::utf8ToUtf16(VX_SOURCE_DIR "/utility/resources/AirDesk."), s);
    EXPECT_EQ(s.WPAMode, 1);
    EXPECT_EQ(s.WPA2Mode, 1);
    EXPECT_EQ(s.EnableAccessPoint, 1);
    EXPECT_EQ(s.RC4WEPSupport, 1);
    EXPECT_EQ(s.ReleaseChipMode, u"GENERAL");
    EXPECT_EQ(s.MatchingDeviceIdList[0], win32::utf8ToUtf16(win32::kSimulatedAdapterHardwareId));
    // Exactly one device id is listed; a second would need this line changed.
    EXPECT_TRUE(s.MatchingDeviceIdList[1].empty());
}

}  // namespace
}  // namespace vx::utility
