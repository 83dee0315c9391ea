// CCmdTarget and CWnd: attaching objects to windows, routing messages
// through the message maps, the notification lock-out of data exchange,
// and the DDX/DDV functions.
#include "platform/mfc/afx_wnd.h"

#include <mutex>

#include "platform/mfc/afx_app.h"

namespace {

// Lasting stand-in objects for windows that no object of ours created,
// one per window and requested type.
std::mutex g_wrapperMutex;
// The type is part of the key, so one window can have a CWnd and a CEdit object side by side. The
// map owns the objects and is used under g_wrapperMutex.
std::map<std::pair<HWND, std::type_index>, std::unique_ptr<CWnd>> g_wrappers;

// The window whose data exchange is running on this thread: notifications
// from its controls are dropped meanwhile.
thread_local HWND tl_lockoutWindow = nullptr;
// The object waiting for the window about to be created on this thread. HookWindowCreate sets it,
// and the creation hook takes it and clears it.
thread_local CWnd* tl_wndInit = nullptr;

// Carries a failed check from CDataExchange::Fail out of DoDataExchange to UpdateData, which turns
// it into FALSE.
struct UserException {};

const WCHAR kOldProcProp[] = u"AfxOldWndProc423";


// Registers the object before it swaps the window procedure. AfxWndProc finds the object through
// the window, so in the other order a message arriving in between would find none and get the
// default handling. The earlier procedure is returned through super, for DefWindowProc and for
// undoing the change.
void attachAndSubclass(CWnd* wnd, HWND hwnd, WNDPROC& super) {
    wnd->m_hWnd = hwnd;
    vx::win32::SetWindowObject(hwnd, wnd);
    super = reinterpret_cast<WNDPROC>(SetWindowLongPtrW(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&CWnd::AfxWndProc)));
    SetPropW(hwnd, kOldProcProp, reinterpret_cast<HANDLE>(super));
}

}  // namespace

// ---- CCmdTarget ----
const AFX_MSGMAP* CCmdTarget::GetThisMessageMap() {
    // The null thunk ends the entry list, and the null base function in the map below ends the
    // chain. Both searches in this file depend on these two marks.
    static const AFX_MSGMAP_ENTRY entries[] = {{0, 0, 0, 0, nullptr, nullptr}};
    static const AFX_MSGMAP map = {nullptr, &entries[0]};
    return &map;
}

const AFX_MSGMAP* CCmdTarget::GetMessageMap() const { return GetThisMessageMap(); }

// Finds the handler for a command or a notification. A code of -1 means WM_NOTIFY, with the real
// code in the header lParam points to. Commands from OnCommand carry a 16-bit code of 0 to 65535,
// so they cannot be taken for it. The return value says whether an entry was found; the handler's
// own result goes to result, which may be null.
BOOL CCmdTarget::OnCmdMsg(UINT id, int code, LPARAM lParam, LRESULT* result) {
    const UINT message = code == -1 ? WM_NOTIFY : WM_COMMAND;
    const NMHDR* hdr = message == WM_NOTIFY ? reinterpret_cast<const NMHDR*>(lParam) : nullptr;
    const UINT wantedCode = hdr ? hdr->code : static_cast<UINT>(code);
    // Starts with the most derived map, and the first match ends the search, so a derived entry
    // hides a base entry for the same id and code.
    for (const AFX_MSGMAP* map = GetMessageMap(); map; map = map->pfnGetBaseMap ? map->pfnGetBaseMap() : nullptr) {
        for (const AFX_MSGMAP_ENTRY* e = map->lpEntries; e->thunk; ++e) {
            // An entry covers the ids from nID to nLastID, both included.
            if (e->nMessage != message || e->nCode != wantedCode || id < e->nID || id > e->nLastID) continue;
            // Rebuilds the message's wParam, with the id in the low word and the code in the high
            // word: control 1044 (0x414) with EN_CHANGE (0x300) gives 0x03000414.
            const WPARAM w = message == WM_COMMAND ? MAKEWPARAM(id, code) : id;
            const LRESULT r = e->thunk(this, w, lParam);
            if (result) *result = r;
            return TRUE;
        }
        // A map that names itself as its base would keep the loop running forever.
        if (!map->pfnGetBaseMap || map->pfnGetBaseMap() == map) break;
    }
    return FALSE;
}

// ---- CWnd ----
CWnd::~CWnd() {
    // Objects made by wrapper() hold a handle but are not registered with the window, so they fail
    // this test and leave the window alone when destroyed.
    if (m_hWnd && vx::win32::GetWindowObject(m_hWnd) == this) {
        // The object goes before its window: the window keeps its original
        // procedure and forgets the object.
        if (m_pfnSuper) SetWindowLongPtrW(m_hWnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(m_pfnSuper));
        vx::win32::SetWindowObject(m_hWnd, nullptr);
    }
}

// Finds the object registered by Attach or by subclassing, not one made by wrapper(). The
// registered pointer was stored as a CWnd*, which the cast back depends on.
CWnd* CWnd::FromHandlePermanent(HWND hwnd) {
    return hwnd ? static_cast<CWnd*>(vx::win32::GetWindowObject(hwnd)) : nullptr;
}

// Returns the one lasting object for this window and type, made on first request. It gets the
// handle but is not registered with the window, so messages are not routed to it. The map keeps
// ownership, so callers must not delete the result.
CWnd* CWnd::wrapper(HWND hwnd, std::type_index type, CWnd* (*make)()) {
    std::lock_guard<std::mutex> g(g_wrapperMutex);
    // Above 512 entries, those whose windows are gone are dropped. Entries of live windows stay,
    // so the map can grow past that number and pointers to their objects remain valid.
    if (g_wrappers.size() > 512) std::erase_if(g_wrappers, [](auto& kv) { return !::IsWindow(kv.first.first); });
    auto& slot = g_wrappers[{hwnd, type}];
    if (!slot) {
        slot.reset(make());
        slot->m_hWnd = hwnd;
    }
    return slot.get();
}

CWnd* CWnd::FromHandle(HWND hwnd) {
    if (!hwnd || !::IsWindow(hwnd)) return nullptr;
    if (CWnd* attached = FromHandlePermanent(hwnd)) return attached;
    return wrapper(hwnd, typeid(CWnd), [] { return new CWnd; });
}

// Registers the object but leaves the window procedure as it is, so attaching alone does not send
// the window's messages through the message map. SubclassWindow does that.
BOOL CWnd::Attach(HWND hwnd) {
    if (!hwnd || m_hWnd) return FALSE;
    m_hWnd = hwnd;
    vx::win32::SetWindowObject(hwnd, this);
    return TRUE;
}

HWND CWnd::Detach() {
    HWND h = m_hWnd;
    if (h && vx::win32::GetWindowObject(h) == this) vx::win32::SetWindowObject(h, nullptr);
    m_hWnd = nullptr;
    return h;
}

// A window that already has an object is refused, since a second one would take over the
// registration and the first would stop getting messages.
BOOL CWnd::SubclassWindow(HWND hwnd) {
    if (!hwnd || m_hWnd || vx::win32::GetWindowObject(hwnd)) return FALSE;
    attachAndSubclass(this, hwnd, m_pfnSuper);
    return TRUE;
}

// If the parent has no such control, the handle is null and SubclassWindow returns FALSE.
BOOL CWnd::SubclassDlgItem(UINT id, CWnd* parent) {
    return parent ? SubclassWindow(::GetDlgItem(parent->m_hWnd, static_cast<int>(id))) : FALSE;
}

// The procedure is put back before Detach, which clears the handle needed for it.
HWND CWnd::UnsubclassWindow() {
    if (!m_hWnd) return nullptr;
    if (m_pfnSuper) SetWindowLongPtrW(m_hWnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(m_pfnSuper));
    m_pfnSuper = nullptr;
    return Detach();
}

// Arms a hook for the next window created on this thread. Messages that follow the hook during
// creation then reach the object already, which a handler such as OnCreate needs.
void CWnd::HookWindowCreate(CWnd* wnd) {
    tl_wndInit = wnd;
    vx::win32::SetCreationHook([](HWND hwnd) {
        CWnd* w = tl_wndInit;
        // The hook works once. It is disarmed before attaching, so that windows created later,
        // such as child controls, are not tied to the same object.
        tl_wndInit = nullptr;
        vx::win32::SetCreationHook({});
        if (w) attachAndSubclass(w, hwnd, w->m_pfnSuper);
    });
}

BOOL CWnd::CreateEx(DWORD exStyle, LPCWSTR className, LPCWSTR name, DWORD style, int x, int y, int cx, int cy,
                    HWND parent, HMENU idOrMenu, LPVOID param) {
    HookWindowCreate(this);
    HWND h = ::CreateWindowExW(exStyle, className, name, style, x, y, cx, cy, parent, idOrMenu, nullptr, param);
    // Still set when creation failed before the hook ran. Left armed, the hook would attach this
    // object to the next, unrelated window.
    if (tl_wndInit == this) {
        tl_wndInit = nullptr;
        vx::win32::SetCreationHook({});
    }
    return h != nullptr;
}

BOOL CWnd::DestroyWindow() { return m_hWnd ? ::DestroyWindow(m_hWnd) : FALSE; }

// The procedure of every subclassed window. It finds the object, notes the message for Default()
// and passes it to WindowProc. The object is used again after WindowProc returns, so a handler
// must not delete it; PostNcDestroy is the place for that.
LRESULT CWnd::AfxWndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    CWnd* wnd = FromHandlePermanent(hwnd);
    if (!wnd) return DefWindowProcW(hwnd, msg, wParam, lParam);
    MSG current;
    current.hwnd = hwnd;
    current.message = msg;
    current.wParam = wParam;
    current.lParam = lParam;
    // A handler may send another message to the same window before it returns. Restoring the outer
    // message afterwards lets a later Default() pass on the right one, and no pointer to the local
    // copy is left behind.
    const MSG* saved = wnd->m_pCurrentMsg;
    wnd->m_pCurrentMsg = &current;
    const LRESULT r = wnd->WindowProc(msg, wParam, lParam);
    wnd->m_pCurrentMsg = saved;
    // WM_NCDESTROY is the last message a window gets. The second test skips the cleanup when a
    // handler has already detached the object.
    if (msg == WM_NCDESTROY && vx::win32::GetWindowObject(hwnd) == wnd) {
        // The window is gone: the object lets go of it and may delete itself.
        wnd->m_pfnSuper = nullptr;
        wnd->Detach();
        // Comes last because the object may no longer exist afterwards; the result is in a local
        // variable.
        wnd->PostNcDestroy();
    }
    return r;
}

// The message map comes first, and what it does not handle goes to the earlier procedure.
LRESULT CWnd::WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) {
    LRESULT result = 0;
    if (!OnWndMsg(msg, wParam, lParam, &result)) result = DefWindowProc(msg, wParam, lParam);
    return result;
}

LRESULT CWnd::DefWindowProc(UINT msg, WPARAM wParam, LPARAM lParam) {
    if (m_pfnSuper) return CallWindowProcW(m_pfnSuper, m_hWnd, msg, wParam, lParam);
    return DefWindowProcW(m_hWnd, msg, wParam, lParam);
}

// Passes on the message as it arrived, so values a handler changed in its own parameters have no
// effect. Outside message handling there is nothing to pass and the result is 0.
LRESULT CWnd::Default() {
    if (!m_pCurrentMsg) return 0;
    return DefWindowProc(m_pCurrentMsg->message, m_pCurrentMsg->wParam, m_pCurrentMsg->lParam);
}

// Commands and notifications are matched by control id and code, other messages by number. FALSE
// lets WindowProc go on to the default handling, and result is then left as it was.
BOOL CWnd::OnWndMsg(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT* result) {
    if (msg == WM_COMMAND) {
        if (!OnCommand(wParam, lParam)) return FALSE;
        *result = 0;
        return TRUE;
    }
    if (msg == WM_NOTIFY) {
        LRESULT r = 0;
        if (!OnNotify(wParam, lParam, &r)) return FALSE;
        *result = r;
        return TRUE;
    }
    for (const AFX_MSGMAP* map = GetMessageMap(); map; map = map->pfnGetBaseMap ? map->pfnGetBaseMap() : nullptr) {
        for (const AFX_MSGMAP_ENTRY* e = map->lpEntries; e->thunk; ++e) {
            // A registered message gets its number at run time, so the entry points to the
            // variable holding it, which is read on each message. A variable that is still 0
            // matches nothing, not even message 0.
            const bool hit = e->registered ? (*e->registered != 0 && *e->registered == msg)
                                           : (e->nMessage == msg && msg != WM_COMMAND && msg != WM_NOTIFY);
            if (!hit) continue;
            *result = e->thunk(this, wParam, lParam);
            return TRUE;
        }
        if (!map->pfnGetBaseMap || map->pfnGetBaseMap() == map) break;
    }
    return FALSE;
}

BOOL CWnd::OnCommand(WPARAM wParam, LPARAM lParam) {
    // Menu and accelerator commands have no control handle, so they get through even during data
    // exchange.
    const auto control = reinterpret_cast<HWND>(lParam);
    // A control's notification while this window exchanges data is dropped.
    if (control && tl_lockoutWindow == m_hWnd) return TRUE;
    return OnCmdMsg(LOWORD(wParam), HIWORD(wParam), lParam, nullptr);
}

BOOL CWnd::OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* result) {
    const auto* hdr = reinterpret_cast<const NMHDR*>(lParam);
    if (!hdr) return FALSE;
    // The dropped notification counts as handled, with the result 0 that OnWndMsg set beforehand.
    if (hdr->hwndFrom && tl_lockoutWindow == m_hWnd) return TRUE;
    (void)wParam;
    // The -1 tells OnCmdMsg to take the code from the header in lParam.
    return OnCmdMsg(static_cast<UINT>(hdr->idFrom), -1, lParam, result);
}

BOOL CWnd::PreTranslateMessage(MSG*) { return FALSE; }

LRESULT CWnd::SendMessage(UINT msg, WPARAM wParam, LPARAM lParam) const { return ::SendMessageW(m_hWnd, msg, wParam, lParam); }
BOOL CWnd::PostMessage(UINT msg, WPARAM wParam, LPARAM lParam) const { return ::PostMessageW(m_hWnd, msg, wParam, lParam); }
LRESULT CWnd::SendDlgItemMessage(int id, UINT msg, WPARAM wParam, LPARAM lParam) const {
    return ::SendDlgItemMessageW(m_hWnd, id, msg, wParam, lParam);
}

// Copies between controls and variables: TRUE saves and checks, FALSE loads. When a check fails
// the result is FALSE, but values already saved stay changed: in CKeyDialog, m_key holds the
// overlong text by the time DDV_MaxChars refuses it.
BOOL CWnd::UpdateData(BOOL saveAndValidate) {
    CDataExchange dx(this, saveAndValidate);
    // Kept so that an exchange started inside another one gives the lock-out back to the outer
    // window.
    const HWND saved = tl_lockoutWindow;
    tl_lockoutWindow = m_hWnd;
    BOOL ok = FALSE;
    try {
        DoDataExchange(&dx);
        ok = TRUE;
    } catch (const UserException&) {
        ok = FALSE;
    }
    tl_lockoutWindow = saved;
    return ok;
}

void CWnd::DoDataExchange(CDataExchange*) {}

CWnd* CWnd::GetDlgItem(int id) const { return FromHandle(::GetDlgItem(m_hWnd, id)); }
CWnd* CWnd::GetParent() const { return FromHandle(::GetParent(m_hWnd)); }

void CWnd::SetWindowText(LPCWSTR text) { ::SetWindowTextW(m_hWnd, text); }

void CWnd::GetWindowText(CString& out) const {
    const int n = GetWindowTextLength();
    // One place more than the length for the terminating zero, which the resize below cuts off
    // along with any characters not delivered.
    std::u16string buf(static_cast<std::size_t>(n) + 1, u'\0');
    const int got = ::GetWindowTextW(m_hWnd, buf.data(), n + 1);
    buf.resize(static_cast<std::size_t>(got));
    out = CString(buf);
}

int CWnd::GetDlgItemText(int id, LPWSTR out, int max) const {
    return static_cast<int>(::GetDlgItemTextW(m_hWnd, id, out, max));
}

int CWnd::GetDlgItemText(int id, CString& out) const {
    HWND c = ::GetDlgItem(m_hWnd, id);
    // A missing control looks the same to the caller as an empty one: no text and length 0.
    if (!c) {
        out.Empty();
        return 0;
    }
    FromHandle(c)->GetWindowText(out);
    return out.GetLength();
}

UINT CWnd::GetDlgItemInt(int id, BOOL* translated, BOOL isSigned) const {
    return ::GetDlgItemInt(m_hWnd, id, translated, isSigned);
}

void CWnd::SetDlgItemInt(int id, UINT value, BOOL isSigned) { ::SetDlgItemInt(m_hWnd, id, value, isSigned); }

// Looks at the ids from first to last, both included. 0 means that none is checked.
int CWnd::GetCheckedRadioButton(int first, int last) const {
    for (int id = first; id <= last; ++id)
        if (::IsDlgButtonChecked(m_hWnd, id) == BST_CHECKED) return id;
    return 0;
}

HICON CWnd::SetIcon(HICON icon, BOOL big) {
    // WM_SETICON answers with the icon used before, so the caller can put it back.
    return reinterpret_cast<HICON>(SendMessage(WM_SETICON, big ? ICON_BIG : ICON_SMALL, reinterpret_cast<LPARAM>(icon)));
}

HICON CWnd::GetIcon(BOOL big) const { return reinterpret_cast<HICON>(SendMessage(WM_GETICON, big ? ICON_BIG : ICON_SMALL)); }

// Centres over the given window, or over the screen without one. A window 200 wide in an area from
// 100 to 1100 goes to 100 + (1000 - 200) / 2 = 500. One larger than the area sticks out on both
// sides.
void CWnd::CenterWindow(CWnd* alternateOwner) {
    RECT r;
    ::GetWindowRect(m_hWnd, &r);
    const LONG w = r.right - r.left;
    const LONG h = r.bottom - r.top;
    RECT area{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
    if (alternateOwner && alternateOwner->m_hWnd) ::GetWindowRect(alternateOwner->m_hWnd, &area);
    const LONG x = area.left + (area.right - area.left - w) / 2;
    const LONG y = area.top + (area.bottom - area.top - h) / 2;
    ::SetWindowPos(m_hWnd, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
}

BOOL CWnd::SetWindowPos(const CWnd* after, int x, int y, int cx, int cy, UINT flags) {
    // A null handle is HWND_TOP, so without a window to follow this one goes to the top, unless
    // flags contains SWP_NOZORDER.
    return ::SetWindowPos(m_hWnd, after ? after->m_hWnd : nullptr, x, y, cx, cy, flags);
}

// Returns the window that had the focus before, or null if there was none.
CWnd* CWnd::SetFocus() { return FromHandle(::SetFocus(m_hWnd)); }

// Bits are removed before others are added, so a bit named in both ends up set. FALSE means that
// the style was already as wanted.
BOOL CWnd::ModifyStyle(DWORD remove, DWORD add, UINT) {
    const DWORD old = GetStyle();
    const DWORD now = (old & ~remove) | add;
    if (now == old) return FALSE;
    SetWindowLongPtrW(m_hWnd, GWL_STYLE, static_cast<LONG_PTR>(now));
    return TRUE;
}

int CWnd::MessageBox(LPCWSTR text, LPCWSTR caption, UINT type) {
    if (!caption) caption = AfxGetApp() ? AfxGetApp()->m_pszAppName : nullptr;
    return ::MessageBoxW(m_hWnd, text, caption, type);
}

// The base handlers ignore their parameters because Default() repeats the message being handled.
// An override that calls its base therefore gets the system's normal handling.
int CWnd::OnCreate(LPCREATESTRUCT) { return static_cast<int>(Default()); }
void CWnd::OnDestroy() { Default(); }
void CWnd::OnClose() { Default(); }
void CWnd::OnTimer(UINT_PTR) { Default(); }
void CWnd::OnHScroll(UINT, UINT, CScrollBar*) { Default(); }
void CWnd::OnVScroll(UINT, UINT, CScrollBar*) { Default(); }
void CWnd::OnEndSession(BOOL) { Default(); }
void CWnd::OnSysCommand(UINT, LPARAM) { Default(); }
void CWnd::OnShowWindow(BOOL, UINT) { Default(); }

// ---- Data exchange ----
HWND CDataExchange::PrepareCtrl(int id) {
    HWND c = ::GetDlgItem(m_pDlgWnd->m_hWnd, id);
    m_hWndLastControl = c;
    return c;
}

// Does not return. The focus moves to the failing control first, and the exception skips the rest
// of the exchange.
void CDataExchange::Fail() {
    if (m_hWndLastControl) ::SetFocus(m_hWndLastControl);
    throw UserException{};
}

namespace {
CString textOf(HWND c) {
    CString s;
    if (CWnd* w = CWnd::FromHandle(c)) w->GetWindowText(s);
    return s;
}
// Sets a control's text only when it differs, as the framework does.
void setTextIfChanged(HWND c, const CString& value) {
    // Setting equal text again would move the caret to the start and send needless change
    // notifications.
    if (textOf(c) != value) ::SetWindowTextW(c, value);
}
}  // namespace

void DDX_Text(CDataExchange* dx, int id, CString& value) {
    HWND c = dx->PrepareEditCtrl(id);
    if (!c) return;
    if (dx->m_bSaveAndValidate)
        value = textOf(c);
    else
        setTextIfChanged(c, value);
}

void DDX_Text(CDataExchange* dx, int id, int& value) {
    HWND c = dx->PrepareEditCtrl(id);
    if (!c) return;
    if (dx->m_bSaveAndValidate) {
        BOOL ok = FALSE;
        // Read into a local first, so a failed conversion leaves the variable at its old value.
        const int v = static_cast<int>(::GetDlgItemInt(dx->m_pDlgWnd->m_hWnd, id, &ok, TRUE));
        if (!ok) {
            AfxMessageBox(u"Please enter an integer.", MB_OK | MB_ICONEXCLAMATION);
            dx->Fail();
        }
        value = v;
    } else {
        CString s;
        s.Format(u"%d", value);
        setTextIfChanged(c, s);
    }
}

void DDX_Text(CDataExchange* dx, int id, UINT& value) {
    HWND c = dx->PrepareEditCtrl(id);
    if (!c) return;
    if (dx->m_bSaveAndValidate) {
        BOOL ok = FALSE;
        // FALSE asks for an unsigned number, so text with a minus sign fails the conversion.
        const UINT v = ::GetDlgItemInt(dx->m_pDlgWnd->m_hWnd, id, &ok, FALSE);
        if (!ok) {
            AfxMessageBox(u"Please enter a positive integer.", MB_OK | MB_ICONEXCLAMATION);
            dx->Fail();
        }
        value = v;
    } else {
        CString s;
        s.Format(u"%u", value);
        setTextIfChanged(c, s);
    }
}

// Passes the button's state as a number: 0 unchecked, 1 checked, and 2 for the undetermined state
// of a three-state box.
void DDX_Check(CDataExchange* dx, int id, int& value) {
    HWND c = dx->PrepareCtrl(id);
    if (!c) return;
    if (dx->m_bSaveAndValidate)
        value = static_cast<int>(::SendMessageW(c, BM_GETCHECK, 0, 0));
    else
        ::SendMessageW(c, BM_SETCHECK, static_cast<WPARAM>(value), 0);
}

// Maps a radio group to the index of its checked button. id must be the group's first button,
// since the walk only goes forward.
void DDX_Radio(CDataExchange* dx, int id, int& value) {
    HWND first = dx->PrepareCtrl(id);
    if (!first) return;
    // Stays -1 when no button is checked. Loading -1 unchecks the whole group, as no index equals
    // it.
    if (dx->m_bSaveAndValidate) value = -1;
    // The group: this button and the radio buttons after it up to the next
    // control that starts a group.
    int index = 0;
    for (HWND c = first; c; c = GetWindow(c, GW_HWNDNEXT)) {
        // The first button usually carries WS_GROUP itself, so it must not end its own group.
        if (c != first && (vx::win32::WindowStyle(c) & WS_GROUP)) break;
        const DWORD type = vx::win32::WindowStyle(c) & BS_TYPEMASK;
        // Other controls between the buttons are passed over without being counted, so a label in
        // the group does not shift the indexes.
        if (vx::win32::WindowClass(c) != WC_BUTTON || (type != BS_RADIOBUTTON && type != BS_AUTORADIOBUTTON)) continue;
        if (dx->m_bSaveAndValidate) {
            if (::SendMessageW(c, BM_GETCHECK, 0, 0) == BST_CHECKED) value = index;
        } else {
            ::SendMessageW(c, BM_SETCHECK, index == value ? BST_CHECKED : BST_UNCHECKED, 0);
        }
        ++index;
    }
}

// An index of -1 stands for no selection in both directions.
void DDX_CBIndex(CDataExchange* dx, int id, int& index) {
    HWND c = dx->PrepareCtrl(id);
    if (!c) return;
    if (dx->m_bSaveAndValidate)
        index = static_cast<int>(::SendMessageW(c, CB_GETCURSEL, 0, 0));
    else
        ::SendMessageW(c, CB_SETCURSEL, static_cast<WPARAM>(index), 0);
}

void DDX_CBString(CDataExchange* dx, int id, CString& value) {
    HWND c = dx->PrepareCtrl(id);
    if (!c) return;
    // A drop-down list has no edit field, so its value has to come from the selected item.
    const bool editable = (vx::win32::WindowStyle(c) & CBS_TYPEMASK) != CBS_DROPDOWNLIST;
    if (dx->m_bSaveAndValidate) {
        if (editable) {
            value = textOf(c);
            return;
        }
        // Emptied first, so a list without a selection saves an empty string and not the old
        // value.
        value.Empty();
        const auto sel = static_cast<int>(::SendMessageW(c, CB_GETCURSEL, 0, 0));
        if (sel < 0) return;
        const auto len = static_cast<int>(::SendMessageW(c, CB_GETLBTEXTLEN, static_cast<WPARAM>(sel), 0));
        // The reported length leaves out the terminating zero that CB_GETLBTEXT writes, hence the
        // extra place.
        std::u16string buf(static_cast<std::size_t>(len) + 1, u'\0');
        ::SendMessageW(c, CB_GETLBTEXT, static_cast<WPARAM>(sel), reinterpret_cast<LPARAM>(buf.data()));
        buf.resize(static_cast<std::size_t>(len));
        value = CString(buf);
        return;
    }
    // Loading selects the first item that begins with the text; an editable
    // combo box shows the text even when no item matches.
    const LRESULT at = ::SendMessageW(c, CB_SELECTSTRING, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(value.GetString()));
    if (at == CB_ERR && editable) setTextIfChanged(c, value);
}

void DDX_Slider(CDataExchange* dx, int id, int& value) {
    HWND c = dx->PrepareCtrl(id);
    if (!c) return;
    if (dx->m_bSaveAndValidate)
        value = static_cast<int>(::SendMessageW(c, TBM_GETPOS, 0, 0));
    else
        ::SendMessageW(c, TBM_SETPOS, TRUE, value);
}

// Ties a member object to its control on the first exchange; later ones return at once. They then
// do not note the control either, so a DDV check placed directly after this would apply to the
// control before it.
void DDX_Control(CDataExchange* dx, int id, CWnd& control) {
    if (control.m_hWnd) return;
    HWND c = dx->PrepareCtrl(id);
    if (c) control.SubclassWindow(c);
}

// On saving, refuses a text longer than count: with 10, ten characters pass and eleven do not. On
// loading, it limits what can be typed and leaves text already there alone.
void DDV_MaxChars(CDataExchange* dx, const CString& value, int count) {
    if (dx->m_bSaveAndValidate) {
        if (value.GetLength() > count) {
            CString text;
            text.Format(u"Enter no more than %d characters.", count);
            AfxMessageBox(text, MB_OK | MB_ICONEXCLAMATION);
            dx->Fail();
        }
    } else if (dx->m_hWndLastControl) {
        // A combo box has its own message for the limit, so the class of the last control decides
        // which one is sent.
        const std::u16string cls = vx::win32::WindowClass(dx->m_hWndLastControl);
        ::SendMessageW(dx->m_hWndLastControl, cls == WC_COMBOBOX ? CB_LIMITTEXT : EM_LIMITTEXT, static_cast<WPARAM>(count), 0);
    }
}

void DDV_MinMaxInt(CDataExchange* dx, int value, int minValue, int maxValue) {
    // Both bounds are allowed values: with 1 and 10, 0 and 11 fail. Nothing is checked on loading.
    if (!dx->m_bSaveAndValidate || (value >= minValue && value <= maxValue)) return;
    CString text;
    text.Format(u"Please enter an integer between %d and %d.", minValue, maxValue);
    AfxMessageBox(text, MB_OK | MB_ICONEXCLAMATION);
    dx->Fail();
}

// The main window owns the box if there is one; otherwise it has no owner. Without an application
// object the caption is null.
int AfxMessageBox(LPCWSTR text, UINT type, UINT) {
    CWnd* main = AfxGetMainWnd();
    HWND owner = main ? main->m_hWnd : nullptr;
    LPCWSTR caption = AfxGetApp() ? AfxGetApp()->m_pszAppName : nullptr;
    return ::MessageBoxW(owner, text, caption, type);
}
