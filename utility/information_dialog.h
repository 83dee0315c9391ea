// The "Information..." dialog: the driver's version, the utility's version
// with the date and time of its build, and the adapter's MAC address, read
// through the utility's adapter record when the dialog opens. It changes
// nothing. It is numbered dialog 4 of the main window's chain.
#pragma once

#include "platform/mfc/afx.h"

namespace vx::utility {

class CInformationDlg : public CDialog {
public:
    explicit CInformationDlg(CWnd* parent = nullptr);
    ~CInformationDlg() override = default;

    // The number of the dialog that opened this one (1: station settings).
    int OpenerNumber = 0;

    BOOL OnInitDialog() override;
    // The title and the four fixed texts in the current language (the
    // language switch calls it on an open dialog too).
    void Localize();

protected:
    void DoDataExchange(CDataExchange* dx) override;
    DECLARE_MESSAGE_MAP()
};

}  // namespace vx::utility
