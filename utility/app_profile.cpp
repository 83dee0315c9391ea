// The application profile over the registry calls, and the in-memory one.
#include "utility/app_profile.h"

#include <cstring>
#include <vector>

#include "platform/win32/win32_registry.h"

namespace vx::utility {

namespace {

// One section's key path: trailing backslashes go, as the registry names
// the same key with or without them.
std::u16string trimSection(std::u16string s) {
    while (!s.empty() && s.back() == u'\\') s.pop_back();
    return s;
}

// Holds one opened key for the length of a method, so every return path closes it. When the open
// fails, h stays null and nothing is closed. It must not be copied, since both copies would close
// the same handle.
struct Key {
    HKEY h = nullptr;
    ~Key() {
        if (h) RegCloseKey(h);
    }
};

}  // namespace

RegistryProfile::RegistryProfile(std::u16string appKey) : appKey_(trimSection(std::move(appKey))) {}

// The section "" and a section of backslashes alone both give appKey_ itself. "A\B\" gives appKey_
// followed by "\A\B".
std::u16string RegistryProfile::keyOf(const std::u16string& section) const {
    const std::u16string s = trimSection(section);
    return s.empty() ? appKey_ : appKey_ + u"\\" + s;
}

// Asks twice: first for type and size with no buffer, then for the data. The type is checked both
// times because another writer may replace the value in between.
std::optional<std::u16string> RegistryProfile::GetString(const std::u16string& section, const std::u16string& name) {
    Key k;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, keyOf(section).c_str(), 0, KEY_READ, &k.h) != ERROR_SUCCESS)
        return std::nullopt;
    DWORD type = 0;
    DWORD size = 0;
    if (RegQueryValueExW(k.h, name.c_str(), nullptr, &type, nullptr, &size) != ERROR_SUCCESS || type != REG_SZ)
        return std::nullopt;
    // The two spare bytes keep data() a real pointer even for a value of size 0. The call is still
    // offered only size bytes, so a value that grew since the first query fails and gives nothing.
    std::vector<BYTE> data(size + 2, 0);
    DWORD got = size;
    if (RegQueryValueExW(k.h, name.c_str(), nullptr, &type, data.data(), &got) != ERROR_SUCCESS || type != REG_SZ)
        return std::nullopt;
    // Turns bytes into UTF-16 units, and an odd last byte is dropped. The registry may hold a
    // string with or without its terminator, so the loop below strips whatever nulls end it: "AB"
    // stored in 6 bytes makes 3 units and ends as 2.
    std::u16string text(got / 2, u'\0');
    std::memcpy(text.data(), data.data(), text.size() * 2);
    while (!text.empty() && text.back() == u'\0') text.pop_back();
    return text;
}

std::optional<int> RegistryProfile::GetInt(const std::u16string& section, const std::u16string& name) {
    Key k;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, keyOf(section).c_str(), 0, KEY_READ, &k.h) != ERROR_SUCCESS)
        return std::nullopt;
    DWORD type = 0;
    DWORD value = 0;
    DWORD size = sizeof value;
    // A longer value fails for want of room, and a shorter one is caught by the size test, so only
    // a full four-byte number gets through.
    if (RegQueryValueExW(k.h, name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) !=
            ERROR_SUCCESS ||
        type != REG_DWORD || size != sizeof value)
        return std::nullopt;
    // Undoes the cast in WriteInt: -1 is stored as 0xFFFFFFFF and comes back as -1.
    return static_cast<int>(value);
}

bool RegistryProfile::WriteString(const std::u16string& section, const std::u16string& name,
                                  const std::u16string& text) {
    Key k;
    // Opens the key or creates it with its missing parent levels, so callers need no CreateSection
    // first.
    if (RegCreateKeyExW(HKEY_CURRENT_USER, keyOf(section).c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE,
                        nullptr, &k.h, nullptr) != ERROR_SUCCESS)
        return false;
    // Counts bytes, terminator included: "AB" takes (2 + 1) * 2 = 6.
    const DWORD size = static_cast<DWORD>((text.size() + 1) * 2);
    return RegSetValueExW(k.h, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()), size) ==
           ERROR_SUCCESS;
}

bool RegistryProfile::WriteInt(const std::u16string& section, const std::u16string& name, int value) {
    Key k;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, keyOf(section).c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE,
                        nullptr, &k.h, nullptr) != ERROR_SUCCESS)
        return false;
    const DWORD v = static_cast<DWORD>(value);
    return RegSetValueExW(k.h, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), sizeof v) ==
           ERROR_SUCCESS;
}

bool RegistryProfile::CreateSection(const std::u16string& section) {
    Key k;
    // Also succeeds when the key already exists.
    return RegCreateKeyW(HKEY_CURRENT_USER, keyOf(section).c_str(), &k.h) == ERROR_SUCCESS;
}

bool RegistryProfile::DeleteSection(const std::u16string& section) {
    // Without this test, "" or "\" would resolve to the application key itself and ask for its
    // deletion.
    if (trimSection(section).empty()) return false;
    return RegDeleteKeyW(HKEY_CURRENT_USER, keyOf(section).c_str()) == ERROR_SUCCESS;
}

bool RegistryProfile::DeleteValue(const std::u16string& section, const std::u16string& name) {
    Key k;
    // Opens rather than creates, so deleting from a missing section fails and leaves no new key
    // behind.
    if (RegOpenKeyExW(HKEY_CURRENT_USER, keyOf(section).c_str(), 0, KEY_SET_VALUE, &k.h) != ERROR_SUCCESS)
        return false;
    return RegDeleteValueW(k.h, name.c_str()) == ERROR_SUCCESS;
}

// ---- in memory --------------------------------------------------------------------

std::u16string MemoryProfile::fold(const std::u16string& s) {
    std::u16string out = trimSection(s);
    // Only a to z are folded; names that differ in the case of other letters stay distinct here.
    for (char16_t& c : out)
        if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
    return out;
}

std::optional<std::u16string> MemoryProfile::GetString(const std::u16string& section, const std::u16string& name) {
    std::lock_guard g(lock_);
    auto it = values_.find({fold(section), fold(name)});
    // A number is not converted to text, which matches the REG_SZ test of the registry kind.
    if (it == values_.end() || it->second.isInt) return std::nullopt;
    return it->second.text;
}

std::optional<int> MemoryProfile::GetInt(const std::u16string& section, const std::u16string& name) {
    std::lock_guard g(lock_);
    auto it = values_.find({fold(section), fold(name)});
    if (it == values_.end() || !it->second.isInt) return std::nullopt;
    return it->second.number;
}

bool MemoryProfile::WriteString(const std::u16string& section, const std::u16string& name,
                                const std::u16string& text) {
    std::lock_guard g(lock_);
    // DeleteSection looks only in sections_, so a write must record its section there as well as
    // the value.
    sections_.insert(fold(section));
    // Replaces an earlier value of either kind under the same folded name.
    values_[{fold(section), fold(name)}] = Value{false, text, 0};
    return true;
}

bool MemoryProfile::WriteInt(const std::u16string& section, const std::u16string& name, int value) {
    std::lock_guard g(lock_);
    sections_.insert(fold(section));
    values_[{fold(section), fold(name)}] = Value{true, {}, value};
    return true;
}

bool MemoryProfile::CreateSection(const std::u16string& section) {
    std::lock_guard g(lock_);
    sections_.insert(fold(section));
    return true;
}

bool MemoryProfile::DeleteSection(const std::u16string& section) {
    std::lock_guard g(lock_);
    const std::u16string s = fold(section);
    if (s.empty() || !sections_.count(s)) return false;
    // The backslash right after the prefix is what marks a section below: "CHIP\0001" keeps "CHIP"
    // from being deleted, "CHIP2" does not.
    for (const std::u16string& other : sections_)
        if (other.size() > s.size() && other.compare(0, s.size(), s) == 0 && other[s.size()] == u'\\') return false;
    sections_.erase(s);
    // erase returns the next iterator, so the walk stays valid while the section's values are
    // removed.
    for (auto it = values_.begin(); it != values_.end();)
        it = it->first.first == s ? values_.erase(it) : std::next(it);
    return true;
}

bool MemoryProfile::DeleteValue(const std::u16string& section, const std::u16string& name) {
    std::lock_guard g(lock_);
    return values_.erase({fold(section), fold(name)}) > 0;
}

}  // namespace vx::utility
