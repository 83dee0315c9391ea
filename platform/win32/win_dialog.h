// Dialog templates as resource data of our own, the resource table (dialog
// templates, menus, icons), dialog windows with their dialog procedures,
// modal loops that nest, and the dialog helpers (items, buttons, radio
// groups, keyboard handling).
//
// A modal loop runs until its own dialog has been ended: EndDialog on an
// outer dialog while an inner one runs only marks the outer one, which
// leaves its loop once the inner loop has returned to it.
#pragma once

#include <functional>
#include <string_view>
#include <string>
#include <vector>

#include "platform/win32/win_window.h"

using DLGPROC = LONG_PTR (*)(HWND, UINT, WPARAM, LPARAM);

// One control of a dialog template. Positions are dialog units.
struct DialogItemTemplate {
    std::u16string className;  // WC_BUTTON, WC_EDIT, ... or a registered class
    std::u16string text;
    int id = -1;
    DWORD style = 0;  // WS_CHILD and WS_VISIBLE are added unless `hidden`
    int x = 0, y = 0, cx = 0, cy = 0;
    bool hidden = false;
    bool disabled = false;
    int iconId = 0;  // static icons: the icon resource shown
};

// One control of a template at its place, in dialog units.
inline DialogItemTemplate DialogItem(std::u16string_view className, int id, DWORD style, std::u16string_view text,
                                     int x, int y, int cx, int cy) {
    DialogItemTemplate t;
    t.className = className;
    t.id = id;
    t.style = style;
    t.text = text;
    t.x = x;
    t.y = y;
    t.cx = cx;
    t.cy = cy;
    return t;
}

struct DialogTemplate {
    std::u16string caption;
    DWORD style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME;
    int x = 0, y = 0, cx = 0, cy = 0;
    std::vector<DialogItemTemplate> items;
};

struct MenuItemTemplate {
    std::u16string text;
    UINT id = 0;                     // command id; 0 with an empty text is a separator
    std::vector<MenuItemTemplate> popup;  // a sub-menu when not empty
    UINT flags = 0;                  // MF_GRAYED, MF_CHECKED
};
struct MenuTemplate {
    std::vector<MenuItemTemplate> items;
};

namespace vx::win32 {
// The resource table of the process (the utility registers its templates at
// start). A later registration of the same id replaces the earlier one.
void RegisterDialogTemplate(int id, DialogTemplate dialog);
const DialogTemplate* FindDialogTemplate(int id);
void RegisterMenuTemplate(int id, MenuTemplate menu);
const MenuTemplate* FindMenuTemplate(int id);
void RegisterIcon(int id, std::u16string name);
// The resource id of an icon handle LoadIconW gave, or 0.
int IconResourceId(HICON icon);

// Runs the calling thread's messages until `dialog` has been ended (or is
// gone) and returns its result. `filter` sees each message first and
// consumes it by returning true (the framework's PreTranslateMessage).
using MessageFilter = std::function<bool(MSG&)>;
INT_PTR RunModalLoop(HWND dialog, const MessageFilter& filter = {});
// Runs messages until `done()` holds (message boxes and menus that wait
// for the user).
void RunLoopUntil(const std::function<bool()>& done);
// Modal loops currently running on this thread, innermost last.
std::vector<HWND> ModalStack();
bool IsDialogEnded(HWND dialog);
}  // namespace vx::win32

// Creates a dialog from the resource table (`name` is MAKEINTRESOURCE(id))
// or from a template record. Children are created in template order; then
// WM_INITDIALOG goes to the dialog procedure; WS_VISIBLE shows it.
HWND CreateDialogParamW(HINSTANCE instance, LPCWSTR name, HWND parent, DLGPROC proc, LPARAM param);
HWND CreateDialogIndirectParamW(HINSTANCE instance, const DialogTemplate* dialog, HWND parent,
                                DLGPROC proc, LPARAM param);
INT_PTR DialogBoxParamW(HINSTANCE instance, LPCWSTR name, HWND parent, DLGPROC proc, LPARAM param);
BOOL EndDialog(HWND dialog, INT_PTR result);
LRESULT DefDlgProcW(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam);
// Enter and Esc of a dialog; TRUE when the message was used.
BOOL IsDialogMessageW(HWND dialog, LPMSG msg);
HWND GetNextDlgGroupItem(HWND dialog, HWND control, BOOL previous);

UINT GetDlgItemTextW(HWND dialog, int id, LPWSTR out, int max);
BOOL SetDlgItemTextW(HWND dialog, int id, LPCWSTR text);
UINT GetDlgItemInt(HWND dialog, int id, BOOL* translated, BOOL isSigned);
BOOL SetDlgItemInt(HWND dialog, int id, UINT value, BOOL isSigned);
LRESULT SendDlgItemMessageW(HWND dialog, int id, UINT msg, WPARAM wParam, LPARAM lParam);
BOOL CheckDlgButton(HWND dialog, int id, UINT check);
UINT IsDlgButtonChecked(HWND dialog, int id);
BOOL CheckRadioButton(HWND dialog, int first, int last, int check);
