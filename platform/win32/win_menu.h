// Menus, icons and pop-up menus. A pop-up menu is answered by the user
// agent (win_user.h): the scripted user of a test or the view.
#pragma once

#include <string>

#include "platform/win32/win_window.h"

HMENU CreateMenu();
HMENU CreatePopupMenu();
HMENU LoadMenuW(HINSTANCE instance, LPCWSTR name);
BOOL DestroyMenu(HMENU menu);
BOOL AppendMenuW(HMENU menu, UINT flags, UINT_PTR idOrPopup, LPCWSTR text);
BOOL InsertMenuW(HMENU menu, UINT position, UINT flags, UINT_PTR idOrPopup, LPCWSTR text);
BOOL ModifyMenuW(HMENU menu, UINT position, UINT flags, UINT_PTR idOrPopup, LPCWSTR text);
BOOL DeleteMenu(HMENU menu, UINT position, UINT flags);
BOOL RemoveMenu(HMENU menu, UINT position, UINT flags);
HMENU GetSubMenu(HMENU menu, int position);
UINT GetMenuItemID(HMENU menu, int position);
int GetMenuItemCount(HMENU menu);
int GetMenuStringW(HMENU menu, UINT item, LPWSTR out, int max, UINT flags);
BOOL SetMenuDefaultItem(HMENU menu, UINT item, UINT byPosition);
UINT GetMenuDefaultItem(HMENU menu, UINT byPosition, UINT flags);
DWORD CheckMenuItem(HMENU menu, UINT item, UINT check);
BOOL EnableMenuItem(HMENU menu, UINT item, UINT enable);
// Shows the menu to the user. With TPM_RETURNCMD the chosen command is
// returned (0 when none); otherwise it is posted to `owner` as WM_COMMAND.
BOOL TrackPopupMenu(HMENU menu, UINT flags, int x, int y, int reserved, HWND owner, const RECT* rect);
BOOL GetCursorPos(LPPOINT point);

HICON LoadIconW(HINSTANCE instance, LPCWSTR name);
BOOL DestroyIcon(HICON icon);
HINSTANCE GetModuleHandleW(LPCWSTR name);

namespace vx::win32 {
struct MenuItemView {
    std::u16string text;
    UINT id = 0;
    bool separator = false;
    bool grayed = false;
    bool checked = false;
    bool isDefault = false;
    HMENU popup = nullptr;
};
// The items of a menu as they are now (for the user agent and tests).
std::vector<MenuItemView> MenuItems(HMENU menu);
}  // namespace vx::win32
