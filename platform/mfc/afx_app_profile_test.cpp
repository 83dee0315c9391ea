// The application profile of CWinApp over the registry files.
#include <gtest/gtest.h>

#include "platform/mfc/afx_app.h"
#include "platform/win32/win32_test_dir.h"

namespace {

TEST(AppProfile, ValuesLiveUnderTheRegistryKeyAndTheApplicationName) {
    vx::win32::test::TempDir dir;
    vx::win32::SetRegistryDirectory(dir.path());
    {
        CWinApp app;
        app.SetCommandLine(u"/opt/airdesk/AirDesk.exe", {});
        EXPECT_EQ(app.GetProfileInt(u"", u"GENERAL\\LanguageId", 1), 1u) << "nothing stored yet";
        EXPECT_FALSE(app.WriteProfileInt(u"", u"TavexClientRun", 1)) << "no registry key set";
        app.SetRegistryKey(u"Tavex");
        // Value names of the application key itself may hold a backslash.
        EXPECT_TRUE(app.WriteProfileInt(u"", u"GENERAL\\LanguageId", 2));
        EXPECT_TRUE(app.WriteProfileInt(u"", u"GENERAL\\VXWLanExit", -1));
        EXPECT_TRUE(app.WriteProfileString(u"", u"GENERAL\\VXConfigProgramTitle", u"AirDesk Console Plus"));
        EXPECT_EQ(app.GetProfileInt(u"", u"GENERAL\\LanguageId", 1), 2u);
        EXPECT_EQ(static_cast<int>(app.GetProfileInt(u"", u"GENERAL\\VXWLanExit", 0)), -1);
        EXPECT_EQ(app.GetProfileString(u"", u"GENERAL\\VXConfigProgramTitle"), CString(u"AirDesk Console Plus"));
        // A string read as an integer, and a missing value, give the default.
        EXPECT_EQ(app.GetProfileInt(u"", u"GENERAL\\VXConfigProgramTitle", 7), 7u);
        EXPECT_EQ(app.GetProfileString(u"Profile\\1", u"SSID", u"none"), CString(u"none"));
        EXPECT_TRUE(app.WriteProfileString(u"Profile\\1", u"SSID", u"lab"));
        EXPECT_EQ(app.GetProfileString(u"Profile\\1", u"SSID"), CString(u"lab"));
        EXPECT_TRUE(app.WriteProfileString(u"Profile\\1", u"SSID", nullptr));
        EXPECT_EQ(app.GetProfileString(u"Profile\\1", u"SSID", u"gone"), CString(u"gone"));
        // The key is HKEY_CURRENT_USER\Software\Tavex\AirDesk.
        HKEY key = nullptr;
        ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Tavex\\AirDesk", 0, KEY_READ, &key), ERROR_SUCCESS);
        DWORD type = 0, value = 0, size = sizeof value;
        EXPECT_EQ(RegQueryValueExW(key, u"GENERAL\\LanguageId", nullptr, &type, reinterpret_cast<LPBYTE>(&value), &size),
                  ERROR_SUCCESS);
        EXPECT_EQ(type, REG_DWORD);
        RegCloseKey(key);
    }
    vx::win32::SetRegistryDirectory({});
}

}  // namespace
