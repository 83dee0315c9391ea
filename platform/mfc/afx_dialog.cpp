// CDialog: modal runs over the core's modal loop with the framework's
// PreTranslateMessage walk, modeless creation, initial data exchange and
// the OK and Cancel buttons.
#include "platform/mfc/afx_dialog.h"

#include "platform/mfc/afx_app.h"

namespace {
LONG_PTR frameworkDialogProc(HWND, UINT, WPARAM, LPARAM) { return FALSE; }
}  // namespace

BEGIN_MESSAGE_MAP(CDialog, CWnd)
ON_COMMAND(IDOK, OnOK)
ON_COMMAND(IDCANCEL, OnCancel)
ON_MESSAGE(WM_INITDIALOG, HandleInitDialog)
END_MESSAGE_MAP()

CDialog::CDialog(UINT templateId, CWnd* parent) : m_lpszTemplateName(templateId), m_pParentWnd(parent) {}

INT_PTR CDialog::DoModal() {
    const DialogTemplate* t = vx::win32::FindDialogTemplate(static_cast<int>(m_lpszTemplateName));
    if (!t) return -1;
    HWND owner = nullptr;
    if (m_pParentWnd) {
        owner = m_pParentWnd->m_hWnd;
    } else if (CWnd* main = AfxGetMainWnd(); main && main != this) {
        owner = main->m_hWnd;
    }
    m_bModal = true;
    HookWindowCreate(this);
    HWND hwnd = CreateDialogIndirectParamW(AfxGetInstanceHandle(), t, owner, frameworkDialogProc, 0);
    vx::win32::SetCreationHook({});
    if (!hwnd) {
        m_bModal = false;
        return -1;
    }
    // Each message goes first to PreTranslateMessage of the window it is for
    // and of its parents up to this dialog.
    const INT_PTR result = vx::win32::RunModalLoop(hwnd, [hwnd](MSG& msg) {
        for (HWND h = msg.hwnd; h; h = ::GetParent(h)) {
            if (CWnd* w = CWnd::FromHandlePermanent(h); w && w->PreTranslateMessage(&msg)) return true;
            if (h == hwnd || !(vx::win32::WindowStyle(h) & WS_CHILD)) break;
        }
        return false;
    });
    m_bModal = false;
    if (m_hWnd) DestroyWindow();
    return result;
}

BOOL CDialog::Create(UINT templateId, CWnd* parent) {
    m_lpszTemplateName = templateId;
    m_pParentWnd = parent;
    const DialogTemplate* t = vx::win32::FindDialogTemplate(static_cast<int>(templateId));
    if (!t) return FALSE;
    HookWindowCreate(this);
    HWND hwnd = CreateDialogIndirectParamW(AfxGetInstanceHandle(), t, parent ? parent->m_hWnd : nullptr,
                                           frameworkDialogProc, 0);
    vx::win32::SetCreationHook({});
    return hwnd != nullptr;
}

void CDialog::EndDialog(int result) {
    if (m_hWnd) ::EndDialog(m_hWnd, result);
}

LRESULT CDialog::HandleInitDialog(WPARAM, LPARAM) { return OnInitDialog(); }

BOOL CDialog::OnInitDialog() {
    UpdateData(FALSE);
    return TRUE;
}

void CDialog::OnOK() {
    if (!UpdateData(TRUE)) return;
    EndDialog(IDOK);
}

void CDialog::OnCancel() { EndDialog(IDCANCEL); }

BOOL CDialog::PreTranslateMessage(MSG* msg) { return CWnd::PreTranslateMessage(msg); }
