// Dialog resources and dialog windows: creation from templates, the
// default dialog procedure, modal loops that nest and end in any order,
// keyboard handling of dialogs, radio groups and the dialog-item helpers.
#include <algorithm>
#include <map>
#include <mutex>

#include "platform/win32/win_internal.h"

namespace vx::win32 {
namespace {

// Keeps dialog and menu templates by number, builds dialog windows from them and pumps the
// thread's messages while a dialog is modal. DialogBoxParamW drives the whole path: find the
// template, create the window and its controls, send WM_INITDIALOG, loop, destroy. EndDialog does
// not leave a loop itself; it marks the window record, and RunModalLoop tests that mark between
// messages, so an outer dialog can be ended while an inner one runs. g_resourceMutex guards the
// two template tables, while window fields are reached through WithWindow under a separate lock.
std::mutex g_resourceMutex;
std::map<int, DialogTemplate> g_dialogs;
std::map<int, MenuTemplate> g_menus;

thread_local std::vector<HWND> tl_modal;

// Dialog units to pixels at the stand-in's fixed base units (6 x 13).
int toPixelsX(int du) { return du * 6 / 4; }
// Multiplying before dividing keeps the fraction until the end: 10 vertical units give 130 / 8 =
// 16 pixels, with the remainder dropped.
int toPixelsY(int du) { return du * 13 / 8; }

}  // namespace

void RegisterDialogTemplate(int id, DialogTemplate dialog) {
    std::lock_guard<std::mutex> g(g_resourceMutex);
    g_dialogs[id] = std::move(dialog);
}

// The pointer aims into the map and outlives the lock: adding other ids leaves it in place, but
// registering the same id again overwrites the object it points to.
const DialogTemplate* FindDialogTemplate(int id) {
    std::lock_guard<std::mutex> g(g_resourceMutex);
    auto it = g_dialogs.find(id);
    return it == g_dialogs.end() ? nullptr : &it->second;
}

void RegisterMenuTemplate(int id, MenuTemplate menu) {
    std::lock_guard<std::mutex> g(g_resourceMutex);
    g_menus[id] = std::move(menu);
}

const MenuTemplate* FindMenuTemplate(int id) {
    std::lock_guard<std::mutex> g(g_resourceMutex);
    auto it = g_menus.find(id);
    return it == g_menus.end() ? nullptr : &it->second;
}

bool IsDialogEnded(HWND dialog) {
    // Starts as true so that a window already gone counts as ended.
    bool ended = true;
    detail::WithWindow(dialog, [&](detail::Window& w) { ended = w.ended; });
    return ended;
}

std::vector<HWND> ModalStack() { return tl_modal; }

void RunLoopUntil(const std::function<bool()>& done) {
    // The condition is tested between messages, so a change made elsewhere is noticed once the
    // next message has been handled.
    while (!done()) {
        MSG m;
        if (!GetMessageW(&m, nullptr, 0, 0)) {
            PostQuitMessage(static_cast<int>(m.wParam));  // leave the quit for the outer loop
            return;
        }
        TranslateMessage(&m);
        DispatchMessageW(&m);
    }
}

INT_PTR RunModalLoop(HWND dialog, const MessageFilter& filter) {
    if (!IsWindow(dialog)) return -1;
    tl_modal.push_back(dialog);
    // The owner takes no input while its modal dialog runs.
    HWND owner = GetWindow(dialog, GW_OWNER);
    // Remembers whether this loop is the one that disabled the owner. A nested dialog with the
    // same owner finds it disabled already and leaves it so on exit, which keeps it blocked for
    // the outer dialog.
    const bool disableOwner = owner && IsWindowEnabled(owner);
    if (disableOwner) EnableWindow(owner, FALSE);
    // A modal dialog shows itself when its loop starts.
    if (!IsDialogEnded(dialog) && !(WindowStyle(dialog) & WS_VISIBLE)) ShowWindow(dialog, SW_SHOWNORMAL);
    NotifyModalLoop(dialog, true);
    // Runs from the queue once messages are being pumped; by then the dialog may have ended or
    // gone, hence the fresh checks.
    PostThreadTask([dialog] {
        if (UserAgent* agent = CurrentUserAgent(); agent && IsWindow(dialog) && !IsDialogEnded(dialog))
            agent->modalLoopStarted(dialog);
    });
    while (IsWindow(dialog) && !IsDialogEnded(dialog)) {
        MSG m;
        if (!GetMessageW(&m, nullptr, 0, 0)) {
            // GetMessageW has taken the quit off the queue; posting it again lets an enclosing
            // loop see it and unwind too.
            PostQuitMessage(static_cast<int>(m.wParam));
            break;
        }
        // The filter comes before the dialog keys, and those before normal dispatch; a message
        // used at one stage does not reach the next.
        if (filter && filter(m)) continue;
        if (IsDialogMessageW(dialog, &m)) continue;
        TranslateMessage(&m);
        DispatchMessageW(&m);
    }
    // Stays -1 if the window was destroyed during the loop. After a quit without EndDialog the
    // record still holds its initial 0.
    INT_PTR result = -1;
    detail::WithWindow(dialog, [&](detail::Window& w) { result = w.endResult; });
    tl_modal.erase(std::find(tl_modal.begin(), tl_modal.end(), dialog));
    if (disableOwner) EnableWindow(owner, TRUE);
    NotifyModalLoop(dialog, false);
    return result;
}

}  // namespace vx::win32

using namespace vx::win32;
using vx::win32::detail::Window;

HWND CreateDialogIndirectParamW(HINSTANCE instance, const DialogTemplate* dialog, HWND parent, DLGPROC proc,
                                LPARAM param) {
    if (!dialog) return nullptr;
    const DialogTemplate t = *dialog;  // the template may be replaced while we create
    // Created hidden even if the template asks for WS_VISIBLE, so the user does not see the
    // controls appear one by one; the original style is consulted again at the end.
    const DWORD style = t.style & ~WS_VISIBLE;
    HWND hwnd = CreateWindowExW(0, WC_DIALOG, t.caption.c_str(), style, toPixelsX(t.x), toPixelsY(t.y),
                                toPixelsX(t.cx), toPixelsY(t.cy), parent, nullptr, instance,
                                reinterpret_cast<LPVOID>(param));
    if (!hwnd) return nullptr;
    // Set before the controls are created, so notifications they send while being built can
    // already reach the dialog procedure.
    detail::WithWindow(hwnd, [&](Window& w) { w.dlgProc = proc; });
    for (const DialogItemTemplate& item : t.items) {
        DWORD s = item.style | WS_CHILD;
        if (!item.hidden) s |= WS_VISIBLE;
        if (item.disabled) s |= WS_DISABLED;
        HWND c = CreateWindowExW(0, item.className.c_str(), item.text.c_str(), s, toPixelsX(item.x),
                                 toPixelsY(item.y), toPixelsX(item.cx), toPixelsY(item.cy), hwnd,
                                 reinterpret_cast<HMENU>(static_cast<std::intptr_t>(item.id)), instance, nullptr);
        if (c && item.iconId) SendMessageW(c, STM_SETICON, reinterpret_cast<WPARAM>(LoadIconW(instance, MAKEINTRESOURCE(item.iconId))), 0);
    }
    // The first control that takes input gets the focus.
    HWND first = nullptr;
    for (HWND c = GetWindow(hwnd, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
        if ((WindowStyle(c) & WS_TABSTOP) && IsWindowEnabled(c)) {
            first = c;
            break;
        }
    }
    // A nonzero answer accepts the proposed focus; a procedure that has set the focus itself
    // returns 0 to keep its choice.
    const LRESULT setFocus = SendMessageW(hwnd, WM_INITDIALOG, reinterpret_cast<WPARAM>(first), param);
    // The procedure may have destroyed the dialog while initializing, so the handle is checked
    // before further use.
    if (!IsWindow(hwnd)) return nullptr;
    if (setFocus && first) SetFocus(first);
    if (t.style & WS_VISIBLE) ShowWindow(hwnd, SW_SHOWNORMAL);
    return hwnd;
}

HWND CreateDialogParamW(HINSTANCE instance, LPCWSTR name, HWND parent, DLGPROC proc, LPARAM param) {
    if (!IS_INTRESOURCE(name)) return nullptr;
    const int id = static_cast<int>(reinterpret_cast<ULONG_PTR>(name));
    return CreateDialogIndirectParamW(instance, FindDialogTemplate(id), parent, proc, param);
}

INT_PTR DialogBoxParamW(HINSTANCE instance, LPCWSTR name, HWND parent, DLGPROC proc, LPARAM param) {
    HWND dialog = CreateDialogParamW(instance, name, parent, proc, param);
    if (!dialog) return -1;
    const INT_PTR result = RunModalLoop(dialog);
    // EndDialog merely hides and marks the window, so it is destroyed here, after the result has
    // been read from its record.
    DestroyWindow(dialog);
    return result;
}

BOOL EndDialog(HWND dialog, INT_PTR result) {
    DWORD thread = 0;
    if (!detail::WithWindow(dialog, [&](Window& w) {
            w.ended = true;
            w.endResult = result;
            thread = w.thread;
        }))
        return FALSE;
    // The dialog disappears at once; its loop (possibly under inner ones)
    // sees the mark the next time it looks.
    ShowWindow(dialog, SW_HIDE);
    // The loop may be blocked in GetMessageW, where it cannot see the mark. An empty message to
    // the window's own thread wakes it, even when EndDialog was called from another thread.
    PostThreadMessageW(thread, WM_NULL, 0, 0);
    return TRUE;
}

LRESULT DefDlgProcW(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam) {
    DLGPROC proc = reinterpret_cast<DLGPROC>(GetWindowLongPtrW(dialog, DWLP_DLGPROC));
    if (proc) {
        // The procedure's return value says whether it handled the message; the real result
        // travels in DWLP_MSGRESULT. Clearing that first keeps an earlier message's result from
        // being returned for this one.
        SetWindowLongPtrW(dialog, DWLP_MSGRESULT, 0);
        const LONG_PTR handled = proc(dialog, msg, wParam, lParam);
        // Here the return value is itself the answer: it tells CreateDialogIndirectParamW whether
        // to set the focus.
        if (msg == WM_INITDIALOG) return handled;
        if (handled) return GetWindowLongPtrW(dialog, DWLP_MSGRESULT);
    } else if (msg == WM_INITDIALOG) {
        return TRUE;
    }
    switch (msg) {
    case WM_CLOSE:
        // Closing a dialog is pressing its Cancel button.
        SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED),
                     reinterpret_cast<LPARAM>(GetDlgItem(dialog, IDCANCEL)));
        return 0;
    default: return DefWindowProcW(dialog, msg, wParam, lParam);
    }
}

BOOL IsDialogMessageW(HWND dialog, LPMSG msg) {
    if (!msg->hwnd || (msg->hwnd != dialog && !IsChild(dialog, msg->hwnd))) return FALSE;
    if (msg->message != WM_KEYDOWN) return FALSE;
    if (msg->wParam == VK_RETURN) {
        // A multi-line edit needs Enter for its line breaks, so the key goes on to normal
        // dispatch.
        if (WindowClass(msg->hwnd) == WC_EDIT && (WindowStyle(msg->hwnd) & ES_MULTILINE)) return FALSE;
        HWND ok = GetDlgItem(dialog, IDOK);
        // A disabled OK button swallows Enter. With no OK button at all, the command is still
        // sent, with a null control handle.
        if (ok && !IsWindowEnabled(ok)) return TRUE;
        SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), reinterpret_cast<LPARAM>(ok));
        return TRUE;
    }
    if (msg->wParam == VK_ESCAPE) {
        SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED),
                     reinterpret_cast<LPARAM>(GetDlgItem(dialog, IDCANCEL)));
        return TRUE;
    }
    if (msg->wParam == VK_TAB) return TRUE;
    return FALSE;
}

// The group of a control runs from the nearest control at or before it
// that has WS_GROUP up to the next control with WS_GROUP, in creation order;
// the walk wraps within the group.
HWND GetNextDlgGroupItem(HWND dialog, HWND control, BOOL previous) {
    std::vector<HWND> kids;
    for (HWND c = GetWindow(dialog, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) kids.push_back(c);
    auto it = std::find(kids.begin(), kids.end(), control);
    if (it == kids.end()) return nullptr;
    std::size_t at = static_cast<std::size_t>(it - kids.begin());
    std::size_t start = at;
    while (start > 0 && !(WindowStyle(kids[start]) & WS_GROUP)) --start;
    std::size_t end = at + 1;
    while (end < kids.size() && !(WindowStyle(kids[end]) & WS_GROUP)) ++end;
    // With a group at indexes 2 to 4, start is 2 and n is 3. Next from index 4 gives (2 + 1) % 3 =
    // 0, so kids[2]; previous from index 2 gives (0 + 3 - 1) % 3 = 2, so kids[4]. Adding n keeps
    // the unsigned subtraction from going below zero.
    const std::size_t n = end - start;
    const std::size_t pos = at - start;
    return kids[start + (previous ? (pos + n - 1) % n : (pos + 1) % n)];
}

UINT GetDlgItemTextW(HWND dialog, int id, LPWSTR out, int max) {
    HWND c = GetDlgItem(dialog, id);
    if (!c) {
        if (out && max > 0) out[0] = 0;
        return 0;
    }
    return static_cast<UINT>(GetWindowTextW(c, out, max));
}

BOOL SetDlgItemTextW(HWND dialog, int id, LPCWSTR text) {
    HWND c = GetDlgItem(dialog, id);
    return c ? SetWindowTextW(c, text) : FALSE;
}

UINT GetDlgItemInt(HWND dialog, int id, BOOL* translated, BOOL isSigned) {
    // Assumes failure until the whole text has been accepted, so a returned 0 can be told from a
    // real zero. Spaces around the number are allowed: " 42 " gives 42, while "42a" fails.
    if (translated) *translated = FALSE;
    HWND c = GetDlgItem(dialog, id);
    if (!c) return 0;
    std::u16string t = WindowText(c);
    std::size_t i = 0;
    while (i < t.size() && t[i] == u' ') ++i;
    bool negative = false;
    if (isSigned && i < t.size() && t[i] == u'-') {
        negative = true;
        ++i;
    }
    if (i >= t.size() || t[i] < u'0' || t[i] > u'9') return 0;
    long long v = 0;
    for (; i < t.size() && t[i] >= u'0' && t[i] <= u'9'; ++i) {
        v = v * 10 + (t[i] - u'0');
        // Checked after each digit, so v cannot overflow however long the text is.
        if (v > 0xFFFFFFFFLL) return 0;
    }
    while (i < t.size() && t[i] == u' ') ++i;
    if (i != t.size()) return 0;
    if (translated) *translated = TRUE;
    return static_cast<UINT>(negative ? -v : v);
}

BOOL SetDlgItemInt(HWND dialog, int id, UINT value, BOOL isSigned) {
    // The same bits print differently: 4294967295 is shown as "-1" when signed. The digits are
    // ASCII, so each char widens directly to UTF-16.
    std::string s = isSigned ? std::to_string(static_cast<INT>(value)) : std::to_string(value);
    return SetDlgItemTextW(dialog, id, std::u16string(s.begin(), s.end()).c_str());
}

LRESULT SendDlgItemMessageW(HWND dialog, int id, UINT msg, WPARAM wParam, LPARAM lParam) {
    HWND c = GetDlgItem(dialog, id);
    return c ? SendMessageW(c, msg, wParam, lParam) : 0;
}

BOOL CheckDlgButton(HWND dialog, int id, UINT check) {
    HWND c = GetDlgItem(dialog, id);
    if (!c) return FALSE;
    SendMessageW(c, BM_SETCHECK, check, 0);
    return TRUE;
}

UINT IsDlgButtonChecked(HWND dialog, int id) {
    HWND c = GetDlgItem(dialog, id);
    return c ? static_cast<UINT>(SendMessageW(c, BM_GETCHECK, 0, 0)) : 0;
}

BOOL CheckRadioButton(HWND dialog, int first, int last, int check) {
    for (int id = first; id <= last; ++id) {
        // Ids without a control are skipped, and a `check` outside the range leaves the whole
        // range unchecked.
        if (HWND c = GetDlgItem(dialog, id)) SendMessageW(c, BM_SETCHECK, id == check ? BST_CHECKED : BST_UNCHECKED, 0);
    }
    return TRUE;
}
