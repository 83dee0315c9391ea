// The utility's dialog templates: the resource data of its dialogs, and the
// ids of their controls. The application registers them in the window
// core's resource table when it starts.
#pragma once

namespace vx::utility {

// ---- "Information..." --------------------------------------------------------
inline constexpr int IDD_INFORMATION = 161;
inline constexpr int IDC_INFO_MAC_ADDRESS = 1229;
inline constexpr int IDC_INFO_DRIVER_VERSION = 1230;
inline constexpr int IDC_INFO_UTILITY_VERSION = 1232;
inline constexpr int IDC_INFO_SUB_TITLE = 1481;
inline constexpr int IDC_INFO_DRIVER_LABEL = 1482;
inline constexpr int IDC_INFO_UTILITY_LABEL = 1484;
inline constexpr int IDC_INFO_MAC_LABEL = 1485;

// Registers every template of the utility (a second call replaces them with
// the same).
void RegisterDialogTemplates();

}  // namespace vx::utility
