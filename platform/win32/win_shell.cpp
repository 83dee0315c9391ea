// The notification-area recorder and the system version.
#include "platform/win32/win_shell.h"

#include <algorithm>
#include <mutex>

#include "platform/win32/win_user.h"

namespace vx::win32 {
namespace {
// Guards g_icons and g_calls; the readers below return copies, so a caller holds no reference into
// them after the lock is gone.
std::mutex g_trayMutex;
std::vector<TrayIcon> g_icons;
std::vector<std::pair<DWORD, UINT>> g_calls;
DWORD g_version = 0x0A280105;  // 5.1, build 2600, NT family

std::u16string tipOf(const NOTIFYICONDATAW& d) {
    std::u16string t(d.szTip, d.szTip + 128);
    // Cuts at the first null. With none in the 128 units find returns npos and the minimum gives
    // 127, the longest text that leaves room for a terminator.
    t.resize(std::min<std::size_t>(t.find(u'\0'), 127));
    return t;
}
}  // namespace

std::vector<TrayIcon> TrayIcons() {
    std::lock_guard<std::mutex> g(g_trayMutex);
    return g_icons;
}

std::vector<std::pair<DWORD, UINT>> TrayCalls() {
    std::lock_guard<std::mutex> g(g_trayMutex);
    return g_calls;
}

void ResetTray() {
    std::lock_guard<std::mutex> g(g_trayMutex);
    g_icons.clear();
    g_calls.clear();
}

bool UserTrayEvent(HWND hwnd, UINT id, UINT mouseMessage) {
    UINT callback = 0;
    {
        std::lock_guard<std::mutex> g(g_trayMutex);
        auto it = std::find_if(g_icons.begin(), g_icons.end(), [&](const TrayIcon& i) { return i.hwnd == hwnd && i.id == id; });
        // An icon added without NIF_MESSAGE has callback 0 and gets no events.
        if (it == g_icons.end() || !it->callbackMessage) return false;
        callback = it->callbackMessage;
    }
    // The lock is released by now, so posting runs without g_trayMutex held.
    return PostMessageW(hwnd, callback, id, static_cast<LPARAM>(mouseMessage)) != FALSE;
}

void SetSystemVersion(DWORD version) { g_version = version; }

}  // namespace vx::win32

using namespace vx::win32;

BOOL Shell_NotifyIconW(DWORD message, PNOTIFYICONDATAW data) {
    if (!data || (data->cbSize != sizeof(NOTIFYICONDATAW) && data->cbSize != kNotifyIconDataV2Size)) return FALSE;
    if (!IsWindow(data->hWnd)) return FALSE;
    std::lock_guard<std::mutex> g(g_trayMutex);
    // Logged before the icon is looked up, so a duplicate NIM_ADD or a NIM_DELETE of an unknown
    // icon is recorded though it returns FALSE; calls refused by the size or window checks are
    // not.
    g_calls.push_back({message, data->uID});
    auto it = std::find_if(g_icons.begin(), g_icons.end(),
                           [&](const TrayIcon& i) { return i.hwnd == data->hWnd && i.id == data->uID; });
    // Copies just the fields flagged in uFlags. A NIM_MODIFY with NIF_TIP alone changes the tip
    // and keeps the icon and callback.
    auto apply = [&](TrayIcon& icon) {
        if (data->uFlags & NIF_MESSAGE) icon.callbackMessage = data->uCallbackMessage;
        if (data->uFlags & NIF_ICON) icon.icon = data->hIcon;
        if (data->uFlags & NIF_TIP) icon.tip = tipOf(*data);
    };
    switch (message) {
    case NIM_ADD: {
        if (it != g_icons.end()) return FALSE;  // already there
        TrayIcon icon;
        icon.hwnd = data->hWnd;
        icon.id = data->uID;
        apply(icon);
        g_icons.push_back(icon);
        return TRUE;
    }
    case NIM_MODIFY:
        if (it == g_icons.end()) return FALSE;
        apply(*it);
        return TRUE;
    case NIM_DELETE:
        if (it == g_icons.end()) return FALSE;
        g_icons.erase(it);
        return TRUE;
    default: return FALSE;
    }
}

DWORD GetVersion() { return g_version; }
