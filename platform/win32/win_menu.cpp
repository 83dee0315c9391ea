// Menus built by program or loaded from the resource table, icons by
// resource id, and pop-up menus answered by the user agent.
#include "platform/win32/win_menu.h"

#include <map>
#include <memory>
#include <mutex>

#include "platform/win32/win_internal.h"

namespace vx::win32 {
namespace {

// Holds menus and icons in tables keyed by made-up handles, and lets a pop-up menu be answered by
// the user agent. A menu is a list of items, and a sub-menu is a separate table entry that its
// item names by handle, so destroying a menu walks those handles. g_menuMutex guards all the
// tables; the helpers ending in Locked expect the caller to hold it and must not lock it again.
// Most edits follow one path: lock, find the item with locateLocked, then change the menu that it
// reports as owner. TrackPopupMenu runs messages without the lock and looks the chosen command up
// afterwards.
struct MenuItem {
    std::u16string text;
    UINT id = 0;
    UINT flags = 0;
    HMENU popup = nullptr;
};
struct Menu {
    std::vector<MenuItem> items;
    // An index into `items`, or -1 for no default. Removing an item must adjust it, or it would
    // point at a neighbour or past the end.
    int defaultPos = -1;
};

std::mutex g_menuMutex;
std::map<HMENU, Menu> g_menuTable;
// Only counts upwards, so the handle of a destroyed menu is not given to a new one and lookups
// with it fail.
std::uintptr_t g_nextMenu = 0x30000;
// This map and the next are inverses of each other and are filled together in LoadIconW.
std::map<int, HICON> g_iconsById;
std::map<HICON, int> g_idsByIcon;
std::map<int, std::u16string> g_iconNames;
std::uintptr_t g_nextIcon = 0x50000;

HMENU newMenuLocked() {
    HMENU h = reinterpret_cast<HMENU>(g_nextMenu);
    g_nextMenu += 4;
    g_menuTable[h] = Menu{};
    return h;
}

// The pointer is good while the mutex is held; once it is released, another thread may erase the
// entry.
Menu* findLocked(HMENU menu) {
    auto it = g_menuTable.find(menu);
    return it == g_menuTable.end() ? nullptr : &it->second;
}

// The position of an item named by command (searching sub-menus too) or
// by position; the menu it is in goes to `owner`.
int locateLocked(HMENU menu, UINT item, UINT flags, Menu*& owner) {
    Menu* m = findLocked(menu);
    if (!m) return -1;
    if (flags & MF_BYPOSITION) {
        owner = m;
        // A position counts within this menu alone; sub-menus are not searched.
        return item < m->items.size() ? static_cast<int>(item) : -1;
    }
    // The menu's own items are tried before any sub-menu, so a direct item wins over a nested one
    // with the same command. Separators are passed over because their id, often 0, is not a
    // command.
    for (std::size_t i = 0; i < m->items.size(); ++i) {
        if (!m->items[i].popup && !(m->items[i].flags & MF_SEPARATOR) && m->items[i].id == item) {
            owner = m;
            return static_cast<int>(i);
        }
    }
    for (auto& it : m->items) {
        if (it.popup) {
            // The call that finds the item sets `owner`, so the index belongs to that sub-menu and
            // not to the menu the search began in.
            int at = locateLocked(it.popup, item, flags, owner);
            if (at >= 0) return at;
        }
    }
    return -1;
}

MenuItem makeItem(UINT flags, UINT_PTR idOrPopup, LPCWSTR text) {
    MenuItem item;
    // MF_BYPOSITION tells how the caller addressed an item and is no property of the item, so it
    // is not stored.
    item.flags = flags & ~(MF_BYPOSITION);
    if (flags & MF_POPUP)
        item.popup = reinterpret_cast<HMENU>(idOrPopup);
    else
        item.id = static_cast<UINT>(idOrPopup);
    if (!(flags & MF_SEPARATOR) && text) item.text = text;
    return item;
}

HMENU buildLocked(const std::vector<MenuItemTemplate>& items, bool popup) {
    (void)popup;
    // The menu gets its handle before its items are read, and sub-menus are built by recursion
    // under the lock the caller already holds.
    HMENU h = newMenuLocked();
    for (const MenuItemTemplate& t : items) {
        MenuItem item;
        item.text = t.text;
        item.id = t.id;
        item.flags = t.flags;
        if (!t.popup.empty()) {
            item.popup = buildLocked(t.popup, true);
            item.flags |= MF_POPUP;
        } else if (t.id == 0 && t.text.empty()) {
            // Templates have no separator flag of their own to set: id 0 with empty text and no
            // sub-menu makes one.
            item.flags |= MF_SEPARATOR;
        }
        g_menuTable[h].items.push_back(item);
    }
    return h;
}

}  // namespace

void RegisterIcon(int id, std::u16string name) {
    std::lock_guard<std::mutex> g(g_menuMutex);
    g_iconNames[id] = std::move(name);
}

int IconResourceId(HICON icon) {
    std::lock_guard<std::mutex> g(g_menuMutex);
    auto it = g_idsByIcon.find(icon);
    return it == g_idsByIcon.end() ? 0 : it->second;
}

// Returns a copy, so the caller can read it without the lock. An unknown handle gives the same
// empty list as a menu without items.
std::vector<MenuItemView> MenuItems(HMENU menu) {
    std::lock_guard<std::mutex> g(g_menuMutex);
    std::vector<MenuItemView> out;
    Menu* m = findLocked(menu);
    if (!m) return out;
    for (std::size_t i = 0; i < m->items.size(); ++i) {
        const MenuItem& it = m->items[i];
        MenuItemView v;
        v.text = it.text;
        v.id = it.id;
        v.separator = (it.flags & MF_SEPARATOR) != 0;
        // Grayed and disabled are reported as one state.
        v.grayed = (it.flags & (MF_GRAYED | MF_DISABLED)) != 0;
        v.checked = (it.flags & MF_CHECKED) != 0;
        v.isDefault = static_cast<int>(i) == m->defaultPos;
        v.popup = it.popup;
        out.push_back(v);
    }
    return out;
}

}  // namespace vx::win32

using namespace vx::win32;

HMENU CreateMenu() {
    std::lock_guard<std::mutex> g(g_menuMutex);
    return newMenuLocked();
}

HMENU CreatePopupMenu() { return CreateMenu(); }

HMENU LoadMenuW(HINSTANCE, LPCWSTR name) {
    if (!IS_INTRESOURCE(name)) return nullptr;
    // The template lookup takes and releases its own mutex before g_menuMutex is locked, so the
    // two are not held together.
    const MenuTemplate* t = FindMenuTemplate(static_cast<int>(reinterpret_cast<ULONG_PTR>(name)));
    if (!t) return nullptr;
    std::lock_guard<std::mutex> g(g_menuMutex);
    // Each load builds new menus, so changes to one do not reach the template or another loaded
    // copy.
    return buildLocked(t->items, false);
}

BOOL DestroyMenu(HMENU menu) {
    std::vector<HMENU> popups;
    {
        std::lock_guard<std::mutex> g(g_menuMutex);
        Menu* m = findLocked(menu);
        if (!m) return FALSE;
        for (auto& it : m->items)
            if (it.popup) popups.push_back(it.popup);
        // The entry goes before its sub-menus are visited, so a handle met a second time is not
        // found and the recursion ends.
        g_menuTable.erase(menu);
    }
    // Done after the lock is released, because each call locks g_menuMutex again and std::mutex is
    // not recursive.
    for (HMENU p : popups) DestroyMenu(p);
    return TRUE;
}

BOOL AppendMenuW(HMENU menu, UINT flags, UINT_PTR idOrPopup, LPCWSTR text) {
    std::lock_guard<std::mutex> g(g_menuMutex);
    Menu* m = findLocked(menu);
    if (!m) return FALSE;
    m->items.push_back(makeItem(flags, idOrPopup, text));
    return TRUE;
}

BOOL InsertMenuW(HMENU menu, UINT position, UINT flags, UINT_PTR idOrPopup, LPCWSTR text) {
    std::lock_guard<std::mutex> g(g_menuMutex);
    Menu* owner = nullptr;
    int at = locateLocked(menu, position, flags, owner);
    // With three items, position 7 is not found and the new item becomes the fourth. An unknown
    // command is likewise appended to the menu passed in.
    if (at < 0) {
        Menu* m = findLocked(menu);
        if (!m) return FALSE;
        m->items.push_back(makeItem(flags, idOrPopup, text));  // past the end: appended
        return TRUE;
    }
    // For a command found in a sub-menu, the new item goes into that sub-menu, just before the
    // match.
    owner->items.insert(owner->items.begin() + at, makeItem(flags, idOrPopup, text));
    return TRUE;
}

BOOL ModifyMenuW(HMENU menu, UINT position, UINT flags, UINT_PTR idOrPopup, LPCWSTR text) {
    std::lock_guard<std::mutex> g(g_menuMutex);
    Menu* owner = nullptr;
    int at = locateLocked(menu, position, flags, owner);
    if (at < 0) return FALSE;
    // Replaces the whole item: a check mark or grayed state is lost unless `flags` carries it
    // again.
    owner->items[at] = makeItem(flags, idOrPopup, text);
    return TRUE;
}

BOOL DeleteMenu(HMENU menu, UINT position, UINT flags) {
    HMENU popup = nullptr;
    {
        std::lock_guard<std::mutex> g(g_menuMutex);
        Menu* owner = nullptr;
        int at = locateLocked(menu, position, flags, owner);
        if (at < 0) return FALSE;
        // Read before the erase, which destroys the item holding the handle.
        popup = owner->items[at].popup;
        owner->items.erase(owner->items.begin() + at);
        // With the default at 3, deleting item 1 moves it to 2, and deleting item 3 clears it.
        if (owner->defaultPos == at) owner->defaultPos = -1;
        else if (owner->defaultPos > at) --owner->defaultPos;
    }
    if (popup) DestroyMenu(popup);
    return TRUE;
}

// Unlike DeleteMenu, this leaves an attached sub-menu in the table, so its handle stays usable and
// must be destroyed separately.
BOOL RemoveMenu(HMENU menu, UINT position, UINT flags) {
    std::lock_guard<std::mutex> g(g_menuMutex);
    Menu* owner = nullptr;
    int at = locateLocked(menu, position, flags, owner);
    if (at < 0) return FALSE;
    owner->items.erase(owner->items.begin() + at);
    if (owner->defaultPos == at) owner->defaultPos = -1;
    else if (owner->defaultPos > at) --owner->defaultPos;
    return TRUE;
}

HMENU GetSubMenu(HMENU menu, int position) {
    std::lock_guard<std::mutex> g(g_menuMutex);
    Menu* m = findLocked(menu);
    if (!m || position < 0 || position >= static_cast<int>(m->items.size())) return nullptr;
    return m->items[position].popup;
}

UINT GetMenuItemID(HMENU menu, int position) {
    std::lock_guard<std::mutex> g(g_menuMutex);
    Menu* m = findLocked(menu);
    if (!m || position < 0 || position >= static_cast<int>(m->items.size())) return static_cast<UINT>(-1);
    // An item that opens a sub-menu has no command, so it gives the same -1 as a bad position.
    if (m->items[position].popup) return static_cast<UINT>(-1);
    return m->items[position].id;
}

int GetMenuItemCount(HMENU menu) {
    std::lock_guard<std::mutex> g(g_menuMutex);
    Menu* m = findLocked(menu);
    // An unknown menu gives -1, distinct from 0 for an empty one; TrackPopupMenu uses this to test
    // the handle.
    return m ? static_cast<int>(m->items.size()) : -1;
}

int GetMenuStringW(HMENU menu, UINT item, LPWSTR out, int max, UINT flags) {
    std::lock_guard<std::mutex> g(g_menuMutex);
    Menu* owner = nullptr;
    int at = locateLocked(menu, item, flags, owner);
    if (at < 0) return 0;
    // Without a buffer the full length is returned, not counting a terminator, so a caller can
    // size one.
    if (!out || max <= 0) return static_cast<int>(owner->items[at].text.size());
    return detail::CopyOut(owner->items[at].text, out, max);
}

BOOL SetMenuDefaultItem(HMENU menu, UINT item, UINT byPosition) {
    std::lock_guard<std::mutex> g(g_menuMutex);
    Menu* m = findLocked(menu);
    if (!m) return FALSE;
    // An item of -1 clears the default.
    if (item == static_cast<UINT>(-1)) {
        m->defaultPos = -1;
        return TRUE;
    }
    Menu* owner = nullptr;
    int at = locateLocked(menu, item, byPosition ? MF_BYPOSITION : MF_BYCOMMAND, owner);
    // The search by command may succeed in a sub-menu, but defaultPos can only index this menu's
    // own items, so such a match is refused.
    if (at < 0 || owner != m) return FALSE;
    m->defaultPos = at;
    return TRUE;
}

UINT GetMenuDefaultItem(HMENU menu, UINT byPosition, UINT) {
    std::lock_guard<std::mutex> g(g_menuMutex);
    Menu* m = findLocked(menu);
    if (!m || m->defaultPos < 0) return static_cast<UINT>(-1);
    return byPosition ? static_cast<UINT>(m->defaultPos) : m->items[m->defaultPos].id;
}

DWORD CheckMenuItem(HMENU menu, UINT item, UINT check) {
    std::lock_guard<std::mutex> g(g_menuMutex);
    Menu* owner = nullptr;
    // `check` carries both the new state and the way of addressing; without MF_BYPOSITION, `item`
    // is a command.
    int at = locateLocked(menu, item, check & MF_BYPOSITION, owner);
    if (at < 0) return static_cast<DWORD>(-1);
    const DWORD old = owner->items[at].flags & MF_CHECKED;
    // Replaces the check bit alone and keeps the others; the earlier bit is returned, or -1 if
    // there was no such item.
    owner->items[at].flags = (owner->items[at].flags & ~MF_CHECKED) | (check & MF_CHECKED);
    return old;
}

BOOL EnableMenuItem(HMENU menu, UINT item, UINT enable) {
    std::lock_guard<std::mutex> g(g_menuMutex);
    Menu* owner = nullptr;
    int at = locateLocked(menu, item, enable & MF_BYPOSITION, owner);
    if (at < 0) return -1;
    const BOOL old = static_cast<BOOL>(owner->items[at].flags & (MF_GRAYED | MF_DISABLED));
    // Both bits are cleared first, so passing neither of them enables the item.
    owner->items[at].flags = (owner->items[at].flags & ~(MF_GRAYED | MF_DISABLED)) | (enable & (MF_GRAYED | MF_DISABLED));
    return old;
}

BOOL TrackPopupMenu(HMENU menu, UINT flags, int x, int y, int, HWND owner, const RECT*) {
    if (GetMenuItemCount(menu) < 0) return FALSE;
    PopupMenuRequest request;
    request.thread = GetCurrentThreadId();
    request.menu = menu;
    request.owner = owner;
    request.flags = flags;
    request.at = POINT{x, y};
    CurrentUserAgent()->popupMenu(request);
    // The lock must be free here, since handlers run by the loop may use menus themselves.
    RunLoopUntil([&] { return request.answered; });
    // Only an item the menu offers, enabled, can be chosen.
    UINT chosen = 0;
    if (request.command) {
        std::lock_guard<std::mutex> g(g_menuMutex);
        Menu* m = nullptr;
        // Looked up after the loop, because the menu may have changed or been destroyed while
        // messages ran.
        int at = locateLocked(menu, request.command, MF_BYCOMMAND, m);
        if (at >= 0 && !(m->items[at].flags & (MF_GRAYED | MF_DISABLED | MF_SEPARATOR))) chosen = request.command;
    }
    if (flags & TPM_RETURNCMD) return static_cast<BOOL>(chosen);
    if (!chosen) return FALSE;
    // Posted rather than sent, so the owner handles the command after this call has returned.
    if (!(flags & TPM_NONOTIFY)) PostMessageW(owner, WM_COMMAND, MAKEWPARAM(chosen, 0), 0);
    return TRUE;
}

BOOL GetCursorPos(LPPOINT point) {
    if (!point) return FALSE;
    *point = POINT{100, 100};
    return TRUE;
}

// The first request for an id makes its handle and later ones get the same, whether or not
// RegisterIcon knows the id.
HICON LoadIconW(HINSTANCE, LPCWSTR name) {
    if (!IS_INTRESOURCE(name)) return nullptr;
    const int id = static_cast<int>(reinterpret_cast<ULONG_PTR>(name));
    std::lock_guard<std::mutex> g(g_menuMutex);
    auto it = g_iconsById.find(id);
    if (it != g_iconsById.end()) return it->second;
    HICON h = reinterpret_cast<HICON>(g_nextIcon);
    g_nextIcon += 4;
    g_iconsById[id] = h;
    g_idsByIcon[h] = id;
    return h;
}

// Icons from the resource table are shared: destroying one changes nothing.
BOOL DestroyIcon(HICON icon) { return IconResourceId(icon) ? TRUE : FALSE; }

HINSTANCE GetModuleHandleW(LPCWSTR) { return reinterpret_cast<HINSTANCE>(static_cast<std::uintptr_t>(0x400000)); }
