// CCmdTarget, CWnd and data exchange of the MFC stand-in.
//
// A CWnd is attached to its window when the window is created through it
// (or subclassed): its procedure then routes every message through the
// message maps, and what they leave goes to the window's original
// procedure. While UpdateData runs, notifications from the window's
// controls are dropped, not queued: setting a control's text during data
// exchange does not reach the EN_CHANGE handlers.
#pragma once

#include <map>
#include <memory>
#include <typeindex>

#include "platform/mfc/afx_msgmap.h"
#include "platform/mfc/afx_string.h"
#include "platform/win32/win_dialog.h"
#include "platform/win32/win_menu.h"
#include "platform/win32/win_user.h"
#include "platform/win32/win_window.h"

class CDataExchange;

class CCmdTarget {
public:
    virtual ~CCmdTarget() = default;
    virtual const AFX_MSGMAP* GetMessageMap() const;
    static const AFX_MSGMAP* GetThisMessageMap();
    // Looks a command or notification up in the maps and runs it.
    virtual BOOL OnCmdMsg(UINT id, int code, LPARAM lParam, LRESULT* result);
};

class CWnd : public CCmdTarget {
public:
    CWnd() = default;
    ~CWnd() override;
    CWnd(const CWnd&) = delete;
    CWnd& operator=(const CWnd&) = delete;

    HWND m_hWnd = nullptr;

    HWND GetSafeHwnd() const { return m_hWnd; }
    operator HWND() const { return GetSafeHwnd(); }  // NOLINT

    // The object attached to a window, or a lasting stand-in object for a
    // window created elsewhere (null for no window).
    static CWnd* FromHandle(HWND hwnd);
    static CWnd* FromHandlePermanent(HWND hwnd);
    // The same for a control class: the attached object when it is a T,
    // else a lasting T wrapping the window.
    template <typename T>
    static T* FromHandleAs(HWND hwnd);

    BOOL Attach(HWND hwnd);
    HWND Detach();
    BOOL SubclassWindow(HWND hwnd);
    BOOL SubclassDlgItem(UINT id, CWnd* parent);
    HWND UnsubclassWindow();

    virtual BOOL CreateEx(DWORD exStyle, LPCWSTR className, LPCWSTR name, DWORD style, int x, int y, int cx,
                          int cy, HWND parent, HMENU idOrMenu, LPVOID param = nullptr);
    virtual BOOL DestroyWindow();

    // ---- Messages ----
    virtual LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam);
    virtual LRESULT DefWindowProc(UINT msg, WPARAM wParam, LPARAM lParam);
    virtual BOOL OnWndMsg(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT* result);
    virtual BOOL OnCommand(WPARAM wParam, LPARAM lParam);
    virtual BOOL OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* result);
    virtual BOOL PreTranslateMessage(MSG* msg);
    virtual void PostNcDestroy() {}
    // The default processing of the message being handled.
    LRESULT Default();
    const MSG* GetCurrentMessage() const { return m_pCurrentMsg; }

    LRESULT SendMessage(UINT msg, WPARAM wParam = 0, LPARAM lParam = 0) const;
    BOOL PostMessage(UINT msg, WPARAM wParam = 0, LPARAM lParam = 0) const;
    LRESULT SendDlgItemMessage(int id, UINT msg, WPARAM wParam = 0, LPARAM lParam = 0) const;

    // ---- Data exchange ----
    BOOL UpdateData(BOOL saveAndValidate = TRUE);
    virtual void DoDataExchange(CDataExchange* dx);

    // ---- Window state ----
    // The CWnd of a control. For a control class's calls take
    // GetDlgItemAs<CComboBox>(id) (or a DDX_Control member): a CWnd* of
    // GetDlgItem may not be cast to a control class.
    CWnd* GetDlgItem(int id) const;
    template <typename T>
    T* GetDlgItemAs(int id) const {
        return FromHandleAs<T>(::GetDlgItem(m_hWnd, id));
    }
    int GetDlgCtrlID() const { return ::GetDlgCtrlID(m_hWnd); }
    CWnd* GetParent() const;
    void SetWindowText(LPCWSTR text);
    int GetWindowText(LPWSTR out, int max) const { return ::GetWindowTextW(m_hWnd, out, max); }
    void GetWindowText(CString& out) const;
    int GetWindowTextLength() const { return ::GetWindowTextLengthW(m_hWnd); }
    void SetDlgItemText(int id, LPCWSTR text) { ::SetDlgItemTextW(m_hWnd, id, text); }
    int GetDlgItemText(int id, LPWSTR out, int max) const;
    int GetDlgItemText(int id, CString& out) const;
    UINT GetDlgItemInt(int id, BOOL* translated = nullptr, BOOL isSigned = TRUE) const;
    void SetDlgItemInt(int id, UINT value, BOOL isSigned = TRUE);
    void CheckDlgButton(int id, UINT check) { ::CheckDlgButton(m_hWnd, id, check); }
    UINT IsDlgButtonChecked(int id) const { return ::IsDlgButtonChecked(m_hWnd, id); }
    void CheckRadioButton(int first, int last, int check) { ::CheckRadioButton(m_hWnd, first, last, check); }
    int GetCheckedRadioButton(int first, int last) const;
    BOOL EnableWindow(BOOL enable = TRUE) { return ::EnableWindow(m_hWnd, enable); }
    BOOL IsWindowEnabled() const { return ::IsWindowEnabled(m_hWnd); }
    BOOL ShowWindow(int cmd) { return ::ShowWindow(m_hWnd, cmd); }
    BOOL IsWindowVisible() const { return ::IsWindowVisible(m_hWnd); }
    HICON SetIcon(HICON icon, BOOL big);
    HICON GetIcon(BOOL big) const;
    void CenterWindow(CWnd* alternateOwner = nullptr);
    BOOL SetWindowPos(const CWnd* after, int x, int y, int cx, int cy, UINT flags);
    void MoveWindow(int x, int y, int cx, int cy, BOOL repaint = TRUE) { ::MoveWindow(m_hWnd, x, y, cx, cy, repaint); }
    void GetWindowRect(LPRECT rect) const { ::GetWindowRect(m_hWnd, rect); }
    void GetClientRect(LPRECT rect) const { ::GetClientRect(m_hWnd, rect); }
    BOOL SetForegroundWindow() { return ::SetForegroundWindow(m_hWnd); }
    void BringWindowToTop() { ::BringWindowToTop(m_hWnd); }
    CWnd* SetFocus();
    DWORD GetStyle() const { return vx::win32::WindowStyle(m_hWnd); }
    BOOL ModifyStyle(DWORD remove, DWORD add, UINT flags = 0);
    void Invalidate(BOOL erase = TRUE) { ::InvalidateRect(m_hWnd, nullptr, erase); }
    void UpdateWindow() { ::UpdateWindow(m_hWnd); }

    UINT_PTR SetTimer(UINT_PTR id, UINT elapseMs, TIMERPROC proc = nullptr) { return ::SetTimer(m_hWnd, id, elapseMs, proc); }
    BOOL KillTimer(UINT_PTR id) { return ::KillTimer(m_hWnd, id); }
    int MessageBox(LPCWSTR text, LPCWSTR caption = nullptr, UINT type = MB_OK);

    // ---- Default handlers the maps of derived classes name ----
    afx_msg int OnCreate(LPCREATESTRUCT cs);
    afx_msg void OnDestroy();
    afx_msg void OnClose();
    afx_msg void OnTimer(UINT_PTR id);
    afx_msg void OnHScroll(UINT code, UINT pos, CScrollBar* bar);
    afx_msg void OnVScroll(UINT code, UINT pos, CScrollBar* bar);
    afx_msg void OnEndSession(BOOL ending);
    afx_msg void OnSysCommand(UINT id, LPARAM lParam);
    afx_msg void OnShowWindow(BOOL show, UINT status);

    // The procedure the framework gives its windows.
    static LRESULT AfxWndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
    // Makes the next window this thread creates attach to `wnd`.
    static void HookWindowCreate(CWnd* wnd);

protected:
    WNDPROC m_pfnSuper = nullptr;  // the window's procedure before it was subclassed
    const MSG* m_pCurrentMsg = nullptr;

private:
    static CWnd* wrapper(HWND hwnd, std::type_index type, CWnd* (*make)());
};

template <typename T>
T* CWnd::FromHandleAs(HWND hwnd) {
    if (!hwnd || !::IsWindow(hwnd)) return nullptr;
    if (T* attached = dynamic_cast<T*>(FromHandlePermanent(hwnd))) return attached;
    return static_cast<T*>(wrapper(hwnd, typeid(T), [] { return static_cast<CWnd*>(new T); }));
}

// ---- Data exchange ----
class CDataExchange {
public:
    CDataExchange(CWnd* dialog, BOOL saveAndValidate) : m_bSaveAndValidate(saveAndValidate), m_pDlgWnd(dialog) {}
    BOOL m_bSaveAndValidate;
    CWnd* m_pDlgWnd;
    HWND m_hWndLastControl = nullptr;
    // The control `id` of the dialog, remembered for a following DDV call.
    HWND PrepareCtrl(int id);
    HWND PrepareEditCtrl(int id) { return PrepareCtrl(id); }
    // Ends the exchange: UpdateData returns FALSE.
    [[noreturn]] void Fail();
};

void DDX_Text(CDataExchange* dx, int id, CString& value);
void DDX_Text(CDataExchange* dx, int id, int& value);
void DDX_Text(CDataExchange* dx, int id, UINT& value);
void DDX_Check(CDataExchange* dx, int id, int& value);
// `id` is the first button of a group that starts with WS_GROUP; value is
// the index of the checked button (-1 when none).
void DDX_Radio(CDataExchange* dx, int id, int& value);
void DDX_CBIndex(CDataExchange* dx, int id, int& index);
void DDX_CBString(CDataExchange* dx, int id, CString& value);
void DDX_Slider(CDataExchange* dx, int id, int& value);
void DDX_Control(CDataExchange* dx, int id, CWnd& control);
// On loading, limits the last control to `count` characters; on saving, a
// longer text is refused with a message box.
void DDV_MaxChars(CDataExchange* dx, const CString& value, int count);
void DDV_MinMaxInt(CDataExchange* dx, int value, int minValue, int maxValue);

// The message box of the application, owned by its main window.
int AfxMessageBox(LPCWSTR text, UINT type = MB_OK, UINT helpId = 0);
