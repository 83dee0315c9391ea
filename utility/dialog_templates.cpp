// The utility's dialog templates (see dialog_templates.h). Positions are
// dialog units; the texts are the English ones, which each dialog replaces
// with the current language's when it opens.
#include "utility/dialog_templates.h"

#include <string>

#include "platform/win32/win_dialog.h"

namespace vx::utility {

namespace {

// The sub-title on top, the three labels on the left of a frame with their
// values on the right, OK at the bottom right.
DialogTemplate informationDialog() {
    DialogTemplate t;
    t.caption = u"Information...";
    t.style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | WS_VISIBLE;
    t.cx = 250;
    t.cy = 104;
    t.items = {
        DialogItem(WC_STATIC, IDC_INFO_SUB_TITLE, SS_LEFT, u"S Y S T E M   I N F O R M A T I O N", 10, 7, 230, 10),
        DialogItem(WC_BUTTON, -1, BS_GROUPBOX, u"", 7, 19, 236, 58),
        DialogItem(WC_STATIC, IDC_INFO_DRIVER_LABEL, SS_LEFT, u"Driver Version:", 15, 32, 66, 10),
        DialogItem(WC_STATIC, IDC_INFO_DRIVER_VERSION, SS_LEFT, u"", 84, 32, 154, 10),
        DialogItem(WC_STATIC, IDC_INFO_UTILITY_LABEL, SS_LEFT, u"Utility Version:", 15, 46, 66, 10),
        DialogItem(WC_STATIC, IDC_INFO_UTILITY_VERSION, SS_LEFT, u"", 84, 46, 154, 10),
        DialogItem(WC_STATIC, IDC_INFO_MAC_LABEL, SS_LEFT, u"MAC Address:", 15, 60, 66, 10),
        DialogItem(WC_STATIC, IDC_INFO_MAC_ADDRESS, SS_LEFT, u"", 84, 60, 154, 10),
        DialogItem(WC_BUTTON, IDOK, BS_DEFPUSHBUTTON | WS_TABSTOP | WS_GROUP, u"OK", 193, 84, 50, 14),
    };
    return t;
}

}  // namespace

void RegisterDialogTemplates() { win32::RegisterDialogTemplate(IDD_INFORMATION, informationDialog()); }

}  // namespace vx::utility
