// Shared inside the window core: the window record, the per-thread queue
// and the helpers the control, dialog, menu and user files use. Not for the
// utility.
#pragma once

#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/win32/win_dialog.h"
#include "platform/win32/win_user.h"
#include "platform/win32/win_window.h"

namespace vx::win32::detail {

struct Window {
    HWND handle = nullptr;
    std::u16string cls;
    std::u16string text;
    DWORD style = 0;
    DWORD exStyle = 0;
    int id = 0;
    HWND parent = nullptr;  // the parent of a child, the owner of a popup
    std::vector<HWND> children;
    DWORD thread = 0;
    WNDPROC proc = nullptr;
    RECT rect;
    LONG_PTR userData = 0;
    std::map<std::u16string, HANDLE> props;
    void* object = nullptr;
    bool destroying = false;
    // Dialogs.
    bool isDialog = false;
    DLGPROC dlgProc = nullptr;
    LONG_PTR dlgResult = 0;
    LONG_PTR dlgUser = 0;
    bool ended = false;
    INT_PTR endResult = 0;
    HICON icons[2] = {nullptr, nullptr};
    // Built-in controls.
    ControlState control;
};

// The table lock guards every Window field. Never held while a window
// procedure, an observer or the user agent runs.
std::mutex& TableMutex();
// The record of a live window, or null. Requires TableMutex().
Window* FindLocked(HWND hwnd);
// Runs `fn` on the record under the table lock; false when the window is gone.
template <typename Fn>
bool WithWindow(HWND hwnd, Fn&& fn) {
    std::lock_guard<std::mutex> g(TableMutex());
    Window* w = FindLocked(hwnd);
    if (!w) return false;
    fn(*w);
    return true;
}

// The procedure of a built-in class, or null.
WNDPROC BuiltinClassProc(const std::u16string& cls);
// Sends a control notification to the control's parent.
void NotifyParentCommand(HWND control, WORD code);
// Typing into an edit or an editable combo box (win_controls.cpp).
void EditUserInput(HWND edit, const std::u16string& text);
bool IsRadioButton(DWORD style);
bool IsButtonClass(const std::u16string& cls);
// Case-insensitive comparison of UTF-16 text (ASCII and Latin-1 letters).
std::u16string UpperCase(std::u16string text);
// Copies text into a caller's buffer of `max` units, cut at max - 1 and
// terminated; returns the units copied.
int CopyOut(const std::u16string& text, LPWSTR out, int max);
std::u16string FromPtr(LPCWSTR text);

}  // namespace vx::win32::detail
