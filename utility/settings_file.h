// The release's settings file: "<program path up to its last dot>INI", read
// once at start-up into the process-wide settings that the rest of the
// utility reads. The utility never writes it; a missing file or key gives
// the default.
#pragma once

#include <array>
#include <string>

namespace vx::utility {

inline constexpr std::size_t kMatchingDeviceIdCount = 21;  // 20 keys and an empty end

struct IniSettings {
    // Section "MAIN_INFO".
    std::u16string Company_Abbrev = u"Tavex";
    int Show_BSSID = 0;
    int Show_dBm = 0;
    int Main_Page_Update_Time_ms = 1000;
    int PseudoIBSSSupport = 1;
    int EnableAccessPoint = 0;
    int Enable_802_11d = 1;  // key "Enable_802.11d"
    int Enable_WEP256 = 0;
    std::u16string ML_SBCS_File = u"VXMLa.INI";
    std::u16string ML_Unicode_File = u"VXMLu.INI";
    int TrayIconAnimation = 1;
    int WirelessMode = 0;  // 0 = 2.4 GHz, 1 = 5 GHz, 2 = both
    int VXXOidMode = 0;
    int DebugMode = 0;
    int WPAMode = 0;
    int WPA2Mode = 0;
    int RC4WEPSupport = 0;
    int TxRateAutoShowMax = 0;
    int TxRateShowMaxLimit = 0;
    std::u16string Bridge_Program = u"ZOZovEre.EXE";
    int VXStrengthMin_dB = -105;
    int VXStrengthMax_dB = -40;
    int VXQualityMin = 0;
    int VXQualityMax = 100;
    int BtStackSupport = 0;
    // Section "ADAPTER_INFORMATION".
    std::u16string ReleaseChipMode = u"GENERAL";
    // MatchingDeviceId0..19 up to the first empty one; always ends empty.
    std::array<std::u16string, kMatchingDeviceIdCount> MatchingDeviceIdList{};
};

// The process-wide settings.
extern IniSettings AppSettings;

// Reads "<programPathStem>INI" into `out` (defaults for what is missing).
// The stem is the program's path up to and including its last dot.
void LoadIniSettings(const std::u16string& programPathStem, IniSettings& out = AppSettings);

}  // namespace vx::utility
