// The control classes' calls that take more than one message, and CMenu.
#include "platform/mfc/afx_controls.h"

void CComboBox::GetLBText(int index, CString& out) const {
    const int len = GetLBTextLen(index);
    if (len < 0) {
        out.Empty();
        return;
    }
    std::u16string buf(static_cast<std::size_t>(len) + 1, u'\0');
    GetLBText(index, buf.data());
    buf.resize(static_cast<std::size_t>(len));
    out = CString(buf);
}

int CListCtrl::InsertColumn(int index, LPCWSTR heading, int format, int width, int subItem) {
    LVCOLUMNW c;
    c.mask = LVCF_TEXT | LVCF_FMT;
    c.fmt = format;
    c.pszText = const_cast<LPWSTR>(heading);
    if (width >= 0) {
        c.mask |= LVCF_WIDTH;
        c.cx = width;
    }
    c.iSubItem = subItem;
    return static_cast<int>(SendMessage(LVM_INSERTCOLUMNW, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&c)));
}

int CListCtrl::InsertItem(int index, LPCWSTR text) {
    LVITEMW item;
    item.mask = LVIF_TEXT;
    item.iItem = index;
    item.pszText = const_cast<LPWSTR>(text);
    return static_cast<int>(SendMessage(LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item)));
}

BOOL CListCtrl::SetItemText(int row, int subItem, LPCWSTR text) {
    LVITEMW item;
    item.iSubItem = subItem;
    item.pszText = const_cast<LPWSTR>(text);
    return static_cast<BOOL>(SendMessage(LVM_SETITEMTEXTW, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&item)));
}

CString CListCtrl::GetItemText(int row, int subItem) const {
    WCHAR buf[1024];
    LVITEMW item;
    item.iSubItem = subItem;
    item.pszText = buf;
    item.cchTextMax = 1024;
    buf[0] = 0;
    SendMessage(LVM_GETITEMTEXTW, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&item));
    return CString(buf);
}

BOOL CListCtrl::SetItemData(int row, DWORD_PTR data) {
    LVITEMW item;
    item.mask = LVIF_PARAM;
    item.iItem = row;
    item.lParam = static_cast<LPARAM>(data);
    return static_cast<BOOL>(SendMessage(LVM_SETITEMW, 0, reinterpret_cast<LPARAM>(&item)));
}

DWORD_PTR CListCtrl::GetItemData(int row) const {
    LVITEMW item;
    item.mask = LVIF_PARAM;
    item.iItem = row;
    SendMessage(LVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&item));
    return static_cast<DWORD_PTR>(item.lParam);
}

BOOL CMenu::LoadMenu(UINT id) {
    if (m_hMenu) return FALSE;
    m_hMenu = ::LoadMenuW(nullptr, MAKEINTRESOURCE(id));
    owned_ = m_hMenu != nullptr;
    return owned_;
}

BOOL CMenu::CreatePopupMenu() {
    if (m_hMenu) return FALSE;
    m_hMenu = ::CreatePopupMenu();
    owned_ = true;
    return TRUE;
}

BOOL CMenu::Attach(HMENU menu) {
    if (m_hMenu || !menu) return FALSE;
    m_hMenu = menu;
    owned_ = true;
    return TRUE;
}

HMENU CMenu::Detach() {
    HMENU h = m_hMenu;
    m_hMenu = nullptr;
    owned_ = false;
    subMenus_.clear();
    return h;
}

BOOL CMenu::DestroyMenu() {
    subMenus_.clear();
    if (!m_hMenu) return FALSE;
    const BOOL ok = owned_ ? ::DestroyMenu(m_hMenu) : TRUE;
    m_hMenu = nullptr;
    owned_ = false;
    return ok;
}

CMenu* CMenu::GetSubMenu(int position) const {
    HMENU sub = ::GetSubMenu(m_hMenu, position);
    if (!sub) return nullptr;
    auto& slot = subMenus_[position];
    if (!slot || slot->m_hMenu != sub) {
        slot = std::make_unique<CMenu>();
        slot->m_hMenu = sub;  // owned by this menu, not by the sub-menu object
    }
    return slot.get();
}
