// The "Information..." dialog (see information_dialog.h).
#include "utility/information_dialog.h"

#include <cstdint>

#include "utility/dialog_templates.h"
#include "utility/hex_text.h"
#include "utility/language_table.h"
#include "utility/main_window_state.h"

namespace vx::utility {

namespace {

// Fills the information dialog when it opens. OnInitDialog enters the dialog in the shared table
// of numbered dialogs and marks it active, has Localize set the title and labels, then writes the
// driver version, utility version and MAC address. Localize leaves those three values alone, so it
// can run again on an open dialog. Texts are looked up by key in the application's language table,
// with the English text passed along.
CString text(const char16_t* key, const char16_t* english) { return CString(AppLanguageTable.GetText(key, english)); }

// Family 1 shows "%d.%d.%02d%02X.%04d" (bits 24-31, 16-23, 8-11, 0-7, and
// 2000 + bits 12-15); the others the four bytes, most significant first;
// -1 (no driver) the language's "unknown" text.
CString driverVersionText(int version, int adapterFamily) {
    // Tested before the split into bytes, as -1 would otherwise show as 255.255.255.255.
    if (version == -1) return text(u"IS_Item_Version_Unknown", u"N/A");
    // Unsigned, so a top byte of FE shows as 254 and not as a negative number.
    const auto v = static_cast<std::uint32_t>(version);
    const int b3 = static_cast<int>(v >> 24 & 0xFF), b2 = static_cast<int>(v >> 16 & 0xFF);
    const int b1 = static_cast<int>(v >> 8 & 0xFF), b0 = static_cast<int>(v & 0xFF);
    CString out;
    // For family 1, 0x0107032D gives 1.7.032D.2000. With F3 as the third byte, the 3 stays in the
    // third field and the F makes the last one 2015.
    if (adapterFamily == 1)
        out.Format(u"%d.%d.%02d%02X.%04d", b3, b2, b1 & 0x0F, b0, (b1 >> 4) + 2000);
    else
        out.Format(u"%d.%d.%d.%d", b3, b2, b1, b0);
    return out;
}

}  // namespace

BEGIN_MESSAGE_MAP(CInformationDlg, CDialog)
END_MESSAGE_MAP()

CInformationDlg::CInformationDlg(CWnd* parent) : CDialog(IDD_INFORMATION, parent) {}

void CInformationDlg::DoDataExchange(CDataExchange* dx) { CDialog::DoDataExchange(dx); }

void CInformationDlg::Localize() {
    CString title;
    title.Format(u"%s  ", text(u"IS_Dialog_Title", u"Information...").GetString());
    SetWindowText(title);
    SetDlgItemText(IDC_INFO_SUB_TITLE, text(u"IS_Sub_Title", u"S Y S T E M   I N F O R M A T I O N"));
    SetDlgItemText(IDC_INFO_DRIVER_LABEL, text(u"IS_Item_Driver_Version", u"Driver Version:"));
    SetDlgItemText(IDC_INFO_UTILITY_LABEL, text(u"IS_Item_Utility_Version", u"Utility Version:"));
    SetDlgItemText(IDC_INFO_MAC_LABEL, text(u"IS_Item_MAC_Address", u"MAC Address:"));
}

BOOL CInformationDlg::OnInitDialog() {
    // The base class runs first, before the controls are given their texts.
    CDialog::OnInitDialog();
    NumberedDialogWindows[kInformationDialogNumber] = this;
    ActiveDialogNumber = kInformationDialogNumber;
    Localize();

    SetDlgItemText(IDC_INFO_DRIVER_VERSION,
                   driverVersionText(vxwlan::QueryWL_DriverVersion(AppWlanAdapter), AdapterFamily));

    // The date and time at which this file was compiled.
    CString utility;
    utility.Format(u"%d.%d.%d.%d - %s %s", 2, 26, 4, 1, CString(__DATE__).GetString(), CString(__TIME__).GetString());
    SetDlgItemText(IDC_INFO_UTILITY_VERSION, utility);

    std::uint8_t mac[6] = {};
    // A failed read shows as 00 00 00 00 00 00, whatever the call may have left in the array.
    if (vxwlan::GetNICAdapterMAC(AppWlanAdapter, mac) != 0)
        for (std::uint8_t& b : mac) b = 0;
    // Six bytes need 12 digits, 5 blanks and the zero: 18 characters. The wide copy has as many
    // units, so nothing is cut.
    char hex[3 * sizeof mac];
    BytesToHexText(mac, hex, sizeof mac, 1);
    WCHAR wide[sizeof hex];
    CopyAnsiToWide(hex, wide, sizeof hex / sizeof hex[0]);
    SetDlgItemText(IDC_INFO_MAC_ADDRESS, wide);
    // TRUE leaves it to the system to set the first keyboard focus.
    return TRUE;
}

}  // namespace vx::utility
