// The user at the other side of the core: message boxes and pop-up menus
// wait for an answer from the user agent; a window observer sees every
// change of a window's state; and the user-input calls turn what a user
// does (a click, typing, a choice in a list, a key, the close box) into the
// messages the real platform would send. The view (a separate library over
// a GUI toolkit) implements the observer and the agent and calls the input
// functions; tests use the scripted user (win_scripted_user.h).
//
// All of these run on the thread that owns the windows.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/win32/win_menu.h"
#include "platform/win32/win_window.h"

int MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type);
BOOL MessageBeep(UINT type);

namespace vx::win32 {

// A question put to the user. The agent answers it at once or later (the
// view, once the user pressed a button); until then the asking thread runs
// a modal loop, so timers and posted messages go on being served.
struct MessageBoxRequest {
    DWORD thread = 0;  // the asking thread, woken by answer()
    HWND owner = nullptr;
    std::u16string text;
    std::u16string caption;
    UINT type = 0;
    bool answered = false;
    int result = 0;
    void answer(int button);
};

struct PopupMenuRequest {
    DWORD thread = 0;
    HMENU menu = nullptr;
    HWND owner = nullptr;
    UINT flags = 0;
    POINT at;
    bool answered = false;
    UINT command = 0;  // 0 = dismissed
    void answer(UINT chosen);
};

class UserAgent {
public:
    virtual ~UserAgent() = default;
    virtual void messageBox(MessageBoxRequest& request) = 0;
    virtual void popupMenu(PopupMenuRequest& request) = 0;
    // A modal loop started for `dialog` (after WM_INITDIALOG, once shown).
    virtual void modalLoopStarted(HWND /*dialog*/) {}
};

// What changed about a window, for a view that mirrors it.
enum class WindowChange {
    Created,
    Destroyed,
    Text,
    Visible,
    Enabled,
    Position,
    Style,
    State,  // a control's own state: check, items, selection, range, position, icon
    Focus,
};

class WindowObserver {
public:
    virtual ~WindowObserver() = default;
    virtual void windowChanged(HWND hwnd, WindowChange change) = 0;
    virtual void modalLoopChanged(HWND /*dialog*/, bool /*running*/) {}
};

// One agent and any number of observers per process. Setting a null agent
// restores the default, which presses the first button of a box and
// dismisses menus.
void SetUserAgent(UserAgent* agent);
UserAgent* CurrentUserAgent();
void AddWindowObserver(WindowObserver* observer);
void RemoveWindowObserver(WindowObserver* observer);
void NotifyWindowChanged(HWND hwnd, WindowChange change);
void NotifyModalLoop(HWND dialog, bool running);

// ---- A control's state, as a view shows it ----
struct ListColumn {
    std::u16string text;
    int width = 0;
    int format = 0;
};
struct ControlState {
    int check = 0;                        // buttons
    std::vector<std::u16string> items;    // combo boxes
    std::vector<LPARAM> itemData;
    int curSel = -1;                      // combo boxes
    UINT limit = 0;                       // edits (0 = the platform's maximum)
    DWORD selStart = 0, selEnd = 0;       // edits: selection and caret (selEnd)
    std::vector<ListColumn> columns;      // list views
    std::vector<std::vector<std::u16string>> rows;
    std::vector<UINT> rowState;
    std::vector<LPARAM> rowData;
    int selectionMark = -1;
    DWORD extendedStyle = 0;
    int rangeMin = 0, rangeMax = 100, pos = 0;  // trackbars and progress bars
    int ticFreq = 1, pageSize = 0;
    HICON icon = nullptr;                 // static icons
};
// A copy of a control's state (an empty state for other windows).
ControlState GetControlState(HWND control);

// ---- User input: what a user does, delivered as the platform would ----
// A click on a button (check boxes and radio buttons change as the button
// style says, then BN_CLICKED goes to the parent).
void UserClick(HWND button);
// Typing into an edit (or an editable combo box) at its caret, replacing
// the selection; the limit and ES_NUMBER are applied; EN_UPDATE and
// EN_CHANGE follow. UserReplaceText selects everything first.
void UserType(HWND edit, const std::u16string& text);
void UserReplaceText(HWND edit, const std::u16string& text);
void UserSetCaret(HWND edit, DWORD start, DWORD end);
// Opening a combo box's list (CBN_DROPDOWN) and choosing an item
// (CBN_SELCHANGE).
void UserDropDown(HWND combo);
void UserSelectItem(HWND combo, int index);
// A click or double click on a list-view row (NM_CLICK / NM_DBLCLK).
void UserClickRow(HWND list, int row, bool doubleClick = false);
// Dragging a trackbar's thumb to `pos` (WM_HSCROLL / WM_VSCROLL to the parent).
void UserMoveTrackbar(HWND trackbar, int pos);
// A key pressed in the focused window (posted, so the loop's filter sees it).
void UserKey(HWND hwnd, UINT virtualKey);
// A system command: with the mouse the position argument holds the point
// clicked; from the keyboard it is 0.
void UserSysCommand(HWND hwnd, UINT command, bool withMouse);

}  // namespace vx::win32
