// Reading the settings file (see settings_file.h).
#include "utility/settings_file.h"

#include <utility>

#include "platform/win32/private_profile.h"
#include "platform/win32/utf16_text.h"

namespace vx::utility {

// Fills an IniSettings from the INI file beside the program. LoadIniSettings reads each key
// through readString or readInt with the struct's own initial value as the fallback, puts the two
// min/max pairs in order, collects the device ids up to the first gap, and only then replaces the
// caller's object.
IniSettings AppSettings;

namespace {

constexpr DWORD kStringChars = 256;

std::u16string readString(const std::u16string& file, const char16_t* section, const char16_t* key,
                          const std::u16string& fallback) {
    // Room for 255 characters and the terminator; longer values are cut.
    WCHAR buffer[kStringChars];
    const DWORD n = GetPrivateProfileStringW(section, key, fallback.c_str(), buffer, kStringChars, file.c_str());
    return std::u16string(buffer, n);
}

int readInt(const std::u16string& file, const char16_t* key, int fallback) {
    // The profile call returns an unsigned value; the cast brings negative settings such as -105
    // back.
    return static_cast<int>(GetPrivateProfileIntW(u"MAIN_INFO", key, fallback, file.c_str()));
}

}  // namespace

void LoadIniSettings(const std::u16string& programPathStem, IniSettings& out) {
    // The stem already ends in the dot: "AirDesk." becomes "AirDesk.INI".
    const std::u16string file = programPathStem + u"INI";
    // A fresh object supplies the fallbacks, so the defaults are kept in one place, the member
    // initializers. Using `out` here would let earlier values survive a reload.
    const IniSettings d;
    // Starts with an empty device-id list, so ids from an earlier load cannot remain behind the
    // new end.
    IniSettings s;
    const char16_t* main = u"MAIN_INFO";
    s.Company_Abbrev = readString(file, main, u"Company_Abbrev", d.Company_Abbrev);
    s.Show_BSSID = readInt(file, u"Show_BSSID", d.Show_BSSID);
    s.Show_dBm = readInt(file, u"Show_dBm", d.Show_dBm);
    s.Main_Page_Update_Time_ms = readInt(file, u"Main_Page_Update_Time_ms", d.Main_Page_Update_Time_ms);
    s.PseudoIBSSSupport = readInt(file, u"PseudoIBSSSupport", d.PseudoIBSSSupport);
    s.EnableAccessPoint = readInt(file, u"EnableAccessPoint", d.EnableAccessPoint);
    s.Enable_802_11d = readInt(file, u"Enable_802.11d", d.Enable_802_11d);
    s.Enable_WEP256 = readInt(file, u"Enable_WEP256", d.Enable_WEP256);
    s.ML_SBCS_File = readString(file, main, u"ML_SBCS_File", d.ML_SBCS_File);
    s.ML_Unicode_File = readString(file, main, u"ML_Unicode_File", d.ML_Unicode_File);
    s.TrayIconAnimation = readInt(file, u"TrayIconAnimation", d.TrayIconAnimation);
    s.WirelessMode = readInt(file, u"WirelessMode", d.WirelessMode);
    s.VXXOidMode = readInt(file, u"VXXOidMode", d.VXXOidMode);
    s.DebugMode = readInt(file, u"DebugMode", d.DebugMode);
    s.WPAMode = readInt(file, u"WPAMode", d.WPAMode);
    s.WPA2Mode = readInt(file, u"WPA2Mode", d.WPA2Mode);
    s.RC4WEPSupport = readInt(file, u"RC4WEPSupport", d.RC4WEPSupport);
    s.TxRateAutoShowMax = readInt(file, u"TxRateAutoShowMax", d.TxRateAutoShowMax);
    s.TxRateShowMaxLimit = readInt(file, u"TxRateShowMaxLimit", d.TxRateShowMaxLimit);
    s.Bridge_Program = readString(file, main, u"Bridge_Program", d.Bridge_Program);
    s.VXStrengthMin_dB = readInt(file, u"VXStrengthMin_dB", d.VXStrengthMin_dB);
    s.VXStrengthMax_dB = readInt(file, u"VXStrengthMax_dB", d.VXStrengthMax_dB);
    // Must follow both reads, because one given value can cross the other's default: a minimum of
    // -10 with the default maximum -40 becomes -40..-10. Later code can rely on min <= max.
    if (s.VXStrengthMax_dB < s.VXStrengthMin_dB) std::swap(s.VXStrengthMin_dB, s.VXStrengthMax_dB);
    s.VXQualityMin = readInt(file, u"VXQualityMin", d.VXQualityMin);
    s.VXQualityMax = readInt(file, u"VXQualityMax", d.VXQualityMax);
    // Equal limits are left alone, so the range can have zero width and a division by max - min
    // has to allow for that.
    if (s.VXQualityMax < s.VXQualityMin) std::swap(s.VXQualityMin, s.VXQualityMax);
    s.BtStackSupport = readInt(file, u"BtStackSupport", d.BtStackSupport);

    const char16_t* adapter = u"ADAPTER_INFORMATION";
    s.ReleaseChipMode = readString(file, adapter, u"ReleaseChipMode", d.ReleaseChipMode);
    // Device ids up to the first empty one (which is kept); the last entry
    // always stays empty, so the list is always ended.
    for (std::size_t i = 0; i + 1 < kMatchingDeviceIdCount; ++i) {
        const std::u16string name = u"MatchingDeviceId" + win32::utf8ToUtf16(std::to_string(i));
        // A missing key reads as empty, so it ends the list just as an empty value does.
        s.MatchingDeviceIdList[i] = readString(file, adapter, name.c_str(), u"");
        if (s.MatchingDeviceIdList[i].empty()) break;
    }
    out = std::move(s);
}

}  // namespace vx::utility
