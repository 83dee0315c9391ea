// Message boxes and the user agent that answers them, the window
// observers, and the user-input calls that turn a user's actions into the
// messages the platform sends.
#include "platform/win32/win_user.h"

#include <algorithm>
#include <mutex>

#include "platform/win32/win_internal.h"
#include "platform/win32/win_scripted_user.h"

namespace vx::win32 {
namespace {

// Presses the first button of every box and dismisses every menu.
class DefaultAgent : public UserAgent {
public:
    // Answers on the spot, so the loop in MessageBoxW finds its condition already met.
    void messageBox(MessageBoxRequest& request) override { request.answer(FirstButtonOf(request.type)); }
    void popupMenu(PopupMenuRequest& request) override { request.answer(0); }
};

DefaultAgent g_defaultAgent;
std::mutex g_agentMutex;
UserAgent* g_agent = nullptr;
std::vector<WindowObserver*> g_observers;

// Returns a copy so that the callbacks run without g_agentMutex; an observer that adds or removes
// observers from its callback would otherwise lock the same mutex twice.
std::vector<WindowObserver*> observers() {
    std::lock_guard<std::mutex> g(g_agentMutex);
    return g_observers;
}

}  // namespace

int FirstButtonOf(UINT type) {
    switch (type & MB_TYPEMASK) {
    case MB_OKCANCEL: return IDOK;
    case MB_ABORTRETRYIGNORE: return IDABORT;
    case MB_YESNOCANCEL:
    case MB_YESNO: return IDYES;
    case MB_RETRYCANCEL: return IDRETRY;
    default: return IDOK;
    }
}

void MessageBoxRequest::answer(int button) {
    answered = true;
    result = button;
    PostThreadMessageW(thread, WM_NULL, 0, 0);  // wakes the asking loop
}

void PopupMenuRequest::answer(UINT chosen) {
    answered = true;
    command = chosen;
    PostThreadMessageW(thread, WM_NULL, 0, 0);
}

void SetUserAgent(UserAgent* agent) {
    std::lock_guard<std::mutex> g(g_agentMutex);
    g_agent = agent;
}

UserAgent* CurrentUserAgent() {
    std::lock_guard<std::mutex> g(g_agentMutex);
    // Never null, so callers use the result without a check.
    return g_agent ? g_agent : &g_defaultAgent;
}

void AddWindowObserver(WindowObserver* observer) {
    std::lock_guard<std::mutex> g(g_agentMutex);
    g_observers.push_back(observer);
}

void RemoveWindowObserver(WindowObserver* observer) {
    std::lock_guard<std::mutex> g(g_agentMutex);
    std::erase(g_observers, observer);
}

void NotifyWindowChanged(HWND hwnd, WindowChange change) {
    for (WindowObserver* o : observers()) o->windowChanged(hwnd, change);
}

void NotifyModalLoop(HWND dialog, bool running) {
    for (WindowObserver* o : observers()) o->modalLoopChanged(dialog, running);
}

// ---- User input ----
namespace {
bool takesInput(HWND hwnd) { return IsWindow(hwnd) && IsWindowEnabled(hwnd) && IsWindowVisible(hwnd); }
}  // namespace

void UserClick(HWND button) {
    if (!takesInput(button)) return;  // a user cannot press what is disabled or hidden
    SetFocus(button);
    SendMessageW(button, BM_CLICK, 0, 0);
}

void UserType(HWND edit, const std::u16string& text) {
    if (!takesInput(edit)) return;
    detail::EditUserInput(edit, text);
}

void UserReplaceText(HWND edit, const std::u16string& text) {
    if (!takesInput(edit)) return;
    // Selects the whole text, counted in UTF-16 units, so the input below replaces it and does not
    // insert at the caret: for "abc" the selection becomes 0 to 3.
    detail::WithWindow(edit, [](detail::Window& w) {
        w.control.selStart = 0;
        w.control.selEnd = static_cast<DWORD>(w.text.size());
    });
    if (text.empty()) {
        // Deleting the selection.
        if (WindowText(edit).empty()) return;
        detail::WithWindow(edit, [](detail::Window& w) {
            w.text.clear();
            w.control.selStart = w.control.selEnd = 0;
        });
        // Sent after WithWindow has returned, since the receivers may call back into the window;
        // observers hear first, then the parent gets update before change.
        NotifyWindowChanged(edit, WindowChange::Text);
        // The two classes number these notifications differently: 6 and 5 for a combo box, 0x0400
        // and 0x0300 for an edit.
        const bool combo = WindowClass(edit) == WC_COMBOBOX;
        detail::NotifyParentCommand(edit, combo ? CBN_EDITUPDATE : EN_UPDATE);
        detail::NotifyParentCommand(edit, combo ? CBN_EDITCHANGE : EN_CHANGE);
        return;
    }
    detail::EditUserInput(edit, text);
}

void UserSetCaret(HWND edit, DWORD start, DWORD end) {
    SendMessageW(edit, EM_SETSEL, start, static_cast<LPARAM>(end));
}

void UserDropDown(HWND combo) {
    if (!takesInput(combo)) return;
    detail::NotifyParentCommand(combo, CBN_DROPDOWN);
}

void UserSelectItem(HWND combo, int index) {
    if (!takesInput(combo)) return;
    if (index < 0 || index >= static_cast<int>(SendMessageW(combo, CB_GETCOUNT, 0, 0))) return;
    SendMessageW(combo, CB_SETCURSEL, static_cast<WPARAM>(index), 0);
    // CB_SETCURSEL does not notify the parent on Windows, so the change a user makes is reported
    // here by hand.
    detail::NotifyParentCommand(combo, CBN_SELCHANGE);
}

void UserClickRow(HWND list, int row, bool doubleClick) {
    if (!takesInput(list)) return;
    const int rows = static_cast<int>(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0));
    // A row past the end counts as a click on empty space: the selection is cleared, the selection
    // mark stays, and the notification carries iItem -1. With 3 rows, row 3 becomes -1.
    if (row >= rows) row = -1;
    detail::WithWindow(list, [&](detail::Window& w) {
        for (UINT& s : w.control.rowState) s &= ~(LVIS_SELECTED | LVIS_FOCUSED);
        if (row >= 0) {
            w.control.rowState[row] |= LVIS_SELECTED | LVIS_FOCUSED;
            w.control.selectionMark = row;
        }
    });
    NotifyWindowChanged(list, WindowChange::State);
    HWND parent = GetParent(list);
    auto send = [&](UINT code) {
        NMITEMACTIVATE n;
        n.hdr.hwndFrom = list;
        n.hdr.idFrom = static_cast<UINT_PTR>(GetDlgCtrlID(list));
        n.hdr.code = code;
        n.iItem = row;
        SendMessageW(parent, WM_NOTIFY, n.hdr.idFrom, reinterpret_cast<LPARAM>(&n));
    };
    send(NM_CLICK);
    // The handler of the first click may have destroyed the list.
    if (doubleClick && IsWindow(list)) send(NM_DBLCLK);
}

void UserMoveTrackbar(HWND trackbar, int pos) {
    if (!takesInput(trackbar)) return;
    SendMessageW(trackbar, TBM_SETPOS, TRUE, pos);
    // Reads the position back, as the control may limit it to its range; the parent then hears the
    // value in effect.
    pos = static_cast<int>(SendMessageW(trackbar, TBM_GETPOS, 0, 0));
    HWND parent = GetParent(trackbar);
    const auto lp = reinterpret_cast<LPARAM>(trackbar);
    SendMessageW(parent, WM_HSCROLL, MAKEWPARAM(TB_THUMBTRACK, pos), lp);
    SendMessageW(parent, WM_HSCROLL, MAKEWPARAM(TB_THUMBPOSITION, pos), lp);
    SendMessageW(parent, WM_HSCROLL, MAKEWPARAM(TB_ENDTRACK, 0), lp);
}

void UserKey(HWND hwnd, UINT virtualKey) {
    if (!IsWindow(hwnd)) return;
    // Posted, so the keys pass through the message loop, where on Windows dialog key handling and
    // translation happen, and the call does not wait for them to be handled.
    PostMessageW(hwnd, WM_KEYDOWN, virtualKey, 1);
    PostMessageW(hwnd, WM_KEYUP, virtualKey, static_cast<LPARAM>(0xC0000001u));
}

void UserSysCommand(HWND hwnd, UINT command, bool withMouse) {
    if (!IsWindow(hwnd)) return;
    LPARAM where = 0;
    if (withMouse) {
        // The point of the caption button, in screen coordinates; never 0.
        RECT r;
        // A right edge of 200 and a top of 50 give the point 190, 60; a window partly off the
        // screen is held to at least 1 in both.
        GetWindowRect(hwnd, &r);
        where = MAKELPARAM(std::max<LONG>(r.right - 10, 1), std::max<LONG>(r.top + 10, 1));
    }
    PostMessageW(hwnd, WM_SYSCOMMAND, command, where);
}

}  // namespace vx::win32

using namespace vx::win32;

int MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type) {
    MessageBoxRequest request;
    request.thread = GetCurrentThreadId();
    request.owner = owner;
    request.text = detail::FromPtr(text);
    request.caption = caption ? std::u16string(caption) : std::u16string(u"Error");
    request.type = type;
    // The owner takes no input while the box is up.
    const bool disable = owner && IsWindowEnabled(owner);
    // An owner that was already disabled, say by an outer box, is left alone here and below, so
    // closing the inner box does not enable it too early.
    if (disable) EnableWindow(owner, FALSE);
    CurrentUserAgent()->messageBox(request);
    // The agent may answer inside the call above or later from a message handled here; request
    // lives on this stack, so the agent must not touch it after answering.
    RunLoopUntil([&] { return request.answered; });
    // The owner may have been destroyed while the loop ran.
    if (disable && IsWindow(owner)) EnableWindow(owner, TRUE);
    return request.result;
}

BOOL MessageBeep(UINT) { return TRUE; }
