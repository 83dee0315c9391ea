// CDialog of the MFC stand-in: modal and modeless dialogs from the
// resource table, with data exchange at initialisation and on OK.
#pragma once

#include "platform/mfc/afx_wnd.h"

class CDialog : public CWnd {
public:
    explicit CDialog(UINT templateId, CWnd* parent = nullptr);
    CDialog() = default;

    // Runs the dialog modally: the owner (the given parent, else the
    // application's main window) is disabled meanwhile; returns the result
    // given to EndDialog, or -1 when the dialog could not be created.
    virtual INT_PTR DoModal();
    // A modeless dialog.
    virtual BOOL Create(UINT templateId, CWnd* parent = nullptr);
    // Ends the dialog's modal run; an outer dialog ends once the inner ones
    // have returned to it.
    void EndDialog(int result);
    virtual BOOL OnInitDialog();
    virtual void OnOK();
    virtual void OnCancel();
    BOOL PreTranslateMessage(MSG* msg) override;

    UINT m_nIDHelp = 0;
    UINT m_lpszTemplateName = 0;
    CWnd* m_pParentWnd = nullptr;
    bool m_bModal = false;

protected:
    afx_msg LRESULT HandleInitDialog(WPARAM wParam, LPARAM lParam);
    DECLARE_MESSAGE_MAP()
};
