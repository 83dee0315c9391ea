// The notification area and the system version of the Win32 stand-in.
// The notification area is a recorder: it keeps the icons the program
// shows (icon, tip, callback message) for tests and views, and a user's
// clicks on an icon come back as the icon's callback message.
#pragma once

#include <string>
#include <vector>

#include "platform/win32/win_window.h"

inline constexpr DWORD NIM_ADD = 0;
inline constexpr DWORD NIM_MODIFY = 1;
inline constexpr DWORD NIM_DELETE = 2;
inline constexpr UINT NIF_MESSAGE = 0x1;
inline constexpr UINT NIF_ICON = 0x2;
inline constexpr UINT NIF_TIP = 0x4;
// The record's size on the platform the utility was written for (the
// layout with a 128-character tip); Shell_NotifyIconW takes that size as
// well as this layout's own.
inline constexpr DWORD kNotifyIconDataV2Size = 936;

struct NOTIFYICONDATAW {
    DWORD cbSize = 0;
    HWND hWnd = nullptr;
    UINT uID = 0;
    UINT uFlags = 0;
    UINT uCallbackMessage = 0;
    HICON hIcon = nullptr;
    WCHAR szTip[128] = {};
    DWORD dwState = 0;
    DWORD dwStateMask = 0;
    WCHAR szInfo[256] = {};
    UINT uTimeoutOrVersion = 0;
    WCHAR szInfoTitle[64] = {};
    DWORD dwInfoFlags = 0;
};
using PNOTIFYICONDATAW = NOTIFYICONDATAW*;

BOOL Shell_NotifyIconW(DWORD message, PNOTIFYICONDATAW data);
// The system version: low byte major, next byte minor, high bit clear on
// the NT family. 5.1 (NT family) unless a test sets another.
DWORD GetVersion();

namespace vx::win32 {

struct TrayIcon {
    HWND hwnd = nullptr;
    UINT id = 0;
    UINT callbackMessage = 0;
    HICON icon = nullptr;
    std::u16string tip;
};
// The icons in the notification area now, in the order they were added.
std::vector<TrayIcon> TrayIcons();
// Every Shell_NotifyIconW call, as "add", "modify" or "delete" and the
// icon id, for tests.
std::vector<std::pair<DWORD, UINT>> TrayCalls();
void ResetTray();
// A user's mouse event (WM_LBUTTONDBLCLK, WM_LBUTTONUP, WM_RBUTTONUP) on
// the icon: posted to its window as the callback message, wParam = icon id,
// lParam = the event. Nothing happens for an icon that is not shown.
bool UserTrayEvent(HWND hwnd, UINT id, UINT mouseMessage);
void SetSystemVersion(DWORD version);

}  // namespace vx::win32
