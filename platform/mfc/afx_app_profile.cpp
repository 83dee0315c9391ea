// The application profile of CWinApp: integers and strings under
// HKEY_CURRENT_USER\Software\<registry key>\<application>\<section>, where
// an empty section is the application key itself. Value names may hold a
// backslash. Integers are REG_DWORD values, strings REG_SZ.
#include "platform/mfc/afx_app.h"

#include "platform/win32/win32_registry.h"

namespace {

// Stores and reads an application's settings in the registry. Each profile method gives up at once
// when no registry key is set, otherwise opens the section through openSection, works on it and
// closes it. Reads open without creating, so asking for a missing setting adds nothing to the
// registry and yields the caller's default. Writes create the path as needed and report success as
// a BOOL.
std::u16string sectionPath(const CWinApp& app, LPCWSTR section) {
    std::u16string path = u"Software\\";
    path += app.m_pszRegistryKey ? app.m_pszRegistryKey : u"";
    path += u"\\";
    path += app.m_pszProfileName ? app.m_pszProfileName : u"";
    if (section && *section) {
        path += u"\\";
        path += section;
    }
    return path;
}

// Returns null on failure; otherwise the caller owns the key and must close it.
HKEY openSection(const CWinApp& app, LPCWSTR section, bool create) {
    HKEY key = nullptr;
    const std::u16string path = sectionPath(app, section);
    LONG r = create ? RegCreateKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0, KEY_READ | KEY_WRITE, nullptr,
                                      &key, nullptr)
                    : RegOpenKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, KEY_READ, &key);
    return r == ERROR_SUCCESS ? key : nullptr;
}

}  // namespace

UINT CWinApp::GetProfileInt(LPCWSTR section, LPCWSTR entry, int defaultValue) {
    if (!m_pszRegistryKey) return static_cast<UINT>(defaultValue);
    HKEY key = openSection(*this, section, false);
    if (!key) return static_cast<UINT>(defaultValue);
    DWORD type = 0;
    DWORD value = 0;
    DWORD size = sizeof value;
    const LONG r = RegQueryValueExW(key, entry, nullptr, &type, reinterpret_cast<LPBYTE>(&value), &size);
    RegCloseKey(key);
    // A value of another type or size counts as missing, so a string stored under this name yields
    // the default.
    if (r != ERROR_SUCCESS || type != REG_DWORD || size != sizeof value) return static_cast<UINT>(defaultValue);
    return value;
}

BOOL CWinApp::WriteProfileInt(LPCWSTR section, LPCWSTR entry, int value) {
    if (!m_pszRegistryKey) return FALSE;
    HKEY key = openSection(*this, section, true);
    if (!key) return FALSE;
    // Negative numbers survive the trip: -1 is stored as 0xFFFFFFFF and GetProfileInt returns the
    // same bits.
    const DWORD v = static_cast<DWORD>(value);
    const LONG r = RegSetValueExW(key, entry, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), sizeof v);
    RegCloseKey(key);
    return r == ERROR_SUCCESS;
}

CString CWinApp::GetProfileString(LPCWSTR section, LPCWSTR entry, LPCWSTR defaultValue) {
    const CString fallback(defaultValue ? defaultValue : u"");
    if (!m_pszRegistryKey) return fallback;
    HKEY key = openSection(*this, section, false);
    if (!key) return fallback;
    DWORD type = 0;
    DWORD size = 0;
    // With no buffer this asks only for the type and the size in bytes.
    LONG r = RegQueryValueExW(key, entry, nullptr, &type, nullptr, &size);
    if (r != ERROR_SUCCESS || type != REG_SZ) {
        RegCloseKey(key);
        return fallback;
    }
    // Sizes are in bytes, characters take two. A stored "abc" with its terminator has 8 bytes, so
    // buf gets 5 characters; the second query reports 8 again, the resize leaves 4 and the cut at
    // the zero leaves 3.
    std::u16string buf(size / 2 + 1, u'\0');
    size = static_cast<DWORD>(buf.size() * 2);
    r = RegQueryValueExW(key, entry, nullptr, &type, reinterpret_cast<LPBYTE>(buf.data()), &size);
    RegCloseKey(key);
    if (r != ERROR_SUCCESS) return fallback;
    buf.resize(size / 2);
    // A value may be stored with or without its terminator; both give the same string.
    if (const auto zero = buf.find(u'\0'); zero != std::u16string::npos) buf.resize(zero);
    return CString(buf);
}

BOOL CWinApp::WriteProfileString(LPCWSTR section, LPCWSTR entry, LPCWSTR value) {
    if (!m_pszRegistryKey) return FALSE;
    HKEY key = openSection(*this, section, true);
    if (!key) return FALSE;
    LONG r;
    if (!entry) {
        // No entry: the whole section goes.
        RegCloseKey(key);
        // The path is built again because the delete takes a name under HKEY_CURRENT_USER, not the
        // handle closed above.
        return RegDeleteKeyW(HKEY_CURRENT_USER, sectionPath(*this, section).c_str()) == ERROR_SUCCESS;
    }
    // A null value removes the entry, while an empty string is stored as a value.
    if (!value) {
        r = RegDeleteValueW(key, entry);
    } else {
        const std::u16string v = value;
        // The byte count includes the terminator, as REG_SZ expects: "abc" writes 8 bytes.
        r = RegSetValueExW(key, entry, 0, REG_SZ, reinterpret_cast<const BYTE*>(v.c_str()),
                           static_cast<DWORD>((v.size() + 1) * sizeof(char16_t)));
    }
    RegCloseKey(key);
    return r == ERROR_SUCCESS;
}
